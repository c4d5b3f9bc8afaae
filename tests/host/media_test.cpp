/*
 * Tests the image listing, its JSON form and the subtitle lookup on a real folder. The fixture
 * makes a fresh folder per test and deletes it with its content afterwards. A test fills it
 * through touch, passes a path inside it to the media functions and compares names, sizes, times
 * or error texts. That path merely selects its parent folder, so the file it names may be missing.
 * Tests that walk a table share one folder across rows and must empty it first.
 */
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "media.h"

namespace tarnel::media {
namespace {

namespace fs = std::filesystem;

class MediaFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array,
        // and dir_ is taken from it after the call.
        char tmpl[] = "/tmp/tarnel-media-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The stream is a temporary that closes at the end of its statement, so the bytes are in the
    // file before a caller asks for its size.
    fs::path touch(const std::string& name, std::string_view content = "x") {
        fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // A failed listing is recorded as a test failure and yields no names, so a case that expects
    // an empty list cannot pass by error.
    std::vector<std::string> names(std::string_view path) {
        auto listed = list_image_files_for_path(path);
        EXPECT_TRUE(listed) << listed.error();
        std::vector<std::string> out;
        if (listed)
            for (const auto& i : *listed) out.push_back(i.name);
        return out;
    }
    std::string inside(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

struct ListCase {
    std::vector<std::string> files;
    std::vector<std::string> listed;
};

// The last extension decides, in any case: archive.png.zip is out, and .png alone is a name
// without an extension. Sorting ignores case but not by number, so file10.png precedes file2.png.
const ListCase kListCases[] = {
    {{"B.png", "a.JPG", "c.txt"}, {"a.JPG", "B.png"}},
    {{"photo.PNG", "scan.Jpeg", "anim.GIF", "archive.png.zip", "noext", ".png", "x.webp", "y.bmp", "z.avif"},
     {"anim.GIF", "photo.PNG", "scan.Jpeg", "x.webp", "y.bmp", "z.avif"}},
    {{"notes.txt"}, {}},
    {{}, {}},
    {{"file10.png", "file2.png", "_x.png", "Z.png"}, {"_x.png", "file10.png", "file2.png", "Z.png"}},
};

TEST_F(MediaFolder, ListsImagesSortedByName) {
    for (const auto& c : kListCases) {
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
        for (const auto& f : c.files) touch(f);
        // The named image itself need not exist.
        EXPECT_EQ(names(inside("missing.png")), c.listed);
    }
}

// Of the five entries two are listed. A folder is dropped despite its image extension, and so are
// a link to a folder and a link whose target is missing.
TEST_F(MediaFolder, FoldersAndLinks) {
    fs::create_directory(dir_ / "pics.png");
    touch("real.png", "12345");
    fs::create_symlink(dir_ / "real.png", dir_ / "link.png");
    fs::create_symlink(dir_ / "gone.png", dir_ / "broken.png");
    fs::create_symlink(dir_ / "pics.png", dir_ / "dirlink.png");
    auto listed = list_image_files_for_path(inside("real.png"));
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].name, "link.png");
    EXPECT_EQ((*listed)[0].path, inside("link.png"));
    // The link's own size: the length of the path it holds.
    EXPECT_EQ((*listed)[0].size, (dir_ / "real.png").string().size());
    EXPECT_EQ((*listed)[1].name, "real.png");
    EXPECT_EQ((*listed)[1].size, 5u);
}

TEST_F(MediaFolder, TimesInMilliseconds) {
    const fs::path late = touch("late.png");
    const fs::path early = touch("early.png");
    // 1700000000 s and 123456789 ns are expected as 1700000000 * 1000 + 123 ms.
    struct timespec t1[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, late.c_str(), t1, 0), 0);
    // One day before 1970: the field is unsigned, so 0 is expected instead of a wrapped number.
    struct timespec t0[2] = {{-86400, 0}, {-86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, early.c_str(), t0, 0), 0);
    auto listed = list_image_files_for_path(inside("x"));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].name, "early.png");
    EXPECT_EQ((*listed)[0].modified_ms, 0u);
    EXPECT_EQ((*listed)[1].modified_ms, 1700000000123u);
}

TEST_F(MediaFolder, NameThatIsNotUtf8) {
    touch("\xFF" "bad.png");
    touch("good.png");
    auto listed = list_image_files_for_path(inside("good.png"));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].name, "");  // sorts first
    EXPECT_EQ((*listed)[0].path, inside("\xEF\xBF\xBD" "bad.png"));
    EXPECT_EQ((*listed)[1].name, "good.png");
}

TEST_F(MediaFolder, FolderTexts) {
    struct Case {
        std::string path, error;
    };
    const Case cases[] = {
        {"", "폴더를 확인할 수 없습니다"},
        {"/", "폴더를 확인할 수 없습니다"},
        {"///", "폴더를 확인할 수 없습니다"},
        {inside("no/such/a.png"), "폴더 읽기 실패: No such file or directory (os error 2)"},
        {inside("file.png/a.png"), "폴더 읽기 실패: Not a directory (os error 20)"},
    };
    // Serves twice: as a parent that is not a folder (os error 20), and as the one image listed
    // after the loop.
    touch("file.png");
    for (const auto& c : cases) {
        auto listed = list_image_files_for_path(c.path);
        ASSERT_FALSE(listed) << c.path;
        EXPECT_EQ(listed.error(), c.error) << c.path;
    }
    // Trailing slashes and "." do not count as components.
    EXPECT_EQ(names(inside("x.png/")), (std::vector<std::string>{"file.png"}));
    EXPECT_EQ(names(inside("x.png/.")), (std::vector<std::string>{"file.png"}));
    EXPECT_TRUE(list_image_files_for_path("/x.png"));  // the root folder itself lists
}

TEST(MediaJson, FieldsInOrder) {
    ImageFileInfo info{"/p/\"q\".png", "\"q\".png", 1700000000123u, 42};
    EXPECT_EQ(to_json(info),
              R"({"path":"/p/\"q\".png","name":"\"q\".png","modified_ms":1700000000123,"size":42})");
    EXPECT_EQ(to_json(std::vector<ImageFileInfo>{}), "[]");
    EXPECT_EQ(to_json(std::vector<ImageFileInfo>{info, info}), "[" + to_json(info) + "," + to_json(info) + "]");
}

struct SubtitleCase {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string video;
    std::string found;  // "" for none
};

const SubtitleCase kSubtitles[] = {
    {{"movie.srt", "movie.vtt"}, {}, "movie.mp4", "movie.srt"},
    {{"movie.vtt"}, {}, "movie.mp4", "movie.vtt"},
    {{}, {}, "movie.mp4", ""},
    {{"clip.srt"}, {}, "clip", "clip.srt"},
    {{"a.b.vtt"}, {"a.b.srt"}, "a.b.mp4", "a.b.vtt"},
    {{}, {"a.b.srt"}, "a.b.mp4", ""},
    {{".hidden.srt"}, {}, ".hidden", ".hidden.srt"},
    {{"Movie.SRT"}, {}, "Movie.mp4", ""},
};

TEST_F(MediaFolder, SubtitleBesideVideo) {
    for (const auto& c : kSubtitles) {
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
        for (const auto& f : c.files) touch(f);
        for (const auto& d : c.folders) fs::create_directory(dir_ / d);
        auto found = find_video_subtitle(inside(c.video));
        // The outer result tells that the lookup worked, the inner optional whether a subtitle
        // exists; finding none is no error.
        ASSERT_TRUE(found);
        if (c.found.empty())
            EXPECT_EQ(*found, std::nullopt) << c.video;
        else
            EXPECT_EQ(*found, std::optional<std::string>(inside(c.found))) << c.video;
    }
    touch("m.srt");
    EXPECT_EQ(*find_video_subtitle(inside("m.mp4") + "/"), std::optional<std::string>(inside("m.srt")));
    EXPECT_EQ(*find_video_subtitle(""), std::nullopt);
    EXPECT_EQ(*find_video_subtitle("/"), std::nullopt);
}

}  // namespace
}  // namespace tarnel::media
