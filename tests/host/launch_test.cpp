#include <gtest/gtest.h>

#include "launch.h"

namespace tarnel::launch {
namespace {

struct FilterCase {
    std::vector<std::string> argv;
    std::string cwd;
    std::vector<std::string> kept;
};

const FilterCase kFilterCases[] = {
    // case of the path kept, extension matched after lowering, options and text files dropped
    {{"tarnel", "-x", "report.PDF", "/a/My Photo.JPG", "notes.txt", "movie.mkv"},
     "/w",
     {"/w/report.PDF", "/a/My Photo.JPG", "/w/movie.mkv"}},
    {{"tarnel", "-photo.jpg", "photo.jpg.bak", "archive.tar.pdf", ".pdf", "pdf"},
     "/w",
     {"/w/archive.tar.pdf"}},
    // the last component decides; a dot in a folder name does not count
    {{"tarnel", "dir.pdf/readme", "a.b/c.webm", "x/.png"}, "/w", {"/w/a.b/c.webm"}},
    // every supported extension, any ASCII case
    {{"tarnel", "1.PNG", "2.Jpeg", "3.WEBP", "4.gif", "5.bmp", "6.avif", "7.webm", "8.MP4", "9.m4v",
      "10.mov", "11.ogg", "12.OGV", "13.jpg"},
     "/",
     {"/1.PNG", "/2.Jpeg", "/3.WEBP", "/4.gif", "/5.bmp", "/6.avif", "/7.webm", "/8.MP4", "/9.m4v",
      "/10.mov", "/11.ogg", "/12.OGV", "/13.jpg"}},
    // full-width letters never match; non-ASCII is not lowered
    {{"tarnel", "a.\xEF\xBD\x90\xEF\xBD\x84\xEF\xBD\x86"}, "/w", {}},
    // an empty working folder leaves relative paths relative; "." and ".." stay
    {{"tarnel", "../x.pdf", "./y.pdf"}, "", {"../x.pdf", "./y.pdf"}},
    {{"tarnel", "../x.pdf"}, "/w/", {"/w/../x.pdf"}},
    // a backslash is an ordinary file-name character here
    {{"tarnel", "C:\\a\\b.pdf"}, "/w", {"/w/C:\\a\\b.pdf"}},
    // invalid UTF-8 becomes U+FFFD
    {{"tarnel", "/t/\xFF\xFEname.png"}, "/w", {"/t/\xEF\xBF\xBD\xEF\xBF\xBDname.png"}},
    {{"tarnel"}, "/w", {}},
};

TEST(CollectLaunchFiles, FiltersAndJoinsAsUsersExpect) {
    for (const auto& c : kFilterCases) {
        EXPECT_EQ(collect_launch_files(c.argv, c.cwd), c.kept) << c.argv.back();
    }
}

TEST(LaunchFiles, TakeEmptiesAndKeepsArrivalOrder) {
    LaunchFiles files;
    EXPECT_TRUE(files.take().empty());
    files.append({"/a.pdf", "/b.png"});
    files.append({"/a.pdf"});
    EXPECT_EQ(files.take(), (std::vector<std::string>{"/a.pdf", "/b.png", "/a.pdf"}));
    EXPECT_TRUE(files.take().empty());
}

TEST(Utf8Lossy, ReplacesEachInvalidByte) {
    EXPECT_EQ(utf8_lossy("한글"), "한글");
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");      // overlong
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(utf8_lossy("a\xE2\x82"), "a\xEF\xBF\xBD");                 // truncated: one part
    EXPECT_EQ(utf8_lossy("a\xE2\x82" "A"), "a\xEF\xBF\xBD" "A");
}

}  // namespace
}  // namespace tarnel::launch
