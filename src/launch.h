// Files waiting to be opened by the page: the launch-file filter, the
// process-wide `LaunchFiles` list and its take.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::launch {

// The 15 extensions a launch path may have, in the order they are tested.
inline constexpr std::string_view media_extensions[] = {
    "pdf", "png", "jpg", "jpeg", "webp", "gif", "bmp", "avif",
    "webm", "mp4", "m4v", "mov", "mkv", "ogg", "ogv"};

// Keeps the arguments after argv[0] that name supported files: options
// ("-...") and unsupported extensions dropped, relative paths joined to `cwd`
// (left relative when `cwd` is empty), bytes decoded as UTF-8 with U+FFFD.
std::vector<std::string> collect_launch_files(const std::vector<std::string>& argv,
                                              std::string_view cwd);

// Valid UTF-8 of `bytes`, each maximal invalid part replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The lock-guarded list; one per process, owned by main and shared by reference.
class LaunchFiles {
public:
    void append(std::vector<std::string> paths);
    // Moves the whole list out, leaving it empty.
    std::vector<std::string> take();

private:
    std::mutex mutex_;
    std::vector<std::string> paths_;
};

}  // namespace tarnel::launch
