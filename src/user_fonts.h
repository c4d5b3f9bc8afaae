// The user's fonts folder, <app data folder>/fonts/: the text boxes of the
// typeset tab offer the fonts listed there. Made at start-up with its guide
// and an empty list; files already there are never replaced.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/app_folders.h"
#include "result.h"

namespace tarnel::user_fonts {

namespace fs = std::filesystem;

inline constexpr std::string_view kListName = "fonts.json";
inline constexpr std::string_view kGuideName = "README.txt";
inline constexpr std::string_view kEmptyList = "[]\n";

// Creates the folder (0700) and, when missing, `README.txt` holding `guide`
// and `fonts.json` holding an empty list. Answers the folder.
Result<fs::path> prepare(const platform::AppFolders& folders, std::string_view guide);

}  // namespace tarnel::user_fonts
