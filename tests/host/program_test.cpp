// The real program in test mode, as separate processes: start-up output,
// launch files, and the single-instance hand-over of a second launch.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <curl/curl.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pdf_text.h"
#include "program_child.h"

namespace {

using tarnel::testing::Child;
using tarnel::testing::post;
using tarnel::testing::start;
namespace fs = std::filesystem;

// Gives each test its own home folder and, through start_primary, a running program. `base_` and
// `key_` come from the line that program prints, so they are empty until start_primary has run or
// the test has filled them itself.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run side by side apart. A
        // reused process id could meet an old folder, which is why the path is cleared before it
        // is built.
        home_ = fs::temp_directory_path() / ("tarnel-program-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_ / "run");
        // The child gets this folder as XDG_RUNTIME_DIR, which by the XDG convention is accessible
        // to its owner alone (0700).
        fs::permissions(home_ / "run", fs::perms::owner_all);
        fs::create_directories(home_ / "work");
    }
    // Runs before the fixture's members are destroyed: a primary that has not ended is still
    // running here, and is killed afterwards by the destructor of `primary_`.
    void TearDown() override { fs::remove_all(home_); }

    // Starts the primary and reads its URL line.
    void start_primary(const std::vector<std::string>& files) {
        std::vector<std::string> args = {"--test-mode"};
        args.insert(args.end(), files.begin(), files.end());
        primary_ = start(args, home_, home_ / "work");
        // Waiting for this line is also the wait for start-up; no request is sent before it has
        // arrived.
        const std::string line = primary_->read_line();
        ASSERT_EQ(line.rfind("TARNEL_URL http://127.0.0.1:", 0), 0u) << line;
        const std::string url = line.substr(11);
        base_ = url.substr(0, url.find("/?key="));
        key_ = url.substr(url.find("key=") + 4);
        ASSERT_EQ(key_.size(), 32u);
    }

    fs::path home_;
    // Held by the fixture so that the program outlives start_primary and is killed even when a
    // test stops early.
    std::unique_ptr<Child> primary_;
    std::string base_, key_;
};

// None of these files exists, so the choice rests on the names alone. "-x" and "notes.txt" drop
// out, and the upper-case PDF and JPG endings count. Relative names come back joined to the
// program's working folder, while the absolute one is unchanged. The second call answers an empty
// list because the first one emptied it.
TEST_F(ProgramTest, LaunchFilesAreFilteredAndTakenOnce) {
    start_primary({"-x", "report.PDF", "/a/My Photo.JPG", "notes.txt", "movie.mkv"});
    const std::string work = (home_ / "work").string();
    EXPECT_EQ(post(base_ + "/ipc/take_launch_files", key_, "{}"),
              "[\"" + work + "/report.PDF\",\"/a/My Photo.JPG\",\"" + work + "/movie.mkv\"]");
    EXPECT_EQ(post(base_ + "/ipc/take_launch_files", key_, "{}"), "[]");
}

TEST_F(ProgramTest, SecondLaunchHandsOverToTheRunningInstanceAndEnds) {
    start_primary({});
    // A second process with the same data folder hands over and exits 0.
    auto second = start({"--test-mode", "b.pdf", "c.txt"}, home_, home_ / "work");
    ::close(second->in);
    // The descriptor is closed already; -1 stops the destructor from closing that number again,
    // when it may belong to something else.
    second->in = -1;
    EXPECT_EQ(second->wait(), 0);
    // One with only unsupported arguments changes nothing.
    auto third = start({"--test-mode", "c.txt"}, home_, home_ / "work");
    // The input of this process is still open, so it ends by itself and not because its standard
    // input was closed.
    EXPECT_EQ(third->wait(), 0);
    // Leaves the primary a moment to take in anything the ended processes sent, so that an entry
    // wrongly added for c.txt would show up in the list below.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(post(base_ + "/ipc/take_launch_files", key_, "{}"), "[\"" + (home_ / "work").string() + "/b.pdf\"]");
}

// The road of one request through every layer: HTTP, dispatcher, vault.
TEST_F(ProgramTest, VaultUnlockRoad) {
    start_primary({});
    const std::string ipc = base_ + "/ipc/";
    // The order of the calls matters, since each one depends on the vault state left by those
    // before it. The call without a password comes before the set-up and is still answered with
    // the argument error, so arguments are checked ahead of the vault's state.
    EXPECT_EQ(post(ipc + "vault_is_initialized", key_, "{}"), "false");
    EXPECT_EQ(post(ipc + "vault_unlock", key_, "{}"),
              "\"invalid args `password` for command `vault_unlock`: command vault_unlock missing required key "
              "password\"");
    EXPECT_EQ(post(ipc + "vault_setup", key_, "{\"password\":\"열쇠1234\"}"), "null");
    EXPECT_EQ(post(ipc + "vault_unlock", key_, "{\"password\":\"wrong\"}"), "\"비밀번호가 올바르지 않습니다\"");
    EXPECT_EQ(post(ipc + "vault_unlock", key_, "{\"password\":\"열쇠1234\"}"), "true");
    // Unlocking does not replace the password here: the list call passes it again. The fresh vault
    // answers an empty array.
    EXPECT_EQ(post(ipc + "vault_list", key_, "{\"password\":\"열쇠1234\"}"), "[]");
}

// The host's WebP encoder over the wire, behind its own permission row.
TEST_F(ProgramTest, ImageEncoderServiceAnswersWebpBytes) {
    start_primary({});
    const std::vector<std::string> headers = {"x-tarnel-key: " + key_, "content-type: application/octet-stream",
                                              "x-image-type: image/webp", "x-image-width: 2",
                                              "x-image-height: 1", "x-image-quality: 1"};
    // Two pixels of four bytes each, matching the width 2 and height 1 in the headers. The
    // explicit length is needed because the data holds zero bytes, at the first of which a plain C
    // string would end.
    const std::string pixels("\xff\x00\x00\xff\x00\x00\xff\x80", 8);
    auto encoded = tarnel::testing::http("POST", base_ + "/svc/codec/encode", headers, pixels);
    EXPECT_EQ(encoded.status, 200);
    // A WebP file opens with 12 bytes: "RIFF", a four-byte size, then "WEBP" at offset 8. The size
    // is asserted first because substr throws when its offset lies past the end.
    ASSERT_GT(encoded.body.size(), 12u);
    EXPECT_EQ(encoded.body.substr(0, 4), "RIFF");
    EXPECT_EQ(encoded.body.substr(8, 4), "WEBP");
    // One byte short of the 2 x 1 x 4 = 8 that the headers announce; the answer has to name the
    // expected count.
    auto refused = tarnel::testing::http("POST", base_ + "/svc/codec/encode", headers, pixels.substr(0, 7));
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("expected 8"), std::string::npos) << refused.body;
    // The same well-formed request under another service name, so the name is the only thing that
    // can cause the refusal.
    auto framework = tarnel::testing::http("POST", base_ + "/svc/image/encode", headers, pixels);
    EXPECT_EQ(framework.status, 400);
    EXPECT_NE(framework.body.find("not allowed by ACL"), std::string::npos) << framework.body;
}

// A stored file reads back as the JSON array of its bytes, or, when the
// caller's Accept asks for them, as the bytes themselves.
TEST_F(ProgramTest, VaultReadAnswersRawBytesWhenAsked) {
    start_primary({});
    const std::string ipc = base_ + "/ipc/";
    // The zero byte and 0xff make the content neither a C string nor valid UTF-8, so a text
    // conversion on the way would show. The length 7 counts the four letters of "%PDF", the two
    // special bytes and the newline.
    const std::string plain = std::string("%PDF\0\xff\n", 7) + std::string(70000, 'x');
    {
        // The inner block closes the stream, and so flushes it, before the vault is asked to read
        // the file.
        std::ofstream out(home_ / "work" / "a.pdf", std::ios::binary);
        out << plain;
    }
    // The closing brace is left off on purpose: each call below adds its own members and then the
    // brace.
    const std::string pw = "{\"password\":\"열쇠1234\"";
    ASSERT_EQ(post(ipc + "vault_setup", key_, pw + "}"), "null");
    // The reply is the name under which the file was stored, which the read calls must pass as
    // `stored`.
    ASSERT_EQ(post(ipc + "vault_add_file", key_, pw + ",\"srcPath\":\"" + (home_ / "work" / "a.pdf").string() + "\"}"),
              "\"a.pdf.enc\"");
    const std::string read_args = pw + ",\"stored\":\"a.pdf.enc\"}";

    struct Case { std::vector<std::string> headers; std::string type; };
    // JSON is the default, with no Accept header as well as with one that names JSON. Bytes are
    // sent once the octet-stream type is named, even as one entry in a longer list.
    const Case cases[] = {
        {{}, "application/json"},
        {{"accept: application/json"}, "application/json"},
        {{"accept: application/octet-stream"}, "application/octet-stream"},
        {{"accept: application/octet-stream, */*"}, "application/octet-stream"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> headers = {"x-tarnel-key: " + key_, "content-type: application/json"};
        headers.insert(headers.end(), c.headers.begin(), c.headers.end());
        auto r = tarnel::testing::http("POST", ipc + "vault_read", headers, read_args);
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.headers.find("Content-Type: " + c.type), std::string::npos) << r.headers;
        if (c.type == "application/octet-stream") {
            EXPECT_EQ(r.body, plain);
        } else {
            // The first seven bytes as numbers, each followed by a comma, take exactly 22
            // characters.
            EXPECT_EQ(r.body.substr(0, 22), "[37,80,68,70,0,255,10,");
            // The 70000 bytes of 'x' each add ",120", four characters, so the body is 22 + 280000
            // = 280022 characters long.
            EXPECT_EQ(r.body.size(), std::string("[37,80,68,70,0,255,10]").size() + 70000 * 4);
        }
    }
    // A failure is the JSON text either way.
    auto refused = tarnel::testing::http("POST", ipc + "vault_read",
                                         {"x-tarnel-key: " + key_, "accept: application/octet-stream"},
                                         "{\"password\":\"wrong\",\"stored\":\"a.pdf.enc\"}");
    // The Accept header asked for bytes, yet the error arrives as a quoted JSON string.
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "\"비밀번호가 올바르지 않습니다\"");
}

// A one-page PDF.
std::string tiny_pdf() {
    // The references rely on the objects being numbered from 1 in this order: catalog 1, page tree
    // 2, page 3.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
    };
    // The second header line is a comment of bytes above 127, the usual mark of a binary PDF. It
    // also makes the document invalid UTF-8, so it cannot pass through a text-only path unchanged.
    return tarnel::testing::pdf_of_objects(objects, "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
}

// The JSON array of numbers that stands for `bytes` in a JSON body.
std::string byte_array(std::string_view bytes) {
    std::string out = "[";
    // Reading as unsigned char gives 0 to 255; a signed char would turn 0xe2 into -30. The comma
    // is added once something follows the opening bracket, so "%P" gives "[37,80]" and empty input
    // gives "[]".
    for (unsigned char c : bytes) {
        if (out.size() > 1) out += ',';
        out += std::to_string(c);
    }
    return out + "]";
}

// Percent-encodes every byte outside the unreserved set, as the page does.
std::string percent_encoded(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps isalnum within its defined range and both digit indexes within 0 to
    // 15. For example '{' is 0x7B and becomes "%7B".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The commands that take a document take it as the raw body too, with the
// other arguments in `x-tarnel-args`; the JSON body keeps working, and both
// forms reach the command with the same bytes and arguments.
TEST_F(ProgramTest, DocumentCommandsTakeTheDocumentRawOrInJson) {
    // The table engine is a fake that answers one table and keeps its input.
    const fs::path engine = home_ / "engine";
    fs::create_directories(engine);
    fs::copy_file(fs::path(TARNEL_SOURCE_DIR) / "tests/host/fake_engines/fake_engine.sh", engine / "python");
    fs::permissions(engine / "python", fs::perms::owner_all);
    // The temporary stream is closed at the end of this statement, so the answer is on disk before
    // the program starts.
    std::ofstream(engine / "stdout") << R"({"status": "success", "table_count": 1})";
    // Started directly because start_primary passes no environment. The empty first member means
    // no wrapper; the second points the program at the fake engine.
    primary_ = start({"--test-mode"}, home_, home_ / "work", {{}, {"TARNEL_ENGINE_PYTHON=" + (engine / "python").string()}});
    const std::string line = primary_->read_line();
    ASSERT_EQ(line.rfind("TARNEL_URL http://127.0.0.1:", 0), 0u) << line;
    // The second argument of substr is a length, hence the 11 characters of the prefix are
    // subtracted from the position found.
    base_ = line.substr(11, line.find("/?key=") - 11);
    key_ = line.substr(line.find("key=") + 4);
    const std::string ipc = base_ + "/ipc/";

    const std::string pdf = tiny_pdf();
    // Sends the document as the body, which leaves the header as the place for the arguments. They
    // are percent-encoded there because a header value cannot carry every character a JSON text
    // may hold.
    auto raw = [&](const std::string& command, const std::string& args, std::vector<std::string> more = {}) {
        std::vector<std::string> headers = {"x-tarnel-key: " + key_, "content-type: application/octet-stream",
                                            "x-tarnel-args: " + percent_encoded(args)};
        headers.insert(headers.end(), more.begin(), more.end());
        return tarnel::testing::http("POST", ipc + command, headers, pdf, 60000);
    };
    // The JSON body: the same arguments with the document behind them.
    auto json = [&](const std::string& command, const std::string& args, std::vector<std::string> more = {}) {
        std::vector<std::string> headers = {"x-tarnel-key: " + key_, "content-type: application/json"};
        headers.insert(headers.end(), more.begin(), more.end());
        // Drops the closing brace of `args`, appends the document and closes the object again:
        // {"level":"medium"} becomes {"level":"medium","data":[37,...]}. The comma is left out
        // when `args` is just "{}", where it would make the JSON invalid.
        const std::string body = args.substr(0, args.size() - 1) + (args.size() > 2 ? "," : "") +
                                 "\"data\":" + byte_array(pdf) + "}";
        return tarnel::testing::http("POST", ipc + command, headers, body, 60000);
    };
    // Each engine run is counted by its ".input" file. Directory order is unspecified, which does
    // not matter here because the expected contents are all the same document.
    auto engine_inputs = [&] {
        std::vector<std::string> inputs;
        for (const auto& e : fs::directory_iterator(engine))
            if (e.path().extension() == ".input") inputs.push_back(slurp(e.path()));
        return inputs;
    };
    // Removes the records of the earlier runs, so that the count for the jobs starts again from
    // zero.
    auto clear_engine_records = [&] {
        for (const auto& e : fs::directory_iterator(engine))
            if (e.path().filename().string().starts_with("call.")) fs::remove(e.path());
    };

    // Compression: the same PDF back, raw when asked for, else as numbers.
    const std::string level = R"({"level":"medium"})";
    auto compressed_raw = raw("compress_pdf_cmd", level, {"accept: application/octet-stream"});
    ASSERT_EQ(compressed_raw.status, 200) << compressed_raw.body;
    EXPECT_NE(compressed_raw.headers.find("Content-Type: application/octet-stream"), std::string::npos);
    EXPECT_EQ(compressed_raw.body.rfind("%PDF-", 0), 0u);
    // A JSON request with a raw answer: the form of the request and the form of the reply are
    // chosen independently. The comparison also relies on compression giving equal bytes for equal
    // input.
    auto compressed_json = json("compress_pdf_cmd", level, {"accept: application/octet-stream"});
    EXPECT_EQ(compressed_json.body, compressed_raw.body);
    auto compressed_array = raw("compress_pdf_cmd", level);
    EXPECT_NE(compressed_array.headers.find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(compressed_array.body, byte_array(compressed_raw.body));

    // Extraction, answered at once and as a job: the engine gets the bytes.
    const std::string out = (home_ / "work" / "o.xlsx").string();
    // The braces and quotes are written by hand, so the output path is inserted without any JSON
    // escaping.
    const std::string extract_args = R"({"outputPath":")" + out + R"(","startPage":1,"pages":[1]})";
    auto extracted_raw = raw("extract_pdf_tables_to_excel", extract_args);
    auto extracted_json = json("extract_pdf_tables_to_excel", extract_args);
    EXPECT_EQ(extracted_raw.status, 200) << extracted_raw.body;
    EXPECT_NE(extracted_raw.body.find("\"status\":\"success\""), std::string::npos) << extracted_raw.body;
    EXPECT_EQ(extracted_json.body, extracted_raw.body);
    // Both calls answer only after extraction, so the two inputs can be checked at once, without
    // waiting.
    EXPECT_EQ(engine_inputs(), std::vector<std::string>(2, pdf));
    clear_engine_records();
    // Both jobs are started while the list is being built, before the loop checks the first reply,
    // so they may run at the same time.
    for (const auto& started : {raw("start_pdf_excel_job", extract_args), json("start_pdf_excel_job", extract_args)}) {
        EXPECT_EQ(started.status, 200) << started.body;
        EXPECT_EQ(started.body.rfind("{\"job_id\":\"pdf_excel_", 0), 0u) << started.body;
    }
    // The jobs run on; their engine runs are awaited, not timed.
    for (int i = 0; i < 3000 && engine_inputs().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above gives up after 3000 pauses of 10 ms, about 30 seconds. If an engine run is
    // still absent by then, this comparison is what fails.
    EXPECT_EQ(engine_inputs(), std::vector<std::string>(2, pdf));
}

// A raw call's arguments header that is missing, badly encoded, not a JSON
// object or holds a wrong type: the command interface's texts, for the
// argument being read. Commands without a document still refuse raw bodies.
TEST_F(ProgramTest, BadArgumentHeadersAnswerTheCommandTexts) {
    start_primary({});
    // `level` is named even when the header as a whole is unreadable, because the fault is
    // reported for the argument being read at that moment.
    const std::string head = "invalid args `level` for command `compress_pdf_cmd`: ";
    struct Case { std::string command; std::optional<std::string> header; std::string error; };
    // Columns count characters of the decoded text. {"level" ends after 8, the 5 in {"level":5} is
    // character 10, and -1 ends at character 37. A cut-off "%7" and an encoded zero byte both
    // count as bad encoding. The last row has a well-formed header and is still refused, as
    // vault_unlock takes no raw body.
    const Case cases[] = {
        {"compress_pdf_cmd", std::nullopt, head + "missing header x-tarnel-args"},
        {"compress_pdf_cmd", "%7B%22level%22%3A%22medium%22%7", head + "invalid percent-encoding in header x-tarnel-args"},
        {"compress_pdf_cmd", "%7B%22level%22%3A%00%7D", head + "invalid percent-encoding in header x-tarnel-args"},
        {"compress_pdf_cmd", "%7B%22level%22", head + "EOF while parsing an object at line 1 column 8"},
        {"compress_pdf_cmd", "%5B%22medium%22%5D", head + "invalid type: sequence, expected a map at line 1 column 10"},
        {"compress_pdf_cmd", "%7B%22level%22%3A5%7D", head + "invalid type: integer `5`, expected a string at line 1 column 10"},
        {"compress_pdf_cmd", "%7B%7D", head + "command compress_pdf_cmd missing required key level"},
        {"start_pdf_excel_job", "%7B%22pages%22%3A%5B1%5D%7D",
         "invalid args `outputPath` for command `start_pdf_excel_job`: command start_pdf_excel_job missing "
         "required key outputPath"},
        {"extract_pdf_tables_to_excel", "%7B%22outputPath%22%3A%22o.xlsx%22%2C%22startPage%22%3A-1%7D",
         "invalid args `startPage` for command `extract_pdf_tables_to_excel`: invalid value: integer `-1`, "
         "expected u32 at line 1 column 37"},
        {"vault_unlock", "%7B%22password%22%3A%22x%22%7D",
         "invalid args `password` for command `vault_unlock`: command vault_unlock expected a value for key "
         "password but the IPC call used a bytes payload"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> headers = {"x-tarnel-key: " + key_, "content-type: application/octet-stream"};
        // The row with nullopt sends no header at all, which is the only way to reach the "missing
        // header" text.
        if (c.header) headers.push_back("x-tarnel-args: " + *c.header);
        auto r = tarnel::testing::http("POST", base_ + "/ipc/" + c.command, headers, "%PDF-1.4");
        EXPECT_EQ(r.status, 400) << c.command << " " << c.header.value_or("-");
        // Plain quotes around the text are enough, since none of the expected errors holds a
        // character that JSON would escape.
        EXPECT_EQ(r.body, "\"" + c.error + "\"") << c.header.value_or("-");
    }
}

TEST_F(ProgramTest, ClosingStandardInputEndsTestMode) {
    start_primary({});
    ::close(primary_->in);
    // Marks the end as closed for the destructor. `wait` then blocks until the program has noticed
    // the end of its input and exited by itself.
    primary_->in = -1;
    EXPECT_EQ(primary_->wait(), 0);
}

TEST_F(ProgramTest, DataFoldersDoNotShareAnInstance) {
    start_primary({});
    // Another data folder: its own primary, which serves its own URL.
    const fs::path other = home_ / "other";
    fs::create_directories(other / "run");
    fs::permissions(other / "run", fs::perms::owner_all);
    // The working folder is the same as the primary's; only the home folder differs, and with it
    // the config and runtime folders passed in the environment. So these are what tells the
    // instances apart.
    auto second = start({"--test-mode"}, other, home_ / "work");
    // A URL line of its own shows that this process serves by itself and did not hand over to the
    // first. It is killed when `second` goes out of scope.
    EXPECT_EQ(second->read_line().rfind("TARNEL_URL ", 0), 0u);
}

}  // namespace
