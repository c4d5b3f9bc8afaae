/*
 * Tests atomic replacement, exclusive creation, renaming without replacing and folder sync on real
 * files under /tmp. Each test gets an empty folder of its own, and many compare the number of
 * entries afterwards, because a temporary file left behind shows up as one entry too many. Errors
 * are compared as plain errno values, and failures inside a write are injected through the fault
 * callback in WriteOptions.
 */
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"

namespace tarnel::platform {
namespace {

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/tarnel-atomic-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::size_t entries() const {
        // Hidden files are counted as well, so a temporary name starting with a dot would not go
        // unnoticed.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path dir_;
};

TEST_F(AtomicFile, ReplacesWithMode0600) {
    const fs::path target = dir_ / "settings.json";
    {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before the next step.
        std::ofstream(target) << "old";
    }
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(write_file_atomic(target, std::string_view("new content")));
    EXPECT_EQ(read(target), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits. The old file was 0644, so 0600 shows that its mode was
    // not carried over.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFile, StreamedContent) {
    const fs::path target = dir_ / "copy.bin";
    // The fill calls the sink three times and stops at the first failure, so the pieces must
    // arrive in order and without gaps.
    WriteFill fill = [](const WriteSink& sink) -> FileStatus {
        for (int i = 0; i < 3; ++i)
            if (auto ok = sink("ab"); !ok) return ok;
        return {};
    };
    ASSERT_TRUE(write_file_atomic(target, fill));
    EXPECT_EQ(read(target), "ababab");
}

TEST_F(AtomicFile, EveryFailedStepKeepsTheOldFileAndLeavesNoTemporary) {
    const fs::path target = dir_ / "settings.json";
    // Each round breaks one step, from creating the temporary to publishing it. The last is the
    // hardest case, as the new content is already complete but must still be thrown away.
    for (WriteStep failing : {WriteStep::Create, WriteStep::Write, WriteStep::Sync, WriteStep::Publish}) {
        {
            std::ofstream(target) << "old";
        }
        WriteOptions options;
        // Zero lets a step proceed; any other value is taken as that step's errno.
        options.fault = [failing](WriteStep step) { return step == failing ? EACCES : 0; };
        auto result = write_file_atomic(target, std::string_view("new"), options);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), EACCES);
        EXPECT_EQ(read(target), "old");
        EXPECT_EQ(entries(), 1u);
    }
}

TEST_F(AtomicFile, FillFailureIsPassedThrough) {
    const fs::path target = dir_ / "x";
    // The callback writes nothing and fails, so the target must not appear and the temporary must
    // be gone: 0 entries.
    WriteFill fill = [](const WriteSink&) -> FileStatus { return std::unexpected(EIO); };
    auto result = write_file_atomic(target, fill);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), EIO);
    EXPECT_EQ(entries(), 0u);
}

TEST_F(AtomicFile, ExclusiveNeverOverwrites) {
    const fs::path target = dir_ / "a.enc";
    ASSERT_TRUE(create_file_exclusive(target, std::string_view("first")));
    auto again = create_file_exclusive(target, std::string_view("second"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), EEXIST);
    EXPECT_EQ(read(target), "first");
    EXPECT_EQ(entries(), 1u);
    // A dangling link counts as taken too.
    fs::create_symlink(dir_ / "nowhere", dir_ / "link");
    // A check that followed the link would find nothing and call the name free.
    EXPECT_EQ(create_file_exclusive(dir_ / "link", std::string_view("x")).error(), EEXIST);
}

TEST_F(AtomicFile, MissingFolderAndFolderTarget) {
    EXPECT_EQ(write_file_atomic(dir_ / "no" / "such", std::string_view("x")).error(), ENOENT);
    fs::create_directory(dir_ / "sub");
    auto onto_dir = write_file_atomic(dir_ / "sub", std::string_view("x"));
    ASSERT_FALSE(onto_dir);
    EXPECT_EQ(onto_dir.error(), EISDIR);
    // The one entry is the folder itself, so the refused write left no temporary beside it.
    EXPECT_EQ(entries(), 1u);
}

// Names near NAME_MAX, in Korean (3 bytes a character) so the cut for the
// temporary name falls inside a character.
TEST_F(AtomicFile, LongTargetNames) {
    std::string korean;
    while (korean.size() + 3 <= 246) korean += "\xea\xb0\x80";  // 82 x U+AC00
    // The Korean name is 82 x 3 = 246 bytes plus 4 for the ending, 250 in all. At 255 bytes no
    // room is left to add even one byte for a temporary name.
    const std::string names[] = {std::string(250, 'a'), std::string(255, 'b'), korean + ".enc"};
    for (const auto& name : names) {
        ASSERT_LE(name.size(), 255u);
        const fs::path target = dir_ / name;
        ASSERT_TRUE(write_file_atomic(target, std::string_view("one"))) << name.size();
        // The first write creates the target and the second replaces it, so both paths run with
        // each long name.
        ASSERT_TRUE(write_file_atomic(target, std::string_view("two"))) << name.size();
        EXPECT_EQ(read(target), "two");
        fs::remove(target);
        ASSERT_TRUE(create_file_exclusive(target, std::string_view("three"))) << name.size();
        EXPECT_EQ(read(target), "three");
        EXPECT_EQ(entries(), 1u);
        fs::remove(target);
    }
}

TEST_F(AtomicFile, RenameNoReplace) {
    { std::ofstream(dir_ / "a") << "a"; }
    { std::ofstream(dir_ / "b") << "b"; }
    // The refusal must leave the content of b alone; the second call then shows that a free name
    // is accepted.
    EXPECT_EQ(rename_no_replace(dir_ / "a", dir_ / "b"), EEXIST);
    EXPECT_EQ(read(dir_ / "b"), "b");
    EXPECT_EQ(rename_no_replace(dir_ / "a", dir_ / "c"), 0);
    EXPECT_EQ(read(dir_ / "c"), "a");
    EXPECT_FALSE(fs::exists(dir_ / "a"));
    EXPECT_EQ(sync_dir(dir_), 0);
    EXPECT_EQ(sync_dir(dir_ / "missing"), ENOENT);
}

}  // namespace
}  // namespace tarnel::platform
