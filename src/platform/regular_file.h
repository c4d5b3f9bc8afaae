// Reading a file that a user (or the page) named: a FIFO, a device or a
// folder must neither block the reading thread nor make it read without
// end. The file is opened non-blocking, must be a regular file after fstat,
// and no more than the size fstat gave is read (a file that grows meanwhile
// is read as it was). A size of 0 (a pseudo-file such as /proc/self/status)
// is read to its end, under the whole-file bound.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace tarnel::platform {

struct RegularFile {
    UniqueFd fd;
    std::uint64_t size = 0;
    unsigned mode = 0;  // the permission bits
};

// The largest file read whole into memory: the same bound as a request body
// the host takes, so a file too large to be written back is also too large to
// be read (a sparse file claiming terabytes must not be zero-filled first).
inline constexpr std::uint64_t kMaxWholeFileBytes = std::uint64_t{1280} * 1024 * 1024;

// The errno of the failed step: the open's or fstat's, EISDIR for a folder,
// EINVAL for anything else that is not a regular file.
std::expected<RegularFile, int> open_regular(const std::filesystem::path& path);

// Reads the file through `sink` in chunks of at most `chunk` bytes, never
// past its size (a size of 0: to its end, EFBIG past kMaxWholeFileBytes);
// answers 0 or the first errno (the sink's own, too).
int read_regular(RegularFile& file, const std::function<int(std::string_view)>& sink,
                 std::size_t chunk = std::size_t{1} << 20);

// The whole file as bytes; EFBIG past `max_size`, ENOMEM when the buffer
// cannot be had.
std::expected<std::string, int> read_regular_file(const std::filesystem::path& path,
                                                  std::uint64_t max_size = kMaxWholeFileBytes);

}  // namespace tarnel::platform
