#include "platform/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.h"

namespace tarnel::platform {

fs::path temp_root() {
    const char* dir = std::getenv("TMPDIR");
    if (dir && *dir) return fs::path(dir);
    return fs::path("/tmp");
}

Result<TempDir> TempDir::create(const fs::path& root, std::string_view name) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail(os_error_text(ec));
    constexpr int attempts = 10000;
    for (int i = 0; i < attempts; ++i) {
        std::string leaf(name);
        if (i) leaf += "_" + std::to_string(i);
        fs::path dir = root / leaf;
        if (::mkdir(dir.c_str(), 0700) == 0) {
            // The umask can only have narrowed 0700; make it exactly that.
            ::chmod(dir.c_str(), 0700);
            return TempDir(std::move(dir));
        }
        if (errno != EEXIST) return fail(os_error_text(errno));
    }
    return fail(os_error_text(EEXIST));
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void TempDir::remove() noexcept {
    if (path_.empty()) return;
    std::error_code ec;
    // remove_all deletes links themselves, never what they point at.
    fs::remove_all(path_, ec);
    path_.clear();
}

Status write_private_file(const fs::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error_text(errno));
    int err = 0;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0 && !err && errno != EINTR) err = errno;
    if (err) {
        ::unlink(path.c_str());
        return fail(os_error_text(err));
    }
    return {};
}

Status write_private_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    return write_private_file(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tarnel::platform
