// Favorite spaces: named folders the user keeps files in. The list of spaces
// lives in `favorites.json` (owned by the page, which saves it whole); a
// folder space is any folder the user picked, a private space (kind exactly
// "private") a sub-folder of `.private_vault` named by its id.
//
// Copies into a space never replace a file: a taken name gets a number
// ("report (1).pdf"). Removal moves a file to the desktop trash. Removal and
// private reads are confined to the folders of stored spaces and of
// `.private_vault/<id>`, judged on the lexically normalised path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "platform/app_folders.h"
#include "platform/atomic_file.h"
#include "result.h"

namespace tarnel::favorites {

struct FavSpace {
    std::string id;
    std::string name;
    std::string kind;  // "private", or any other text for a folder space
    std::string path;  // the folder of a folder space; "" for a private space
};

struct FavConfig {
    std::vector<FavSpace> spaces;
};

struct FavItem {
    std::string name;
    std::string path;
    std::uint64_t size = 0;
    std::string ext;  // lower-cased, without the dot
};

// Reads a FavConfig from a parsed value (members in any order, others
// ignored, none repeated; records may be arrays of their fields). The
// error is the JSON reader's description.
Result<FavConfig> read_fav_config(const json::Value& value);
// The whole text must be one FavConfig.
Result<FavConfig> parse_fav_config(std::string_view text);

// Compact, fields in order: the reply of `load_favorites`.
std::string write_fav_config(const FavConfig& config);
// The layout of favorites.json: two-space indents, "[]" for no spaces, no
// final line break.
std::string write_fav_config_pretty(const FavConfig& config);
std::string write_fav_items(const std::vector<FavItem>& items);

using platform::AppFolders;

// The commands. Each answers its value or the text the page shows.
Result<FavConfig> load_favorites(const AppFolders& folders);
// `write` reaches the atomic writer (tests inject faults through it).
Status save_favorites(const AppFolders& folders, const FavConfig& config,
                      const platform::WriteOptions& write = {});
// Answers the path of the new copy.
Result<std::string> add_to_space(const AppFolders& folders, std::string_view space_id,
                                 std::string_view space_kind, std::string_view space_path,
                                 std::string_view src_path);
Result<std::vector<FavItem>> list_space(const AppFolders& folders, std::string_view space_id,
                                        std::string_view space_kind,
                                        std::string_view space_path);
Status remove_from_space(const AppFolders& folders, std::string_view item_path);
Result<std::vector<std::uint8_t>> read_private_file(const AppFolders& folders,
                                                    std::string_view item_path);

}  // namespace tarnel::favorites
