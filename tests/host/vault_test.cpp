/*
 * Drives the vault functions against real files in a scratch folder and checks both what they
 * answer and the bytes they leave on disk. The first tests take the cipher, the key derivation and
 * the vault.meta text alone; the rest go through a fixture whose folders_ is passed to each vault
 * call, after set_up or a Python reference script has made the vault. Failures come from damaged
 * files, from a FileFaults callback that turns a chosen file operation into an error, and from
 * forked children that exit in the middle of a password change. The reference script also writes
 * and reads vaults, so the stored format is checked against a second implementation.
 */
#include "vault.h"

#include <gtest/gtest.h>

#include "scratch_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>

#include "vault_crypto.h"

namespace {

using namespace tarnel;
using namespace tarnel::vault;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct TempDir : tarnel::testing::ScratchDir {
    TempDir() : ScratchDir("tarnel-vault") {}
};

// A missing or unreadable file gives an empty vector without a failure, so it shows up only when
// the result is compared with expected bytes or a size.
Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream closes on return, so the next vault call sees all
// the bytes; this is how the tests put damaged entries in place.
void write_all(const fs::path& p, const Bytes& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& p, std::string_view text) {
    write_all(p, Bytes(text.begin(), text.end()));
}

// The generator's sequence is fixed by the standard, so a seed gives the same bytes on each run.
// Tests that store several files use different seeds, so that one file's content cannot pass for
// another's.
Bytes some_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

// Two digits a byte, high half first: 0x2b gives b >> 4 = 2 and b & 15 = 11, so "2b".
std::string hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes from_text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A read's plain bytes (none, and a failure noted, when it failed).
Bytes plain_of(const Result<std::string>& read) {
    // The failure has to be recorded here: a caller expecting an empty plain text, such as the
    // zero-byte case of SmallFilesReadBackEqual, would otherwise take a failed read for a match.
    if (!read) {
        ADD_FAILURE() << read.error();
        return {};
    }
    return from_text(*read);
}

// Runs a program with `input` on its standard input; answers its exit status.
int run(const std::vector<std::string>& argv, std::string_view input) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[0], 0);
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        // execv needs an array that ends in a null pointer. The pointers go into the child's own
        // copy of argv, which lives until exec replaces the process.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipefd[0]);
    (void)!::write(pipefd[1], input.data(), input.size());
    ::close(pipefd[1]);
    // The parent has closed its write end by now; without that the child would wait for more input
    // while the parent waits for the child.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, and one whose program could not be started gives 127,
    // so neither passes for the 0 of a successful run.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Joined to the source folder at compile time, so the tests that call the reference need the
// source tree and its Python environment on the machine that runs them. A missing interpreter
// shows as exit status 127.
const std::string kPython = TARNEL_SOURCE_DIR "/.venv/bin/python";
const std::string kReference = TARNEL_SOURCE_DIR "/tests/host/vault_reference.py";

// A fresh application data folder per test.
class VaultTest : public ::testing::Test {
protected:
    // One level below the scratch folder, with the source files in a sibling "src", so that
    // root_entries sees what the vault code left and none of the test's own files.
    fs::path root() const { return temp_.path() / "app"; }
    fs::path vault_dir() const { return root() / ".vault"; }
    // The name matters beyond this folder: the vault derives the stored name from it, so "a.pdf"
    // is stored as "a.pdf.enc". Calling it again with the same name overwrites the source.
    fs::path src(const std::string& name, const Bytes& bytes) {
        fs::create_directories(temp_.path() / "src");
        auto p = temp_.path() / "src" / name;
        write_all(p, bytes);
        return p;
    }
    // A fatal assertion in a helper returns from the helper only; the calling test carries on with
    // the failure recorded.
    void set_up(std::string_view password = "secret-1") {
        ASSERT_TRUE(vault_setup(folders_, password).has_value());
    }
    // Takes the regular files directly in the vault folder and skips subfolders. Comparing two
    // snapshots finds added, missing and changed files at once. vault.meta is one of them, so a
    // vault without entries has a snapshot of size 1.
    std::map<std::string, Bytes> snapshot() const {
        std::map<std::string, Bytes> out;
        for (const auto& e : fs::directory_iterator(vault_dir()))
            if (e.is_regular_file()) out[e.path().filename().string()] = read_all(e.path());
        return out;
    }
    // Folder iteration has no fixed order, so the names are sorted before they are compared.
    // Hidden names count too, which is how a leftover ".vault-rekey" or ".vault-reset" is noticed.
    std::vector<std::string> root_entries() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root())) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Must stay above folders_, whose initializer reads temp_.path(); members are built in the
    // order they are declared.
    TempDir temp_;
    platform::AppFolders folders_{temp_.path() / "app"};
};

TEST(VaultCrypto, KnownAnswers) {
    // Argon2id v0x13, 19456 KiB, 2 passes, 1 lane, 32 bytes (computed independently).
    struct Case { std::string password; Bytes salt; std::string key_hex; };
    const Case cases[] = {
        {"password", from_text("somesaltsomesalt"),
         "2b5dc4054886ec957ef59c73b661c54dd6fb274590b278f657c6d96aac8fa6d1"},
        {"비밀번호", Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         "d60e6eb1fbd7ae5995aa7e59045a1554d873af03cf2ae7f3d93e97901b65e0fb"},
    };
    for (const auto& c : cases) {
        auto key = derive_key_argon2id(c.password, c.salt);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(hex(key->bytes()), c.key_hex) << c.password;
    }

    // AES-256-GCM, zero key and nonce: the published test vectors for an
    // empty and a 16-byte zero plain text.
    VaultKey zero;
    const Bytes nonce(12, 0);
    Bytes sealed;
    ASSERT_TRUE(seal_append(zero, nonce, Bytes{}, sealed).has_value());
    // With no plain text the output is the tag alone: 16 bytes, 32 hex digits.
    EXPECT_EQ(hex(sealed), "530f8afbc74536b9a963b4f1c4cb738b");
    // seal_append adds to the end of its output, so the first tag would otherwise stay in front of
    // the second result.
    sealed.clear();
    ASSERT_TRUE(seal_append(zero, nonce, Bytes(16, 0), sealed).has_value());
    // 16 bytes of cipher text followed by the 16-byte tag, 64 hex digits in all.
    EXPECT_EQ(hex(sealed), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
    auto plain = open_sealed(zero, nonce, sealed);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, Bytes(16, 0));
    // One changed bit in the cipher text must make the whole opening fail instead of giving
    // altered plain bytes.
    sealed[3] ^= 1;
    EXPECT_FALSE(open_sealed(zero, nonce, sealed).has_value());
}

TEST(VaultCrypto, ShortSaltIsADerivationFailure) {
    // Argon2 takes salts of 8 bytes or more, so 7 is the longest that is refused. The library's
    // own English reason follows the Korean prefix in the error.
    auto key = derive_key_argon2id("password", Bytes(7, 1));
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), "키 유도 실패: Salt is too short");
}

TEST(VaultCrypto, KeyIsWipedWhenMovedFrom) {
    auto key = derive_key_argon2id("password", from_text("somesaltsomesalt"));
    ASSERT_TRUE(key.has_value());
    VaultKey moved = std::move(*key);
    // The moved-from key is read on purpose: its 32 bytes must all be zero, which is 64 hex zeros.
    // The check on `moved` then shows that the key itself arrived and was not wiped along with it.
    EXPECT_EQ(hex(key->bytes()), std::string(64, '0'));
    EXPECT_NE(hex(moved.bytes()), std::string(64, '0'));
}

TEST(VaultMetaFormat, WrittenCompactInFieldOrder) {
    VaultMeta meta{Bytes(16, 1), Bytes(12, 2), Bytes(38, 255)};
    const std::string text = write_vault_meta(meta);
    // The pattern allows no spaces and fixes the lengths: (1,){15}1 is fifteen numbers with a
    // comma and a last one without, 16 bytes of salt. Bytes are written as decimal numbers, hence
    // 255.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\{"salt":\[(1,){15}1\],"verify_nonce":\[(2,){11}2\],"verify_blob":\[(255,){37}255\]\})")))
        << text;
    auto back = read_vault_meta(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->salt, meta.salt);
    EXPECT_EQ(back->verify_nonce, meta.verify_nonce);
    EXPECT_EQ(back->verify_blob, meta.verify_blob);
}

TEST(VaultMetaFormat, ReadingRules) {
    struct Case { std::string text; bool ok; std::string error_part; };
    // Named fields may come in any order and unknown ones are passed over; the plain array form
    // goes by position. White space after the value is allowed, other text is not. A field given
    // twice is refused even when both values agree, and 256 is refused because an element must fit
    // in a byte.
    const Case cases[] = {
        {R"({"verify_blob":[3],"other":"x","salt":[1,2],"verify_nonce":[2]})", true, ""},
        {R"([[1,2],[2],[3]])", true, ""},
        {"[[1,2],[2],[3]]  \n", true, ""},
        {R"({"salt":[1],"salt":[1],"verify_nonce":[2],"verify_blob":[3]})", false,
         "duplicate field `salt`"},
        {R"({"salt":[1],"verify_nonce":[2]})", false, "missing field `verify_blob`"},
        {R"({"salt":[256],"verify_nonce":[2],"verify_blob":[3]})", false, "invalid value"},
        {R"({"salt":"ab","verify_nonce":[2],"verify_blob":[3]})", false, "invalid type"},
        {R"({"salt":[1],"verify_nonce":[2],"verify_blob":[3]} x)", false, "trailing characters"},
        {"xyz", false, "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto meta = read_vault_meta(c.text);
        EXPECT_EQ(meta.has_value(), c.ok) << c.text;
        // Both conditions are needed: error() may be called only on a failed result, and a bad
        // text that was accepted has already been reported by the check above.
        if (!c.ok && !meta) {
            EXPECT_NE(meta.error().find(c.error_part), std::string::npos) << meta.error();
        }
    }
}

TEST_F(VaultTest, FreshInstallIsNotInitializedButHasTheFolder) {
    // The question itself creates the folder: nothing in this test sets a vault up, yet the folder
    // is there afterwards, open to its owner alone.
    auto init = vault_is_initialized(folders_);
    ASSERT_TRUE(init.has_value());
    EXPECT_FALSE(*init);
    EXPECT_TRUE(fs::is_directory(vault_dir()));
    EXPECT_EQ(fs::status(vault_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(VaultTest, SetupPasswordLengthCountsCharacters) {
    struct Case { std::string password; bool ok; };
    // "가나" takes 6 bytes in UTF-8 but is 2 characters, so it is refused; a byte count would let it
    // through. "가나다라" has exactly the 4 characters needed.
    const Case cases[] = {{"abc", false}, {"가나다라", true}, {"가나", false}, {"abcd", true}};
    for (const auto& c : cases) {
        // Each case needs a vault that is not set up, or a setup after a successful one would be
        // refused for that reason and not for its length. On the first round this also shows that
        // a reset with nothing to delete succeeds.
        ASSERT_TRUE(vault_reset(folders_).has_value());
        auto r = vault_setup(folders_, c.password);
        EXPECT_EQ(r.has_value(), c.ok) << c.password;
        if (!c.ok && !r) {
            EXPECT_EQ(r.error(), "비밀번호는 4자 이상이어야 합니다");
        }
        // A refused password must leave no vault.meta behind, so the vault counts as set up only
        // in the cases that succeeded.
        EXPECT_EQ(*vault_is_initialized(folders_), c.ok);
    }
}

TEST_F(VaultTest, SetupOverAnExistingVaultIsRefusedAndChangesNothing) {
    set_up("first-password");
    const Bytes meta = read_all(vault_dir() / "vault.meta");
    auto again = vault_setup(folders_, "second-password");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "보관소가 이미 설정되어 있습니다");
    // Equal bytes mean the salt and the check value are the old ones. A new salt would give
    // another key and leave files stored under the first password unreadable.
    EXPECT_EQ(read_all(vault_dir() / "vault.meta"), meta);
    EXPECT_TRUE(vault_unlock(folders_, "first-password").has_value());
}

TEST_F(VaultTest, UnlockFailures) {
    auto none = vault_unlock(folders_, "whatever");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "보관소가 설정되지 않았습니다");

    set_up("right-password");
    auto ok = vault_unlock(folders_, "right-password");
    ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE(*ok);
    auto wrong = vault_unlock(folders_, "wrong-password");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), "비밀번호가 올바르지 않습니다");

    // Kept because the next lines overwrite vault.meta, and the damaged nonce case further down
    // has to start from a valid one.
    const Bytes good = read_all(vault_dir() / "vault.meta");
    write_text(vault_dir() / "vault.meta", "{nope");
    auto bad_json = vault_unlock(folders_, "right-password");
    ASSERT_FALSE(bad_json.has_value());
    // The parser's own message reaches the caller unchanged. The brace is column 1, and the "n"
    // where a quoted key should begin is column 2.
    EXPECT_EQ(bad_json.error(), "key must be a string at line 1 column 2");

    // A nonce of the wrong length, in the array form.
    auto meta = read_vault_meta(std::string(good.begin(), good.end()));
    ASSERT_TRUE(meta.has_value());
    // The nonce goes from 12 bytes to 11. The text still parses, so the length has to be checked
    // separately, and the answer is damaged vault information, not a wrong password, although the
    // password is right.
    meta->verify_nonce.pop_back();
    write_text(vault_dir() / "vault.meta", write_vault_meta(*meta));
    auto bad_nonce = vault_unlock(folders_, "right-password");
    ASSERT_FALSE(bad_nonce.has_value());
    EXPECT_EQ(bad_nonce.error(), "보관소 정보가 손상되었습니다");

    // A folder at vault.meta cannot be read: not set up, though it exists.
    fs::remove(vault_dir() / "vault.meta");
    fs::create_directory(vault_dir() / "vault.meta");
    // The two functions judge differently: unlocking needs a vault.meta it can read, while
    // vault_is_initialized goes by whether something of that name exists. A vault that cannot be
    // read is therefore not offered as a fresh one.
    EXPECT_EQ(vault_unlock(folders_, "right-password").error(), "보관소가 설정되지 않았습니다");
    EXPECT_TRUE(*vault_is_initialized(folders_));
}

TEST_F(VaultTest, ErrorTextsNeverCarryAPassword) {
    const std::string secret = "SECRET-비밀-4711";
    std::vector<std::string> errors;
    // Takes its argument as auto because the vault calls return results with different value
    // types; only the error text is common to them.
    auto collect = [&](auto result) {
        if (!result) errors.push_back(result.error());
    };
    collect(vault_unlock(folders_, secret));
    collect(vault_setup(folders_, "abc"));
    set_up(secret);
    collect(vault_unlock(folders_, secret + "x"));
    collect(vault_change_password(folders_, secret, "ab"));
    collect(vault_change_password(folders_, secret + "x", secret));
    // The secret is also put into the source path here and the stored name below, so a message
    // that quotes either of them would be caught as well.
    collect(vault_add_file(folders_, secret, "/nonexistent/" + secret));
    collect(vault_read(folders_, secret, secret));
    // A call that succeeded would have added nothing, so seven texts prove that all seven calls
    // failed and that the search below covers each of them.
    ASSERT_EQ(errors.size(), 7u);
    for (const auto& e : errors) {
        EXPECT_EQ(e.find("SECRET"), std::string::npos) << e;
        EXPECT_EQ(e.find("4711"), std::string::npos) << e;
    }
}

TEST_F(VaultTest, AddNumbersCopiesAndNeverReusesANonce) {
    set_up();
    const Bytes plain = some_bytes(1000, 1);
    const auto a = src("a.pdf", plain);
    EXPECT_EQ(*vault_add_file(folders_, "secret-1", a.string()), "a.pdf.enc");
    // A taken name gets a number between the full original name and ".enc", so the stored copy
    // still ends in ".enc" and the first entry is not overwritten.
    EXPECT_EQ(*vault_add_file(folders_, "secret-1", a.string()), "a.pdf (1).enc");
    const Bytes one = read_all(vault_dir() / "a.pdf.enc");
    const Bytes two = read_all(vault_dir() / "a.pdf (1).enc");
    // Mark (4), nonce (12), tag (16).
    EXPECT_EQ(one.size(), plain.size() + 32);
    EXPECT_EQ(two.size(), plain.size() + 32);
    EXPECT_EQ(Bytes(one.begin(), one.begin() + 4), from_text("TVE2"));
    // Offsets 4 to 15 hold the nonce, after the four-byte mark. File and password are the same
    // both times, so only a fresh nonce can make them differ; using one twice with the same key
    // would break AES-GCM.
    EXPECT_NE(Bytes(one.begin() + 4, one.begin() + 16), Bytes(two.begin() + 4, two.begin() + 16));
    EXPECT_NE(one, two);
    EXPECT_EQ(plain_of(vault_read(folders_, "secret-1", "a.pdf (1).enc")), plain);
    EXPECT_EQ(fs::status(vault_dir() / "a.pdf.enc").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// Sources read whole: a long name (250 bytes with ".enc"), and a pipe that
// outgrows the first buffer.
TEST_F(VaultTest, AddLongNames) {
    set_up();
    std::string name;
    // One Korean syllable of 3 UTF-8 bytes, so 82 of them make 246 bytes and ".enc" brings it to
    // 250. That is five short of the usual 255-byte limit on a file name, so a working name made
    // by adding much to it would not fit.
    for (int i = 0; i < 82; ++i) name += "\xea\xb0\x80";
    const Bytes plain = some_bytes(5000, 3);
    auto stored = vault_add_file(folders_, "secret-1", src(name, plain).string());
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_EQ(*stored, name + ".enc");
    EXPECT_EQ(plain_of(vault_read(folders_, "secret-1", *stored)), plain);
}

TEST_F(VaultTest, AddFailures) {
    set_up();
    const fs::path fifo = temp_.path() / "stream";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case { std::string password; std::string src; std::string error; };
    // "/" and "/tmp/.." have no last part that could serve as a file name, so they fail on the
    // name. The others have a usable name and fail on the password, on opening the source or on
    // its type, each with its own text.
    const Case cases[] = {
        {"secret-1", "/", "파일명 오류"},
        {"secret-1", "/tmp/..", "파일명 오류"},
        {"secret-1", (temp_.path() / "missing.pdf").string(),
         "원본 읽기 실패: No such file or directory (os error 2)"},
        {"nope-nope", "/etc/hostname", "비밀번호가 올바르지 않습니다"},
        // Only regular files: a FIFO would block every later command, a
        // device would be read without end.
        {"secret-1", fifo.string(), "원본 읽기 실패: Invalid argument (os error 22)"},
        {"secret-1", "/dev/zero", "원본 읽기 실패: Invalid argument (os error 22)"},
        {"secret-1", temp_.path().string(), "원본 읽기 실패: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        auto r = vault_add_file(folders_, c.password, c.src);
        ASSERT_FALSE(r.has_value()) << c.src;
        EXPECT_EQ(r.error(), c.error);
    }
    // Only vault.meta is left: a refused source leaves neither an entry nor a temporary file.
    EXPECT_EQ(snapshot().size(), 1u);
}

TEST_F(VaultTest, ListRules) {
    set_up();
    // Random bytes that no key opens. The listing still succeeds, so it works from the names and
    // does not decrypt the entries.
    const Bytes dummy = some_bytes(40, 2);
    for (const char* name : {"b.pdf.enc", "README.enc", "note.ENC", "a.pdf.enc.enc", "Photo.JPG.enc",
                             "_x.png.enc", "stray.tmp"})
        write_all(vault_dir() / name, dummy);
    fs::create_directory(vault_dir() / "A folder.enc");
    auto items = vault_list(folders_, "secret-1");
    ASSERT_TRUE(items.has_value());
    std::vector<std::string> got;
    for (const auto& i : *items) got.push_back(i.name + "|" + i.stored + "|" + i.ext);
    // The order ignores case by comparing lower-case letters: "_" comes before "a" that way but
    // would come after "A". One ".enc" is taken off, so "a.pdf.enc.enc" shows as "a.pdf". The
    // extension is in lower case, and empty for "README". "note.ENC" is left out because the
    // ending must match exactly, while a folder that ends in ".enc" is listed.
    const std::vector<std::string> want = {
        "_x.png|_x.png.enc|png",     "A folder|A folder.enc|",  "a.pdf|a.pdf.enc.enc|pdf",
        "b.pdf|b.pdf.enc|pdf",       "Photo.JPG|Photo.JPG.enc|jpg", "README|README.enc|",
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(write_vault_items({(*items)[0]}), R"([{"name":"_x.png","stored":"_x.png.enc","ext":"png"}])");
    EXPECT_EQ(vault_list(folders_, "wrong-one").error(), "비밀번호가 올바르지 않습니다");
}

TEST_F(VaultTest, DamagedAndTamperedFiles) {
    set_up();
    const auto a = src("a.png", some_bytes(500, 3));
    ASSERT_TRUE(vault_add_file(folders_, "secret-1", a.string()).has_value());
    Bytes good = read_all(vault_dir() / "a.png.enc");

    struct Case { std::string name; Bytes content; std::string error; };
    Bytes flipped_body = good;
    // The stored file has 500 + 32 = 532 bytes and its first 16 are mark and nonce, so offset 100
    // lies in the cipher text.
    flipped_body[100] ^= 0x40;
    Bytes flipped_nonce = good;
    // Offset 0 belongs to the four-byte mark: "T" (0x54) becomes "U" (0x55), so the file no longer
    // starts with "TVE2". It must still end as a failed decryption.
    flipped_nonce[0] ^= 1;
    Bytes flipped_tag = good;
    flipped_tag.back() ^= 0x80;
    Bytes cut = good;
    cut.pop_back();
    // Eleven bytes cannot even hold a 12-byte nonce, so the length alone gives the damaged-file
    // error. Twenty bytes get as far as the decryption and fail there, with the other text.
    const Case cases[] = {
        {"eleven.enc", Bytes(11, 7), "손상된 파일"},
        {"empty.enc", Bytes{}, "손상된 파일"},
        {"twenty.enc", Bytes(20, 7), "복호화 실패"},
        {"body.enc", flipped_body, "복호화 실패"},
        {"nonce.enc", flipped_nonce, "복호화 실패"},
        {"tag.enc", flipped_tag, "복호화 실패"},
        {"cut.enc", cut, "복호화 실패"},
    };
    for (const auto& c : cases) {
        write_all(vault_dir() / c.name, c.content);
        auto r = vault_read(folders_, "secret-1", c.name);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    EXPECT_EQ(vault_read(folders_, "secret-1", "gone.enc").error(),
              "읽기 실패: No such file or directory (os error 2)");
    EXPECT_EQ(vault_read(folders_, "secret-2", "a.png.enc").error(), "비밀번호가 올바르지 않습니다");
    // A damaged file also stops a password change, which then changes nothing.
    for (const auto& c : cases)
        if (c.name != "eleven.enc") fs::remove(vault_dir() / c.name);
    // eleven.enc is the one bad file still there, so the error must be its own. The next checks
    // show that the old password and the good entry are as they were.
    EXPECT_EQ(vault_change_password(folders_, "secret-1", "secret-2").error(), "손상된 파일");
    EXPECT_TRUE(vault_unlock(folders_, "secret-1").has_value());
    EXPECT_EQ(read_all(vault_dir() / "a.png.enc"), good);
}

TEST_F(VaultTest, StoredNamesOutsideTheVaultAreRefusedFirst) {
    set_up();
    // A real file at the place "../outside.enc" points to, so a refusal cannot be put down to a
    // missing file, and a removal that followed the path would be seen at the end.
    write_text(root() / "outside.enc", "x");
    // The last name is given its length, 10 + 1 + 4 = 15, to keep the zero byte inside it. It ends
    // in ".enc" as a string, but a system call would stop at the zero and reach vault.meta, so a
    // look at the ending is not enough.
    const std::string_view refused[] = {"vault.meta", "../outside.enc", "a/b.enc", "", ".", "..",
                                        ".enc", "note.ENC", "/etc/passwd.enc",
                                        std::string_view("vault.meta\0.enc", 15)};
    const Bytes meta = read_all(vault_dir() / "vault.meta");
    for (auto stored : refused) {
        // The password is wrong as well, so getting the name error proves that the name is judged
        // before any key is derived. Removal takes no password, which leaves the name check as its
        // guard.
        auto r = vault_read(folders_, "wrong password!", stored);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "잘못된 보관 파일 이름입니다") << stored;
        auto d = vault_remove(folders_, stored);
        ASSERT_FALSE(d.has_value());
        EXPECT_EQ(d.error(), "잘못된 보관 파일 이름입니다") << stored;
    }
    EXPECT_EQ(read_all(vault_dir() / "vault.meta"), meta);
    EXPECT_TRUE(fs::exists(root() / "outside.enc"));
}

TEST_F(VaultTest, Remove) {
    set_up();
    const auto a = src("a.png", some_bytes(10, 4));
    ASSERT_TRUE(vault_add_file(folders_, "secret-1", a.string()).has_value());
    EXPECT_TRUE(vault_remove(folders_, "a.png.enc").has_value());
    EXPECT_FALSE(fs::exists(vault_dir() / "a.png.enc"));
    EXPECT_EQ(vault_remove(folders_, "a.png.enc").error(),
              "삭제 실패: No such file or directory (os error 2)");
    // A folder may carry an entry's ending and even be listed, but it is not removed as a file.
    fs::create_directory(vault_dir() / "dir.enc");
    EXPECT_EQ(vault_remove(folders_, "dir.enc").error(), "삭제 실패: Is a directory (os error 21)");
}

TEST_F(VaultTest, ChangePasswordRekeysEveryStoredFile) {
    set_up("old-password");
    std::map<std::string, Bytes> plain;
    for (unsigned i = 0; i < 3; ++i) {
        // Sizes 100, 1100 and 2100 with seeds 10, 11 and 12, so entries mixed up during the change
        // would not compare equal.
        const auto p = src("f" + std::to_string(i) + ".pdf", some_bytes(100 + i * 1000, 10 + i));
        auto stored = vault_add_file(folders_, "old-password", p.string());
        ASSERT_TRUE(stored.has_value());
        plain[*stored] = read_all(p);
    }
    // The change swaps in a newly built folder, so whatever is not an entry has to be carried over
    // or it would be lost. This file lacks the exact ending, and the subfolder below stands for
    // nested content.
    write_text(vault_dir() / "note.ENC", "left as it is");
    fs::create_directory(vault_dir() / "kept");
    write_text(vault_dir() / "kept" / "inner.txt", "inner");
    const auto before = snapshot();

    // Both refusals come before the real change, which then succeeds with the old password, so
    // neither of them altered the vault.
    EXPECT_EQ(vault_change_password(folders_, "old-password", "abc").error(),
              "새 비밀번호는 4자 이상이어야 합니다");
    EXPECT_EQ(vault_change_password(folders_, "bad-password", "new-password").error(),
              "비밀번호가 올바르지 않습니다");
    ASSERT_TRUE(vault_change_password(folders_, "old-password", "새 비밀번호").has_value());

    EXPECT_EQ(vault_unlock(folders_, "old-password").error(), "비밀번호가 올바르지 않습니다");
    EXPECT_TRUE(vault_unlock(folders_, "새 비밀번호").has_value());
    for (const auto& [stored, bytes] : plain) {
        EXPECT_EQ(plain_of(vault_read(folders_, "새 비밀번호", stored)), bytes) << stored;
        // The stored bytes must differ as well. Reading back correctly would not show by itself
        // that a file had been encrypted again.
        EXPECT_NE(read_all(vault_dir() / stored), before.at(stored)) << stored;
    }
    EXPECT_EQ(read_all(vault_dir() / "note.ENC"), before.at("note.ENC"));
    EXPECT_EQ(read_all(vault_dir() / "kept" / "inner.txt"), from_text("inner"));
    // Neither the copy being built nor the replaced folder may stay beside the vault.
    EXPECT_EQ(root_entries(), std::vector<std::string>{".vault"});
}

// Faults injected into the second re-encryption, the listing, the swap.
TEST_F(VaultTest, FailedChangeKeepsTheOldPasswordWorking) {
    set_up("old-password");
    for (unsigned i = 0; i < 3; ++i)
        ASSERT_TRUE(vault_add_file(folders_, "old-password",
                                   src("f" + std::to_string(i), some_bytes(64, i)).string())
                        .has_value());
    const auto before = snapshot();

    struct Case { FileOp op; int nth; std::errc err; std::string error; };
    const std::errc full = std::errc::no_space_on_device;
    // The three entries are writes 1 to 3 in the new folder and vault.meta is write 4. A failed
    // entry has the save prefix in its text and vault.meta has none. The fourth case fails the
    // swap with invalid_argument, which is answered with a message of its own saying that the
    // password is unchanged.
    const Case cases[] = {
        {FileOp::Write, 2, full, "저장 실패: No space left on device (os error 28)"},
        {FileOp::Write, 4, full, "No space left on device (os error 28)"},  // the new vault.meta
        {FileOp::Exchange, 1, full, "No space left on device (os error 28)"},
        // A file system without the one-step swap.
        {FileOp::Exchange, 1, std::errc::invalid_argument,
         "비밀번호 변경 실패: 이 파일 시스템은 금고 폴더의 한 번에 바꾸기를 지원하지 않습니다 (비밀번호는 그대로입니다)"},
        {FileOp::Sync, 1, full, "No space left on device (os error 28)"},
    };
    for (const auto& c : cases) {
        // Starts again for each case. It counts only operations of the wanted kind whose path
        // contains ".vault-rekey", since ++seen is reached only when both tests before it hold;
        // writes elsewhere do not shift the numbering.
        int seen = 0;
        FileFaults faults = [&](FileOp op, const fs::path& path) -> std::error_code {
            if (op == c.op && path.string().find(".vault-rekey") != std::string::npos &&
                ++seen == c.nth)
                return std::make_error_code(c.err);
            return {};
        };
        auto r = vault_change_password(folders_, "old-password", "new-password", faults);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
        // Each case must end exactly where it began, names and bytes alike, because the next one
        // runs on the same vault without a new setup.
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(vault_unlock(folders_, "old-password").has_value());
        EXPECT_EQ(vault_unlock(folders_, "new-password").error(), "비밀번호가 올바르지 않습니다");
        EXPECT_EQ(root_entries(), std::vector<std::string>{".vault"});
    }
}

// A crash is a child process that stops dead at one file operation.
TEST_F(VaultTest, CrashBeforeOrAfterTheSwapLeavesOnePasswordWorking) {
    struct Case { FileOp op; const char* expected_password; };
    const Case cases[] = {
        {FileOp::Write, "old-password"},     // while building the copy
        {FileOp::Exchange, "old-password"},  // just before the swap
        {FileOp::Sync, "new-password"},      // just after it (the parent folder's sync)
    };
    for (const auto& c : cases) {
        // The previous round may have left the vault under the new password, so each case builds
        // its own from nothing.
        ASSERT_TRUE(vault_reset(folders_).has_value());
        set_up("old-password");
        const Bytes plain = some_bytes(300, 5);
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(vault_add_file(folders_, "old-password", src("x.bin", plain).string()));
        // Syncs may also happen while the copy is built, so a path test could stop too early. For
        // this case the first sync after the exchange is the crash point.
        const bool after_swap = c.op == FileOp::Sync;

        pid_t pid = ::fork();
        if (pid == 0) {
            bool swapped = false;
            FileFaults crash = [&](FileOp op, const fs::path& path) -> std::error_code {
                // The callback runs before the operation it is asked about, so this is set just
                // ahead of the exchange. A later Sync therefore comes after the folders have
                // changed places.
                if (op == FileOp::Exchange) swapped = true;
                const bool in_change = after_swap ? swapped
                                                  : path.string().find(".vault-rekey") !=
                                                        std::string::npos;
                // _exit runs no destructors, so the child does not delete the scratch folder the
                // parent still needs. Status 0 means the crash point was reached; 3 means the
                // change ran to its end without meeting it.
                if (op == c.op && in_change) ::_exit(0);
                return {};
            };
            (void)vault_change_password(folders_, "old-password", "new-password", crash);
            ::_exit(3);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the crash point was not reached";
        // In all three cases a second folder is left: the new copy, partly or fully built, before
        // the swap, and the replaced old vault after it. It has to be looked for before the next
        // vault call, which may clear it.
        EXPECT_TRUE(fs::exists(root() / ".vault-rekey"));

        const std::string other = std::string(c.expected_password) == "old-password"
                                      ? "new-password"
                                      : "old-password";
        // Exactly one password may work, and it must open the files too: a vault.meta from one
        // side of the swap with entries from the other would unlock but fail in the reads below.
        EXPECT_EQ(vault_unlock(folders_, other).error(), "비밀번호가 올바르지 않습니다");
        EXPECT_TRUE(vault_unlock(folders_, c.expected_password).has_value());
        EXPECT_EQ(plain_of(vault_read(folders_, c.expected_password, "x.bin.enc")), plain);
        EXPECT_EQ(plain_of(vault_read(folders_, c.expected_password, "x.bin (1).enc")), plain);
        // The vault calls since the crash have removed the leftover folder, with no repair step
        // asked for.
        EXPECT_EQ(root_entries(), std::vector<std::string>{".vault"});
    }
}

TEST_F(VaultTest, ResetEmptiesTheVault) {
    set_up();
    ASSERT_TRUE(vault_add_file(folders_, "secret-1", src("a.pdf", some_bytes(9, 6)).string()));
    ASSERT_TRUE(vault_reset(folders_).has_value());
    EXPECT_TRUE(fs::is_directory(vault_dir()));
    // The folder stays but vault.meta is gone with the entries, which is why the vault counts as
    // not set up and accepts a new password below.
    EXPECT_TRUE(fs::is_empty(vault_dir()));
    EXPECT_FALSE(*vault_is_initialized(folders_));
    EXPECT_EQ(root_entries(), std::vector<std::string>{".vault"});
    ASSERT_TRUE(vault_setup(folders_, "another-one").has_value());
}

TEST_F(VaultTest, ResetWithAnUndeletableFileLeavesNoOldFileInTheVault) {
    set_up();
    ASSERT_TRUE(vault_add_file(folders_, "secret-1", src("a.pdf", some_bytes(9, 6)).string()));
    ASSERT_TRUE(vault_add_file(folders_, "secret-1", src("b.pdf", some_bytes(9, 7)).string()));
    // Refuses to delete this one name wherever it lies, so the file stays stuck after its folder
    // has been moved.
    FileFaults stuck = [](FileOp op, const fs::path& path) -> std::error_code {
        if (op == FileOp::Remove && path.filename() == "a.pdf.enc")
            return std::make_error_code(std::errc::operation_not_permitted);
        return {};
    };
    auto r = vault_reset(folders_, stuck);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "초기화 실패: Operation not permitted (os error 1)");
    // The reset reports the failure, yet the vault is empty: the old content was moved aside
    // before it was deleted, so a stuck file is left outside the new vault.
    EXPECT_TRUE(fs::is_empty(vault_dir()));
    EXPECT_FALSE(*vault_is_initialized(folders_, stuck));
    // The old file still cannot be deleted at this point, and that must not stop a new vault from
    // being set up. The single file counted next is the new vault.meta.
    ASSERT_TRUE(vault_setup(folders_, "new-vault", stuck).has_value());
    EXPECT_EQ(snapshot().size(), 1u);

    // The old file still cannot go; a second reset moves the new vault to a
    // name of its own and deletes it.
    ASSERT_TRUE(vault_reset(folders_, stuck).has_value());
    // ".vault-reset" still holds the stuck file from the first reset. The second one succeeds
    // because everything it had to delete itself could go.
    EXPECT_EQ(root_entries(), (std::vector<std::string>{".vault", ".vault-reset"}));
    // Once it can, the next vault command removes what was left.
    EXPECT_FALSE(*vault_is_initialized(folders_));
    // The call above ran without the fault, so the clean-up that comes with a vault command could
    // finish this time.
    EXPECT_EQ(root_entries(), std::vector<std::string>{".vault"});
}

TEST_F(VaultTest, EntriesMovedOrCopiedToAnotherNameNeverOpen) {
    set_up();
    const Bytes a = some_bytes(3000, 11), b = some_bytes(2000, 12);
    ASSERT_EQ(*vault_add_file(folders_, "secret-1", src("a.pdf", a).string()), "a.pdf.enc");
    ASSERT_EQ(*vault_add_file(folders_, "secret-1", src("b.pdf", b).string()), "b.pdf.enc");
    const fs::path dir = vault_dir();
    // Swapped.
    fs::rename(dir / "a.pdf.enc", dir / "t.enc");
    // The first rename freed this name; without the detour over "t.enc" one entry would overwrite
    // the other.
    fs::rename(dir / "b.pdf.enc", dir / "a.pdf.enc");
    fs::rename(dir / "t.enc", dir / "b.pdf.enc");
    // Both files are whole and the password is right, so only the name can be at fault: an entry
    // opens only under the name it was sealed for.
    for (const char* stored : {"a.pdf.enc", "b.pdf.enc"}) {
        auto r = vault_read(folders_, "secret-1", stored);
        ASSERT_FALSE(r.has_value()) << stored;
        EXPECT_EQ(r.error(), "복호화 실패");
    }
    // Copied over another name; and a password change refuses it too.
    fs::copy_file(dir / "a.pdf.enc", dir / "c.pdf.enc");
    EXPECT_EQ(vault_read(folders_, "secret-1", "c.pdf.enc").error(), "복호화 실패");
    // The change has to open each entry under its present name before sealing it again. Accepting
    // this copy would bind the wrong content to the new name for good.
    EXPECT_EQ(vault_change_password(folders_, "secret-1", "secret-2").error(), "복호화 실패");
    // Put back under their own names, they open again.
    fs::remove(dir / "c.pdf.enc");
    fs::rename(dir / "a.pdf.enc", dir / "t.enc");
    fs::rename(dir / "b.pdf.enc", dir / "a.pdf.enc");
    fs::rename(dir / "t.enc", dir / "b.pdf.enc");
    // Renaming left the bytes alone, so the earlier refusals did no damage and can be undone by
    // restoring the names.
    EXPECT_EQ(plain_of(vault_read(folders_, "secret-1", "a.pdf.enc")), a);
    EXPECT_EQ(plain_of(vault_read(folders_, "secret-1", "b.pdf.enc")), b);
}

TEST_F(VaultTest, FirstFormEntriesAreReadAndRewrittenBoundAtThePasswordChange) {
    const Bytes one = some_bytes(5000, 13), two = some_bytes(100, 14);
    const auto p1 = src("x.pdf", one);
    const auto p2 = src("y.pdf", two);
    // The reference makes the whole vault, vault.meta included, so set_up is not called; it would
    // be refused or would get in the way. The password goes in on standard input.
    ASSERT_EQ(run({kPython, kReference, "write", vault_dir().string(), p1.string(), p2.string()}, "old-pass"), 0);
    const fs::path dir = vault_dir();
    // 12 bytes of nonce and 16 of tag, without the four-byte mark: 5000 + 28 = 5028.
    ASSERT_EQ(read_all(dir / "x.pdf.enc").size(), one.size() + 28);  // the first form
    EXPECT_EQ(plain_of(vault_read(folders_, "old-pass", "x.pdf.enc")), one);
    EXPECT_EQ(plain_of(vault_read(folders_, "old-pass", "y.pdf.enc")), two);

    ASSERT_TRUE(vault_change_password(folders_, "old-pass", "new-pass").has_value());
    for (const char* stored : {"x.pdf.enc", "y.pdf.enc"}) {
        const Bytes raw = read_all(dir / stored);
        // The change rewrites the entries in the marked form, so a vault made in the first form is
        // converted without a separate step.
        EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 4), from_text("TVE2")) << stored;
    }
    EXPECT_EQ(plain_of(vault_read(folders_, "new-pass", "x.pdf.enc")), one);
    fs::rename(dir / "x.pdf.enc", dir / "t.enc");
    // The content of y now lies under the name of x. It fails to open because the rewritten
    // entries are tied to their names.
    fs::rename(dir / "y.pdf.enc", dir / "x.pdf.enc");
    EXPECT_EQ(vault_read(folders_, "new-pass", "x.pdf.enc").error(), "복호화 실패");
}

TEST_F(VaultTest, TemporaryFilesOfKilledWritesAreRemovedAndNeverRekeyed) {
    set_up();
    ASSERT_TRUE(vault_add_file(folders_, "secret-1", src("a.pdf", some_bytes(100, 15)).string()));
    const fs::path dir = vault_dir();
    // A dot, the stored name, ".tmp-" and sixteen hex digits: the form that is cleared away.
    // `other` has the dot and ".tmp-" but ends in "xyz", so it counts as a stranger's file and
    // must stay.
    const fs::path left = dir / ".big.pdf.enc.tmp-0123456789abcdef";
    const fs::path other = dir / ".not-ours.tmp-xyz";  // not a temporary name of ours
    write_all(left, some_bytes(4000, 16));
    write_all(other, some_bytes(10, 17));
    // Any vault command clears them first ...
    ASSERT_TRUE(vault_is_initialized(folders_).has_value());
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(other));
    // ... and a password change never carries one into the new tree.
    write_all(left, some_bytes(4000, 16));
    ASSERT_TRUE(vault_change_password(folders_, "secret-1", "secret-2").has_value());
    // Random bytes cannot be decrypted, so the change succeeding at all shows that the leftover
    // was not taken for an entry.
    EXPECT_FALSE(fs::exists(left));
}

// Both directions against the independent writer and reader.
TEST_F(VaultTest, OpensAReferenceVaultAndIsReadByTheReference) {
    const Bytes one = some_bytes(70000, 8);
    const Bytes two = from_text("작은 파일");
    const auto p1 = src("scan.pdf", one);
    const auto p2 = src("메모.png", two);
    ASSERT_EQ(run({kPython, kReference, "write", vault_dir().string(), p1.string(), p2.string()},
                  "참조 비밀번호"),
              0);
    EXPECT_TRUE(vault_unlock(folders_, "참조 비밀번호").has_value());
    auto items = vault_list(folders_, "참조 비밀번호");
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 2u);
    // The order of the listing is fixed, so the entries can be checked by position: Latin letters
    // come before Korean ones.
    EXPECT_EQ((*items)[0].stored, "scan.pdf.enc");
    EXPECT_EQ((*items)[1].stored, "메모.png.enc");
    EXPECT_EQ(plain_of(vault_read(folders_, "참조 비밀번호", "scan.pdf.enc")), one);
    EXPECT_EQ(plain_of(vault_read(folders_, "참조 비밀번호", "메모.png.enc")), two);

    // Host-made files and a host-made password change, read by the reference.
    ASSERT_TRUE(vault_add_file(folders_, "참조 비밀번호", p1.string()));
    // The copy added just before becomes "scan.pdf (1).enc", so the change covers entries from
    // both writers.
    ASSERT_TRUE(vault_change_password(folders_, "참조 비밀번호", "바뀐 비밀번호").has_value());
    const fs::path out = temp_.path() / "out.bin";
    for (const char* stored : {"scan.pdf.enc", "scan.pdf (1).enc", "메모.png.enc"}) {
        ASSERT_EQ(run({kPython, kReference, "read", vault_dir().string(), stored, out.string()},
                      "바뀐 비밀번호"),
                  0)
            << stored;
        // Both stored copies of the scan must give the same plain bytes; the remaining name is the
        // small text file.
        EXPECT_EQ(read_all(out), std::string_view(stored).starts_with("scan") ? one : two);
    }
    // The reference has to refuse the old password too, which shows that the change replaced the
    // key material itself and not just what the host accepts.
    EXPECT_NE(run({kPython, kReference, "read", vault_dir().string(), "scan.pdf.enc", out.string()},
                  "참조 비밀번호"),
              0);
}

}  // namespace

// Files larger than the slices they are read, opened and sealed in: both
// stored forms read back equal, the reference reads what the host sealed,
// and a changed byte anywhere (the tag's included) gives no bytes at all.
TEST_F(VaultTest, FilesOfSeveralSlicesReadBackEqual) {
    // 5 MiB and 13 bytes, 5242893 in all. The odd 13 makes the last slice a short one that ends
    // inside a 16-byte cipher block.
    const Bytes plain = some_bytes((std::size_t{5} << 20) + 13, 21);
    const auto source = src("big.pdf", plain);
    // The first form, from the reference, which also sets the vault up.
    ASSERT_EQ(run({kPython, kReference, "write", vault_dir().string(), source.string()}, "secret-1"), 0);
    // Without the mark the overhead is 28 bytes; the host's own copy further down has 32.
    ASSERT_EQ(read_all(vault_dir() / "big.pdf.enc").size(), plain.size() + 28);
    EXPECT_EQ(plain_of(vault_read(folders_, "secret-1", "big.pdf.enc")), plain);

    auto stored = vault_add_file(folders_, "secret-1", source.string());
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_EQ(*stored, "big.pdf (1).enc");
    EXPECT_EQ(read_all(vault_dir() / *stored).size(), plain.size() + 32);
    EXPECT_EQ(plain_of(vault_read(folders_, "secret-1", *stored)), plain);
    const fs::path out = temp_.path() / "out.bin";
    ASSERT_EQ(run({kPython, kReference, "read", vault_dir().string(), *stored, out.string()}, "secret-1"), 0);
    EXPECT_EQ(read_all(out), plain);

    struct Case { std::string stem; std::size_t from_end; };
    // Counted from the end of the file: 1 is the last byte of the tag, and 17 is the last byte of
    // cipher text, just before the 16-byte tag. The plain size lands on offset 32, as the file is
    // 32 bytes longer; that is 16 bytes into the cipher text and so in the first slice.
    const Case cases[] = {{"tag", 1}, {"last-slice", 17}, {"first-slice", plain.size()}};
    for (const auto& c : cases) {
        // Sealed under its own name, then changed in one byte.
        ASSERT_EQ(vault_add_file(folders_, "secret-1", src(c.stem, plain).string()), c.stem + ".enc");
        const fs::path file = vault_dir() / (c.stem + ".enc");
        Bytes changed = read_all(file);
        changed[changed.size() - c.from_end] ^= 0x01;
        write_all(file, changed);
        auto r = vault_read(folders_, "secret-1", c.stem + ".enc");
        ASSERT_FALSE(r.has_value()) << c.stem;
        // The tag covers the whole file and can be confirmed only at the end, so a change in the
        // first slice must also hold back the later slices that were read after it.
        EXPECT_EQ(r.error(), "복호화 실패") << c.stem;
    }
}

// Small sources around the cipher's block and a short string's inline size.
TEST_F(VaultTest, SmallFilesReadBackEqual) {
    set_up();
    for (std::size_t size : {0u, 1u, 14u, 15u, 16u, 17u, 18u, 29u, 30u, 31u, 32u, 33u, 100u}) {
        // A seed of its own for each size, so the contents are not just longer and shorter cuts of
        // one sequence.
        const Bytes plain = some_bytes(size, static_cast<unsigned>(size) + 40);
        const std::string name = "s" + std::to_string(size) + ".bin";
        auto stored = vault_add_file(folders_, "secret-1", src(name, plain).string());
        ASSERT_TRUE(stored.has_value()) << stored.error();
        // For size 0 the stored file is only mark, nonce and tag, and an empty result is the right
        // answer, not an error.
        EXPECT_EQ(plain_of(vault_read(folders_, "secret-1", *stored)), plain) << size;
    }
}
