/*
 * Carries out the vault's file work with Linux system calls and the platform helpers, turning
 * failures into error codes of the system category. Operations that open, list, change or sync
 * something ask the fault hook first and return its error without touching the disk; read_at,
 * exists and is_dir do not ask it. A whole-file read is open_read followed by read_at, and
 * remove_tree is built from list and remove_file. The object holds only a reference to the hook,
 * which must outlive it.
 */
#include "vault_files.h"
#include "platform/dir_handle.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "vault_crypto.h"

namespace tarnel::vault {

namespace {

// Has to be called right after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

using Fd = platform::UniqueFd;


}  // namespace

FileResult<platform::RegularFile> VaultFiles::open_read(const fs::path& path) const {
    if (auto ec = fault(FileOp::Read, path)) return std::unexpected(ec);
    // Only a regular file, and no more than its size: a FIFO or a device
    // named as a source must not block the command thread or grow forever.
    auto file = platform::open_regular(path);
    if (!file) return std::unexpected(std::error_code(file.error(), std::system_category()));
    return std::move(*file);
}

FileResult<std::size_t> VaultFiles::read_at(const platform::RegularFile& file, std::uint64_t offset,
                                            std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // pread may deliver less than asked, so the loop continues from done. It takes an explicit
        // offset and leaves the file position alone, so slices can be read in any order.
        const ssize_t n = ::pread(file.fd.get(), out.data() + done, out.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            // A signal arrived before any byte was read; done is unchanged and the same range is
            // tried again.
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        // Zero means end of file: 100 bytes asked for at offset 40 of a 90-byte file give 50,
        // which is not an error.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

FileResult<std::vector<std::uint8_t>> VaultFiles::read(const fs::path& path) const {
    auto file = open_read(path);
    if (!file) return std::unexpected(file.error());
    // The bytes may be plaintext: one buffer of the file's size, wiped on failure.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file->size));
    // The size was taken at opening. A file that has grown since is read only up to that size, and
    // one that has shrunk gives a lower count, which the resize below applies.
    auto done = read_at(*file, 0, bytes);
    if (!done) {
        // Slices read before the error are still in the buffer.
        wipe(bytes);
        return std::unexpected(done.error());
    }
    bytes.resize(*done);  // shrinking keeps the buffer
    return bytes;
}

std::error_code VaultFiles::write_new(const fs::path& path,
                                      std::span<const std::uint8_t> bytes) const {
    if (auto ec = fault(FileOp::Write, path)) return ec;
    // The cast only views the bytes as characters; no second copy of the content is made here.
    auto done = platform::create_file_exclusive(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return done ? std::error_code{} : std::error_code(done.error(), std::system_category());
}

std::error_code VaultFiles::write_new(const fs::path& path, const platform::WriteFill& fill) const {
    if (auto ec = fault(FileOp::Write, path)) return ec;
    auto done = platform::create_file_exclusive(path, fill);
    return done ? std::error_code{} : std::error_code(done.error(), std::system_category());
}

FileResult<std::vector<std::string>> VaultFiles::list(const fs::path& dir) const {
    if (auto ec = fault(FileOp::List, dir)) return std::unexpected(ec);
    platform::DirHandle d(::opendir(dir.c_str()));
    if (!d) return std::unexpected(last_error());
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure. Only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(d.get());
        if (!entry) {
            if (errno != 0) return std::unexpected(last_error());
            break;
        }
        std::string_view name = entry->d_name;
        // Leaving these two out also keeps remove_tree from descending into the folder itself or
        // its parent.
        if (name == "." || name == "..") continue;
        // The entry's storage may be reused by the next readdir, so the name is copied.
        names.emplace_back(name);
    }
    return names;
}

std::error_code VaultFiles::make_dir(const fs::path& dir) const {
    if (auto ec = fault(FileOp::MakeDir, dir)) return ec;
    return ::mkdir(dir.c_str(), 0700) == 0 ? std::error_code{} : last_error();
}

std::error_code VaultFiles::link(const fs::path& from, const fs::path& to) const {
    // The hook is asked about the new name here, while rename_new asks about the old one and
    // exchange about its first path.
    if (auto ec = fault(FileOp::Link, to)) return ec;
    return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0 ? std::error_code{}
                                                                           : last_error();
}

std::error_code VaultFiles::rename_new(const fs::path& from, const fs::path& to) const {
    if (auto ec = fault(FileOp::Rename, from)) return ec;
    const int err = platform::rename_no_replace(from, to);
    return err ? std::error_code{err, std::system_category()} : std::error_code{};
}

std::error_code VaultFiles::exchange(const fs::path& a, const fs::path& b) const {
    if (auto ec = fault(FileOp::Exchange, a)) return ec;
    // Both entries must exist. The swap is atomic, so neither name is ever missing in between.
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0
               ? std::error_code{}
               : last_error();
}

std::error_code VaultFiles::remove_file(const fs::path& path) const {
    if (auto ec = fault(FileOp::Remove, path)) return ec;
    return ::unlink(path.c_str()) == 0 ? std::error_code{} : last_error();
}

std::error_code VaultFiles::remove_tree(const fs::path& path) const {
    struct stat st {};
    // lstat looks at a link itself, so a link to a folder is unlinked below and never entered. A
    // path already gone counts as success, which lets an interrupted removal be repeated.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::error_code{} : last_error();
    if (!S_ISDIR(st.st_mode)) return remove_file(path);
    // The names are collected in full before anything is deleted, so the folder does not change
    // while it is being listed.
    auto names = list(path);
    if (!names) return names.error();
    // Goes on past a failed entry so that as much as possible is gone.
    std::error_code first;
    for (const auto& name : *names)
        if (auto ec = remove_tree(path / name); ec && !first) first = ec;
    // With an entry left, rmdir would fail as not empty and hide the first error, which is the
    // real cause.
    if (first) return first;
    // The folder goes through rmdir and not remove_file, so it needs its own question to the hook.
    if (auto ec = fault(FileOp::Remove, path)) return ec;
    return ::rmdir(path.c_str()) == 0 ? std::error_code{} : last_error();
}

std::error_code VaultFiles::sync_dir(const fs::path& dir) const {
    if (auto ec = fault(FileOp::Sync, dir)) return ec;
    const int err = platform::sync_dir(dir);
    return err ? std::error_code{err, std::system_category()} : std::error_code{};
}

bool VaultFiles::exists(const fs::path& path) const {
    struct stat st {};
    // False also covers a path that could not be examined, for instance below a folder without
    // search permission.
    return ::lstat(path.c_str(), &st) == 0;
}

bool VaultFiles::is_dir(const fs::path& path) const {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tarnel::vault
