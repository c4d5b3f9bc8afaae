// The A-B clip cutter for web views without stream capture: decodes a range
// of a local video in process with GStreamer and writes it as a WebM (VP8 and
// Opus), the same kind of file the page's own recorder makes.
//   media/cut_clip {"path", "start", "end", "output"} (seconds) -> null
// Each cut runs on the service's own worker thread, never on the main loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "result.h"
#include "shell/ipc.h"
#include "platform/blocking_pool.h"

namespace tarnel::services {

namespace fs = std::filesystem;

// Every failure of a cut starts with this ("구간 저장 실패: <cause>").
inline constexpr std::string_view kClipFailed = "구간 저장 실패: ";

struct ClipRequest {
    fs::path source;
    double start = 0;  // seconds
    double end = 0;    // seconds, after start
    fs::path output;
};

struct ClipOptions {
    // A cut that writes nothing for this long is given up.
    std::chrono::milliseconds stall_timeout{20000};
    // Frames larger than this are refused before a decoder makes room for one.
    std::uint64_t max_frame_pixels = 40'000'000;
    // Set when the program quits: a running cut stops and writes nothing.
    std::shared_ptr<std::atomic<bool>> cancel;
};

// Writes the range [start, end) of the source's first video and first audio
// stream to `output`: into an unnamed file in its folder, linked in over it
// once complete, so that neither a failure nor a crash leaves anything at or
// beside `output`, and a file that was there is untouched. Only the local
// file itself is read: streaming playlists and anything that would open a
// network source are refused. Blocks until done.
Status cut_clip(const ClipRequest& request, const ClipOptions& options = {});

void register_media_service(shell::ServiceTable& table, std::shared_ptr<platform::BlockingPool> worker,
                            ClipOptions options = {});

}  // namespace tarnel::services
