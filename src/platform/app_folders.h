// The per-user application data folder and the folders kept inside it.
// Every accessor creates its folder (mode 0700) before answering the path.
#pragma once

#include <filesystem>

#include "result.h"

namespace tarnel::platform {

namespace fs = std::filesystem;

class AppFolders {
public:
    // $XDG_CONFIG_HOME/<identifier>, else $HOME/.config/<identifier>.
    static AppFolders for_current_user();
    explicit AppFolders(fs::path root) : root_(std::move(root)) {}

    Result<fs::path> root() const;
    Result<fs::path> vault() const;          // <root>/.vault
    Result<fs::path> private_vault() const;  // <root>/.private_vault
    fs::path settings_file() const { return root_ / "settings.json"; }
    fs::path favorites_file() const { return root_ / "favorites.json"; }
    fs::path fonts_folder() const { return root_ / "fonts"; }

    // Path only, nothing created (for messages and tests).
    const fs::path& root_path() const { return root_; }

private:
    fs::path root_;
};

// Creates the folder and its missing parents with mode 0700.
Result<fs::path> ensure_private_dir(const fs::path& dir);

}  // namespace tarnel::platform
