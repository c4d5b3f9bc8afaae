// The user's fonts folder: made with its guide and an empty list, and never
// overwritten once the user has edited it.
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "user_fonts.h"

namespace tarnel::user_fonts {
namespace {

// A file that cannot be opened gives an empty string and no failure of its own, so the comparison
// with the expected text is what shows that it is missing.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

mode_t mode_of(const fs::path& path) {
    // Zeroed first, so a path that cannot be looked up gives mode 0, which is not the 0700 the
    // caller expects.
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Drops the file type bits: 040700 for a private folder becomes 0700.
    return st.st_mode & 0777;
}

TEST(UserFonts, MadeWithTheGuideAndAnEmptyListInAPrivateFolder) {
    testing::ScratchDir scratch;
    platform::AppFolders folders(scratch.path() / "app.tarnel.viewer");
    auto dir = prepare(folders, "안내");
    ASSERT_TRUE(dir.has_value()) << dir.error();
    EXPECT_EQ(*dir, folders.root_path() / "fonts");
    EXPECT_EQ(mode_of(*dir), 0700u);
    EXPECT_EQ(read_all(*dir / "README.txt"), "안내");
    EXPECT_EQ(read_all(*dir / "fonts.json"), "[]\n");
}

TEST(UserFonts, FilesAlreadyThereStayAsTheyAre) {
    testing::ScratchDir scratch;
    platform::AppFolders folders(scratch.path());
    fs::create_directory(folders.fonts_folder());
    // The unnamed stream closes at the end of this statement, so the text is on disk before
    // prepare looks.
    std::ofstream(folders.fonts_folder() / "fonts.json") << R"([{"file": "a.ttf"}])";
    ASSERT_TRUE(prepare(folders, "first").has_value());
    // A different guide text tells a README.txt that was kept ("first") from one written again.
    ASSERT_TRUE(prepare(folders, "second").has_value());
    EXPECT_EQ(read_all(folders.fonts_folder() / "fonts.json"), R"([{"file": "a.ttf"}])");
    EXPECT_EQ(read_all(folders.fonts_folder() / "README.txt"), "first");
}

TEST(UserFonts, AFileInThePlaceOfTheFolderIsAnError) {
    testing::ScratchDir scratch;
    platform::AppFolders folders(scratch.path());
    std::ofstream(folders.fonts_folder()) << "x";
    EXPECT_FALSE(prepare(folders, "guide").has_value());
}

}  // namespace
}  // namespace tarnel::user_fonts
