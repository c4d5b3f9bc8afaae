/*
 * Opens a path once, checks the open descriptor and reads from that same descriptor, so a path
 * replaced in between cannot swap the file. read_regular streams chunks to a callback, while
 * read_regular_file fills one string and turns to read_regular only when fstat reported a size of
 * 0. Failures travel as plain errno values up to the caller.
 */
#include "platform/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnel::platform {

std::expected<RegularFile, int> open_regular(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO with no writer would wait forever.
    RegularFile file;
    file.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.fd) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(file.fd.get(), &st) != 0) return std::unexpected(errno);
    if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
    file.size = static_cast<std::uint64_t>(st.st_size);
    file.mode = static_cast<unsigned>(st.st_mode & 07777);
    return file;
}

int read_regular(RegularFile& file, const std::function<int(std::string_view)>& sink, std::size_t chunk) {
    // A size of 0 may be a pseudo-file (/proc) whose bytes are made as it is
    // read: read it to its end, under the whole-file bound.
    const bool to_end = file.size == 0;
    std::string buffer(static_cast<std::size_t>(to_end ? std::min<std::uint64_t>(chunk, 64 * 1024)
                                                       : std::min<std::uint64_t>(chunk, file.size)),
                       '\0');
    // One byte over the bound: a stream of exactly kMaxWholeFileBytes ends with 1 left and passes,
    // while a longer one brings this to 0.
    std::uint64_t left = to_end ? kMaxWholeFileBytes + 1 : file.size;
    while (left > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        const ssize_t n = ::read(file.fd.get(), buffer.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;  // shrunk meanwhile, or the pseudo-file's end
        left -= static_cast<std::uint64_t>(n);
        // Checked before the sink runs, so the chunk that crosses the bound is not delivered,
        // though earlier chunks already were.
        if (to_end && left == 0) return EFBIG;
        if (int err = sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return err;
    }
    return 0;
}

std::expected<std::string, int> read_regular_file(const std::filesystem::path& path, std::uint64_t max_size) {
    auto file = open_regular(path);
    if (!file) return std::unexpected(file.error());
    // Must come before the resize below, which would zero-fill whatever size the file claims.
    if (file->size > max_size) return std::unexpected(EFBIG);
    std::string out;
    if (file->size == 0) {
        const int err = read_regular(*file, [&](std::string_view chunk) {
            // The size of 0 told nothing, so max_size is enforced on the bytes as they arrive;
            // EFBIG ends read_regular at once.
            if (out.size() + chunk.size() > max_size) return EFBIG;
            out.append(chunk);
            return 0;
        });
        if (err) return std::unexpected(err);
        return out;
    }
    try {
        out.resize(static_cast<std::size_t>(file->size));
    } catch (const std::bad_alloc&) {
        return std::unexpected(ENOMEM);
    } catch (const std::length_error&) {
        return std::unexpected(ENOMEM);
    }
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(file->fd.get(), out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Cuts the zero-filled tail when the file shrank: 100 bytes announced and 60 read give a
    // string of 60.
    out.resize(done);
    return out;
}

}  // namespace tarnel::platform
