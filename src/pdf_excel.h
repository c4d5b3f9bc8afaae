// PDF tables to Excel and PDF unlocking, both done by the table engine
// (engine/extract_table_v2.py, carried inside the program, or a prebuilt
// `pdf_excel_engine` shipped beside it).
//
// The runner turns one request into one engine run in a private work folder
// and the engine's answer into a `PdfExcelResult`. Jobs run the same
// extraction on a thread of their own and are polled through the job table.
// `unlock_pdf` runs the engine's unlock mode and answers the unprotected PDF.
//
// The password only ever travels on the engine's standard input: it is never
// put on a command line, logged, or quoted in an error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/temp_dir.h"
#include "result.h"
#include "shell/ipc.h"

namespace tarnel::pdf_excel {

namespace fs = std::filesystem;

// The engine script's bytes, exactly as the source file holds them.
std::string_view engine_script();

// Where the engine is looked for and where work folders go.
struct EngineSetup {
    // The folder holding the program; none when it cannot be found (then no
    // prebuilt engine is looked for).
    std::optional<fs::path> program_dir;
    // The engine environment's interpreter: TARNEL_ENGINE_PYTHON when set,
    // else the one the build was made against.
    fs::path engine_python;
    // The user's temporary folder.
    fs::path temp_root;
    std::string_view script = engine_script();
    // Bounds of one engine run, so that a hostile PDF cannot take the
    // machine's memory or run for ever: its address space and processor time.
    std::uint64_t max_address_space = std::uint64_t{3} << 30;
    unsigned max_cpu_seconds = 30 * 60;

    static EngineSetup for_this_program();
};

// The work folders (and job status folders) that runs of an earlier host of
// this user left in `temp_root` when that host was killed: those whose
// owning process is gone are removed. Run once at start-up.
void remove_stale_work_dirs(const fs::path& temp_root);

// ---- records ----------------------------------------------------------------

struct PdfExcelRequest {
    std::optional<std::vector<std::uint8_t>> data;
    std::optional<std::string> input_path;
    std::string output_path;
    std::optional<std::uint32_t> first_page;
    std::optional<std::uint32_t> last_page;
    std::optional<std::vector<std::uint32_t>> pages;
    std::optional<std::string> engine;
    std::optional<std::string> password;
    std::optional<fs::path> progress_path;
};

struct PdfExcelResult {
    std::string status;  // always "success"
    std::string message;
    std::string output;
    std::string raw;
    std::string to_json() const;  // {"status","message","output","raw"}
};

struct PdfExcelJobStart {
    std::string job_id;
    std::string to_json() const;  // {"job_id"}
};

struct PdfExcelJobStatus {
    std::string job_id;
    std::string state;  // "running", "done" or "error"
    std::string message;
    std::string output;
    std::string raw;
    std::uint32_t current = 0;
    std::uint32_t total = 0;
    std::uint64_t elapsed_ms = 0;
    // {"job_id","state","message","output","raw","current","total","elapsed_ms"}
    std::string to_json() const;
};

// ---- the runner ---------------------------------------------------------------

// Milliseconds since 1970-01-01 UTC; 0 when the clock reads earlier.
std::uint64_t now_millis();

// A new private folder "tarnel_pdf_excel_<pid>_<ms>" (a suffix "_N" when that
// name is taken) in `temp_root`, removed when the handle goes. Fails with
// "임시 폴더 생성 실패: " + the system's text.
Result<platform::TempDir> make_pdf_excel_work_dir(const fs::path& temp_root);

// The non-zero pages in the given order, in decimal, joined by commas; "" for none.
std::string pages_argument(const std::optional<std::vector<std::uint32_t>>& pages);

// --input, --output, --start, --end, --engine, then --pages, --progress and
// --password-stdin when they apply.
std::vector<std::string> engine_arguments(const std::string& input_path, const std::string& output_path,
                                          const std::string& first_page, const std::string& last_page,
                                          const std::string& engine, const std::string& pages,
                                          const std::optional<fs::path>& progress_path,
                                          bool password_stdin);

// `pdf_excel_engine` in <program dir>/resources, then in <program dir>; one
// whose size reads as 1 to 1,048,575 bytes is passed over (a stub, not an engine).
std::optional<fs::path> find_prebuilt_engine(const EngineSetup& setup);

// The engine environment's interpreter alone when it exists (a second Python
// without the engine's libraries would only hide the real failure); else
// "python3", looked up in PATH.
std::vector<std::string> python_candidates(const EngineSetup& setup);

// Runs one engine program; with a password, its UTF-8 bytes and one "\n" go
// to standard input, else standard input is the null device.
Result<platform::ProcessOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                            const std::optional<std::string>& password,
                                            const EngineSetup& setup);

// The user's message from the engine's output (texts already decoded): the
// report's "message", else the success summary, else trimmed stderr or stdout.
std::string engine_message(std::string_view out, std::string_view err);

// One extraction, blocking the caller until the engine has ended.
Result<PdfExcelResult> run_pdf_excel(const PdfExcelRequest& request,
                                     const EngineSetup& setup = EngineSetup::for_this_program());

// ---- commands -----------------------------------------------------------------

// extract_pdf_tables_to_excel: the extraction inside the command (the
// request's `progress_path` is not used).
Result<PdfExcelResult> extract_pdf_tables_to_excel(PdfExcelRequest request,
                                                   const EngineSetup& setup = EngineSetup::for_this_program());

// start_pdf_excel_job: registers a job and starts its thread; the job's
// progress file is its own.
Result<PdfExcelJobStart> start_pdf_excel_job(PdfExcelRequest request,
                                             const EngineSetup& setup = EngineSetup::for_this_program());

// get_pdf_excel_job_status: the job's state, with the engine's latest
// progress folded in while it runs.
Result<PdfExcelJobStatus> get_pdf_excel_job_status(const std::string& job_id);

// unlock_pdf: the raw body is the protected PDF, the header x-pdf-password
// the percent-encoded password; answers the unprotected PDF's bytes. Blocking:
// the dispatcher runs it on its pool.
Result<std::string> unlock_pdf(const shell::Call& call,
                               const EngineSetup& setup = EngineSetup::for_this_program());

// The engine run of unlock_pdf.
Result<std::string> unlock_pdf_blocking(std::string_view pdf, const std::string& password,
                                        const EngineSetup& setup = EngineSetup::for_this_program());

// "%XX" with two hex digits becomes that byte; everything else (a lone "%",
// "+") is copied unchanged.
std::string percent_decode_header(std::string_view value);

// The dispatcher's texts for unlock_pdf when its pool task is lost or cannot
// be started; the failure's own text follows.
inline constexpr std::string_view unlock_task_lost = "PDF 보호 해제 실패: ";
inline constexpr std::string_view unlock_task_could_not_start = "PDF 보호 해제 실패: ";

}  // namespace tarnel::pdf_excel
