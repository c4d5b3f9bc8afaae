/*
 * Picks the user's configuration folder from the environment, with /tmp as the last resort, and
 * creates folders only when an accessor asks for them.
 */
#include "platform/app_folders.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

#include "app_config.h"
#include "platform/os_error.h"

namespace tarnel::platform {

AppFolders AppFolders::for_current_user() {
    fs::path base;
    // A relative XDG_CONFIG_HOME is ignored, so the root never depends on the working directory
    // through it.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = fs::path(home) / ".config";
    else
        base = "/tmp";
    return AppFolders(base / std::string(config::kIdentifier));
}

Result<fs::path> ensure_private_dir(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
    // The recursion ends at a bare relative name, which has no parent, or at "/", which is its own
    // parent.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (!fs::is_directory(dir.parent_path(), ec)) {
            auto parent = ensure_private_dir(dir.parent_path());
            if (!parent) return parent;
        }
    }
    // Another process may create the folder after the check above, so EEXIST is no failure.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(step_failed("폴더 생성", errno));
    return dir;
}

Result<fs::path> AppFolders::root() const { return ensure_private_dir(root_); }
Result<fs::path> AppFolders::vault() const { return ensure_private_dir(root_ / ".vault"); }
Result<fs::path> AppFolders::private_vault() const {
    return ensure_private_dir(root_ / ".private_vault");
}

}  // namespace tarnel::platform
