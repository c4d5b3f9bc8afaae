// The vault's file operations, each checked against the fault seam before it
// runs. Errors are the system's codes; the commands turn them into texts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "vault.h"

namespace tarnel::vault {

template <typename T>
using FileResult = std::expected<T, std::error_code>;

class VaultFiles {
public:
    explicit VaultFiles(const FileFaults& faults) : faults_(faults) {}

    FileResult<std::vector<std::uint8_t>> read(const fs::path& path) const;
    // The same file opened to be read in slices (`read_at`).
    FileResult<platform::RegularFile> open_read(const fs::path& path) const;
    // Reads up to `out.size()` bytes at `offset`; answers how many (fewer
    // only at the end of the file).
    static FileResult<std::size_t> read_at(const platform::RegularFile& file, std::uint64_t offset,
                                           std::span<std::uint8_t> out);
    // A new file with these bytes, written under a temporary name, synced and
    // then given its name only if nothing holds it (errc::file_exists).
    std::error_code write_new(const fs::path& path, std::span<const std::uint8_t> bytes) const;
    // The same with the bytes made piece by piece through the sink.
    std::error_code write_new(const fs::path& path, const platform::WriteFill& fill) const;
    // Entry names in listing order (opening and stepping both report errors).
    FileResult<std::vector<std::string>> list(const fs::path& dir) const;
    // mkdir 0700; an existing folder is an error (errc::file_exists).
    std::error_code make_dir(const fs::path& dir) const;
    // A hard link to an entry (a link itself is linked, not its target).
    std::error_code link(const fs::path& from, const fs::path& to) const;
    // rename(2) that never replaces: errc::file_exists when `to` is taken
    // (platform::rename_no_replace, with its fallback for older file systems).
    std::error_code rename_new(const fs::path& from, const fs::path& to) const;
    // Swaps two entries of one folder in one step (EINVAL or ENOTSUP where
    // the file system cannot; nothing is moved then).
    std::error_code exchange(const fs::path& a, const fs::path& b) const;
    // Unlinks a file or link (never a link's target).
    std::error_code remove_file(const fs::path& path) const;
    // Removes a tree without following links; a missing path is not an error.
    std::error_code remove_tree(const fs::path& path) const;
    // fsync of a folder, so the names made in it last.
    std::error_code sync_dir(const fs::path& dir) const;
    // Whether anything (a dangling link too) is at the path.
    bool exists(const fs::path& path) const;
    // Whether a folder is at the path (links not followed).
    bool is_dir(const fs::path& path) const;

private:
    std::error_code fault(FileOp op, const fs::path& path) const {
        return faults_ ? faults_(op, path) : std::error_code{};
    }
    const FileFaults& faults_;
};

}  // namespace tarnel::vault
