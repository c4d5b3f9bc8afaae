#include "platform/regular_file.h"

#include <algorithm>
#include <cerrno>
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
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(chunk, std::max<std::uint64_t>(file.size, 1))),
                       '\0');
    std::uint64_t left = file.size;
    while (left > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        const ssize_t n = ::read(file.fd.get(), buffer.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;  // shrunk meanwhile
        left -= static_cast<std::uint64_t>(n);
        if (int err = sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return err;
    }
    return 0;
}

std::expected<std::string, int> read_regular_file(const std::filesystem::path& path) {
    auto file = open_regular(path);
    if (!file) return std::unexpected(file.error());
    std::string out;
    out.resize(static_cast<std::size_t>(file->size));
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
    out.resize(done);
    return out;
}

}  // namespace tarnel::platform
