// Private work folders in the user's temporary folder.
//
// A folder is created exclusively with mode 0700, under a new name when the
// wanted one is taken, so no other local user can read what it holds or
// plant files or links in it, and two runs never share one. Files go in with
// mode 0600 and are never opened through a symbolic link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "result.h"

namespace tarnel::platform {

namespace fs = std::filesystem;

// $TMPDIR when it is set and not empty, else /tmp.
fs::path temp_root();

// Owns one folder; removes it with everything in it when destroyed (a failed
// removal is ignored). Move-only.
class TempDir {
public:
    // Creates `<root>/<name>` (missing parents of root too); when that name
    // exists, `<name>_1`, `<name>_2`, ... Fails with the system's text.
    static Result<TempDir> create(const fs::path& root, std::string_view name);

    TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() { remove(); }

    const fs::path& path() const { return path_; }
    // Removes the folder now (idempotent; failures ignored).
    void remove() noexcept;

private:
    explicit TempDir(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// Removes this user's folders in `root` named `<prefix><pid><separator>...`
// whose owner process is gone (a host killed before it could clean up);
// folders of running processes, this one included, stay.
void remove_orphaned_dirs(const fs::path& root, std::string_view prefix, char separator);

// Writes a new file (mode 0600; fails when something, a link included,
// already exists at the path). Fails with the system's text.
Status write_private_file(const fs::path& path, std::span<const std::uint8_t> bytes);
Status write_private_file(const fs::path& path, std::string_view bytes);

}  // namespace tarnel::platform
