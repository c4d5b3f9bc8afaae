/*
 * Creates private folders and files, and removes folders when their owner object goes or after
 * their process has died. Creation rests on mkdir and O_EXCL, which test for an existing name and
 * create in one step, so no other process can slip in between. An empty path_ marks a TempDir that
 * owns nothing, which makes a moved-from object do nothing on destruction.
 */
#include "platform/temp_dir.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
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
        // Only a taken name leads to the next one (job, job_1, up to job_9999); another error
        // would just repeat.
        if (errno != EEXIST) return fail(os_error_text(errno));
    }
    return fail(os_error_text(EEXIST));
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        // The folder held so far goes first; once path_ is overwritten nothing would remember to
        // remove it.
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
    // close can report a delayed write error, so it counts too, but an earlier write error is
    // kept. EINTR is no failure here, as Linux has released the descriptor by then.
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

namespace tarnel::platform {

void remove_orphaned_dirs(const fs::path& root, std::string_view prefix, char separator) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const std::string rest = name.substr(prefix.size());
        // With prefix "job-" and separator '-', "job-123-x" gives "123-x", a cut at 3 and pid 123;
        // "job--x" and "job-12a-x" are skipped.
        const auto cut = rest.find(separator);
        if (cut == 0 || cut == std::string::npos ||
            !std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(cut), ::isdigit))
            continue;
        const long pid = std::strtol(rest.substr(0, cut).c_str(), nullptr, 10);
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // For kill, 0 and negative numbers address process groups, not one process.
        if (pid <= 0 || pid == ::getpid()) continue;
        // Signal 0 only tests for existence. EPERM means a process of another user has that id, so
        // ESRCH alone counts as gone.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // its owner still runs
        std::error_code remove_ec;
        fs::remove_all(it->path(), remove_ec);
    }
}

}  // namespace tarnel::platform
