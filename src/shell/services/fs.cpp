/*
 * Serves the page's file and folder calls. The handlers check their arguments on the thread that
 * calls them and post reads, writes and listings to the blocking pool; exists and mkdir are done
 * on the spot. A write goes through replace_file, which fills a temporary file beside the target
 * and renames it over, and turns to write_in_place when the temporary file cannot be made but the
 * folder is there. Both read calls share read_whole_file, and system errors become text in
 * failed().
 */
#include "shell/services/fs.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "platform/os_error.h"
#include "platform/regular_file.h"
#include "shell/services/service_args.h"

namespace tarnel::services {

using shell::Reply;
using shell::ReplyResult;

namespace {

// Closes on every path out.
using Fd = platform::UniqueFd;

// The error code comes in as a value because building the text may change errno.
std::string failed(std::string_view what, const fs::path& path, int err) {
    return "failed to " + std::string(what) + " at path: " + path.string() +
           " with error: " + platform::os_error_text(err);
}

// 0 or the errno of the failed write.
int write_all(int fd, std::span<const char> bytes, int injected) {
    // A non-zero `injected` is returned as if the first write had failed, with nothing written.
    if (injected) return injected;
    std::size_t done = 0;
    // write() may take less than it was given: if 4 of 10 bytes went, the next round offers the 6
    // from offset 4. An interrupted call wrote nothing and is repeated. An empty span writes
    // nothing and succeeds.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// The process umask without changing it (umask(2) would race other threads).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The 6 skips "Umask:", strtoul skips the blanks after it, and the digits are octal:
        // "0022" gives 022.
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    // The usual umask, for when the line cannot be read; new files then get 0644.
    return 022;
}

// Overwrites the target from its start. This needs no right to create files in the folder, but it
// is not one step as a rename is: a failure midway leaves new bytes followed by old ones.
Status write_in_place(const fs::path& target, std::span<const char> bytes, const WriteFaults& faults) {
    // No O_TRUNC: the old bytes stay until the new ones are written.
    // O_NONBLOCK and fstat: a FIFO put in the file's place meanwhile must
    // not hold the writing thread until a reader comes.
    Fd fd(faults.open_in_place ? -1
                               : ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
    if (fd.get() < 0) return fail(failed("write file", target, faults.open_in_place ? faults.open_in_place : errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(failed("write file", target, errno));
    if (!S_ISREG(st.st_mode)) return fail(failed("write file", target, EINVAL));
    if (int err = write_all(fd.get(), bytes, faults.write)) return fail(failed("write file", target, err));
    // Cuts off what is left of a longer old file: 10 bytes written over 25 would otherwise keep 15
    // old ones at the end.
    if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) return fail(failed("write file", target, errno));
    // EINVAL means that this kind of file cannot be synced, not that the data was lost.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail(failed("write file", target, errno));
    // Some file systems report a failed write only at close, so success has to wait for it.
    if (int err = fd.close_checked()) return fail(failed("write file", target, err));
    return {};
}

}  // namespace

// Follows links in the last component only; those in parent folders are left to the kernel.
// Without it the rename in replace_file would put a plain file in the link's place. A path that
// does not exist is returned as it stands, so writing through a dangling link creates the file it
// points to.
Result<fs::path> resolve_symlinks(const fs::path& path) {
    fs::path current = path;
    // As many hops as Linux itself allows; two links that point at each other end in ELOOP.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st{};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::error_code ec;
        fs::path link = fs::read_symlink(current, ec);
        if (ec) return fail(failed("write file", path, ec.value()));
        // A relative link counts from the link's own folder: "/a/l" pointing to "../b/f" gives
        // "/a/../b/f".
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    return fail(failed("write file", path, ELOOP));
}

// The order of steps is what protects the old file: content, mode and sync are finished on the
// temporary file before the rename, so on that path the target's name leads to the old content or
// to all of the new.
Status replace_file(const fs::path& path, std::span<const char> bytes, const WriteFaults& faults) {
    // A path with a trailing slash, such as "/a/", has no file name and means a folder.
    if (path.empty() || !path.has_filename()) return fail(failed("write file", path, EISDIR));
    auto resolved = resolve_symlinks(path);
    if (!resolved) return fail(resolved.error());
    const fs::path& target = *resolved;

    struct stat old{};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) return fail(failed("write file", path, EISDIR));
    // A FIFO or a device is refused as reads refuse it: a FIFO without a
    // reader would hold the writing thread for good.
    if (exists && !S_ISREG(old.st_mode)) return fail(failed("write file", path, EINVAL));

    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    // For "/a/b.txt" the template is "/a/.b.txt.tarnel-XXXXXX"; mkostemp replaces the six X in
    // place, so `temp` then holds the real name. A bare name has an empty parent, hence ".".
    fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string temp = (dir / ("." + target.filename().string() + ".tarnel-XXXXXX")).string();
    int temp_fd = -1;
    if (faults.create_temp)
        errno = faults.create_temp;
    else
        temp_fd = ::mkostemp(temp.data(), O_CLOEXEC);
    // With ENOENT or ENOTDIR the folder itself is missing, so writing in place could not work
    // either. Other errors get that second try: EACCES, or ENAMETOOLONG when the 15 characters
    // added to the name are too many.
    if (temp_fd < 0) {
        // A folder we may not create in but whose file we may write.
        if (errno == ENOTDIR || errno == ENOENT) return fail(failed("write file", path, errno));
        return write_in_place(target, bytes, faults);
    }
    Fd fd(temp_fd);
    // Takes the error as a value, before close and unlink can change errno, and removes the
    // temporary file. The target has not been touched at any point where this is called.
    auto abandon = [&](int err) {
        fd.reset();
        ::unlink(temp.c_str());
        return fail(failed("write file", path, err));
    };
    if (int err = write_all(fd.get(), bytes, faults.write)) return abandon(err);
    // mkostemp creates the file as 0600, so the mode is always set. An existing file passes on its
    // permission bits; a new one gets what a plain open would give, 0644 under umask 022. fchmod
    // ignores the umask, so it is taken off by hand.
    const mode_t mode = exists ? (old.st_mode & 07777) : (0666 & ~current_umask());
    if (::fchmod(fd.get(), mode) != 0) return abandon(errno);
    // Keeping the owner needs privileges we may lack; the content matters more.
    if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
        (void)!::fchown(fd.get(), old.st_uid, old.st_gid);
    // The data must reach the disk before the rename does, or a crash could leave the target's
    // name on an incomplete file.
    if (::fsync(fd.get()) != 0) return abandon(errno);
    if (int err = fd.close_checked()) return abandon(err);
    if (faults.rename) return abandon(faults.rename);
    if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);
    // The rename is a change to the folder, so the folder is synced as well. A failure here is
    // ignored, as the new file is already in place.
    if (Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d.get() >= 0) ::fsync(d.get());
    return {};
}

Result<std::string> read_whole_file(const fs::path& path) {
    auto bytes = platform::read_regular_file(path);
    if (bytes) return std::move(*bytes);
    // A folder, FIFO or device, or a file too large to hold, is a read fault;
    // the rest come from the open.
    const int err = bytes.error();
    // The code chooses the wording: EISDIR gives "failed to read file", ENOENT "failed to open
    // file".
    const bool read_fault = err == EISDIR || err == EINVAL || err == EFBIG || err == ENOMEM;
    return fail(failed(read_fault ? "read file" : "open file", path, err));
}

namespace {

std::string not_absolute(std::string_view command) {
    return "invalid args `path` for command `" + std::string(command) + "`: expected an absolute path";
}

// The page's path argument, read on the main thread. Only an absolute path:
// a relative one would name a file in whatever folder the host runs in.
Result<fs::path> path_arg(const ServiceArgs& args, std::string_view command) {
    auto path = args.text("path");
    if (!path) return fail(path.error());
    if (!fs::path(*path).is_absolute()) return fail(not_absolute(command));
    return fs::path(*path);
}

Result<fs::path> path_arg(const shell::Call& call, std::string_view command) {
    auto args = ServiceArgs::parse(call, command);
    if (!args) return fail(args.error());
    return path_arg(*args, command);
}

// The body of write_file is the file's content, so the path travels in a header, percent-encoded:
// "/a/b%20c" becomes "/a/b c".
Result<fs::path> header_path(const shell::Call& call) {
    const std::string* raw = call.header("x-tarnel-path");
    if (!raw || raw->empty()) return fail("invalid args `path` for command `write_file`: missing header x-tarnel-path");
    // NUL or an invalid escape answers null.
    char* decoded = g_uri_unescape_string(raw->c_str(), nullptr);
    if (!decoded) return fail("invalid args `path` for command `write_file`: invalid percent-encoding");
    // The path makes its own copy, so GLib's string can be freed at once.
    fs::path path(decoded);
    g_free(decoded);
    // Tested after decoding, since the leading slash may itself arrive as "%2F".
    if (!path.is_absolute()) return fail(not_absolute("write_file"));
    return path;
}

ReplyResult read_dir_reply(const fs::path& path) {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) return fail(failed("read directory", path, ec.value()));
    nlohmann::json entries = nlohmann::json::array();
    // increment(ec) reports a read fault where ++ would throw. On an error the iterator becomes
    // the end iterator, so the loop stops and the check below it must tell a fault from a finished
    // listing.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const auto& entry = *it;
        std::error_code type_ec;
        // Links are not followed: a link to a folder has isSymlink true and isDirectory false. An
        // entry whose type cannot be read stays in the list with all three false.
        auto status = entry.symlink_status(type_ec);
        entries.push_back({{"name", entry.path().filename().string()},
                           {"isDirectory", fs::is_directory(status)},
                           {"isFile", fs::is_regular_file(status)},
                           {"isSymlink", fs::is_symlink(status)}});
    }
    if (ec) return fail(failed("read directory", path, ec.value()));
    return Reply::json(json_dump(entries));
}

}  // namespace

void register_fs_service(shell::ServiceTable& table, std::shared_ptr<platform::BlockingPool> pool) {
    table.add("fs/read_file", [pool](shell::Call call, shell::Responder respond) {
        auto path = path_arg(call, "read_file");
        if (!path) return respond(fail(path.error()));
        pool->post([path = *path, respond = std::move(respond)] {
            auto bytes = read_whole_file(path);
            if (!bytes) return respond(fail(bytes.error()));
            respond(Reply::bytes(std::move(*bytes)));
        });
    });
    table.add("fs/write_file", [pool](shell::Call call, shell::Responder respond) {
        auto path = header_path(call);
        if (!path) return respond(fail(path.error()));
        // A body sent as anything but raw bytes was read as JSON and is gone:
        // writing it would store an empty file and answer success.
        if (!call.raw_body && call.parsed_body)
            return respond(fail("write_file takes the file's bytes as an application/octet-stream body"));
        pool->post([path = *path, body = std::move(call.body), respond = std::move(respond)] {
            auto written = replace_file(path, body);
            if (!written) return respond(fail(written.error()));
            respond(Reply::null());
        });
    });
    table.add("fs/exists", [](shell::Call call, shell::Responder respond) {
        auto path = path_arg(call, "exists");
        if (!path) return respond(fail(path.error()));
        std::error_code ec;
        // Follows links, so a dangling one answers false. So does a path that cannot be examined,
        // because `ec` takes the error and is not reported.
        respond(Reply::boolean(fs::exists(*path, ec)));
    });
    table.add("fs/read_text_file", [pool](shell::Call call, shell::Responder respond) {
        auto path = path_arg(call, "read_text_file");
        if (!path) return respond(fail(path.error()));
        pool->post([path = *path, respond = std::move(respond)] {
            auto bytes = read_whole_file(path);
            if (!bytes) return respond(fail(bytes.error()));
            // The reply is a JSON string, which must be UTF-8, so a file in another encoding is
            // refused rather than altered. An empty file passes.
            if (!g_utf8_validate(bytes->data(), static_cast<gssize>(bytes->size()), nullptr))
                return respond(fail("failed to read file at path: " + path.string() +
                                    " with error: stream did not contain valid UTF-8"));
            respond(Reply::json(json_text(*bytes)));
        });
    });
    table.add("fs/mkdir", [](shell::Call call, shell::Responder respond) {
        auto args = ServiceArgs::parse(call, "mkdir");
        if (!args) return respond(fail(args.error()));
        auto path = path_arg(*args, "mkdir");
        if (!path) return respond(fail(path.error()));
        auto recursive = args->optional_bool("recursive");
        if (!recursive) return respond(fail(recursive.error()));
        // The two ways differ on a folder that already exists: create_directories accepts it and
        // also makes missing parents, while mkdir fails with EEXIST, or with ENOENT if the parent
        // is missing.
        if (recursive->value_or(false)) {
            std::error_code ec;
            fs::create_directories(*path, ec);
            if (ec) return respond(fail(failed("create directory", *path, ec.value())));
        } else if (::mkdir(path->c_str(), 0777) != 0) {
            return respond(fail(failed("create directory", *path, errno)));
        }
        respond(Reply::null());
    });
    table.add("fs/read_dir", [pool](shell::Call call, shell::Responder respond) {
        auto path = path_arg(call, "read_dir");
        if (!path) return respond(fail(path.error()));
        pool->post([path = *path, respond = std::move(respond)] { respond(read_dir_reply(path)); });
    });
}

}  // namespace tarnel::services
