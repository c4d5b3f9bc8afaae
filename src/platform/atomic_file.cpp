/*
 * The public writers all end in write_via_temp and differ only in where the content comes from and
 * whether an existing target may be replaced. Plain bytes are wrapped as a fill, so both kinds of
 * content pass through the same sink into write_all. The order create, write, sync, close, publish
 * is what keeps a partial file from ever appearing under the target's name. The temporary names
 * follow one pattern, which the cleanup functions recognise again later.
 */
#include "platform/atomic_file.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <unistd.h>

namespace tarnel::platform {

namespace {

int ask(const WriteOptions& options, WriteStep step) {
    return options.fault ? options.fault(step) : 0;
}

using Fd = UniqueFd;

std::string random_suffix() {
    unsigned char raw[8] = {};
    if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
        // Exclusive creation still keeps two writers apart; this only makes a
        // retry on collision more likely.
        unsigned long v = static_cast<unsigned long>(::getpid());
        for (auto& b : raw) b = static_cast<unsigned char>(v >>= 1);
    }
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : raw) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

// The fault hook is asked once per chunk, not per write call. A short write continues with the
// remaining bytes, and an interrupted one is repeated.
FileStatus write_all(int fd, std::string_view chunk, const WriteOptions& options) {
    if (int err = ask(options, WriteStep::Write)) return std::unexpected(err);
    while (!chunk.empty()) {
        ssize_t n = ::write(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

constexpr std::string_view kTempMark = ".tmp-";
// Two hex digits for each of the 8 bytes in random_suffix; is_temp_name relies on the two
// agreeing.
constexpr std::size_t kSuffixDigits = 16;

// The part of a target's name that its temporary names carry: cut at a
// character boundary so that the temporary name stays within NAME_MAX.
std::string temp_stem(std::string name) {
    // The dot, the mark and the digits add 1 + 5 + 16 = 22 bytes, so a name has at most 222, below
    // the usual limit of 255.
    constexpr std::size_t kKeep = 200;
    if (name.size() > kKeep) {
        // If a three-byte character occupies bytes 199 to 201, the cut moves from 200 to 199 and
        // the whole character is dropped.
        std::size_t cut = kKeep;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name;
}

std::string temp_name(const fs::path& target) {
    return "." + temp_stem(target.filename().string()) + std::string(kTempMark) + random_suffix();
}

FileStatus write_via_temp(const fs::path& target, const WriteFill& fill,
                          const WriteOptions& options, bool exclusive) {
    const fs::path dir = target.parent_path();
    if (int err = ask(options, WriteStep::Create)) return std::unexpected(err);
    // Only spares writing content that cannot be published; the deciding check is the rename at
    // the end, since the target may still appear meanwhile.
    if (exclusive && ::access(target.c_str(), F_OK) == 0) return std::unexpected(EEXIST);

    fs::path temp;
    Fd fd;
    // Only a name collision is retried, each time with a newly built name; any other error ends
    // the write at once.
    for (int attempt = 0; attempt < 8 && fd.get() < 0; ++attempt) {
        temp = dir / temp_name(target);
        fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode));
        if (fd.get() < 0 && errno != EEXIST) return std::unexpected(errno);
    }
    if (fd.get() < 0) return std::unexpected(EEXIST);

    // Takes the error as an argument because closing and unlinking may change errno.
    auto remove_temp = [&](int err) -> FileStatus {
        fd.reset();
        ::unlink(temp.c_str());
        return std::unexpected(err);
    };

    WriteSink sink = [&](std::string_view chunk) { return write_all(fd.get(), chunk, options); };
    if (auto filled = fill(sink); !filled) return remove_temp(filled.error());
    if (int err = ask(options, WriteStep::Sync)) return remove_temp(err);
    // The content must be on disk before the rename, or a crash could leave the target's name on
    // incomplete data.
    if (::fsync(fd.get()) != 0) return remove_temp(errno);
    // Closing can still report a write error, so it is checked while the old target is untouched.
    if (int err = fd.close_checked()) return remove_temp(err);
    if (int err = ask(options, WriteStep::Publish)) return remove_temp(err);
    if (exclusive) {
        if (int err = rename_no_replace(temp, target)) return remove_temp(err);
    } else if (::rename(temp.c_str(), target.c_str()) != 0) {
        return remove_temp(errno);
    }
    // The rename is durable once the folder is synced; a failure here leaves
    // the new content in place, so it is not reported.
    (void)sync_dir(dir.empty() ? fs::path(".") : dir);
    return {};
}

// Captures the view, not the bytes; this suffices because the fill is used up before the public
// writer returns.
WriteFill fill_with(std::string_view bytes) {
    return [bytes](const WriteSink& sink) { return sink(bytes); };
}

}  // namespace

bool is_temp_name(std::string_view name, std::string_view target_name) {
    const std::size_t tail = kTempMark.size() + kSuffixDigits;
    // The shortest accepted name is 22 bytes, which also keeps the subtractions below from
    // wrapping.
    if (name.size() < 1 + tail || name.front() != '.') return false;
    const std::string_view suffix = name.substr(name.size() - kSuffixDigits);
    if (name.substr(name.size() - tail, kTempMark.size()) != kTempMark) return false;
    for (char c : suffix)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    // The target's name gets the same cut as when the file was made. For ".a.json.tmp-" plus 16
    // digits, 28 - 1 - 21 = 6 bytes remain, "a.json".
    return target_name.empty() || name.substr(1, name.size() - 1 - tail) == temp_stem(std::string(target_name));
}

void remove_temp_files(const fs::path& dir, std::string_view target_name) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type_ec;
        if (is_temp_name(name, target_name) && !it->is_directory(type_ec)) ::unlink(it->path().c_str());
    }
}

int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only errors that can mean the flag is unsupported lead to the fallback; EEXIST and the rest
    // are final answers.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

int sync_dir(const fs::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    if (::fsync(fd.get()) != 0) return errno;
    return fd.close_checked();
}

FileStatus write_file_atomic(const fs::path& target, std::string_view bytes,
                             const WriteOptions& options) {
    return write_via_temp(target, fill_with(bytes), options, false);
}

FileStatus write_file_atomic(const fs::path& target, const WriteFill& fill,
                             const WriteOptions& options) {
    return write_via_temp(target, fill, options, false);
}

FileStatus create_file_exclusive(const fs::path& target, std::string_view bytes,
                                 const WriteOptions& options) {
    return write_via_temp(target, fill_with(bytes), options, true);
}

FileStatus create_file_exclusive(const fs::path& target, const WriteFill& fill,
                                 const WriteOptions& options) {
    return write_via_temp(target, fill, options, true);
}

}  // namespace tarnel::platform
