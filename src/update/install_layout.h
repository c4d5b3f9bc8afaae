// Where an installed copy lives and how an update is put in place:
//   <prefix>/versions/<version>/bin/tarnel   one folder per version
//   <prefix>/current -> versions/<version>   a relative symlink, switched atomically
// A package is a gzip tar of members relative to the version folder that
// holds bin/tarnel. Unpacking refuses the whole package for an absolute
// path, a ".." part, a link leading out of the folder, a device, FIFO or
// socket; owners are never restored.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "result.h"

namespace tarnel::update {

namespace fs = std::filesystem;

struct InstallLayout {
    fs::path prefix;
    std::string running_version;
};

// The layout `exe` (the resolved /proc/self/exe) runs from, or the text
// saying why it is not an installed copy.
Result<InstallLayout> detect_layout(const fs::path& exe);

// Whether this user may write `folder`; the access(2) check by default.
using WritableCheck = std::function<bool(const fs::path& folder)>;
bool writable_by_user(const fs::path& folder);

// Refuses, before anything is downloaded, a layout this user cannot change.
Status check_install_target(const InstallLayout& layout, const WritableCheck& writable = writable_by_user);

// Unpacks `package` into the new folder `dest` (created here); on failure
// `dest` is removed again.
Status unpack_package(const fs::path& package, const fs::path& dest);

// Unpacks `package` as versions/<version> (versions/<version>-<n> when
// that folder is taken: the folder `current` names and the running one are
// never deleted or renamed over), switches `current` to it and removes other
// version folders but the running one. Nothing changes on a failure before
// the switch.
Status install_package(const InstallLayout& layout, const fs::path& package, const std::string& version);

// Removes what a killed install left in versions/: everything that is
// neither the running version nor the one `current` names. Nothing goes
// when `current` cannot be read.
void remove_leftover_versions(const InstallLayout& layout);

// What a restart executes: <prefix>/current/bin/tarnel for an installed
// copy, else /proc/self/exe.
fs::path restart_target();

}  // namespace tarnel::update
