// The updater's parts: the version order (shared case table with the page),
// minisign signatures made at test time by the minisign tool, the package
// unpacker on tarfile-made fixtures, and the installed layout; and the
// updater service against the loopback TLS fake (a package's size bounded at
// its headers and while it arrives, a signature vouching for the offered
// version).
#include <gtest/gtest.h>

#include <cstdlib>
#include <atomic>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sys/resource.h>
#include <thread>

#include "scratch_dir.h"
#include "shell/services/updater.h"
#include "tls_fake.h"
#include "update/install_layout.h"
#include "update/signature.h"
#include "update/version_order.h"

namespace fs = std::filesystem;
using namespace tarnel;
using tarnel::testing::ScratchDir;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream closes on return, so commands run afterwards see the complete file.
void write_all(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Standard alphabet with padding. libsodium's length counts a terminating zero: the 5 bytes of
// "hello" need a buffer of 9 for 8 characters.
std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // Drops that terminating zero, which would otherwise become part of the string.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// The result is the shell's wait status, which is 0 just when the command ran and exited with 0.
// Callers compare with 0 and nothing else.
int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

TEST(VersionOrder, SharedCaseTable) {
    const auto cases = nlohmann::json::parse(read_all(fs::path(TARNEL_SOURCE_DIR) / "tests/fixtures/version_order.json"));
    // An empty or cut-down table would let the loop pass without checking anything.
    ASSERT_GT(cases.size(), 10u);
    for (const auto& c : cases) {
        const std::string a = c[0], b = c[1];
        const int want = c[2];
        EXPECT_EQ(update::compare_versions(a, b), want) << a << " vs " << b;
        // Swapping the arguments must negate the result exactly, so each row also tests the
        // opposite direction; equal versions give 0 both ways.
        EXPECT_EQ(update::compare_versions(b, a), -want) << b << " vs " << a;
    }
}

TEST(VersionOrder, SafeFolderNames) {
    // A version becomes a folder name under versions/. Separators, dot names, blanks and line ends
    // are therefore refused, while the "-", "+" and "_" of pre-release and build labels pass.
    for (const char* good : {"1.9.3", "2.0.0-beta.1", "1.9.3+build_7"}) EXPECT_TRUE(update::is_safe_version_name(good));
    for (const char* bad : {"", ".", "..", "1.9/../x", "1 9", "1.9\n", "../1"})
        EXPECT_FALSE(update::is_safe_version_name(bad)) << bad;
}

// Two key pairs, "a" and "b", and one package. Signatures are made by the real minisign tool at a
// fixed path beside the package, so each sign() replaces the file of the one before; the returned
// string stays valid.
class Signatures : public ::testing::Test {
protected:
    void SetUp() override {
        // sodium_init returns 1 when the library was already initialised by an earlier test, so
        // any value from 0 up is success.
        ASSERT_EQ(sodium_init() >= 0, true);
        for (const char* name : {"a", "b"}) {
            const fs::path pk = dir.path() / (std::string(name) + ".pub"), sk = dir.path() / (std::string(name) + ".key");
            // -W creates the key without a password; otherwise minisign would stop to ask for one.
            ASSERT_EQ(run("minisign -G -W -p '" + pk.string() + "' -s '" + sk.string() + "' >/dev/null 2>&1"), 0);
        }
        package = dir.path() / "package.tar.gz";
        write_all(package, std::string(100000, 'x') + "tail");
    }
    // Base64 of the .minisig made by key `name` ("-l" for the legacy form).
    std::string sign(const char* name, const std::string& flags = "", const std::string& comment = "v1.9.3") {
        const fs::path sig = dir.path() / "package.tar.gz.minisig";
        // Without this, a failed signing could return the signature left by an earlier call.
        fs::remove(sig);
        const std::string sk = (dir.path() / (std::string(name) + ".key")).string();
        EXPECT_EQ(run("minisign -S " + flags + " -s '" + sk + "' -t '" + comment + "' -m '" + package.string() +
                      "' >/dev/null 2>&1"),
                  0);
        // The whole text file is encoded once more, comments included; verify_file expects this
        // form, and key() wraps the public key in the same way.
        return base64(read_all(sig));
    }
    update::PublicKey key(const char* name) {
        auto k = update::parse_public_key(base64(read_all(dir.path() / (std::string(name) + ".pub"))));
        EXPECT_TRUE(k.has_value()) << (k ? "" : k.error());
        return *k;
    }
    ScratchDir dir;
    fs::path package;
};

TEST_F(Signatures, BothFormsVerify) {
    EXPECT_TRUE(update::verify_file(key("a"), sign("a"), package, "1.9.3").has_value());
    EXPECT_TRUE(update::verify_file(key("a"), sign("a", "-l"), package, "1.9.3").has_value());
    // The hash computed while downloading gives the same answer.
    const std::string prehashed = sign("a");
    auto digest = update::hash_file(package);
    ASSERT_TRUE(digest);
    EXPECT_TRUE(update::verify_file(key("a"), prehashed, package, "1.9.3", *digest).has_value());
}

TEST_F(Signatures, EachFaultIsRefusedWithItsText) {
    const std::string good = sign("a");
    // Gives "accepted" when verification passes. That word contains none of the expected
    // fragments, so a wrongly accepted signature fails the test and names itself.
    auto refused = [&](const update::PublicKey& k, const std::string& sig) {
        auto r = update::verify_file(k, sig, package, "1.9.3");
        return r ? std::string("accepted") : r.error();
    };
    EXPECT_NE(refused(key("b"), good).find("another key"), std::string::npos);
    EXPECT_NE(refused(key("a"), "!!not base64!!").find("Base64"), std::string::npos);
    // Valid Base64 this time, so the refusal has to come from the decoded content.
    EXPECT_NE(refused(key("a"), base64("hello")).find("not a minisign signature"), std::string::npos);

    // An edited trusted comment breaks the global signature.
    std::string file = read_all(dir.path() / "package.tar.gz.minisig");
    // The version is part of the search because "untrusted comment:" also contains "trusted
    // comment:", and the untrusted line stands first in the file.
    const auto at = file.find("trusted comment: v1.9.3");
    ASSERT_NE(at, std::string::npos);
    // Both texts are 23 characters long (17 for the label and blank, 6 for the version). The
    // package signature stays good; the global signature, which also covers the comment, does not.
    file.replace(at, 23, "trusted comment: v9.9.9");
    EXPECT_NE(refused(key("a"), base64(file)).find("trusted comment"), std::string::npos);

    // A flipped byte in the package, in both forms.
    const std::string legacy = sign("a", "-l");
    // Both signatures are already held in memory and were made over the unchanged package.
    std::string bytes = read_all(package);
    // Flips one bit and keeps the size, so a length check could not notice it.
    bytes[500] ^= 1;
    write_all(package, bytes);
    EXPECT_NE(refused(key("a"), good).find("does not match"), std::string::npos);
    EXPECT_NE(refused(key("a"), legacy).find("does not match"), std::string::npos);
}

TEST_F(Signatures, TheTrustedCommentMustNameTheVersion) {
    struct Case { const char* comment; const char* version; bool named; };
    const Case cases[] = {
        {"v1.9.3", "1.9.3", true},
        {"timestamp:1700000000\tfile:tarnel-2.0.0-linux-x86_64.tar.gz\thashed", "2.0.0", true},
        {"release 1.9.3.", "1.9.3", true},
        {"1.9.3 and 1.9.30", "1.9.30", true},
        {"v1.9.30", "1.9.3", false},
        {"v11.9.3", "1.9.3", false},
        {"v1.9.3.1", "1.9.3", false},
        {"v.1.9.3", "1.9.3", false},
        {"v1.0.0", "9.9.9", false},
        {"test release", "1.9.3", false},
        {"v1.9.3", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(update::trusted_comment_names(c.comment, c.version), c.named) << c.comment << " / " << c.version;
    // Through the whole check: a good signature of an older release is refused for a newer version.
    auto r = update::verify_file(key("a"), sign("a", "", "v1.0.0"), package, "9.9.9");
    // Key, signature and package all agree here; the version is the one thing that does not fit.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("does not name the version 9.9.9"), std::string::npos) << r.error();
}

// Linux reports this in KiB. It is the highest value so far and never falls, so a difference of
// two readings shows growth of the peak, not current use.
long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(Signatures, ALegacySignatureOfALargePackageIsRefusedUnread) {
    // A forged legacy signature under the trusted key's id, over a sparse
    // package past the bound: refused without reading the package.
    const fs::path big = dir.path() / "big.tar.gz";
    fs::resize_file(package, 0);
    { std::ofstream(big, std::ios::binary); }
    // Growing the empty file to 96 MiB writes no data. resize_file needs an existing file, hence
    // the stream opened just before.
    fs::resize_file(big, (std::uint64_t{96} << 20));
    const update::PublicKey k = key("a");
    // The layout of a minisign signature: two algorithm bytes, where "Ed" means legacy and "ED"
    // prehashed, then the key id, then 64 signature bytes. The real key id gets it past the
    // "another key" refusal.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(k.key_id.data()), k.key_id.size());
    raw.append(64, '\x5a');
    const std::string forged = "untrusted comment: forged\n" + base64(raw) + "\ntrusted comment: v1.9.3\n" +
                               base64(std::string(64, '\x5a')) + "\n";
    // Read after the keys and the forged text are made, so their memory does not count.
    const long before = peak_rss_kib();
    auto r = update::verify_file(k, base64(forged), big, "1.9.3");
    ASSERT_FALSE(r);
    // The signature bytes are filler and could not verify anyway. Just this text shows that the
    // form and size were the reason.
    EXPECT_NE(r.error().find("legacy form"), std::string::npos) << r.error();
    // Loading the package would raise the peak by about 98304 KiB, three times the limit of 32768.
    EXPECT_LT(peak_rss_kib() - before, 32 * 1024);
}

// Three ways to fail: nothing at all, text that is not Base64, and Base64 whose content is not a
// key.
TEST(PublicKey, RefusesWhatIsNoKey) {
    for (const char* bad : {"", "????", "aGVsbG8=" /* "hello" */})
        EXPECT_FALSE(update::parse_public_key(bad).has_value()) << bad;
}

// Packages made by Python's tarfile: each unsafe kind in its own archive.
class Packages : public ::testing::Test {
protected:
    // `members` is Python source placed before t.close(), so each of its lines must end in a
    // newline. The archive starts with a valid bin/tarnel, so a refusal is due to the added
    // members and not to a missing program. That program has mode 04755, to test that the
    // set-user-ID bit is dropped.
    fs::path make(const std::string& name, const std::string& members) {
        const fs::path out = dir.path() / (name + ".tar.gz");
        const std::string script =
            "import io, sys, tarfile\n"
            "t = tarfile.open(sys.argv[1], 'w:gz')\n"
            "def add(name, kind=tarfile.REGTYPE, data=b'', link='', mode=0o644):\n"
            "    i = tarfile.TarInfo(name); i.type = kind; i.mode = mode; i.linkname = link; i.size = len(data)\n"
            "    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)\n"
            "add('./', tarfile.DIRTYPE, mode=0o755)\n"
            "add('./bin', tarfile.DIRTYPE, mode=0o755)\n"
            "add('./bin/tarnel', data=b'#!/bin/sh\\necho new\\n', mode=0o4755)\n" +
            members + "t.close()\n";
        write_all(dir.path() / "make.py", script);
        EXPECT_EQ(run("python3 '" + (dir.path() / "make.py").string() + "' '" + out.string() + "'"), 0);
        return out;
    }
    ScratchDir dir;
};

TEST_F(Packages, AGoodPackageUnpacksWithoutSpecialBits) {
    // The links look risky but stay inside: from lib/x, "../../share/a.txt" climbs two levels to
    // the package root and comes down again. "share/inner" is a hard link to a symbolic link in
    // the same folder, so its relative target still fits.
    const fs::path pkg = make("good", "add('share/a.txt', data=b'hi')\nadd('share/link', tarfile.SYMTYPE, link='a.txt')\n"
                                      "add('lib/x/y', tarfile.SYMTYPE, link='../../share/a.txt')\n"
                                      "add('share/hard', tarfile.LNKTYPE, link='share/a.txt')\n"
                                      "add('share/inner', tarfile.LNKTYPE, link='share/link')\n"
                                      "add('share/open.txt', data=b'o', mode=0o666)\n"
                                      "add('lib/shut', tarfile.DIRTYPE, mode=0o500)\n");
    const fs::path dest = dir.path() / "out";
    auto done = update::unpack_package(pkg, dest);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_all(dest / "share/link"), "hi");
    EXPECT_EQ(read_all(dest / "lib/x/y"), "hi");
    EXPECT_EQ(read_all(dest / "share/hard"), "hi");
    const auto perms = fs::status(dest / "bin/tarnel").permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(perms & fs::perms::set_uid, fs::perms::none);
    EXPECT_EQ(read_all(dest / "share/inner"), "hi");
    // Nothing in the program's folder is writable by others.
    EXPECT_EQ(fs::status(dest / "share/open.txt").permissions() & (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
    // Packed as 0500. Without write permission the owner could not empty this folder when the
    // version is removed later.
    EXPECT_EQ(fs::status(dest / "lib/shut").permissions() & fs::perms::owner_all, fs::perms::owner_all);
}

TEST_F(Packages, UnsafeMembersRefuseTheWholePackage) {
    struct Case { const char* name; const char* members; const char* text; };
    // `text` is a fragment of the expected error, so each archive must fail for its own reason. In
    // "link_through", the target "d/../x" looks like plain "x" when shortened as text; but d
    // points to the package root, so following it and then ".." ends outside.
    const Case cases[] = {
        {"dotdot", "add('../x', data=b'x')\n", "leaving"},
        {"nested_dotdot", "add('share/../../x', data=b'x')\n", "leaving"},
        {"absolute", "add('/tmp/tarnel-abs-x', data=b'x')\n", "absolute"},
        {"link_absolute", "add('share/l', tarfile.SYMTYPE, link='/etc/passwd')\n", "symbolic link"},
        {"link_up", "add('share/l', tarfile.SYMTYPE, link='../../x')\n", "symbolic link"},
        {"link_through", "add('d', tarfile.SYMTYPE, link='.')\nadd('e', tarfile.SYMTYPE, link='d/../x')\n", "symbolic link"},
        {"hard_out", "add('share/h', tarfile.LNKTYPE, link='../etc/passwd')\n", "hard link"},
        // Allowed where it stands, but a hard link of it one level up leads out.
        {"hard_to_link", "add('lib/x/y', tarfile.SYMTYPE, link='../../x')\nadd('h', tarfile.LNKTYPE, link='lib/x/y')\n",
         "symbolic link"},
        {"device", "add('share/dev', tarfile.CHRTYPE)\n", "device"},
        {"fifo", "add('share/fifo', tarfile.FIFOTYPE)\n", "device"},
    };
    for (const auto& c : cases) {
        const fs::path pkg = make(c.name, c.members);
        const fs::path dest = dir.path() / (std::string("out-") + c.name);
        auto done = update::unpack_package(pkg, dest);
        ASSERT_FALSE(done) << c.name;
        EXPECT_NE(done.error().find(c.text), std::string::npos) << c.name << ": " << done.error();
        // The valid bin/tarnel comes first in the archive, so this also shows that nothing
        // unpacked before the refusal remains.
        EXPECT_FALSE(fs::exists(dest)) << c.name;
    }
    // The place where "../x" would land, because the destination folders lie directly in the
    // scratch folder.
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
    EXPECT_FALSE(fs::exists("/tmp/tarnel-abs-x"));
}

TEST_F(Packages, APackageWithoutTheProgramOrTruncatedIsRefused) {
    // A well-formed archive with no members: the refusal must come from the missing program.
    const fs::path empty = dir.path() / "empty.tar.gz";
    write_all(dir.path() / "e.py", "import tarfile,sys\ntarfile.open(sys.argv[1],'w:gz').close()\n");
    ASSERT_EQ(run("python3 '" + (dir.path() / "e.py").string() + "' '" + empty.string() + "'"), 0);
    EXPECT_FALSE(update::unpack_package(empty, dir.path() / "o1"));
    const fs::path good = make("cut", "add('share/big', data=bytes(range(256)) * 4000)\n");
    std::string bytes = read_all(good);
    // Keeps the first half of the compressed file, so the data stops in the middle of the stream.
    write_all(good, bytes.substr(0, bytes.size() / 2));
    EXPECT_FALSE(update::unpack_package(good, dir.path() / "o2"));
    EXPECT_FALSE(fs::exists(dir.path() / "o2"));
}

TEST(Layout, DetectsOnlyAnInstalledCopy) {
    ScratchDir dir;
    const fs::path prefix = dir.path() / "tarnel";
    fs::create_directories(prefix / "versions/1.9.2/bin");
    const fs::path exe = prefix / "versions/1.9.2/bin/tarnel";
    write_all(exe, "x");
    // `current` missing, then a folder rather than a link: not a layout.
    EXPECT_FALSE(update::detect_layout(exe));
    fs::create_directory(prefix / "current");
    EXPECT_FALSE(update::detect_layout(exe));
    fs::remove(prefix / "current");
    // A relative target is resolved from the prefix, where the link lies, and keeps working when
    // the whole prefix is moved.
    fs::create_directory_symlink("versions/1.9.2", prefix / "current");
    auto layout = update::detect_layout(exe);
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(layout->prefix, prefix);
    EXPECT_EQ(layout->running_version, "1.9.2");
    auto build_tree = update::detect_layout("/work/x/build/tarnel");
    ASSERT_FALSE(build_tree);
    // The refusal has to name the program's path, which need not exist for this check.
    EXPECT_NE(build_tree.error().find("/work/x/build/tarnel"), std::string::npos);

    // The write test is passed in as a function. Both answers can thus be tried without changing
    // permissions, which would not hold back root.
    auto refused = update::check_install_target(*layout, [](const fs::path&) { return false; });
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("cannot write"), std::string::npos);
    EXPECT_TRUE(update::check_install_target(*layout, [](const fs::path&) { return true; }));
}

TEST_F(Packages, InstallSwitchesCurrentAndKeepsOnlyTheNewAndRunningVersions) {
    const fs::path prefix = dir.path() / "tarnel";
    // 1.9.2 is running and current; 1.9.0 is neither, so a successful install has to remove it.
    for (const char* v : {"1.9.0", "1.9.2"}) fs::create_directories(prefix / "versions" / v / "bin");
    fs::create_directory_symlink("versions/1.9.2", prefix / "current");
    const update::InstallLayout layout{prefix, "1.9.2"};
    const fs::path pkg = make("new", "");
    // The version would become a folder name, and "../evil" would lead out of versions/.
    EXPECT_FALSE(update::install_package(layout, pkg, "../evil"));
    ASSERT_TRUE(update::install_package(layout, pkg, "1.9.3"));
    // The link's text itself is compared, so it must be relative and not merely lead to the right
    // folder.
    EXPECT_EQ(fs::read_symlink(prefix / "current"), fs::path("versions/1.9.3"));
    EXPECT_EQ(read_all(prefix / "current/bin/tarnel"), "#!/bin/sh\necho new\n");
    EXPECT_TRUE(fs::exists(prefix / "versions/1.9.2"));
    EXPECT_FALSE(fs::exists(prefix / "versions/1.9.0"));
    int entries = 0;
    // Adds 1 for each name that starts with a dot, to show that no hidden temporary entry stays in
    // the prefix.
    for (const auto& e : fs::directory_iterator(prefix)) entries += e.path().filename().string().starts_with(".");
    EXPECT_EQ(entries, 0);

    // A refused package leaves `current` and versions/ as they were.
    const fs::path bad = make("bad", "add('../x', data=b'x')\n");
    // The layout now says that 1.9.3 runs, so 1.9.2 would be removable. The count of 2 below shows
    // that a refused install cleans up nothing.
    EXPECT_FALSE(update::install_package({prefix, "1.9.3"}, bad, "1.9.4"));
    EXPECT_EQ(fs::read_symlink(prefix / "current"), fs::path("versions/1.9.3"));
    int versions = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(prefix / "versions")) ++versions;
    EXPECT_EQ(versions, 2);
}

TEST_F(Packages, AReinstallNeverRemovesWhatCurrentNames) {
    // 2.0.0 installed but not yet running (1.9.2 runs): installing 2.0.0 again
    // unpacks beside it, while `current` is sampled all along.
    const fs::path prefix = dir.path() / "tarnel";
    fs::create_directories(prefix / "versions/1.9.2/bin");
    fs::create_directory_symlink("versions/1.9.2", prefix / "current");
    const update::InstallLayout layout{prefix, "1.9.2"};
    std::string many;
    // Many small files make unpacking slow enough to be observed. f2999 is added last, so its
    // presence stands for a complete unpack.
    for (int i = 0; i < 3000; ++i) many += "add('share/f" + std::to_string(i) + "', data=b'x')\n";
    const fs::path pkg = make("many", many);
    // Must finish before the sampler starts; until then `current` leads to 1.9.2, which has
    // neither file, and samples would count as incomplete.
    ASSERT_TRUE(update::install_package(layout, pkg, "2.0.0"));
    std::atomic<bool> done{false};
    long samples = 0, incomplete = 0;
    std::thread sampler([&] {
        while (!done) {
            ++samples;
            std::error_code ec;
            // The error_code overloads report failures without throwing; an exception leaving the
            // thread's function would end the whole test program.
            if (!fs::exists(prefix / "current/bin/tarnel", ec) || !fs::exists(prefix / "current/share/f2999", ec))
                ++incomplete;
        }
    });
    for (int round = 0; round < 3; ++round) ASSERT_TRUE(update::install_package(layout, pkg, "2.0.0"));
    done = true;
    // The counters are plain longs written by the thread, so they may be read only after the join.
    sampler.join();
    EXPECT_GT(samples, 0);
    EXPECT_EQ(incomplete, 0);
    // Only the running version and the one `current` names stay.
    const fs::path named = fs::read_symlink(prefix / "current");
    std::set<std::string> kept;
    for (const auto& e : fs::directory_iterator(prefix / "versions")) kept.insert(e.path().filename().string());
    EXPECT_EQ(kept, (std::set<std::string>{"1.9.2", named.filename().string()}));
    // The folder in use cannot be replaced in place, so the reinstalled version may carry a longer
    // name; just its beginning is fixed.
    EXPECT_TRUE(named.filename().string().starts_with("2.0.0"));
}

TEST(Layout, LeftoversOfAKilledInstallGoAtStart) {
    ScratchDir dir;
    const fs::path prefix = dir.path() / "tarnel";
    // One folder of each kind: running, named by `current`, old, and a half-unpacked leftover.
    for (const char* v : {"1.9.2", "2.0.0", "1.0.0", ".partial-2.0.1-4242-77"})
        fs::create_directories(prefix / "versions" / v / "bin");
    fs::create_directory_symlink("versions/2.0.0", prefix / "current");
    update::remove_leftover_versions({prefix, "1.9.2"});
    std::set<std::string> kept;
    for (const auto& e : fs::directory_iterator(prefix / "versions")) kept.insert(e.path().filename().string());
    EXPECT_EQ(kept, (std::set<std::string>{"1.9.2", "2.0.0"}));
    // Without a readable `current`, nothing is removed on a guess.
    fs::remove(prefix / "current");
    fs::create_directories(prefix / "versions/3.0.0");
    update::remove_leftover_versions({prefix, "1.9.2"});
    EXPECT_TRUE(fs::exists(prefix / "versions/3.0.0"));
}

namespace tarnel::services {
namespace {

// Serves both as the path in the endpoint URL and as the place under the fake's folder, so the two
// cannot drift apart.
constexpr const char* kFeed = "releases/tarnel/latest.json";

// One fake server runs for the whole suite, while the key pair, the installed copy and the service
// table are new for each test. A test publishes a package and a feed under the fake's files, then
// drives the updater through the table by name, as a caller of the service would.
class UpdaterService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_GE(sodium_init(), 0);
        fake_ = std::make_unique<TlsFake>();
    }
    static void TearDownTestSuite() { fake_.reset(); }

    void SetUp() override {
        const fs::path pk = dir_.path() / "key.pub";
        ASSERT_EQ(run("minisign -G -W -p '" + pk.string() + "' -s '" + (dir_.path() / "key.sec").string() +
                      "' >/dev/null 2>&1"),
                  0);
        prefix_ = dir_.path() / "tarnel";
        fs::create_directories(prefix_ / "versions/1.9.2/bin");
        std::ofstream(prefix_ / "versions/1.9.2/bin/tarnel") << "old";
        fs::create_directory_symlink("versions/1.9.2", prefix_ / "current");
        // The hook sends requests to the fake's port and CA, so the ordinary https address in the
        // options never reaches the network.
        hook_->set(fake_->target());
        UpdaterOptions options;
        options.endpoint = std::string("https://updates.tarnel.app/") + kFeed;
        options.pubkey = base64(read_all(pk));
        options.current_version = "1.9.2";
        options.test_hook = hook_;
        // The test program does not lie in an installed layout, so the path of the installed copy
        // is supplied. The lambda holds its own copy of the prefix.
        options.running_program = [prefix = prefix_] { return prefix / "versions/1.9.2/bin/tarnel"; };
        options.writable = [](const fs::path&) { return true; };
        // 1 << 20 bytes is the 1 MiB quoted in the refusal text.
        options.max_package_bytes = 1 << 20;
        register_updater_service(table_, std::move(options));
    }

    // A package holding bin/tarnel, served at `name`, and its signature.
    std::string serve_package(const std::string& name, const std::string& comment) {
        // The same relative name serves in the URL that the tests put into the feed.
        const fs::path package = fake_->files() / name;
        fs::create_directories(package.parent_path());
        const fs::path script = dir_.path() / "make.py";
        std::ofstream(script) << "import io, sys, tarfile\n"
                                 "t = tarfile.open(sys.argv[1], 'w:gz')\n"
                                 "i = tarfile.TarInfo('bin/tarnel'); i.mode = 0o755; data = b'#!/bin/sh\\n'\n"
                                 "i.size = len(data); t.addfile(i, io.BytesIO(data)); t.close()\n";
        EXPECT_EQ(run("python3 '" + script.string() + "' '" + package.string() + "'"), 0);
        fs::remove(package.string() + ".minisig");
        EXPECT_EQ(run("minisign -S -s '" + (dir_.path() / "key.sec").string() + "' -t '" + comment + "' -m '" +
                      package.string() + "' >/dev/null 2>&1"),
                  0);
        const std::string signature = base64(read_all(package.string() + ".minisig"));
        // The signature travels inside the feed, so no separate file has to stay among the served
        // ones.
        fs::remove(package.string() + ".minisig");
        return signature;
    }
    void serve_feed(const std::string& version, const std::string& url, const std::string& signature) {
        const fs::path feed = fake_->files() / kFeed;
        fs::create_directories(feed.parent_path());
        // Lists one platform, the one these tests run on. Writing the feed again replaces the
        // previous offer.
        const nlohmann::json body = {{"version", version},
                           {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
        std::ofstream(feed) << body.dump();
    }

    // Turns the callback into a blocking call. The handler must answer once, as a second set_value
    // would throw; the time limit turns a missing answer into a failure instead of a hang.
    shell::ReplyResult call(const std::string& name, const nlohmann::json& args) {
        std::promise<shell::ReplyResult> answer;
        (*table_.find(name))(shell::Call{name, args.dump(), false, {}},
                             [&](shell::ReplyResult r) { answer.set_value(std::move(r)); });
        auto future = answer.get_future();
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fail("no answer in time");
        return future.get();
    }
    // Checks the feed and installs what it offers; answers the failure's text or "installed".
    std::string update() {
        auto checked = call("updater/check", nlohmann::json::object());
        if (!checked) return checked.error();
        const nlohmann::json offer = nlohmann::json::parse(checked->body);
        // The check succeeds without an offer too; its body is then not an object.
        if (!offer.is_object()) return "nothing offered";
        // The rid comes from the check's answer and ties the install to exactly that offer.
        auto done = call("updater/download_and_install", {{"rid", offer["rid"]}});
        return done ? "installed" : done.error();
    }
    // Lists names that start with a dot as well, so a half-unpacked folder would show up in the
    // comparison.
    std::set<std::string> versions() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(prefix_ / "versions")) out.insert(e.path().filename().string());
        return out;
    }

    static std::unique_ptr<TlsFake> fake_;
    ScratchDir dir_{"tarnel-updater"};
    fs::path prefix_;
    std::shared_ptr<HttpTestHook> hook_ = std::make_shared<HttpTestHook>();
    shell::ServiceTable table_;
};
std::unique_ptr<TlsFake> UpdaterService::fake_;

TEST_F(UpdaterService, APackagePastTheBoundIsRefused) {
    const std::string signature = serve_package("releases/tarnel/small.tar.gz", "v2.0.0");
    struct Case { const char* what; std::string path; };
    // The first body announces 2 GiB, so its headers are enough to refuse it. The second would run
    // to 1000000 × 65536 bytes, about 65 GB, and must be cut off as soon as the bound is passed.
    const Case cases[] = {
        {"declared at the headers", "declared?length=2147483648"},
        {"an endless body", "stream?chunks=1000000&size=65536"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve_feed("2.0.0", "https://updates.tarnel.app/" + c.path, signature);
        const std::string text = update();
        EXPECT_NE(text.find("larger than 1 MiB"), std::string::npos) << text;
        // Nothing was installed, and no partial folder stays behind.
        EXPECT_EQ(versions(), std::set<std::string>{"1.9.2"});
    }
}

TEST_F(UpdaterService, TheSignatureMustNameTheOfferedVersion) {
    struct Case { const char* comment; const char* offered; bool installs; };
    // In "v2.0.01" the text 2.0.0 occurs but a digit follows, so it does not count. The cases
    // share one prefix, with the refused ones first; 2.0.0 and then 2.0.1 are both newer than
    // 1.9.2, which counts as running throughout.
    const Case cases[] = {
        {"v1.0.0", "9.9.9", false},  // a real old package offered as a newer version
        {"v2.0.01", "2.0.0", false},
        {"v2.0.0", "2.0.0", true},
        {"timestamp:1700000000\tfile:tarnel-2.0.1-linux-x86_64.tar.gz\thashed", "2.0.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        const std::string name = std::string("releases/tarnel/tarnel-") + c.offered + ".tar.gz";
        // The signature is genuine in every case; just the comment changes, so it alone decides.
        const std::string signature = serve_package(name, c.comment);
        serve_feed(c.offered, "https://updates.tarnel.app/" + name, signature);
        const std::string text = update();
        if (c.installs) {
            EXPECT_EQ(text, "installed");
            EXPECT_EQ(fs::read_symlink(prefix_ / "current"), fs::path("versions") / c.offered);
        } else {
            // The version check's own text must reach the caller through the service's reply.
            EXPECT_NE(text.find("does not name the version " + std::string(c.offered)), std::string::npos) << text;
            EXPECT_FALSE(fs::exists(prefix_ / "versions" / c.offered));
        }
    }
}

}  // namespace
}  // namespace tarnel::services
