/*
 * Prepares the fonts folder by making the directory, then the guide, then the list, stopping at
 * the first failure; a later call fills in whatever is still missing.
 */
#include "user_fonts.h"

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/os_error.h"

namespace tarnel::user_fonts {

namespace {

// A file the user may have edited stays as it is.
Status create_when_missing(const fs::path& file, std::string_view content) {
    const auto created = platform::create_file_exclusive(file, content, platform::WriteOptions{});
    // An existing file counts as success, and exclusive creation leaves no gap between checking
    // and creating.
    if (created || created.error() == EEXIST) return {};
    return fail(platform::step_failed("쓰기", created.error()));
}

}  // namespace

Result<fs::path> prepare(const platform::AppFolders& folders, std::string_view guide) {
    auto dir = platform::ensure_private_dir(folders.fonts_folder());
    if (!dir) return dir;
    if (auto made = create_when_missing(*dir / kGuideName, guide); !made) return fail(made.error());
    if (auto made = create_when_missing(*dir / kListName, kEmptyList); !made) return fail(made.error());
    return dir;
}

}  // namespace tarnel::user_fonts
