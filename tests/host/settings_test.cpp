/*
 * Exercises saving and loading of the settings on real files, in a temporary folder made anew for
 * each test. The tests either save and load again, or write raw text and load that, then compare
 * the settings, the exact error text, the bytes on disk and the permission bits. The fixture
 * forces the key file, so results do not depend on a Secret Service on the machine; the last test
 * lifts this and points the session bus at a silent socket. The expected errors carry Linux errno
 * numbers.
 */
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "settings.h"

namespace tarnel::settings {
namespace {

namespace fs = std::filesystem;

// Settings and key file live in separate subtrees, config/app and data/app. SetUp creates neither,
// so a test can tell which folders the code under test made itself.
class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array,
        // and dir_ can be taken from it only afterwards.
        char tmpl[] = "/tmp/tarnel-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        options_.protect.force_key_file = true;
        options_.protect.key_file = dir_ / "data" / "app" / "settings.key";
    }
    void TearDown() override { fs::remove_all(dir_); }

    platform::AppFolders folders() const { return platform::AppFolders(dir_ / "config" / "app"); }
    fs::path file() const { return dir_ / "config" / "app" / "settings.json"; }
    // A missing file reads as an empty string, in which no search finds anything. Tests that look
    // for absent text therefore assert first that the save succeeded.
    std::string read_file() const {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Goes round save_settings, so the loader meets exactly these bytes. Earlier content is
    // replaced, and the temporary stream is closed at the end of its statement, before the next
    // load.
    void write_file(const std::string& text) {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << text;
    }
    // Keeps the nine permission bits. A failed stat gives 0, so a missing file cannot pass for one
    // with mode 0600 or 0700.
    static unsigned mode_of(const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }

    fs::path dir_;
    StoreOptions options_;
};

TEST_F(SettingsStore, TemporaryFilesOfKilledSavesAreRemoved) {
    const fs::path left = file().parent_path() / ".settings.json.tmp-0123456789abcdef";
    fs::create_directories(file().parent_path());
    std::ofstream(left, std::ios::binary) << "{}";
    ASSERT_TRUE(load_settings(folders(), options_).has_value());
    EXPECT_FALSE(fs::exists(left));
    // Planted a second time because the load has already removed it: load and save must each clean
    // up on their own.
    std::ofstream(left, std::ios::binary) << "{}";
    ASSERT_TRUE(save_settings(folders(), AiSettings{}, options_).has_value());
    EXPECT_FALSE(fs::exists(left));
}

TEST_F(SettingsStore, NoFileLoadsEmptyAndCreatesOnlyTheFolder) {
    auto loaded = load_settings(folders(), options_);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, AiSettings{});
    EXPECT_TRUE(fs::is_directory(file().parent_path()));
    EXPECT_EQ(mode_of(file().parent_path()), 0700u);
    EXPECT_FALSE(fs::exists(file()));
    // Loading nothing must not create a key either.
    EXPECT_FALSE(fs::exists(options_.protect.key_file));
}

// The rows cover what JSON has to escape (quotes, backslashes, newline, tab, control bytes), text
// outside ASCII, and entirely empty settings. They are saved over one another in this order.
const AiSettings kRoundTrips[] = {
    {"gemini", "AIzaSy-secret-key-1", "", "Korean"},
    {"openai", "sk-\"quoted\"\\back\\slash", "gpt-4o-mini", "한국어"},
    {"", "", "", ""},
    {"claude", "키-비밀-🔑", "model \"x\"\n\ttab", "English"},
    {"grok", "xai-key-42", "\\", "\x01\x1f"},
};

TEST_F(SettingsStore, RoundTripsWithTheKeySealed) {
    for (const auto& s : kRoundTrips) {
        ASSERT_TRUE(save_settings(folders(), s, options_));
        auto loaded = load_settings(folders(), options_);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(*loaded, s);
        const std::string bytes = read_file();
        // An empty key is skipped because searching for an empty string succeeds at position 0, so
        // the first check could not hold.
        if (!s.api_key.empty()) {
            EXPECT_EQ(bytes.find(s.api_key), std::string::npos) << bytes;
            // A key with quotes or backslashes would look different once escaped, and the raw
            // search above would miss it. This looks for the escaped spelling.
            EXPECT_EQ(bytes.find(json::quote(s.api_key)), std::string::npos) << bytes;
            EXPECT_NE(bytes.find("\"api_key\": \"tarnel-protected:v1:key-file:"), std::string::npos) << bytes;
        }
        EXPECT_EQ(mode_of(file()), 0600u);
    }
    EXPECT_EQ(mode_of(options_.protect.key_file), 0600u);
    EXPECT_EQ(mode_of(options_.protect.key_file.parent_path()), 0700u);
}

TEST_F(SettingsStore, WrittenLayout) {
    ASSERT_TRUE(save_settings(folders(), {"gemini", "", "m", "Korean"}, options_));
    // Compares the whole file: field order, two-space indent, no newline at the end, and an empty
    // key kept as "" without a seal.
    EXPECT_EQ(read_file(),
              "{\n  \"provider\": \"gemini\",\n  \"api_key\": \"\",\n  \"model\": \"m\",\n"
              "  \"target_lang\": \"Korean\"\n}");
    // to_json gives the compact form and leaves the key readable; sealing belongs to the save.
    EXPECT_EQ(to_json(AiSettings{"a", "b\"", "c", "d"}),
              R"({"provider":"a","api_key":"b\"","model":"c","target_lang":"d"})");
}

struct ReadCase {
    std::string text;
    std::string outcome;  // the error, or "" when it loads as {p, k, m, t}
};

// The expected columns pin where reading stops. The text with just a provider is 16 characters
// long and fails at column 16, its closing brace, where the missing field becomes certain. The
// duplicate fails at column 26, the end of the second name, before its value is read. An array is
// accepted when it has four elements in field order.
const ReadCase kReads[] = {
    {R"({"provider":"p","api_key":"k","model":"m","target_lang":"t"})", ""},
    {"{\n  \"target_lang\": \"t\",\n  \"model\": \"m\",\n  \"version\": 2,\n  \"api_key\": \"k\",\n"
     "  \"provider\": \"p\"\n}\n\n",
     ""},
    {R"(["p","k","m","t"])", ""},
    {R"({"provider":"p"})", "파싱 실패: missing field `api_key` at line 1 column 16"},
    {R"({"provider":"p","provider":"q","api_key":"k","model":"m","target_lang":"t"})",
     "파싱 실패: duplicate field `provider` at line 1 column 26"},
    {R"({"provider":"p","api_key":null,"model":"m","target_lang":"t"})",
     "파싱 실패: invalid type: null, expected a string at line 1 column 30"},
    {R"({"provider":"p","api_key":"k","model":1,"target_lang":"t"})",
     "파싱 실패: invalid type: integer `1`, expected a string at line 1 column 39"},
    {R"({"provider":"p","api_key":"k","model":"m","target_lang":"t"} x)",
     "파싱 실패: trailing characters at line 1 column 62"},
    {R"(["p","k","m"])", "파싱 실패: invalid length 3, expected struct AiSettings with 4 elements at line 1 column 13"},
    {"", "파싱 실패: EOF while parsing a value at line 1 column 0"},
    {"{\"provider\":\"\xFF\"}", "읽기 실패: stream did not contain valid UTF-8"},
};

TEST_F(SettingsStore, LenientReading) {
    for (const auto& c : kReads) {
        write_file(c.text);
        auto loaded = load_settings(folders(), options_);
        if (c.outcome.empty()) {
            ASSERT_TRUE(loaded) << c.text << ": " << loaded.error();
            // The key "k" carries no seal prefix and so comes back unchanged.
            EXPECT_EQ(*loaded, (AiSettings{"p", "k", "m", "t"})) << c.text;
        } else {
            ASSERT_FALSE(loaded) << c.text;
            EXPECT_EQ(loaded.error(), c.outcome) << c.text;
        }
    }
}

TEST_F(SettingsStore, ExtraMembersAreGoneAfterSave) {
    write_file(R"({"version":3,"provider":"p","api_key":"","model":"m","target_lang":"t"})");
    auto loaded = load_settings(folders(), options_);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(save_settings(folders(), *loaded, options_));
    EXPECT_EQ(read_file().find("version"), std::string::npos);
}

TEST_F(SettingsStore, PlainKeyFromAnOlderFileIsReadThenSealed) {
    write_file(R"({"provider":"openai","api_key":"sk-plain-old","model":"","target_lang":"Korean"})");
    auto loaded = load_settings(folders(), options_);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->api_key, "sk-plain-old");
    ASSERT_TRUE(save_settings(folders(), *loaded, options_));
    EXPECT_EQ(read_file().find("sk-plain-old"), std::string::npos);
    // The plain text is no longer in the file, so this value can only come from opening the seal.
    EXPECT_EQ(load_settings(folders(), options_)->api_key, "sk-plain-old");
}

TEST_F(SettingsStore, SealFromAnotherKeyLoadsAsEmptyKey) {
    const AiSettings s{"gemini", "secret-123", "gemini-2.0-flash", "Japanese"};
    ASSERT_TRUE(save_settings(folders(), s, options_));
    AiSettings expected = s;
    expected.api_key = "";

    // Another user's key file (a copied folder).
    StoreOptions other = options_;
    other.protect.key_file = dir_ / "other" / "settings.key";
    // This save makes the second key file exist. The next load then finds a usable key that is the
    // wrong one, which differs from the missing key tested below.
    ASSERT_TRUE(save_settings(platform::AppFolders(dir_ / "elsewhere"), {"x", "y", "z", "w"}, other));
    auto loaded = load_settings(folders(), other);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, expected);

    // No key file at all.
    fs::remove(options_.protect.key_file);
    // The settings file still holds its seal. A missing key file costs the key alone and the other
    // fields survive, whereas an unreadable one fails the whole load (next test).
    loaded = load_settings(folders(), options_);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, expected);

    // A damaged seal.
    write_file(R"({"provider":"p","api_key":"tarnel-protected:v1:key-file:@@@","model":"m","target_lang":"t"})");
    // The prefix marks the value as sealed, so it must not be handed back as if it were a plain
    // key.
    EXPECT_EQ(load_settings(folders(), options_)->api_key, "");
    // A seal naming the Secret Service, in test mode.
    write_file(R"({"provider":"p","api_key":"tarnel-protected:v1:secret-service:AAAA","model":"m","target_lang":"t"})");
    EXPECT_EQ(*load_settings(folders(), options_), (AiSettings{"p", "", "m", "t"}));
}

// An unreadable key file fails the load instead of dropping the key.
TEST_F(SettingsStore, UnreadableKeyFileFailsTheLoad) {
    ASSERT_TRUE(save_settings(folders(), {"p", "sk-1", "m", "t"}, options_));
    fs::remove(options_.protect.key_file);
    // A folder in the file's place makes reading fail even for root, whom permission bits would
    // not stop.
    fs::create_directory(options_.protect.key_file);
    auto loaded = load_settings(folders(), options_);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "키 보호 해제 실패: Is a directory (os error 21)");
}

TEST_F(SettingsStore, FileFaults) {
    fs::create_directories(file());
    auto loaded = load_settings(folders(), options_);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "읽기 실패: Is a directory (os error 21)");
    // Removes the empty folder, so that the save below can put a file there.
    fs::remove(file());

    const AiSettings first{"a", "k1", "m", "t"};
    ASSERT_TRUE(save_settings(folders(), first, options_));
    const std::string before = read_file();
    StoreOptions failing = options_;
    // The hook's result is taken as an errno value: the write step fails with EACCES, and 0 lets
    // the other steps go on.
    failing.write.fault = [](platform::WriteStep step) { return step == platform::WriteStep::Write ? EACCES : 0; };
    auto saved = save_settings(folders(), {"b", "k2", "m", "t"}, failing);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "쓰기 실패: Permission denied (os error 13)");
    // The old bytes must survive a failed write, so a save may not truncate the existing file
    // first.
    EXPECT_EQ(read_file(), before);
    EXPECT_EQ(*load_settings(folders(), options_), first);

    // A file that exists but cannot be looked at is not "no file".
    fs::remove(file());
    // The relative target is looked up in the link's own folder, so the link names itself and
    // opening it ends in ELOOP.
    fs::create_symlink("settings.json", file());
    auto looping = load_settings(folders(), options_);
    ASSERT_FALSE(looping);
    EXPECT_EQ(looping.error(), "읽기 실패: Too many levels of symbolic links (os error 40)");
    fs::remove(file());

    // The app data folder cannot be made.
    std::ofstream(dir_ / "blocker") << "x";
    // The parent is an ordinary file, so creating a folder below it gives ENOTDIR.
    platform::AppFolders blocked(dir_ / "blocker" / "app");
    auto none = load_settings(blocked, options_);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "폴더 생성 실패: Not a directory (os error 20)");
}

TEST_F(SettingsStore, RecordArgument) {
    auto v = json::parse(R"({"provider":"p","api_key":"k","model":"m","target_lang":"t","extra":1})");
    ASSERT_TRUE(v);
    EXPECT_EQ(*ai_settings_from_json(*v), (AiSettings{"p", "k", "m", "t"}));
    auto bad = json::parse(R"({"provider":"p","api_key":"k","model":"m"})");
    // The error still has a position although the text was parsed earlier: column 42 is the
    // closing brace of the 42-character object.
    EXPECT_EQ(ai_settings_from_json(*bad).error(), "missing field `target_lang` at line 1 column 42");
}

// A bus address whose socket accepts and then never answers: the Secret
// Service wait must give up and the key file serve.
TEST_F(SettingsStore, SilentSecretServiceFallsBackToTheKeyFile) {
    const fs::path sock = dir_ / "bus";
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing here calls accept. The kernel completes connections into the backlog, so a client
    // connects and then waits for bytes that never come.
    ASSERT_EQ(::listen(listener, 8), 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + sock.string()).c_str(), 1);

    StoreOptions real = options_;
    real.protect.force_key_file = false;
    real.protect.secret_service_timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(save_settings(folders(), {"p", "sk-live", "m", "t"}, real));
    // Far above the 300 ms wait, to leave room for a slow machine, yet low enough to catch a wait
    // that ignores the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(read_file().find("tarnel-protected:v1:key-file:"), std::string::npos);
    EXPECT_EQ(load_settings(folders(), real)->api_key, "sk-live");

    // A key sealed in the service that does not answer now is not a lost key.
    const std::string sealed =
        R"({"provider":"p","api_key":"tarnel-protected:v1:secret-service:AAAA","model":"m","target_lang":"t"})";
    write_file(sealed);
    auto silent = load_settings(folders(), real);
    // With the key file forced, the same seal loaded as an empty key. Here the service is in use,
    // and an empty result could be saved over a key that still exists, so the load has to fail.
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), "키 보호 해제 실패: Secret Service did not answer in time");
    EXPECT_EQ(read_file(), sealed);
    ::close(listener);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace tarnel::settings
