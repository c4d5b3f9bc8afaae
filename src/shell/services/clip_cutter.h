// The A-B clip cutter for web views without stream capture: decodes a range
// of a local video in process with GStreamer and writes it as a WebM (VP8 and
// Opus), the same kind of file the page's own recorder makes.
//   media/cut_clip {"path", "start", "end", "output"} (seconds) -> null
// Each cut runs on the service's own worker thread, never on the main loop.
#pragma once

#include <chrono>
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
};

// Writes the range [start, end) of the source's first video and first audio
// stream to `output`: into a temporary file beside it, renamed over it once
// complete. On failure nothing is left at or beside `output` and a file that
// was there is untouched. Blocks until done.
Status cut_clip(const ClipRequest& request, const ClipOptions& options = {});

void register_media_service(shell::ServiceTable& table, std::shared_ptr<platform::BlockingPool> worker,
                            ClipOptions options = {});

}  // namespace tarnel::services
