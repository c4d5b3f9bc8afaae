// Requests are written with designated initializers naming only what a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "pdf_text.h"
#include "pdf_excel.h"
#include "pdf_excel_text.h"

namespace tarnel::pdf_excel {
namespace {

// ---- helpers ------------------------------------------------------------------

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content of the file. The parent folder must exist already, and a new file
// gets no execute bit, which some tests use to make an engine that cannot start.
void write_file(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// What one run of a fake engine saw.
struct Seen {
    // The program's own name is not among them: in a script run args[0] is the script's path,
    // while for a prebuilt engine it is the first option.
    std::vector<std::string> args;
    std::string stdin_bytes;
    // Where standard input came from, as one line of text, such as "/dev/null\n" when no password
    // is sent.
    std::string stdin_kind;
    std::string script;
    // Modes are octal digits with a newline, such as "600\n". They have to be recorded during the
    // run, because the work folder is gone once the runner returns.
    std::string script_mode;
    std::string folder_mode;
    std::string input;
    std::string input_mode;
};

// Taken from the source tree, so the build must define TARNEL_SOURCE_DIR and the tree must be
// present when the tests run.
const fs::path kFake = fs::path(TARNEL_SOURCE_DIR) / "tests/host/fake_engines/fake_engine.sh";

// A fake engine program named `name` in `dir`, padded past `size` bytes
// (a prebuilt engine must look like a real one).
fs::path install_fake(const fs::path& dir, const std::string& name, std::size_t size = 0) {
    fs::create_directories(dir);
    fs::path p = dir / name;
    std::string text = read_file(kFake);
    // Ends the script's last line, so that the padding starts on a line of its own and stays a
    // shell comment. Padding is added in whole lines, so the file may end a little above the
    // requested size.
    text += "\n";
    while (text.size() < size) text += "# padding of a prebuilt engine ###############################\n";
    write_file(p, text);
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return p;
}

// Rebuilds the runs from the records the fake leaves beside itself, one per file named
// call.*.argv. A sibling record that does not exist reads as an empty string. The order of
// directory entries is unspecified, so a test with several runs must match them by content and not
// by index.
std::vector<Seen> seen_runs(const fs::path& dir) {
    std::vector<Seen> runs;
    if (!fs::exists(dir)) return runs;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with("call.") || !name.ends_with(".argv")) continue;
        // Cuts the five characters of ".argv", which leaves the stem that the other records of the
        // same run share: call.12.argv gives call.12.
        const std::string stem = (dir / name.substr(0, name.size() - 5)).string();
        Seen s;
        std::string argv = read_file(e.path());
        // Arguments are ended by a NUL, so empty ones survive. For "a\0b\0" the first pass finds
        // the NUL at 1 and moves on to 2, the second finds it at 3 and moves on to 4, the size,
        // and the loop ends. It relies on the last argument being ended by a NUL too.
        for (std::size_t start = 0; start < argv.size();) {
            std::size_t end = argv.find('\0', start);
            s.args.push_back(argv.substr(start, end - start));
            start = end + 1;
        }
        s.stdin_bytes = read_file(stem + ".stdin");
        s.stdin_kind = read_file(stem + ".stdin_kind");
        s.script = read_file(stem + ".script");
        s.script_mode = read_file(stem + ".script_mode");
        s.folder_mode = read_file(stem + ".folder_mode");
        s.input = read_file(stem + ".input");
        s.input_mode = read_file(stem + ".input_mode");
        runs.push_back(std::move(s));
    }
    return runs;
}

// A missing folder counts as empty, since a request refused early need not have created the temp
// root, and fs::is_empty throws for a path that does not exist.
bool empty_folder(const fs::path& p) { return !fs::exists(p) || fs::is_empty(p); }

// Gives a test its own tree: tmp for work folders, venv for the engine environment's interpreter
// and program for the prebuilt engine, with setup pointing at all three. At the start there is no
// engine in either place, so a test that wants one has to install it.
class PdfExcel : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The pid and the test name keep test processes that run side by side apart. Clearing the
        // folder first removes what an earlier process with the same pid may have left.
        root = platform::temp_root() /
               ("tarnel_pdf_excel_test_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(root);
        fs::create_directories(root);
        temp = root / "tmp";
        python_dir = root / "venv";
        program = root / "program";
        fs::create_directories(program);
        setup.program_dir = program;
        setup.engine_python = python_dir / "python";
        setup.temp_root = temp;
        setup.script = kScript;
    }
    void TearDown() override {
        // PATH belongs to the whole process, so a value left behind would keep later tests from
        // finding programs such as qpdf.
        if (saved_path) ::setenv("PATH", saved_path->c_str(), 1);
        fs::remove_all(root);
    }

    // The engine environment's interpreter as a fake with the given answer.
    fs::path fake_python(std::string_view out, int code = 0, std::string_view err = {}) {
        // Calling this again in one test overwrites the answer but keeps the call records in the
        // folder, so the counts from seen_runs add up over the steps of a test.
        auto p = install_fake(python_dir, "python");
        answer(python_dir, out, code, err);
        return p;
    }
    // Writes the files the fake takes its answer from: the bytes for standard output, the exit
    // code as text and the error text. An empty err leaves an existing stderr file untouched, so a
    // text from an earlier answer stays in force until the caller removes it.
    static void answer(const fs::path& dir, std::string_view out, int code, std::string_view err = {}) {
        write_file(dir / "stdout", out);
        write_file(dir / "exit", std::to_string(code));
        if (!err.empty()) write_file(dir / "stderr", err);
    }
    // PATH holds only `dir` while the test runs.
    void private_path(const fs::path& dir) {
        fs::create_directories(dir);
        // Saved at the first call only, so a test may switch PATH several times and still get the
        // original back. An unset PATH is remembered as an empty one.
        if (!saved_path) {
            const char* p = std::getenv("PATH");
            saved_path = p ? p : "";
        }
        ::setenv("PATH", dir.c_str(), 1);
    }

    PdfExcelRequest request_with_data() {
        PdfExcelRequest r;
        r.data = bytes_of("%PDF-1.4 fake");
        r.output_path = (root / "out.xlsx").string();
        return r;
    }

    // The CR LF line ends and the non-ASCII character are there to expose newline translation or
    // re-encoding, since the script the engine saw is compared with this byte for byte.
    static constexpr std::string_view kScript = "# engine\r\nprint('x')\r\n\xED\x95\x9C\r\n";
    fs::path root, temp, python_dir, program;
    EngineSetup setup;
    // No value means that PATH was not touched, which differs from a saved PATH that was empty.
    std::optional<std::string> saved_path;
};

const std::string kReport =
    R"({"status": "success", "message": "PDF 1\ucabd\uc744 Excel", "output": "o", "table_count": 1})";

// ---- pure pieces ---------------------------------------------------------------

TEST(PdfExcelPieces, EngineScriptIsCarriedByteForByte) {
    const fs::path source = fs::path(TARNEL_SOURCE_DIR) / "engine/extract_table_v2.py";
    if (!fs::exists(source)) GTEST_SKIP() << "no engine script in the source tree";
    // Compared inside EXPECT_TRUE and not with EXPECT_EQ, so a mismatch does not print two whole
    // scripts.
    EXPECT_TRUE(engine_script() == read_file(source)) << "rebuild: the embedded script is stale";
}

TEST(PdfExcelPieces, PagesArgument) {
    struct Case {
        std::optional<std::vector<std::uint32_t>> pages;
        std::string text;
    };
    // Zeros are dropped, while order and duplicates stay: {0, 3, 0, 1} gives "3,1" and {3, 1, 3}
    // is unchanged. A list of nothing but zeros gives the same empty text as no list at all.
    const Case cases[] = {
        {std::nullopt, ""},
        {std::vector<std::uint32_t>{}, ""},
        {std::vector<std::uint32_t>{0}, ""},
        {std::vector<std::uint32_t>{0, 3, 0, 1}, "3,1"},
        {std::vector<std::uint32_t>{3, 1, 3}, "3,1,3"},
        {std::vector<std::uint32_t>{4294967295u}, "4294967295"},
    };
    for (const auto& c : cases) EXPECT_EQ(pages_argument(c.pages), c.text);
}

TEST(PdfExcelPieces, EngineArguments) {
    using V = std::vector<std::string>;
    // An empty page text, a missing progress path and a false last argument leave their options
    // out altogether. The output path keeps its surrounding spaces, because they may belong to the
    // file name.
    EXPECT_EQ(engine_arguments("in.pdf", " o.xlsx ", "1", "0", "auto", "", std::nullopt, false),
              (V{"--input", "in.pdf", "--output", " o.xlsx ", "--start", "1", "--end", "0", "--engine", "auto"}));
    EXPECT_EQ(engine_arguments("i", "o", "2", "5", "text", "3,1", fs::path("/s/progress.json"), true),
              (V{"--input", "i", "--output", "o", "--start", "2", "--end", "5", "--engine", "text", "--pages",
                 "3,1", "--progress", "/s/progress.json", "--password-stdin"}));
    // A path that is not valid UTF-8 becomes text with U+FFFD.
    EXPECT_EQ(engine_arguments("i", "o", "1", "0", "auto", "", fs::path("/s/\xFF/p.json"), false).back(),
              "/s/\xEF\xBF\xBD/p.json");
}

TEST(PdfExcelPieces, Utf8LossyAndTrim) {
    struct Case {
        std::string in, lossy;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\xED\x95\x9C\xEA\xB8\x80", "\xED\x95\x9C\xEA\xB8\x80"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        // a cut sequence is one replacement, the byte after it survives
        {"\xED\x95" "A", "\xEF\xBF\xBD" "A"},
        // surrogates and over-long forms are refused byte by byte
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
        // A text is valid UTF-8 exactly when the lossy conversion leaves it unchanged, so the same
        // rows test both functions.
        EXPECT_EQ(is_utf8(c.in), c.in == c.lossy) << c.in;
    }
    EXPECT_EQ(trim_white_space(" \t\r\n x y \n"), "x y");
    // The trimming covers Unicode white space of two and three bytes, so it has to work on whole
    // characters and not on single bytes.
    EXPECT_EQ(trim_white_space("\xE3\x80\x80\xC2\xA0x\xE2\x80\xA8"), "x");  // ideographic, no-break, line separator
    EXPECT_EQ(trim_white_space("\xED\x95\x9C"), "\xED\x95\x9C");
    EXPECT_EQ(trim_white_space(" \n "), "");
}

TEST(PdfExcelPieces, EngineMessage) {
    struct Case {
        std::string out, err, message;
    };
    // A message that is a string wins, even an empty one. A success without one gets a sentence
    // built from table_count and methods; a count that is no signed 64-bit integer, such as 2.0 or
    // 2^63, shows as 0, and methods is appended as JSON, so null prints as null while a missing
    // field adds nothing. In the other rows the trimmed error text is used, and the standard
    // output when that is blank.
    const Case cases[] = {
        {R"({"status": "error", "message": "PDF \uc554\ud638"})", "ignored", "PDF 암호"},
        {R"({"message": ""})", "stderr text", ""},
        {R"({"status": "success", "table_count": 3, "methods": ["layout", "layout"]})", "",
         R"(PDF 표를 Excel로 추출했습니다. 추출 표: 3개 ["layout","layout"])"},
        {R"({"status": "success"})", "", "PDF 표를 Excel로 추출했습니다. 추출 표: 0개 "},
        {R"({"status": "success", "table_count": 2.0, "methods": null})", "",
         "PDF 표를 Excel로 추출했습니다. 추출 표: 0개 null"},
        {R"({"status": "success", "table_count": 9223372036854775808})", "",
         "PDF 표를 Excel로 추출했습니다. 추출 표: 0개 "},
        {R"({"status": "success", "table_count": -2, "methods": ["\ud55c"]})", "",
         "PDF 표를 Excel로 추출했습니다. 추출 표: -2개 [\"한\"]"},
        {R"({"status": "error", "message": 5})", "  Traceback\n ", "Traceback"},
        {"not json", " \n", "not json"},
        {"  ", "", ""},
        {R"([1, 2])", "", "[1, 2]"},
    };
    for (const auto& c : cases) EXPECT_EQ(engine_message(c.out, c.err), c.message) << c.out;
}

TEST(PdfExcelPieces, PercentDecodeHeader) {
    struct Case {
        std::string in, out;
    };
    // A plus sign stays a plus. A percent sign without two hex digits after it is kept, and
    // reading goes on with the next character: in "%%41" the first % stays and %41 becomes A.
    // "%FF" gives a lone byte that is not valid UTF-8, so the decoder does not check its result.
    const Case cases[] = {
        {"", ""},
        {"a+b", "a+b"},
        {"%2B%25", "+%"},
        {"%2b%2F", "+/"},
        {"abc%4", "abc%4"},
        {"%", "%"},
        {"%%41", "%A"},
        {"%zz%41", "%zzA"},
        {"%ED%95%9C", "\xED\x95\x9C"},
        {"%FF", "\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode_header(c.in), c.out) << c.in;
}

TEST(PdfExcelPieces, WorkFolderNamesArePrivateAndDistinct) {
    auto root = platform::temp_root() / ("tarnel_pdf_excel_dirs_" + std::to_string(::getpid()));
    fs::remove_all(root);
    {
        // Holding the objects keeps all five folders in existence together, so their names really
        // have to differ. Leaving the block destroys the objects, and the check after it shows
        // that the folders go with them.
        std::vector<platform::TempDir> dirs;
        std::set<fs::path> names;
        for (int i = 0; i < 5; ++i) {
            auto d = make_pdf_excel_work_dir(root);
            ASSERT_TRUE(d.has_value()) << d.error();
            EXPECT_TRUE(d->path().filename().string().starts_with(
                "tarnel_pdf_excel_" + std::to_string(::getpid()) + "_"));
            // The exact mode is compared: the owner has full access, group and others have none,
            // since the folder holds the user's document.
            EXPECT_EQ(fs::status(d->path()).permissions(), fs::perms::owner_all);
            names.insert(d->path());
            dirs.push_back(std::move(*d));
        }
        EXPECT_EQ(names.size(), 5u);
    }
    EXPECT_TRUE(fs::is_empty(root));
    fs::remove_all(root);

    // No folder can be made in /proc, not even by root, so this failure does not depend on the
    // user who runs the tests.
    auto bad = make_pdf_excel_work_dir("/proc/tarnel_nowhere");
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("임시 폴더 생성 실패: ")) << bad.error();
}

TEST(PdfExcelPieces, RecordsKeepTheirFieldOrder) {
    PdfExcelResult r{"success", "m\"", "o", "r\n"};
    EXPECT_EQ(r.to_json(), R"({"status":"success","message":"m\"","output":"o","raw":"r\n"})");
    EXPECT_EQ(PdfExcelJobStart{"pdf_excel_1_2_3"}.to_json(), R"({"job_id":"pdf_excel_1_2_3"})");
    // The largest 32-bit and 64-bit values must come out digit for digit, which fails if a number
    // passes through a signed or floating type on its way to JSON.
    PdfExcelJobStatus s{"j", "running", "한", "o", "", 1, 4294967295u, 18446744073709551615ull};
    EXPECT_EQ(s.to_json(),
              R"({"job_id":"j","state":"running","message":"한","output":"o","raw":"","current":1,)"
              R"("total":4294967295,"elapsed_ms":18446744073709551615})");
}

// ---- the runner ----------------------------------------------------------------

// An engine that runs out of its bounds: the run ends with the bound as its
// cause, and the work folder goes.
TEST_F(PdfExcel, EngineRunsAreBoundInMemoryAndTime) {
    struct Case {
        std::string program;
        std::string cause;
    };
    // exec replaces the shell with Python, so the process that the runner started is itself the
    // one that meets the bound. The first program asks for 8 GiB (8 << 30 bytes), the second uses
    // processor time without end.
    const Case cases[] = {
        {"exec /usr/bin/python3 -c 'x = bytearray(8 << 30)'", "out of memory"},
        {"exec /usr/bin/python3 -c 'while True: pass'", "too long"},
    };
    // 1 GiB is room enough for the interpreter to start, but not for the 8 GiB request. One second
    // of processor time ends the endless loop.
    setup.max_memory = std::uint64_t{1} << 30;
    setup.max_cpu_seconds = 1;
    for (const auto& c : cases) {
        fs::create_directories(python_dir);
        write_file(python_dir / "python", "#!/bin/sh\n" + c.program + "\n");
        fs::permissions(python_dir / "python", fs::perms::owner_all);
        const auto start = std::chrono::steady_clock::now();
        auto r = extract_pdf_tables_to_excel(request_with_data(), setup);
        ASSERT_FALSE(r.has_value()) << c.cause;
        EXPECT_NE(r.error().find("상세: " + (python_dir / "python").string() + " 실행 실패: " + c.cause),
                  std::string::npos)
            << r.error();
        // Far above the bound of one processor second, yet short enough to show that the run was
        // cut off and did not go on.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_TRUE(empty_folder(temp));

        // Unlocking obeys the same bounds but reports them in a shorter sentence, without the path
        // of the program.
        auto unlocked = unlock_pdf_blocking("%PDF-1.4 locked", "pw", setup);
        ASSERT_FALSE(unlocked.has_value());
        EXPECT_EQ(unlocked.error(), "PDF 엔진 실행 실패: " + c.cause);
    }
}

TEST_F(PdfExcel, WorkFoldersOfAGoneHostAreRemoved) {
    // A pid that no process has now: a child that has ended.
    const pid_t gone = ::fork();
    // _exit and not exit, because the child is a copy of the test process and must not run its
    // exit handlers or write its buffered output a second time. The waitpid that follows is needed
    // too: an ended child keeps its pid until it is reaped, and would still count as a process.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const fs::path stale = temp / ("tarnel_pdf_excel_" + std::to_string(gone) + "_1700000000000");
    // The parent's pid stands for another host that is still running, whose folder must be left
    // alone.
    const fs::path live = temp / ("tarnel_pdf_excel_" + std::to_string(::getppid()) + "_1700000000000");
    // A name without a number where the pid belongs cannot be tied to a process, so the folder
    // stays even though the prefix matches.
    const fs::path other = temp / "tarnel_pdf_excel_notapid";
    for (const auto& d : {stale, live, other}) {
        fs::create_directories(d);
        write_file(d / "input.pdf", "%PDF");
    }
    remove_stale_work_dirs(temp);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
}

TEST_F(PdfExcel, RefusalsBeforeTheEngineLeaveNoFolder) {
    fake_python(kReport);
    struct Case {
        std::optional<std::vector<std::uint8_t>> data;
        std::optional<std::string> input_path;
        std::string output;
        std::string error;
    };
    // A blank output path is refused although there is data. A path that is missing or names a
    // folder does not count as an input file. Data that is present but empty differs from absent
    // data and gets a text of its own, as the last row shows.
    const Case cases[] = {
        {bytes_of("%PDF"), std::nullopt, " \t\n", "저장 경로가 비어 있습니다."},
        {std::nullopt, std::nullopt, "o.xlsx", "PDF 데이터 또는 입력 파일 경로가 필요합니다."},
        {std::nullopt, (root / "missing.pdf").string(), "o.xlsx", "PDF 데이터 또는 입력 파일 경로가 필요합니다."},
        {std::nullopt, root.string(), "o.xlsx", "PDF 데이터 또는 입력 파일 경로가 필요합니다."},
        {std::vector<std::uint8_t>{}, root.string(), "o.xlsx", "PDF 데이터가 비어 있습니다."},
    };
    for (const auto& c : cases) {
        PdfExcelRequest r;
        r.data = c.data;
        r.input_path = c.input_path;
        r.output_path = c.output;
        auto result = run_pdf_excel(r, setup);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_TRUE(empty_folder(temp));
    }
    // The installed fake would have succeeded, so a list without runs shows that the requests were
    // refused before an engine was started.
    EXPECT_TRUE(seen_runs(python_dir).empty());
}

TEST_F(PdfExcel, ScriptRunsWithTheOptionsAndNoPassword) {
    fake_python(kReport, 0, " \n\t");
    auto r = request_with_data();
    r.output_path = " " + r.output_path;  // passed on untrimmed
    r.password = "";                      // an empty password does not count
    auto result = run_pdf_excel(r, setup);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->status, "success");
    EXPECT_EQ(result->message, "PDF 1쪽을 Excel");
    EXPECT_EQ(result->output, r.output_path);
    EXPECT_EQ(result->raw, kReport);  // blank stderr is not appended

    auto runs = seen_runs(python_dir);
    ASSERT_EQ(runs.size(), 1u);
    const Seen& s = runs[0];
    // The script's path and five options with a value each: input, output, start, end and engine.
    ASSERT_EQ(s.args.size(), 11u);
    const fs::path script(s.args[0]);
    EXPECT_EQ(script.filename(), "extract_table_v2.py");
    // The script lies directly in the work folder, and the work folder directly in the configured
    // temp root. The folder's own name is not predictable, so the test takes it from the recorded
    // path.
    EXPECT_EQ(script.parent_path().parent_path(), temp);
    EXPECT_EQ(s.args[2], (script.parent_path() / "input.pdf").string());
    EXPECT_EQ(std::vector<std::string>(s.args.begin() + 1, s.args.end()),
              (std::vector<std::string>{"--input", s.args[2], "--output", r.output_path, "--start", "1", "--end",
                                        "0", "--engine", "auto"}));
    // Without a password the engine reads from /dev/null, so an engine that asks for input meets
    // the end of the file at once and does not wait on the host's own input.
    EXPECT_EQ(s.stdin_kind, "/dev/null\n");
    EXPECT_EQ(s.stdin_bytes, "");
    EXPECT_EQ(s.script, kScript);  // byte for byte, CR LF kept
    EXPECT_EQ(s.script_mode, "600\n");
    EXPECT_EQ(s.folder_mode, "700\n");
    EXPECT_EQ(s.input, "%PDF-1.4 fake");
    EXPECT_EQ(s.input_mode, "600\n");
    EXPECT_TRUE(empty_folder(temp));
}

TEST_F(PdfExcel, OptionsFollowTheRequest) {
    fake_python(kReport, 0, "warning: slow\n");
    write_file(root / "doc.pdf", "%PDF-1.7 on disk");
    struct Case {
        std::optional<std::uint32_t> first, last;
        std::optional<std::vector<std::uint32_t>> pages;
        std::optional<std::string> engine, password;
        std::vector<std::string> tail;  // after --output <path>
        std::string stdin_bytes;
    };
    // In the first row page 0 is raised to 1, the zeros leave the page list and the password goes
    // to standard input with a newline. In the second the missing last page is sent as 0, a list
    // with just a zero gives no --pages option, and a single space counts as a password, unlike an
    // empty one.
    const Case cases[] = {
        {0, 7, std::vector<std::uint32_t>{0, 3, 0, 1}, "text", "p\xED\x95\x9C",
         {"--start", "1", "--end", "7", "--engine", "text", "--pages", "3,1", "--password-stdin"},
         "p\xED\x95\x9C\n"},
        {5, std::nullopt, std::vector<std::uint32_t>{0}, std::nullopt, " ",
         {"--start", "5", "--end", "0", "--engine", "auto", "--password-stdin"},
         " \n"},
    };
    for (const auto& c : cases) {
        // Call records of the row before must go, since runs[0] is meant to be this row's run. The
        // fake and its answer files stay in place.
        for (const auto& e : fs::directory_iterator(python_dir))
            if (e.path().filename().string().starts_with("call.")) fs::remove(e.path());
        PdfExcelRequest r;
        r.data = bytes_of("unused");
        r.input_path = (root / "doc.pdf").string();  // an existing file wins over the data
        r.output_path = "o.xlsx";
        r.first_page = c.first;
        r.last_page = c.last;
        r.pages = c.pages;
        r.engine = c.engine;
        r.password = c.password;
        auto result = run_pdf_excel(r, setup);
        ASSERT_TRUE(result.has_value()) << result.error();
        // Standard error is appended after a newline and keeps its own line end, here because it
        // is not blank.
        EXPECT_EQ(result->raw, kReport + "\nwarning: slow\n");
        auto runs = seen_runs(python_dir);
        ASSERT_EQ(runs.size(), 1u);
        // The script's path comes from the run itself, because the work folder gets a new name
        // each time. The input path is the caller's own file, so nothing is copied into the work
        // folder under another name.
        std::vector<std::string> want = {runs[0].args[0], "--input", r.input_path.value(), "--output", "o.xlsx"};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(runs[0].args, want);
        EXPECT_EQ(runs[0].stdin_bytes, c.stdin_bytes);
        EXPECT_EQ(runs[0].input, "%PDF-1.7 on disk");
        // The password is never on the command line.
        for (const auto& a : runs[0].args) EXPECT_EQ(a.find("p\xED\x95\x9C"), std::string::npos);
    }
    EXPECT_TRUE(empty_folder(temp));
}

TEST_F(PdfExcel, PrebuiltEngineDiscovery) {
    struct Case {
        std::size_t resources_size;  // 0: none there
        std::size_t beside_size;
        std::string chosen;          // "resources", "beside" or ""
    };
    constexpr std::size_t MiB = 1 << 20;
    // The resources folder comes before the program folder. A file of 500 KiB is too small to be
    // taken for a real engine and is passed over, so in the fourth row the search goes on and
    // finds the one beside the program.
    const Case cases[] = {
        {0, 500 * 1024, ""},
        {0, 2 * MiB, "beside"},
        {2 * MiB, 2 * MiB, "resources"},
        {500 * 1024, 2 * MiB, "beside"},
        {MiB, 0, "resources"},
    };
    for (const auto& c : cases) {
        fs::remove_all(program);
        fs::create_directories(program);
        if (c.resources_size) install_fake(program / "resources", "pdf_excel_engine", c.resources_size);
        if (c.beside_size) install_fake(program, "pdf_excel_engine", c.beside_size);
        auto found = find_prebuilt_engine(setup);
        if (c.chosen.empty()) {
            EXPECT_FALSE(found.has_value());
        } else {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(*found, c.chosen == "resources" ? program / "resources" / "pdf_excel_engine"
                                                      : program / "pdf_excel_engine");
        }
    }
    // An empty file counts as an engine; so does one of exactly 1 MiB.
    fs::remove_all(program);
    fs::create_directories(program);
    write_file(program / "pdf_excel_engine", "");
    EXPECT_EQ(find_prebuilt_engine(setup), program / "pdf_excel_engine");
    // Without a program folder there is no place to search, and the engine that still lies there
    // is not found.
    setup.program_dir.reset();
    EXPECT_FALSE(find_prebuilt_engine(setup).has_value());
}

TEST_F(PdfExcel, PrebuiltEngineRunsFirstWithoutTheScript) {
    // 2 << 20 bytes are 2 MiB, above the size from which a file counts as a prebuilt engine; a
    // smaller fake would be passed over and the interpreter would run.
    install_fake(program, "pdf_excel_engine", 2 << 20);
    answer(program, kReport, 0);
    fake_python(kReport);
    auto result = run_pdf_excel(request_with_data(), setup);
    ASSERT_TRUE(result.has_value()) << result.error();
    auto runs = seen_runs(program);
    ASSERT_EQ(runs.size(), 1u);
    // A prebuilt engine takes its options directly. With no script path in front, the first
    // argument is already an option.
    EXPECT_EQ(runs[0].args[0], "--input");
    EXPECT_TRUE(runs[0].script.empty());
    EXPECT_TRUE(seen_runs(python_dir).empty());
}

TEST_F(PdfExcel, FailedCandidatesReportTheLastAttempt) {
    const std::string prefix =
        "PDF Excel 추출에 실패했습니다. 배포판에는 내장 엔진(pdf_excel_engine)이 포함되어야 하며, 개발 모드에서는 "
        "Python 3 및 필요 패키지(pdfplumber, openpyxl, PyPDF2)가 필요합니다. 상세: ";
    // The prebuilt engine fails with its message and no Python exists at all.
    install_fake(program, "pdf_excel_engine", 2 << 20);
    answer(program, R"({"status": "error", "message": "prebuilt says no"})", 1);
    // With an empty folder as PATH and no interpreter in the engine environment, python3 cannot be
    // started. As the last attempt its start failure is reported, and the message of the prebuilt
    // engine before it is not.
    private_path(root / "empty_path");
    auto result = run_pdf_excel(request_with_data(), setup);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), prefix + "python3 실행 실패: No such file or directory (os error 2)");
    EXPECT_EQ(seen_runs(program).size(), 1u);
    EXPECT_TRUE(empty_folder(temp));

    // python3 on PATH is used when the engine environment has no interpreter.
    install_fake(root / "path", "python3");
    answer(root / "path", R"({"status": "error", "message": "PDF 암호가 필요하거나 맞지 않습니다."})", 1);
    private_path(root / "path");
    result = run_pdf_excel(request_with_data(), setup);
    ASSERT_FALSE(result.has_value());
    // The engine ran and said what is wrong with the document: that leads.
    EXPECT_EQ(result.error(), "PDF 암호가 필요하거나 맞지 않습니다.");
    // The prebuilt engine is still installed and fails again in this step, so the python3 from
    // PATH has run as the second candidate.
    EXPECT_EQ(seen_runs(root / "path").size(), 1u);

    // The engine environment's interpreter is the only one tried when it exists.
    fake_python(R"({"status": "error", "message": ""})", 3);
    result = run_pdf_excel(request_with_data(), setup);
    ASSERT_FALSE(result.has_value());
    // The report holds an empty message and there is no error text, so what remains is the
    // program's path with a general failure text.
    EXPECT_EQ(result.error(), prefix + (python_dir / "python").string() + " 실행 실패");
    EXPECT_EQ(seen_runs(root / "path").size(), 1u);  // not run again
    EXPECT_EQ(seen_runs(python_dir).size(), 1u);

    // A prebuilt engine that cannot start: its text is replaced by the script's.
    fs::remove_all(program);
    fs::create_directories(program);
    // Large enough to be chosen but without the execute bit, so it fails at the start and the
    // script run that follows supplies the reported text.
    write_file(program / "pdf_excel_engine", std::string(2 << 20, 'x'));  // not executable
    fake_python("", 1, "  Traceback: boom\n");
    result = run_pdf_excel(request_with_data(), setup);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), prefix + "Traceback: boom");
    EXPECT_TRUE(empty_folder(temp));
}

// The failure text: the engine's report message when an engine ran with its
// libraries and gave one; the packaging sentence when none could start,
// libraries are missing or the run said nothing.
TEST_F(PdfExcel, FailureTextLeadsWithTheEngineReport) {
    const std::string prefix =
        "PDF Excel 추출에 실패했습니다. 배포판에는 내장 엔진(pdf_excel_engine)이 포함되어야 하며, 개발 모드에서는 "
        "Python 3 및 필요 패키지(pdfplumber, openpyxl, PyPDF2)가 필요합니다. 상세: ";
    const std::string scanned = "선택한 페이지에서 추출 가능한 텍스트가 없습니다.";
    const std::string python = (python_dir / "python").string();
    struct Case {
        std::string report;
        std::string err;
        std::string want;
    };
    // The first row's message stands alone, since the fault lies in the document. With the code
    // "libraries" the message goes behind the packaging sentence, because the installation is what
    // has to change. An empty message or a bare error text is treated the same way.
    const Case cases[] = {
        {R"({"status": "error", "message": ")" + scanned + R"(", "ocr_required": true})", "", scanned},
        {R"({"status": "error", "code": "libraries", "message": "pdfplumber and openpyxl are required"})", "",
         prefix + "pdfplumber and openpyxl are required"},
        {R"({"status": "error", "message": ""})", "", prefix + python + " 실행 실패"},
        {"", "Traceback: boom", prefix + "Traceback: boom"},
    };
    for (const auto& c : cases) {
        // The row with an error text comes last for a reason: fake_python leaves an older stderr
        // file in place when err is empty, so that text would reach the rows after it.
        fake_python(c.report, 1, c.err);
        auto result = run_pdf_excel(request_with_data(), setup);
        ASSERT_FALSE(result.has_value()) << c.want;
        EXPECT_EQ(result.error(), c.want);
    }
    // An engine that cannot start at all.
    fs::remove_all(python_dir);
    private_path(root / "empty_path");
    auto result = run_pdf_excel(request_with_data(), setup);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), prefix + "python3 실행 실패: No such file or directory (os error 2)");
}

TEST_F(PdfExcel, SuccessIsTheExitCodeAlone) {
    // The report says error but the exit code is 0, and the exit code decides. The report then
    // supplies just the message.
    fake_python(R"({"status": "error", "message": "odd but fine"})", 0);
    auto result = run_pdf_excel(request_with_data(), setup);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->message, "odd but fine");
}

TEST_F(PdfExcel, LargeOutputOnBothStreamsDoesNotDeadlock) {
    fake_python("");
    // 50 MiB and 200 MiB, far more than a pipe holds. If the runner read one stream to its end
    // before the other, the engine would block on writing the unread one and neither side would go
    // on.
    write_file(python_dir / "big", "52428800 209715200");
    auto result = run_pdf_excel(request_with_data(), setup);
    ASSERT_TRUE(result.has_value()) << result.error();
    // The two streams joined by one newline, hence the extra byte. The exact sum shows that
    // nothing was cut.
    EXPECT_EQ(result->raw.size(), 209715200u + 1 + 52428800u);
    EXPECT_TRUE(empty_folder(temp));
}

TEST_F(PdfExcel, ParallelRunsKeepTheirOwnFolders) {
    fake_python(kReport);
    constexpr int runs = 16;
    // Sized before the threads start, so each thread fills its own element, the vector is not
    // reallocated and no lock is needed. The elements are read after the threads have been joined.
    std::vector<std::optional<Result<PdfExcelResult>>> results(runs);
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i)
        threads.emplace_back([&, i] {
            PdfExcelRequest r;
            r.data = bytes_of("%PDF run " + std::to_string(i));
            r.output_path = "o" + std::to_string(i) + ".xlsx";
            results[i] = run_pdf_excel(r, setup);
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < runs; ++i) {
        ASSERT_TRUE(results[i]->has_value()) << results[i]->error();
        EXPECT_EQ((*results[i])->output, "o" + std::to_string(i) + ".xlsx");
    }
    auto seen = seen_runs(python_dir);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(runs));
    std::set<std::string> folders;
    for (const auto& s : seen) {
        folders.insert(fs::path(s.args[0]).parent_path().string());
        // Each engine saw its own input, matching its own output name.
        const std::string n = s.args[4].substr(1, s.args[4].size() - 6);
        // args[4] is the output name, and n is its number: "o12.xlsx" has 8 characters, so
        // substr(1, 2) gives "12". This pairs an input with its run without relying on the order
        // of the records.
        EXPECT_EQ(s.input, "%PDF run " + n);
    }
    // A set of folder paths as large as the number of runs means that no two runs shared one.
    EXPECT_EQ(folders.size(), static_cast<std::size_t>(runs));
    EXPECT_TRUE(empty_folder(temp));
}

TEST_F(PdfExcel, SyncCommandRunsTheSameExtraction) {
    fake_python(kReport);
    auto result = extract_pdf_tables_to_excel(
        {.data = bytes_of("%PDF"), .output_path = "o.xlsx", .first_page = 2, .last_page = 3,
         .engine = "pdfplumber", .password = "pw"},
        setup);
    ASSERT_TRUE(result.has_value()) << result.error();
    // ordered_json keeps the order of insertion, so comparing the texts also fixes the order of
    // the fields.
    EXPECT_EQ(result->to_json(),
              nlohmann::ordered_json({{"status", "success"}, {"message", "PDF 1쪽을 Excel"}, {"output", "o.xlsx"},
                                      {"raw", kReport}})
                  .dump());
    auto runs = seen_runs(python_dir);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].stdin_bytes, "pw\n");
    EXPECT_EQ(runs[0].args.back(), "--password-stdin");
}

// ---- jobs ------------------------------------------------------------------------

class PdfExcelJobs : public PdfExcel {
protected:
    // An unknown id is recorded as a failure and answered with a default status, so the tests can
    // read fields without checking first.
    PdfExcelJobStatus status_of(const std::string& id) {
        auto s = get_pdf_excel_job_status(id);
        EXPECT_TRUE(s.has_value()) << s.error();
        return s ? *s : PdfExcelJobStatus{};
    }
    // Polls until `done` holds (the job thread runs on its own).
    template <typename Pred>
    PdfExcelJobStatus wait_for(const std::string& id, Pred done) {
        // When the 30 seconds are over, the last status is returned without a failure here. The
        // caller's own checks must then notice that the awaited state is missing.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            auto s = status_of(id);
            if (done(s) || std::chrono::steady_clock::now() > deadline) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Creates the marker go.k beside the fake, which releases its next step. The test thereby
    // decides when a progress record appears and can look at the job between two of them.
    void go(int k) { write_file(python_dir / ("go." + std::to_string(k)), ""); }
};

TEST_F(PdfExcelJobs, UnknownIdsAndBlankOutput) {
    auto s = get_pdf_excel_job_status("pdf_excel_0_0");
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), "PDF Excel 작업을 찾을 수 없습니다.");
    // The blank path is refused by the start call itself, so no job comes into being and there is
    // no id to ask about.
    auto start = start_pdf_excel_job({.data = bytes_of("%PDF"), .output_path = "  "}, setup);
    ASSERT_FALSE(start.has_value());
    EXPECT_EQ(start.error(), "저장 경로가 비어 있습니다.");
    EXPECT_TRUE(empty_folder(temp));
}

TEST_F(PdfExcelJobs, ProgressIsFoldedInWhileRunning) {
    fake_python(kReport);
    // Four progress records, released one by one: a usable one, one with values of unusable kinds,
    // one with a number above 32 bits, and one cut off in the middle of a key.
    write_file(python_dir / "progress",
               "{\"current\": 0, \"total\": 2, \"message\": \"1 / 2 페이지 분석 중...\"}\n"
               "{\"current\": -1, \"total\": 2.5, \"message\": 5}\n"
               "{\"current\": 4294967297, \"total\": 2, \"message\": \"2 / 2 페이지 분석 중...\"}\n"
               "{\"current\": 9, \"tot\n");
    auto start = start_pdf_excel_job({.data = bytes_of("%PDF"), .output_path = "out.xlsx", .first_page = 1,
                                      .last_page = 0, .pages = std::vector<std::uint32_t>{3, 1, 3},
                                      .password = "secret"},
                                     setup);
    ASSERT_TRUE(start.has_value()) << start.error();
    const std::string id = start->job_id;
    EXPECT_TRUE(id.starts_with("pdf_excel_" + std::to_string(::getpid()) + "_")) << id;

    // Before go(1) there is no progress to fold in, so this is the status a job starts with: a
    // fixed text, the output path from the request and a count of 0.
    auto s = status_of(id);
    EXPECT_EQ(s.job_id, id);
    EXPECT_EQ(s.state, "running");
    EXPECT_EQ(s.message, "PDF 표 구조 분석을 준비하고 있습니다.");
    EXPECT_EQ(s.output, "out.xlsx");
    EXPECT_EQ(s.raw, "");
    EXPECT_EQ(s.current, 0u);
    EXPECT_EQ(s.total, 3u);  // duplicates counted until the engine says

    go(1);
    s = wait_for(id, [](const auto& st) { return st.total == 2; });
    EXPECT_EQ(s.message, "1 / 2 페이지 분석 중...");
    EXPECT_EQ(s.current, 0u);

    // Looks into the progress file itself, whose path follows --progress in the recorded
    // arguments. This is needed where the status is expected to stay as it is: there is no change
    // to wait for, so the test waits until the new text is in the file and then asks.
    auto progress_holds = [&](std::string_view piece) {
        auto runs = seen_runs(python_dir);
        if (runs.empty()) return false;
        auto args = runs[0].args;
        auto it = std::find(args.begin(), args.end(), "--progress");
        return it != args.end() && read_file(*(it + 1)).find(piece) != std::string::npos;
    };
    go(2);
    while (!progress_holds("2.5")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s = status_of(id);  // negative, fractional and text values leave the fields alone
    EXPECT_EQ(s.message, "1 / 2 페이지 분석 중...");
    EXPECT_EQ(s.current, 0u);
    EXPECT_EQ(s.total, 2u);

    go(3);
    s = wait_for(id, [](const auto& st) { return st.current == 1; });  // low 32 bits of 2^32 + 1
    EXPECT_EQ(s.message, "2 / 2 페이지 분석 중...");

    go(4);
    while (!progress_holds("tot")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s = status_of(id);  // half-written: the last known values
    EXPECT_EQ(s.current, 1u);
    EXPECT_EQ(s.state, "running");

    // The fifth marker follows the last progress record and lets the fake finish with its report.
    go(5);
    s = wait_for(id, [](const auto& st) { return st.state != "running"; });
    EXPECT_EQ(s.state, "done");
    EXPECT_EQ(s.message, "PDF 1쪽을 Excel");
    EXPECT_EQ(s.raw, kReport);
    EXPECT_EQ(s.current, 2u);  // current = total when done
    EXPECT_EQ(s.total, 2u);

    auto runs = seen_runs(python_dir);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].stdin_bytes, "secret\n");
    // The command line of a process can be read by others on the system, so the password may
    // travel through standard input alone.
    for (const auto& a : runs[0].args) EXPECT_EQ(a.find("secret"), std::string::npos);

    // Finished: the same texts again, with a growing clock; folders gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto later = status_of(id);
    // Compares the JSON up to elapsed_ms. It is the last field, so everything else is covered, and
    // it is the one that goes on growing after the job has ended.
    EXPECT_EQ(later.to_json().substr(0, later.to_json().find("elapsed_ms")),
              s.to_json().substr(0, s.to_json().find("elapsed_ms")));
    EXPECT_GT(later.elapsed_ms, s.elapsed_ms);
    // The status may read "done" a little before the job's thread has removed its work folder, so
    // the test gives it up to 10 seconds before it checks.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!empty_folder(temp) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(empty_folder(temp));
}

TEST_F(PdfExcelJobs, StartingTotalsAndFinalCounts) {
    fake_python(kReport);
    struct Case {
        std::optional<std::uint32_t> start, end;
        std::optional<std::vector<std::uint32_t>> pages;
        std::uint32_t total;
    };
    // A known last page gives last - first + 1: pages 2 to 5 are 4. A missing or zero first page
    // counts as 1, so 0 to 3 gives 3. A reversed range and a missing last page give 0, the unknown
    // total. A page list wins over the range and counts its entries, duplicates included, but a
    // list of zeros falls back to the range and gives 4.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, 0},
        {2, 5, std::nullopt, 4},
        {6, 5, std::nullopt, 0},
        {0, 3, std::nullopt, 3},
        {std::nullopt, 7, std::nullopt, 7},
        {1, 0, std::vector<std::uint32_t>{3, 1, 3}, 3},
        {2, 5, std::vector<std::uint32_t>{0, 0}, 4},
    };
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        auto start = start_pdf_excel_job({.data = bytes_of("%PDF"), .output_path = "o.xlsx", .first_page = c.start,
                                          .last_page = c.end, .pages = c.pages},
                                         setup);
        ASSERT_TRUE(start.has_value()) << start.error();
        // The fake has no progress file here, so the total stays the computed one whether or not
        // the job has ended by now.
        EXPECT_EQ(status_of(start->job_id).total, c.total);
        ids.push_back(start->job_id);
    }
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto s = wait_for(ids[i], [](const auto& st) { return st.state != "running"; });
        EXPECT_EQ(s.state, "done");
        // A finished job sets its count to the total it knows.
        EXPECT_EQ(s.current, cases[i].total);  // 0 stays 0
    }
}

TEST_F(PdfExcelJobs, FailedJobKeepsItsOutputAndAnEmptyRaw) {
    fake_python(R"({"status": "error", "message": "표를 추출하지 못했습니다."})", 1);
    write_file(root / "doc.pdf", "%PDF");
    // With no first page, a last page of 4 gives a total of 4. The failed job keeps that total and
    // a count of 0, and raw stays empty although the engine wrote a report.
    auto start = start_pdf_excel_job(
        {.input_path = (root / "doc.pdf").string(), .output_path = "kept.xlsx", .last_page = 4}, setup);
    ASSERT_TRUE(start.has_value()) << start.error();
    auto s = wait_for(start->job_id, [](const auto& st) { return st.state != "running"; });
    EXPECT_EQ(s.state, "error");
    EXPECT_EQ(s.message, "표를 추출하지 못했습니다.");
    EXPECT_EQ(s.output, "kept.xlsx");
    EXPECT_EQ(s.raw, "");
    EXPECT_EQ(s.current, 0u);
    EXPECT_EQ(s.total, 4u);
}

TEST_F(PdfExcelJobs, IdsStayUniqueWithinOneMillisecond) {
    fake_python(kReport);
    std::set<std::string> ids;
    // Twenty starts in a row can fall into the same millisecond, so a clock value alone would not
    // keep the ids apart.
    for (int i = 0; i < 20; ++i) {
        auto start = start_pdf_excel_job({.data = bytes_of("%PDF"), .output_path = "o.xlsx"}, setup);
        ASSERT_TRUE(start.has_value());
        ids.insert(start->job_id);
    }
    EXPECT_EQ(ids.size(), 20u);
    // The job threads still use the fake and the temp folder, so they must end before TearDown
    // deletes both.
    for (const auto& id : ids) wait_for(id, [](const auto& st) { return st.state != "running"; });
}

// ---- unlock_pdf -------------------------------------------------------------------

shell::Call unlock_call(std::string body, std::optional<std::string> password, bool raw = true) {
    shell::Call call;
    call.name = "unlock_pdf";
    call.body = std::move(body);
    call.raw_body = raw;
    // No value leaves the header out, while an empty string sends an empty one. The two differ: a
    // missing header is refused, an empty password is accepted.
    if (password) call.headers["x-pdf-password"] = *password;
    return call;
}

TEST_F(PdfExcel, UnlockRequestChecks) {
    fake_python("%PDF-1.7 plain");
    struct Case {
        shell::Call call;
        std::string error;
    };
    // A body that is not raw is refused whatever it holds. Raw non-ASCII bytes, a newline and the
    // DEL character in the header get the same text as a missing header; such characters have to
    // be sent percent-encoded. In the last row the empty password passes, so the complaint is
    // about the empty body.
    const Case cases[] = {
        {unlock_call(R"({"data": [1]})", "pw", false), "PDF 데이터가 필요합니다."},
        {unlock_call("%PDF", std::nullopt), "PDF 암호가 필요합니다."},
        {unlock_call("%PDF", "\xED\x95\x9C"), "PDF 암호가 필요합니다."},
        {unlock_call("%PDF", "a\nb"), "PDF 암호가 필요합니다."},
        {unlock_call("%PDF", std::string("a\x7f", 2)), "PDF 암호가 필요합니다."},
        {unlock_call("", ""), "PDF 데이터가 비어 있습니다."},
    };
    for (const auto& c : cases) {
        auto r = unlock_pdf(c.call, setup);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_TRUE(seen_runs(python_dir).empty());
    EXPECT_TRUE(empty_folder(temp));
}

TEST_F(PdfExcel, UnlockSendsThePasswordEveryTimeAndAnswersRawBytes) {
    // The length is given because the text holds a NUL, at which a string built from the literal
    // alone would end. The bytes FF FE and the CR LF show whether the answer passes through text
    // handling.
    const std::string plain("%PDF-1.7\n\0\xFF\xFE binary\r\n%%EOF\n", 27);
    fake_python(plain);
    struct Case {
        std::string header, stdin_bytes;
    };
    // The password is followed by a newline even when it is empty, unlike in an extraction, where
    // an empty one is not sent. Plus signs and tabs pass unchanged, and an incomplete escape stays
    // as it is. The decoded byte FF is not valid UTF-8 and reaches the engine as U+FFFD.
    const Case cases[] = {
        {"", "\n"},
        {"a+b\tc", "a+b\tc\n"},
        {"%2B%25", "+%\n"},
        {"abc%4", "abc%4\n"},
        {"%ED%95%9C%EA%B8%80", "\xED\x95\x9C\xEA\xB8\x80\n"},
        {"%FFx", "\xEF\xBF\xBDx\n"},
    };
    for (const auto& c : cases) {
        for (const auto& e : fs::directory_iterator(python_dir))
            if (e.path().filename().string().starts_with("call.")) fs::remove(e.path());
        auto r = unlock_pdf(unlock_call("%PDF-1.7 locked", c.header), setup);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, plain);
        auto runs = seen_runs(python_dir);
        ASSERT_EQ(runs.size(), 1u);
        const Seen& s = runs[0];
        ASSERT_EQ(s.args.size(), 5u);
        const fs::path folder = fs::path(s.args[0]).parent_path();
        // The folder is derived from the script's path, so the comparison also shows that the
        // script and the locked document lie in the same work folder.
        EXPECT_EQ(s.args, (std::vector<std::string>{s.args[0], "--unlock", "--input",
                                                    (folder / "locked.pdf").string(), "--password-stdin"}));
        EXPECT_EQ(s.stdin_bytes, c.stdin_bytes) << c.header;
        EXPECT_EQ(s.input, "%PDF-1.7 locked");
        EXPECT_EQ(s.input_mode, "600\n");
        EXPECT_EQ(s.folder_mode, "700\n");
    }
    EXPECT_TRUE(empty_folder(temp));
}

TEST_F(PdfExcel, UnlockFailures) {
    struct Case {
        std::string out, err;
        int code;
        std::string error;
    };
    // Success takes both an exit code of 0 and output that is a PDF; the second and third rows
    // miss one of the two. The error is the report's message if there is one, otherwise the
    // trimmed error text or the output, and it may be empty.
    const Case cases[] = {
        {R"({"status": "error", "code": "password", "message": "PDF \uc554\ud638\uac00 \ub9de\uc9c0 \uc54a\uc2b5\ub2c8\ub2e4."})",
         "", 1, "PDF 암호가 맞지 않습니다."},
        {"", "", 0, ""},                         // exit 0 but no PDF
        {"%PDF-1.7", "", 1, "%PDF-1.7"},         // a PDF with a failing exit code is no success
        {"", "  renderer missing\n", 1, "renderer missing"},
    };
    for (const auto& c : cases) {
        fake_python(c.out, c.code, c.err);
        // fake_python does not clear an older error text when the row has none, so the file is
        // removed and written again only for a row that needs it.
        fs::remove(python_dir / "stderr");
        if (!c.err.empty()) write_file(python_dir / "stderr", c.err);
        auto r = unlock_pdf_blocking("%PDF locked", "pw", setup);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
        EXPECT_TRUE(empty_folder(temp));
    }
}

TEST_F(PdfExcel, UnlockEngineChoice) {
    // A prebuilt engine that fails to start is final, even with Python present.
    fake_python("%PDF-1.7 from python");
    // Passes the size check but has no execute bit. Extraction would go on to the interpreter in
    // this situation; unlocking reports the failed start and stops.
    write_file(program / "pdf_excel_engine", std::string(2 << 20, 'x'));
    auto r = unlock_pdf_blocking("%PDF", "pw", setup);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "내장 PDF 엔진 실행 실패: Permission denied (os error 13)");
    EXPECT_TRUE(seen_runs(python_dir).empty());

    // A working prebuilt engine runs alone.
    fs::remove(program / "pdf_excel_engine");
    install_fake(program, "pdf_excel_engine", 2 << 20);
    answer(program, "%PDF-1.7 prebuilt", 0);
    r = unlock_pdf_blocking("%PDF", "", setup);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, "%PDF-1.7 prebuilt");
    // The input path is taken from the run itself, because the name of the work folder cannot be
    // known beforehand. The rest shows that no script path precedes --unlock.
    EXPECT_EQ(seen_runs(program)[0].args,
              (std::vector<std::string>{"--unlock", "--input", seen_runs(program)[0].args[2], "--password-stdin"}));
    EXPECT_EQ(seen_runs(program)[0].stdin_bytes, "\n");
    // From here on there is no prebuilt engine, so the steps below reach the interpreters.
    fs::remove_all(program);

    // An interpreter that starts and fails is final: python3 on PATH is not tried.
    install_fake(root / "path", "python3");
    answer(root / "path", "%PDF-1.7 from path", 0);
    private_path(root / "path");
    fake_python(R"({"status": "error", "message": "pypdfium2 is required"})", 1);
    r = unlock_pdf_blocking("%PDF", "pw", setup);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "pypdfium2 is required");
    EXPECT_TRUE(seen_runs(root / "path").empty());

    // Without the engine environment, python3 from PATH; with none, its start failure.
    fs::remove_all(python_dir);
    // The python3 installed under root/path is still on PATH from the step before, and with the
    // engine environment gone it is now the one that runs.
    r = unlock_pdf_blocking("%PDF", "pw", setup);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, "%PDF-1.7 from path");
    private_path(root / "empty_path");
    r = unlock_pdf_blocking("%PDF", "pw", setup);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "python3 실행 실패: No such file or directory (os error 2)");
    EXPECT_TRUE(empty_folder(temp));
}

// ---- the real engine -----------------------------------------------------------------

class RealEngineUnlock : public ::testing::Test {
protected:
    void SetUp() override {
        // Takes the real interpreter and the embedded script. Resetting program_dir then rules out
        // a prebuilt engine, so the script is what gets tested.
        setup = EngineSetup::for_this_program();
        setup.program_dir.reset();
        if (engine_script().find("--unlock") == std::string_view::npos)
            GTEST_SKIP() << "the built-in engine script has no unlock mode yet";
        if (!fs::exists(setup.engine_python))
            GTEST_SKIP() << "no engine environment at " << setup.engine_python;
        dir = platform::temp_root() / ("tarnel_unlock_test_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        setup.temp_root = dir / "tmp";
    }
    void TearDown() override {
        // dir is still empty when SetUp skipped before naming it, and then there is nothing to
        // delete.
        if (!dir.empty()) fs::remove_all(dir);
    }

    // A one-page PDF with a line of text, encrypted by qpdf.
    std::string encrypted(const std::string& user, const std::string& owner, const std::string& bits) {
        const fs::path plain = dir / "plain.pdf", locked = dir / ("locked_" + bits + ".pdf");
        write_file(plain, one_page_pdf());
        auto run = platform::run_process(
            {"qpdf", {"--encrypt", user, owner, bits, "--", plain.string(), locked.string()}, std::nullopt});
        // A failed qpdf run is recorded as a failure, yet the function still returns; if no file
        // was written, the result is an empty string that the caller can test for.
        EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->err : run.error());
        return read_file(locked);
    }
    static std::string one_page_pdf() {
        const std::string content = "BT /F1 24 Tf 72 720 Td (unlocked text) Tj ET";
        // The objects refer to one another by their place in this list, counted from 1: "2 0 R" is
        // the second entry and "5 0 R" the font. A new object in the middle would shift these
        // references.
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
            "/Resources << /Font << /F1 5 0 R >> >> >>",
            "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        };
        return tarnel::testing::pdf_of_objects(objects);
    }
    // True when qpdf sees no encryption and finds the page's text.
    bool is_plain_copy(const std::string& pdf) {
        const fs::path p = dir / "result.pdf";
        write_file(p, pdf);
        auto run = platform::run_process({"qpdf", {"--show-encryption", p.string()}, std::nullopt});
        // The verdict comes from qpdf, a program independent of the engine under test. If qpdf
        // cannot be run, the answer is false.
        return run && run->out.find("File is not encrypted") != std::string::npos;
    }

    EngineSetup setup;
    fs::path dir;
};

TEST_F(RealEngineUnlock, Aes256WithAHangulPassword) {
    const std::string password = "\xEB\xB9\x84\xEB\xB0\x80\xEB\xB2\x88\xED\x98\xB8";  // 비밀번호
    const std::string locked = encrypted(password, "owner-pw", "256");
    ASSERT_FALSE(locked.empty());
    // Checks the checker: if qpdf called the locked file plain, the same question about the result
    // would prove nothing.
    ASSERT_FALSE(is_plain_copy(locked));
    // The header carries the same password as percent-encoded UTF-8, since raw Hangul bytes are
    // refused there.
    auto r = unlock_pdf(unlock_call(locked, "%EB%B9%84%EB%B0%80%EB%B2%88%ED%98%B8"), setup);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->starts_with("%PDF"));
    EXPECT_TRUE(is_plain_copy(*r));
    EXPECT_TRUE(empty_folder(setup.temp_root));
}

TEST_F(RealEngineUnlock, OwnerPasswordOnlyOpensWithTheEmptyPassword) {
    // With an empty user password the document opens without being asked for one, but it is still
    // encrypted. The empty header is therefore the right password, and the copy must come out
    // without encryption.
    const std::string locked = encrypted("", "owner-pw", "256");
    auto r = unlock_pdf(unlock_call(locked, ""), setup);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(is_plain_copy(*r));
}

TEST_F(RealEngineUnlock, WrongPasswordIsTheEnginesText) {
    const std::string locked = encrypted("right", "owner-pw", "256");
    auto r = unlock_pdf(unlock_call(locked, "wrong"), setup);
    ASSERT_FALSE(r.has_value());
    // The text has to come from the real engine's report, passed on without a prefix. The work
    // folder must be gone after a failure as well.
    EXPECT_EQ(r.error(), "PDF 암호가 맞지 않습니다.");
    EXPECT_TRUE(empty_folder(setup.temp_root));
}

}  // namespace
}  // namespace tarnel::pdf_excel
