/*
 * Checks replace_file directly, with errno values injected at chosen steps, and then the fs
 * commands through a service table whose handlers answer from a blocking pool. The helpers write,
 * read back and count files in a temporary folder, so a leftover temporary file shows up as an
 * extra entry. Service calls go through call(), which waits for the answer and so lets the tests
 * run step by step. Error texts are compared down to the system's message and number, which makes
 * the wording part of what is tested. One test changes the working folder of the whole process and
 * puts it back.
 */
#include <cerrno>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include "scratch_dir.h"
#include <nlohmann/json.hpp>

#include "platform/regular_file.h"
#include "shell/services/fs.h"

namespace tarnel::services {
namespace {

struct TempDir : tarnel::testing::ScratchDir {
    TempDir() : ScratchDir("tarnel-fs") {}
};

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, the
// same as an empty file, so a check for "" does not prove that the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before the next line runs. An existing file is cut to nothing first, and a failed open goes
// unreported.
void put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Counts direct children without going into subfolders; a symlink counts as one entry and "." and
// ".." are left out. A temporary file left beside the target raises the count by one.
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The span borrows the text, which has to live until replace_file returns. The default faults
// inject nothing; a test names the step that shall fail and the errno it shall fail with.
Status write(const fs::path& p, std::string_view text, WriteFaults faults = {}) {
    return replace_file(p, std::span<const char>(text.data(), text.size()), faults);
}

TEST(ReplaceFile, NewFileTakesTheUmaskModeAndLeavesNoTemporary) {
    TempDir dir;
    const auto target = dir.path() / "new.pdf";
    ASSERT_TRUE(write(target, "%PDF-1.7 new"));
    EXPECT_EQ(slurp(target), "%PDF-1.7 new");
    EXPECT_EQ(entries(dir.path()), 1u);
    // The umask can be read only by setting it, so a value is put in and the old one restored at
    // once. The mask belongs to the whole process, so a file made by another thread between the
    // two calls would get the wrong mode.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // With a umask of 022 this wants 0666 & ~022 = 0644. A temporary file created with a private
    // mode and renamed as it is would fail here.
    EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0666 & ~mask));
}

TEST(ReplaceFile, ReplacingKeepsTheModeAndFollowsSymlinks) {
    TempDir dir;
    const auto real = dir.path() / "real.pdf";
    const auto link = dir.path() / "link.pdf";
    // The old text has 26 bytes and the new one 3, so a write that did not drop the old tail would
    // show in the comparison.
    put(real, "old content that is longer");
    // 0640 differs from the 0644 that a umask of 022 gives a new file, so a mode that was kept can
    // be told from one that was made afresh.
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    // The relative target is resolved from the link's own folder, not from the working folder of
    // the process.
    fs::create_symlink("real.pdf", link);
    ASSERT_TRUE(write(link, "new"));
    // A rename onto the link's own path would put a regular file in its place and leave real.pdf
    // with the old text. This check and the next catch both halves of that.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(real), "new");
    EXPECT_EQ(fs::status(real).permissions(), static_cast<fs::perms>(0640));
    EXPECT_EQ(entries(dir.path()), 2u);
}

// Each failing step leaves the old file whole and removes the temporary file.
struct FaultCase {
    const char* name;
    // Maps steps of the replacement to errno values; a step left at its default runs for real.
    WriteFaults faults;
    // Matched as a part of the message, because the full text also holds the path, which differs
    // from run to run.
    const char* error_part;
};
// The last case has to fail two steps: with create_temp alone refused, the write falls back to
// writing in place and succeeds, as WritesInPlaceWhenNoTemporaryCanBeMade shows.
const FaultCase kFaultCases[] = {
    {"write", {.write = ENOSPC}, "No space left on device (os error 28)"},
    {"rename", {.rename = EXDEV}, "Invalid cross-device link (os error 18)"},
    {"read-only folder", {.create_temp = EACCES, .open_in_place = EACCES}, "Permission denied (os error 13)"},
};

TEST(ReplaceFile, AFailedWriteKeepsTheOldFile) {
    for (const auto& c : kFaultCases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the entry count below from seeing what an earlier case
        // left.
        TempDir dir;
        const auto target = dir.path() / "doc.pdf";
        put(target, "old content");
        auto written = write(target, "new and different", c.faults);
        ASSERT_FALSE(written);
        EXPECT_NE(written.error().find(c.error_part), std::string::npos) << written.error();
        // The message names the file the caller asked for, so a failure can be traced to it.
        EXPECT_NE(written.error().find(target.string()), std::string::npos);
        EXPECT_EQ(slurp(target), "old content");
        EXPECT_EQ(entries(dir.path()), 1u);
    }
}

TEST(ReplaceFile, WritesInPlaceWhenNoTemporaryCanBeMade) {
    TempDir dir;
    const auto target = dir.path() / "doc.pdf";
    // The text shrinks from 25 bytes to 5. Writing in place without truncating would leave "short"
    // followed by the rest of the old content.
    put(target, "a much longer old content");
    ASSERT_TRUE(write(target, "short", {.create_temp = EACCES}));
    EXPECT_EQ(slurp(target), "short");
    EXPECT_EQ(entries(dir.path()), 1u);
}

// Here the errors come from the system itself and not from WriteFaults, so the mapping from real
// errno values to texts is covered as well.
TEST(ReplaceFile, RealFaultsAnswerTheirErrors) {
    TempDir dir;
    const auto file = dir.path() / "plain";
    put(file, "x");
    fs::create_directory(dir.path() / "folder");
    auto into_file = write(file / "child.pdf", "y");  // a file used as a folder
    ASSERT_FALSE(into_file);
    EXPECT_NE(into_file.error().find("Not a directory (os error 20)"), std::string::npos) << into_file.error();
    auto over_folder = write(dir.path() / "folder", "y");
    ASSERT_FALSE(over_folder);
    EXPECT_NE(over_folder.error().find("Is a directory (os error 21)"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
    // The refused write to plain/child.pdf must leave the file that stood in the folder's place
    // untouched.
    EXPECT_EQ(slurp(file), "x");
}

// The service over the wire shapes, answers collected from the pool.
shell::ReplyResult call(const shell::ServiceTable& table, const std::string& name, std::string body,
                        std::map<std::string, std::string> headers = {}, bool raw = false) {
    // The ASSERT macros return without a value, which this function cannot do, so a missing
    // handler is reported with EXPECT.
    const auto* handler = table.find(name);
    EXPECT_NE(handler, nullptr) << name;
    std::promise<shell::ReplyResult> answer;
    shell::Call c{name, std::move(body), raw, std::move(headers)};
    (*handler)(c, [&](shell::ReplyResult r) { answer.set_value(std::move(r)); });
    // Blocks without a time limit until the handler answers, which also keeps the promise captured
    // by reference in scope for the callback. The handler has to answer exactly once: a second
    // set_value throws.
    return answer.get_future().get();
}

TEST(FsService, RawBytesRoundTripAndErrors) {
    TempDir dir;
    shell::ServiceTable table;
    register_fs_service(table, std::make_shared<platform::BlockingPool>(2));
    // The length is given because the first byte is NUL: built from the bare literal, the string
    // would be empty. The zero byte, the 0xff and the multi-byte tail also show that nothing on
    // the way treats the body as text.
    const std::string bytes("\x00\x01\xff%PDF \xed\x95\x9c", 11);
    // A path with a space and Hangul, percent-encoded in the header.
    const auto target = dir.path() / "새 문서.pdf";
    // "/" is left as it is, and FALSE makes GLib escape non-ASCII bytes too, so the header value
    // is plain ASCII; the space becomes %20. GLib allocates the result, hence the g_free after the
    // call.
    char* escaped = g_uri_escape_string(target.c_str(), "/", FALSE);
    auto written = call(table, "fs/write_file", bytes, {{"x-tarnel-path", escaped}}, true);
    g_free(escaped);
    ASSERT_TRUE(written) << written.error();
    // A command with nothing to return answers the JSON text null, not an empty body.
    EXPECT_EQ(written->body, "null");

    // The path is pasted into the JSON unescaped, which works as long as it has no quote,
    // backslash or control character.
    auto read = call(table, "fs/read_file", R"({"path":")" + target.string() + R"("})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->type, shell::Reply::Type::Bytes);
    EXPECT_EQ(read->body, bytes);

    auto missing = call(table, "fs/read_file", R"({"path":")" + (dir.path() / "none.pdf").string() + R"("})");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file or directory (os error 2)"), std::string::npos);

    auto no_path = call(table, "fs/read_file", "{}");
    ASSERT_FALSE(no_path);
    EXPECT_NE(no_path.error().find("invalid args `path`"), std::string::npos);

    // A raw body carries no arguments, so without the path header there is no target to write to.
    auto no_header = call(table, "fs/write_file", "x", {}, true);
    EXPECT_FALSE(no_header);

    // A JSON-typed body was read as arguments on its way in: refused rather
    // than written as an empty file.
    const auto other = dir.path() / "other.pdf";
    const auto* handler = table.find("fs/write_file");
    std::promise<shell::ReplyResult> answer;
    // Built by hand because call() has no way to fill parsed_body. The path header is valid, so
    // the form of the body is what is left to refuse.
    shell::Call json_call{"fs/write_file", "", false, {{"x-tarnel-path", other.string()}}};
    json_call.parsed_body = std::make_shared<const Result<json::Value>>(json::parse("[1,2]"));
    (*handler)(json_call, [&](shell::ReplyResult r) { answer.set_value(std::move(r)); });
    auto refused = answer.get_future().get();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("application/octet-stream"), std::string::npos);
    EXPECT_FALSE(fs::exists(other));

    auto exists = call(table, "fs/exists", R"({"path":")" + target.string() + R"("})");
    ASSERT_TRUE(exists);
    EXPECT_EQ(exists->body, "true");
}

// A FIFO with no writer, an endless device and a folder: each answers its
// read fault at once, and later reads still run (the pool is not held).
TEST(FsService, OnlyRegularFilesAreRead) {
    TempDir dir;
    shell::ServiceTable table;
    // The six refused reads outnumber the two workers. Workers that stayed blocked behind their
    // answers would soon leave none to read ok.txt.
    register_fs_service(table, std::make_shared<platform::BlockingPool>(2));
    const fs::path fifo = dir.path() / "pipe";
    // A plain blocking open of a FIFO for reading waits until some process opens it for writing,
    // and no one does here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    put(dir.path() / "ok.txt", "fine");
    struct Case {
        fs::path path;
        std::string error;
    };
    // The texts are compared whole. A folder gets its own error, 21, while the FIFO and the device
    // share 22.
    const Case cases[] = {
        {fifo, "failed to read file at path: " + fifo.string() + " with error: Invalid argument (os error 22)"},
        {"/dev/zero", "failed to read file at path: /dev/zero with error: Invalid argument (os error 22)"},
        {dir.path(), "failed to read file at path: " + dir.path().string() + " with error: Is a directory (os error 21)"},
    };
    for (const char* command : {"fs/read_file", "fs/read_text_file"}) {
        for (const auto& c : cases) {
            auto r = call(table, command, R"({"path":")" + c.path.string() + R"("})");
            ASSERT_FALSE(r) << command << " " << c.path;
            EXPECT_EQ(r.error(), c.error);
        }
        auto ok = call(table, command, R"({"path":")" + (dir.path() / "ok.txt").string() + R"("})");
        ASSERT_TRUE(ok) << command;
    }
}

// A file larger than the host reads whole (here a sparse one, which costs no
// disk) answers its fault instead of a buffer of its claimed size.
TEST(FsService, AFileTooLargeToHoldIsRefused) {
    TempDir dir;
    shell::ServiceTable table;
    register_fs_service(table, std::make_shared<platform::BlockingPool>(1));
    const fs::path huge = dir.path() / "huge.bin";
    put(huge, "");
    // One byte over the limit is the smallest size that must be refused. Growing a file with
    // truncate leaves a hole instead of writing data.
    ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(platform::kMaxWholeFileBytes + 1)), 0);
    for (const char* command : {"fs/read_file", "fs/read_text_file"}) {
        auto r = call(table, command, R"({"path":")" + huge.string() + R"("})");
        ASSERT_FALSE(r) << command;
        EXPECT_EQ(r.error(), "failed to read file at path: " + huge.string() +
                                 " with error: File too large (os error 27)");
    }
}

TEST(FsService, TextDirectoriesAndListing) {
    TempDir dir;
    shell::ServiceTable table;
    register_fs_service(table, std::make_shared<platform::BlockingPool>(1));
    const auto sub = dir.path() / "a" / "b";
    // The parent "a" does not exist yet, so a plain mkdir of a/b fails; with recursive set, the
    // next call makes both levels.
    EXPECT_FALSE(call(table, "fs/mkdir", R"({"path":")" + sub.string() + R"("})"));
    ASSERT_TRUE(call(table, "fs/mkdir", R"({"path":")" + sub.string() + R"(","recursive":true})"));
    put(dir.path() / "note.txt", "안녕");
    fs::create_symlink("note.txt", dir.path() / "link");

    auto text = call(table, "fs/read_text_file", R"({"path":")" + (dir.path() / "note.txt").string() + R"("})");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->body, "\"안녕\"");

    auto listing = call(table, "fs/read_dir", R"({"path":")" + dir.path().string() + R"("})");
    ASSERT_TRUE(listing);
    const auto list = nlohmann::json::parse(listing->body);
    // The three are a, note.txt and link; b lies one level deeper and is not listed.
    ASSERT_EQ(list.size(), 3u);
    // Directory order is not defined, so the entries are looked up by name.
    std::map<std::string, nlohmann::json> by_name;
    for (const auto& e : list) by_name[e["name"]] = e;
    EXPECT_EQ(by_name["a"]["isDirectory"], true);
    EXPECT_EQ(by_name["note.txt"]["isFile"], true);
    EXPECT_EQ(by_name["link"]["isSymlink"], true);
    // An entry describes the link itself, although its target is a regular file.
    EXPECT_EQ(by_name["link"]["isFile"], false);
}

// A FIFO without a reader and a device: refused at once as reads are, and
// the pool stays free for the writes and reads that follow.
TEST(FsService, OnlyRegularFilesAreWritten) {
    TempDir dir;
    shell::ServiceTable table;
    register_fs_service(table, std::make_shared<platform::BlockingPool>(2));
    const fs::path first = dir.path() / "one.pipe", second = dir.path() / "two.pipe";
    ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(second.c_str(), 0600), 0);
    // The link leads to a FIFO, so a check of the link alone, without following it, would miss
    // what is behind it.
    const fs::path link = dir.path() / "to-pipe.pdf";
    fs::create_symlink(first, link);
    // Opening a FIFO for writing normally waits for a reader, and /dev/null would take the bytes
    // and lose them while reporting success. Four targets against two workers also show that a
    // refusal gives its worker back.
    for (const fs::path& target : {first, second, link, fs::path("/dev/null")}) {
        auto r = call(table, "fs/write_file", "bytes", {{"x-tarnel-path", target.string()}}, true);
        ASSERT_FALSE(r) << target;
        EXPECT_EQ(r.error(), "failed to write file at path: " + target.string() +
                                 " with error: Invalid argument (os error 22)");
    }
    // Replacing by rename would have turned the pipe into a regular file.
    EXPECT_EQ(fs::status(first).type(), fs::file_type::fifo);
    const fs::path plain = dir.path() / "plain.pdf";
    ASSERT_TRUE(call(table, "fs/write_file", "fine", {{"x-tarnel-path", plain.string()}}, true));
    auto read = call(table, "fs/read_file", R"({"path":")" + plain.string() + R"("})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->body, "fine");
}

// A relative path would name a file in the host's working folder.
TEST(FsService, RelativePathsAreRefused) {
    TempDir dir;
    shell::ServiceTable table;
    register_fs_service(table, std::make_shared<platform::BlockingPool>(1));
    // The working folder is shared by the whole process. It is put back before the temporary
    // folder is removed, so later tests do not run from a deleted folder.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    // The file exists under the relative name, so a failing read cannot be explained by a missing
    // file.
    put(dir.path() / "here.txt", "here");
    struct Case {
        std::string command, body;
        std::map<std::string, std::string> headers;
    };
    // The second path is sub/written.pdf once decoded, so an escaped slash does not make it
    // absolute. The list covers commands that write, read, test, list and create.
    const Case cases[] = {
        {"fs/write_file", "x", {{"x-tarnel-path", "written.pdf"}}},
        {"fs/write_file", "x", {{"x-tarnel-path", "sub%2Fwritten.pdf"}}},
        {"fs/write_file", "x", {{"x-tarnel-path", "../written.pdf"}}},
        {"fs/read_file", R"({"path":"here.txt"})", {}},
        {"fs/read_text_file", R"({"path":"./here.txt"})", {}},
        {"fs/exists", R"({"path":"here.txt"})", {}},
        {"fs/read_dir", R"({"path":"."})", {}},
        {"fs/mkdir", R"({"path":"made"})", {}},
        {"fs/mkdir", R"({"path":"made/deeper","recursive":true})", {}},
    };
    for (const Case& c : cases) {
        // fs/write_file alone is sent raw, since its body is file content; the others take JSON
        // arguments.
        auto r = call(table, c.command, c.body, c.headers, c.command == "fs/write_file");
        ASSERT_FALSE(r) << c.command << " " << c.body;
        // substr(3) drops "fs/", so fs/read_dir appears as read_dir in the message.
        EXPECT_EQ(r.error(), "invalid args `path` for command `" + c.command.substr(3) +
                                 "`: expected an absolute path");
    }
    // here.txt is the one entry left: neither written.pdf nor the folder "made" was created. The
    // next line looks in the parent, where ../written.pdf would have landed.
    EXPECT_EQ(entries(dir.path()), 1u);
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "written.pdf"));
    fs::current_path(before);
    // The same files by absolute path are served as ever.
    auto read = call(table, "fs/read_file", R"({"path":")" + (dir.path() / "here.txt").string() + R"("})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->body, "here");
}

// Files that say they are empty but are made as they are read.
TEST(FsService, PseudoFilesAreReadToTheirEnd) {
    shell::ServiceTable table;
    register_fs_service(table, std::make_shared<platform::BlockingPool>(1));
    for (const char* command : {"fs/read_file", "fs/read_text_file"}) {
        // Files under /proc report a size of 0, so a reader that trusted the size would answer an
        // empty body. The "Pid:" line proves that content was read.
        auto r = call(table, command, R"({"path":"/proc/self/status"})");
        ASSERT_TRUE(r) << command << " " << r.error();
        EXPECT_NE(r->body.find("Pid:"), std::string::npos) << command;
    }
    TempDir dir;
    put(dir.path() / "empty", "");
    // A file that really is empty still succeeds with an empty body, so reading past the reported
    // size must not turn an early end into an error.
    auto empty = call(table, "fs/read_file", R"({"path":")" + (dir.path() / "empty").string() + R"("})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->body, "");
}

}  // namespace
}  // namespace tarnel::services
