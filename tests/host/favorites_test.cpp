/*
 * Runs the favorites store against real files and compares its results and error texts with the
 * expected ones. The fixture gives each test a fresh scratch folder with the app folder inside it,
 * so saved lists, private files and space folders do not mix between tests. Tests lay out files
 * with write_text, call the store, then look at the disk as well as at the returned value. The
 * desktop trash is shared: it lives in one home for the whole process, set before the first test.
 * Removing from a folder space is checked against the saved list, so those tests store their
 * spaces first.
 */
#include "favorites.h"

#include <gtest/gtest.h>

#include "scratch_dir.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

using namespace tarnel;
using namespace tarnel::favorites;
namespace fs = std::filesystem;

struct TempDir : tarnel::testing::ScratchDir {
    TempDir() : ScratchDir("tarnel-fav") {}
};

// A file that cannot be opened reads as empty text and raises no error, so a missing file shows up
// as a mismatch with the expected content. Links are followed.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes missing parent folders and replaces earlier content. The stream closes on return, so the
// call under test sees the whole text.
void write_text(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// The desktop trash of these tests: GLib reads HOME and XDG_DATA_HOME once
// per process, so one home serves every test, set before any test runs.
struct TrashHome : ::testing::Environment {
    tarnel::testing::ScratchDir home{"tarnel-fav-home"};
    // The final 1 overwrites values already in the environment, which keeps the tests away from
    // the user's own trash. The data folder set here must agree with the one in trash().
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    }
    fs::path trash() const { return home.path() / "data" / "Trash"; }
};
// The initializer runs before main, so the environment is registered before any test starts.
// GoogleTest owns the object and deletes it; this pointer just gives tests access to trash() and
// must not be deleted.
TrashHome* const trash_home =
    static_cast<TrashHome*>(::testing::AddGlobalTestEnvironment(new TrashHome));

class FavoritesTest : public ::testing::Test {
protected:
    fs::path root() const { return temp_.path() / "app"; }
    fs::path favorites_file() const { return root() / "favorites.json"; }
    fs::path dir(const std::string& name) const { return temp_.path() / name; }
    // ASSERT_TRUE needs a function returning void, and a failure leaves this helper alone: the
    // calling test is marked failed but carries on with the spaces unsaved.
    void store_spaces(const std::vector<FavSpace>& spaces) {
        ASSERT_TRUE(save_favorites(folders_, FavConfig{spaces}).has_value());
    }

    // Must stay above folders_, because members are initialized in declaration order and folders_
    // is built from temp_.path(). Its app folder is the same one root() names.
    TempDir temp_;
    platform::AppFolders folders_{temp_.path() / "app"};
};

TEST_F(FavoritesTest, NoFileLoadsAnEmptyListAndCreatesOnlyTheFolder) {
    auto config = load_favorites(folders_);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(write_fav_config(*config), R"({"spaces":[]})");
    EXPECT_TRUE(fs::is_directory(root()));
    EXPECT_TRUE(fs::is_empty(root()));
}

TEST_F(FavoritesTest, SavedLayoutAndRoundTrip) {
    // The first entry needs escaping for quotes and a backslash but keeps its Korean text as it
    // is. The second shows that empty members are written out, not left out.
    const FavConfig config{{
        {"s1", "따옴표 \"와\" \\ 역슬래시", "folder", "/home/u/사진"},
        {"", "", "private", ""},
    }};
    ASSERT_TRUE(save_favorites(folders_, config).has_value());
    EXPECT_EQ(read_text(favorites_file()),
              "{\n"
              "  \"spaces\": [\n"
              "    {\n"
              "      \"id\": \"s1\",\n"
              "      \"name\": \"따옴표 \\\"와\\\" \\\\ 역슬래시\",\n"
              "      \"kind\": \"folder\",\n"
              "      \"path\": \"/home/u/사진\"\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"\",\n"
              "      \"name\": \"\",\n"
              "      \"kind\": \"private\",\n"
              "      \"path\": \"\"\n"
              "    }\n"
              "  ]\n"
              "}");
    // The saved list is readable and writable by its owner alone, mode 0600. The mask drops bits
    // outside the read, write and execute set.
    EXPECT_EQ(fs::status(favorites_file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    auto back = load_favorites(folders_);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(write_fav_config(*back), write_fav_config(config));
    EXPECT_EQ(write_fav_config(*back),
              R"({"spaces":[{"id":"s1","name":"따옴표 \"와\" \\ 역슬래시","kind":"folder","path":"/home/u/사진"},)"
              R"({"id":"","name":"","kind":"private","path":""}]})");

    // Saving a shorter list over a longer one also shows that nothing of the old text stays behind
    // the new end.
    ASSERT_TRUE(save_favorites(folders_, FavConfig{}).has_value());
    EXPECT_EQ(read_text(favorites_file()), "{\n  \"spaces\": []\n}");
}

TEST_F(FavoritesTest, ReadingRules) {
    struct Case { std::string text; std::string result; };
    // A result is either the config written back or the error text. Unknown members are skipped,
    // and a struct may come as an array in the order id, name, kind, path. A missing or null path
    // becomes empty, but a missing name or a repeated id is an error. Positions point at where the
    // fault is noticed: the missing name is reported at column 32, the brace that closes the
    // entry.
    const Case cases[] = {
        // No path: empty text, written back with the member.
        {R"({"spaces":[{"kind":"folder","name":"N","id":"1"}]})",
         R"({"spaces":[{"id":"1","name":"N","kind":"folder","path":""}]})"},
        {R"({"x":1,"spaces":[{"id":"1","name":"N","kind":"k","path":"/p","extra":[1]}]})",
         R"({"spaces":[{"id":"1","name":"N","kind":"k","path":"/p"}]})"},
        {R"([[["1","N","folder","/p"]]])", R"({"spaces":[{"id":"1","name":"N","kind":"folder","path":"/p"}]})"},
        {R"({"spaces":[{"id":"1","name":"N","kind":"folder","path":null}]})",
         R"({"spaces":[{"id":"1","name":"N","kind":"folder","path":""}]})"},
        {"{\"spaces\":[\n  {\"id\":\"1\",\"id\":\"2\",\"name\":\"N\",\"kind\":\"k\"}]}",
         "파싱 실패: duplicate field `id` at line 2 column 16"},
        {R"({"spaces":[{"id":"1","kind":"k"}]})", "파싱 실패: missing field `name` at line 1 column 32"},
        {R"({"spaces":[{"id":1,"name":"N","kind":"k"}]})",
         "파싱 실패: invalid type: integer `1`, expected a string at line 1 column 18"},
        {R"({})", "파싱 실패: missing field `spaces` at line 1 column 2"},
        {R"({"spaces":[3]})", "파싱 실패: invalid type: integer `3`, expected struct FavSpace at line 1 column 13"},
        {R"({"spaces":"x"})", "파싱 실패: invalid type: string \"x\", expected a sequence at line 1 column 13"},
        {"", "파싱 실패: EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        write_text(favorites_file(), c.text);
        auto config = load_favorites(folders_);
        EXPECT_EQ(config ? write_fav_config(*config) : config.error(), c.result) << c.text;
    }
    // The byte ff cannot occur in UTF-8. It sits in a member that would be skipped, so the failure
    // shows that the whole text is checked, and it is reported as a read error, not a parse error.
    write_text(favorites_file(), "{\"spaces\":[],\"x\":\"\xff\"}");
    EXPECT_EQ(load_favorites(folders_).error(), "읽기 실패: stream did not contain valid UTF-8");
    fs::remove(favorites_file());
    fs::create_directory(favorites_file());
    EXPECT_EQ(load_favorites(folders_).error(), "읽기 실패: Is a directory (os error 21)");
    // A file that cannot be looked at is not "no file".
    fs::remove(favorites_file());
    // The link points at itself, so resolving it fails with error 40. Treating that as a missing
    // file would load an empty list, and the next save could then replace what is there.
    fs::create_symlink("favorites.json", favorites_file());
    EXPECT_EQ(load_favorites(folders_).error(),
              "읽기 실패: Too many levels of symbolic links (os error 40)");
}

// A name near the file system's limit (82 Korean characters and ".pdf").
TEST_F(FavoritesTest, LongNamesAreCopied) {
    std::string name;
    // Each character takes 3 bytes, so the name is 82 * 3 + 4 = 250 bytes, against the usual limit
    // of 255. A temporary name built like the one for favorites.json, which adds 22 characters,
    // would no longer fit.
    for (int i = 0; i < 82; ++i) name += "\xea\xb0\x80";
    name += ".pdf";
    const fs::path src = dir("src") / name;
    write_text(src, "long");
    auto copy = add_to_space(folders_, "id", "folder", dir("space").string(), src.string());
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_EQ(read_text(*copy), "long");
}

TEST_F(FavoritesTest, FailedSaveKeepsThePreviousFile) {
    store_spaces({{"1", "old", "folder", "/old"}});
    const std::string before = read_text(favorites_file());
    // A save may fail while writing, while syncing or while putting the new file in place. The old
    // list has to survive at each of these points.
    for (auto step : {platform::WriteStep::Write, platform::WriteStep::Sync,
                      platform::WriteStep::Publish}) {
        platform::WriteOptions faulty;
        // Returning an errno value makes that step fail with it, and 0 lets the step go on. The
        // lambda copies step, so each round fails at its own point.
        faulty.fault = [step](platform::WriteStep s) { return s == step ? ENOSPC : 0; };
        auto r = save_favorites(folders_, FavConfig{{{"2", "new", "folder", "/new"}}}, faulty);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "쓰기 실패: No space left on device (os error 28)");
        EXPECT_EQ(read_text(favorites_file()), before);
        // The single entry left is favorites.json itself, which means the failed save also removed
        // its temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);
    }
}

TEST_F(FavoritesTest, CopiesAreNumberedAndNeverReplaceAFile) {
    const fs::path space = dir("space");
    struct Case { std::string name; std::vector<std::string> copies; };
    // The number goes before the last dot, so archive.tar.gz becomes archive.tar (1).gz. A leading
    // dot does not start an extension, which puts the number at the end of .profile, while a
    // trailing dot counts as an empty one and stays last. The first copy keeps the plain name.
    const Case cases[] = {
        {"report.pdf", {"report.pdf", "report (1).pdf", "report (2).pdf"}},
        {"notes", {"notes", "notes (1)"}},
        {"archive.tar.gz", {"archive.tar.gz", "archive.tar (1).gz"}},
        {".profile", {".profile", ".profile (1)"}},
        {"끝점.", {"끝점.", "끝점 (1)."}},
    };
    for (const auto& c : cases) {
        const fs::path src = dir("src") / c.name;
        write_text(src, "content of " + c.name);
        for (const auto& want : c.copies) {
            auto copy = add_to_space(folders_, "id", "folder", space.string(), src.string());
            ASSERT_TRUE(copy.has_value()) << copy.error();
            EXPECT_EQ(*copy, (space / want).string());
            EXPECT_EQ(read_text(*copy), "content of " + c.name);
        }
    }
    // A file that already lies in the space gets a copy beside it.
    auto beside = add_to_space(folders_, "", "folder", space.string(), (space / "notes").string());
    ASSERT_TRUE(beside.has_value());
    EXPECT_EQ(*beside, (space / "notes (2)").string());
    // A dangling link holds its name too.
    fs::create_symlink(dir("nowhere"), space / "notes (3)");
    // Asking whether the link's target exists would call notes (3) free. The name is taken all the
    // same, so the copy moves on to 4.
    EXPECT_EQ(*add_to_space(folders_, "", "folder", space.string(), (space / "notes").string()),
              (space / "notes (4)").string());
}

TEST_F(FavoritesTest, TemporaryFilesOfKilledSavesAreRemoved) {
    store_spaces({});
    const fs::path left = root() / ".favorites.json.tmp-00112233445566ff";
    const fs::path other = root() / ".settings.json.tmp-00112233445566ff";  // not this store's
    write_text(left, "{\"spaces\":[]}");
    write_text(other, "{}");
    // Loading sweeps up leftovers as well as saving does; the second half of the test puts the
    // file back and lets a save remove it. The match includes the store's own file name, which is
    // why the settings leftover stays.
    ASSERT_TRUE(load_favorites(folders_).has_value());
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(other));
    write_text(left, "{}");
    store_spaces({});
    EXPECT_FALSE(fs::exists(left));
}

TEST_F(FavoritesTest, ReadPrivateFileRefusesWhatIsNotARegularFile) {
    // The comma expression writes the source file first and then yields its path. The copy also
    // creates the p1 folder, which mkfifo below needs.
    ASSERT_TRUE(add_to_space(folders_, "p1", "private", "", (write_text(dir("s") / "a.png", "x"), (dir("s") / "a.png").string())));
    const fs::path fifo = root() / ".private_vault/p1/pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, so without the refusal this call
    // would hang and not fail.
    auto r = read_private_file(folders_, fifo.string());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "읽기 실패: Invalid argument (os error 22)");
}

TEST_F(FavoritesTest, AddFailuresAndSpaceIds) {
    const fs::path src = dir("src") / "a.png";
    write_text(src, "png");
    const fs::path fifo = dir("src") / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case { std::string id, kind, path, src, result; };
    const std::string space = dir("space").string();
    // The rows share one space folder, so their order matters: the row with an empty id stores
    // a.png and the next one therefore gets a (1).png. The kind is compared with case, so
    // "Private" is handled as a folder space, where the id is not checked. A private space ignores
    // the path it is given and needs an id that is a single plain folder name.
    const Case cases[] = {
        {"id", "folder", space, "/", "파일명 오류"},
        {"id", "folder", space, src.string() + "/..", "파일명 오류"},
        {"id", "folder", space, dir("missing.png").string(),
         "복사 실패: No such file or directory (os error 2)"},
        {"", "private", "", src.string(), "잘못된 공간 ID입니다"},
        {"a/b", "private", "", src.string(), "잘못된 공간 ID입니다"},
        {"..", "private", "", src.string(), "잘못된 공간 ID입니다"},
        {".", "private", "", src.string(), "잘못된 공간 ID입니다"},
        {"", "folder", space, src.string(), (dir("space") / "a.png").string()},
        {"../x", "Private", space, src.string(), (dir("space") / "a (1).png").string()},
        {"p1", "private", "/ignored", src.string(), (root() / ".private_vault/p1/a.png").string()},
        {"id", "folder", (dir("deep") / "er").string(), src.string(), (dir("deep") / "er/a.png").string()},
        {"id", "folder", src.string(), src.string(), "대상 폴더 생성 실패: Not a directory (os error 20)"},
        // Only regular files are copied: a FIFO would block the command
        // thread, a device would be read without end.
        {"id", "folder", space, fifo.string(), "복사 실패: Invalid argument (os error 22)"},
        {"id", "folder", space, "/dev/zero", "복사 실패: Invalid argument (os error 22)"},
        {"id", "folder", space, dir("src").string(), "복사 실패: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        auto r = add_to_space(folders_, c.id, c.kind, c.path, c.src);
        EXPECT_EQ(r ? *r : r.error(), c.result) << c.id << " " << c.kind << " " << c.src;
    }
    // This path resolves to a.png directly in the app folder, where the id ".." would have put the
    // copy had it been accepted.
    EXPECT_FALSE(fs::exists(root() / ".private_vault" / ".."/ "a.png"));
    EXPECT_EQ(fs::status(root() / ".private_vault/p1/a.png").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FavoritesTest, ListingRules) {
    const fs::path space = dir("space");
    for (const char* name : {"b.pdf", "A.png", "a.jpg", "Scan.PDF", "notes.txt", "README",
                             ".mp4", "clip.MKV", "x.Ogv"})
        write_text(space / name, name);
    // Names alone do not decide: a folder called folder.pdf and a link without a target are both
    // left out, though their extensions are listed ones.
    fs::create_directories(space / "folder.pdf");
    fs::create_symlink(space / "b.pdf", space / "link.webm");
    fs::create_symlink(dir("gone.png"), space / "dangling.png");

    auto items = list_space(folders_, "any", "folder", space.string());
    ASSERT_TRUE(items.has_value());
    std::vector<std::string> got;
    for (const auto& i : *items)
        got.push_back(i.name + "|" + std::to_string(i.size) + "|" + i.ext);
    // Each file contains its own name, so its size is the length of that name. Sorting ignores
    // case, which puts a.jpg before A.png, and ext is lowercase while name keeps its spelling. The
    // link is listed because it leads to a regular file, but its size is that of the link itself:
    // the length of the target path. A bare .mp4 has no extension and is skipped.
    const std::vector<std::string> want = {
        "a.jpg|5|jpg", "A.png|5|png", "b.pdf|5|pdf",
        "clip.MKV|8|mkv",
        "link.webm|" + std::to_string((space / "b.pdf").string().size()) + "|webm",
        "Scan.PDF|8|pdf", "x.Ogv|5|ogv",
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ((*items)[0].path, (space / "a.jpg").string());
    EXPECT_EQ(write_fav_items({(*items)[0]}),
              R"([{"name":"a.jpg","path":")" + (space / "a.jpg").string() +
                  R"(","size":5,"ext":"jpg"}])");

    // A folder that does not exist lists as empty, unlike a path that names a plain file, which is
    // an error at the end of this test.
    auto none = list_space(folders_, "any", "folder", dir("nothing").string());
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    // A private space: `.private_vault` is made, the space's own folder is not.
    auto priv = list_space(folders_, "p1", "private", "");
    ASSERT_TRUE(priv.has_value());
    EXPECT_TRUE(priv->empty());
    EXPECT_TRUE(fs::is_directory(root() / ".private_vault"));
    EXPECT_FALSE(fs::exists(root() / ".private_vault/p1"));
    EXPECT_EQ(list_space(folders_, "..", "private", "").error(), "잘못된 공간 ID입니다");
    EXPECT_EQ(list_space(folders_, "x", "folder", (space / "b.pdf").string()).error(),
              "목록 읽기 실패: Not a directory (os error 20)");
}

TEST_F(FavoritesTest, RemoveIsConfinedToStoredSpacesAndTrashes) {
    const fs::path space = dir("space");
    const fs::path other = dir("other");
    write_text(space / "a.pdf", "a");
    write_text(space / "b.pdf", "b");
    write_text(other / "victim.pdf", "v");
    write_text(dir("target.pdf"), "t");
    fs::create_symlink(dir("target.pdf"), space / "link.pdf");
    write_text(root() / ".private_vault/p1/c.png", "c");
    // The trailing slash on the stored path must not keep its files from matching. The private
    // entry carries the path of other to show that this does not open that folder for removal.
    store_spaces({{"1", "S", "folder", space.string() + "/"}, {"2", "P", "private", other.string()}});

    struct Case { std::string path; std::string result; };
    // An empty result means success. Dot segments are resolved before the comparison, so a path
    // that starts inside the space but climbs out is refused, and so is the space folder itself.
    // The row with a NUL needs the explicit length 2, as the literal would otherwise end there; a
    // C call would read that path as a.pdf. It must come before the row that really removes a.pdf.
    const Case cases[] = {
        {(other / "victim.pdf").string(), "공간 밖의 파일입니다"},  // a private space's path plays no part
        {(space / ".." / "other" / "victim.pdf").string(), "공간 밖의 파일입니다"},
        {(space / "sub" / ".." / ".." / "other" / "victim.pdf").string(), "공간 밖의 파일입니다"},
        {space.string(), "공간 밖의 파일입니다"},
        {space.string() + "/", "공간 밖의 파일입니다"},
        {(root() / "favorites.json").string(), "공간 밖의 파일입니다"},
        {(root() / ".private_vault" / ".." / "favorites.json").string(), "공간 밖의 파일입니다"},
        {std::string((space / "a.pdf").string()) + std::string("\0x", 2), "공간 밖의 파일입니다"},
        {(space / "." / "a.pdf").string(), ""},
        {(space / "link.pdf").string(), ""},
        {(root() / ".private_vault/p1/c.png").string(), ""},
        {(space / "missing.pdf").string(), "휴지통 이동 실패: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto r = remove_from_space(folders_, c.path);
        EXPECT_EQ(r ? "" : r.error(), c.result) << c.path;
    }
    // symlink_status looks at the entry itself and does not follow a link, so the check on
    // link.pdf below asks about the link and not about target.pdf.
    EXPECT_FALSE(fs::exists(fs::symlink_status(space / "a.pdf")));
    EXPECT_TRUE(fs::exists(space / "b.pdf"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(space / "link.pdf")));
    EXPECT_EQ(read_text(dir("target.pdf")), "t");
    EXPECT_EQ(read_text(other / "victim.pdf"), "v");
    EXPECT_TRUE(fs::exists(favorites_file()));
    EXPECT_FALSE(fs::exists(root() / ".private_vault/p1/c.png"));

    // In the trash with their records: the file with its bytes, the link as the link.
    const fs::path trash = trash_home->trash();
    // The trash is shared by the whole process and a name already taken there gets changed, so
    // these file names should not be trashed by another test.
    EXPECT_EQ(read_text(trash / "files/a.pdf"), "a");
    EXPECT_EQ(read_text(trash / "files/c.png"), "c");
    EXPECT_TRUE(fs::is_symlink(trash / "files/link.pdf"));
    EXPECT_EQ(fs::read_symlink(trash / "files/link.pdf"), dir("target.pdf"));
    for (const char* name : {"a.pdf", "link.pdf", "c.png"}) {
        const std::string info = read_text(trash / "info" / (std::string(name) + ".trashinfo"));
        EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << name;
        EXPECT_NE(info.find("DeletionDate="), std::string::npos) << name;
    }
    EXPECT_FALSE(fs::exists(trash / "files/missing.pdf"));
}

TEST_F(FavoritesTest, ARefusedTrashKeepsTheFile) {
    const fs::path space = dir("space");
    write_text(space / "kept.pdf", "k");
    store_spaces({{"1", "S", "folder", space.string()}});
    // A trash folder that cannot be made: a plain file where it would be.
    const fs::path trash = trash_home->trash();
    // An earlier test may have left a real trash folder here, which has to go before a plain file
    // can take its place.
    fs::remove_all(trash);
    write_text(trash, "not a folder");
    auto r = remove_from_space(folders_, (space / "kept.pdf").string());
    // Clearing the blocking file has to come before the assertions. A failed ASSERT returns at
    // once and would leave the shared trash unusable for later tests.
    fs::remove(trash);
    ASSERT_FALSE(r.has_value());
    // Just the prefix is compared, because the rest of the message comes from the trash operation.
    EXPECT_EQ(r.error().rfind("휴지통 이동 실패: ", 0), 0u) << r.error();
    EXPECT_EQ(read_text(space / "kept.pdf"), "k");
}

TEST_F(FavoritesTest, ReadPrivateFileOnlyFromPrivateSpaces) {
    write_text(root() / ".private_vault/p1/c.png", "private bytes");
    write_text(root() / ".private_vault/p1/empty.png", "");
    write_text(root() / ".private_vault/top.png", "top");
    write_text(dir("space") / "a.png", "a");
    // The saved list names no private space, yet p1 can be read below: its place under
    // .private_vault is what counts.
    store_spaces({{"1", "S", "folder", dir("space").string()}});

    auto bytes = read_private_file(folders_, (root() / ".private_vault/p1/c.png").string());
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "private bytes");
    // An empty file is a success with zero bytes, not an error, and the dot segment in its path is
    // resolved first.
    auto empty = read_private_file(folders_, (root() / ".private_vault/p1/./empty.png").string());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    // A file directly in .private_vault belongs to no space and is refused, as are a folder
    // space's file and paths that climb out to favorites.json.
    for (const fs::path& refused : {root() / ".private_vault/top.png", dir("space") / "a.png",
                                    root() / ".private_vault/p1/../../favorites.json",
                                    root() / ".private_vault/../favorites.json"}) {
        auto r = read_private_file(folders_, refused.string());
        ASSERT_FALSE(r.has_value()) << refused;
        EXPECT_EQ(r.error(), "공간 밖의 파일입니다");
    }
    // This path passes the place check, so the absent file is reported as a read error and not as
    // lying outside the spaces.
    EXPECT_EQ(read_private_file(folders_, (root() / ".private_vault/p1/none.png").string()).error(),
              "읽기 실패: No such file or directory (os error 2)");
}

}  // namespace
