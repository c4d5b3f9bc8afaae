// The engine runner and the unlock command.
#include "pdf_excel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "pdf_excel_text.h"
#include "update/install_layout.h"

namespace tarnel::pdf_excel {

namespace {

constexpr std::string_view kScriptName = "extract_table_v2.py";
constexpr std::string_view kPrebuiltName = "pdf_excel_engine";
constexpr std::uintmax_t kStubSizeLimit = 1 << 20;  // a real engine is at least 1 MiB

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

}  // namespace

// ---- setup ------------------------------------------------------------------

EngineSetup EngineSetup::for_this_program() {
    EngineSetup setup;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) setup.program_dir = exe.parent_path();
    const char* python = std::getenv("TARNEL_ENGINE_PYTHON");
    setup.engine_python = (python && *python) ? fs::path(python) : fs::path(TARNEL_ENGINE_PYTHON_BUILTIN);
    // An installed copy carries its engine environment beside its versions.
    if (!(python && *python) && !ec) {
        if (auto layout = update::detect_layout(exe)) {
            const fs::path installed = layout->prefix / "engine-venv" / "bin" / "python";
            std::error_code missing;
            if (fs::exists(installed, missing)) setup.engine_python = installed;
        }
    }
    setup.temp_root = platform::temp_root();
    return setup;
}

// ---- records ----------------------------------------------------------------

std::string PdfExcelResult::to_json() const {
    nlohmann::ordered_json j;
    j["status"] = status;
    j["message"] = message;
    j["output"] = output;
    j["raw"] = raw;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- runner pieces ----------------------------------------------------------

std::uint64_t now_millis() {
    using namespace std::chrono;
    auto since = system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
}

Result<platform::TempDir> make_pdf_excel_work_dir(const fs::path& temp_root) {
    std::string name = "tarnel_pdf_excel_" + std::to_string(::getpid()) + "_" + std::to_string(now_millis());
    auto dir = platform::TempDir::create(temp_root, name);
    if (!dir) return fail("임시 폴더 생성 실패: " + dir.error());
    return std::move(*dir);
}

std::string pages_argument(const std::optional<std::vector<std::uint32_t>>& pages) {
    std::string text;
    if (!pages) return text;
    for (std::uint32_t page : *pages) {
        if (page == 0) continue;
        if (!text.empty()) text.push_back(',');
        text += std::to_string(page);
    }
    return text;
}

std::vector<std::string> engine_arguments(const std::string& input_path, const std::string& output_path,
                                          const std::string& first_page, const std::string& last_page,
                                          const std::string& engine, const std::string& pages,
                                          const std::optional<fs::path>& progress_path,
                                          bool password_stdin) {
    std::vector<std::string> args = {"--input", input_path, "--output", output_path, "--start", first_page,
                                     "--end", last_page, "--engine", engine};
    if (!pages.empty()) {
        args.emplace_back("--pages");
        args.push_back(pages);
    }
    if (progress_path) {
        args.emplace_back("--progress");
        args.push_back(path_text(*progress_path));
    }
    if (password_stdin) args.emplace_back("--password-stdin");
    return args;
}

std::optional<fs::path> find_prebuilt_engine(const EngineSetup& setup) {
    if (!setup.program_dir) return std::nullopt;
    for (const fs::path& candidate :
         {*setup.program_dir / "resources" / kPrebuiltName, *setup.program_dir / kPrebuiltName}) {
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0) continue;
        const auto size = static_cast<std::uintmax_t>(st.st_size);
        if (size >= 1 && size < kStubSizeLimit) continue;
        return candidate;
    }
    return std::nullopt;
}

std::vector<std::string> python_candidates(const EngineSetup& setup) {
    std::error_code ec;
    if (!setup.engine_python.empty() && fs::exists(setup.engine_python, ec))
        return {path_text(setup.engine_python)};
    return {"python3"};
}

Result<platform::ProcessOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                            const std::optional<std::string>& password, const EngineSetup& setup) {
    platform::ProcessRequest request{program, args, std::nullopt};
    if (password) request.input = *password + "\n";
    request.max_memory = setup.max_memory;
    request.max_cpu_seconds = setup.max_cpu_seconds;
    return platform::run_process(request);
}

namespace {

// The cause of a run stopped by one of its bounds, or none.
std::optional<std::string_view> limit_text(const platform::ProcessOutput& run) {
    switch (run.limit) {
        case platform::ProcessOutput::Limit::Memory: return "out of memory";
        case platform::ProcessOutput::Limit::Time: return "too long";
        default: return std::nullopt;
    }
}

}  // namespace

void remove_stale_work_dirs(const fs::path& temp_root) {
    // "tarnel_pdf_excel_<pid>_<millis>[_n]"
    platform::remove_orphaned_dirs(temp_root, "tarnel_pdf_excel_", '_');
}

std::string engine_message(std::string_view out, std::string_view err) {
    auto report = nlohmann::json::parse(out.begin(), out.end(), nullptr, false);
    if (report.is_object()) {
        auto message = report.find("message");
        if (message != report.end() && message->is_string()) return message->get<std::string>();
        auto status = report.find("status");
        if (status != report.end() && status->is_string() && status->get<std::string>() == "success") {
            std::int64_t tables = 0;
            auto count = report.find("table_count");
            if (count != report.end()) {
                if (count->is_number_unsigned()) {
                    auto u = count->get<std::uint64_t>();
                    if (u <= static_cast<std::uint64_t>(INT64_MAX)) tables = static_cast<std::int64_t>(u);
                } else if (count->is_number_integer()) {
                    tables = count->get<std::int64_t>();
                }
            }
            std::string methods;
            auto m = report.find("methods");
            if (m != report.end()) methods = m->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            return "PDF 표를 Excel로 추출했습니다. 추출 표: " + std::to_string(tables) + "개 " + methods;
        }
    }
    std::string_view trimmed_err = trim_white_space(err);
    if (!trimmed_err.empty()) return std::string(trimmed_err);
    return std::string(trim_white_space(out));
}

// ---- run_pdf_excel ----------------------------------------------------------

namespace {

constexpr std::string_view kAllFailed =
    "PDF Excel 추출에 실패했습니다. 배포판에는 내장 엔진(pdf_excel_engine)이 포함되어야 하며, 개발 모드에서는 "
    "Python 3 및 필요 패키지(pdfplumber, openpyxl, PyPDF2)가 필요합니다. 상세: ";

PdfExcelResult success_of(const platform::ProcessOutput& run, const std::string& output_path) {
    std::string out = utf8_lossy(run.out);
    std::string err = utf8_lossy(run.err);
    PdfExcelResult result;
    result.status = "success";
    result.message = engine_message(out, err);
    result.output = output_path;
    if (!trim_white_space(err).empty()) {
        out.push_back('\n');
        out += err;
    }
    result.raw = std::move(out);
    return result;
}

// The message of a failed run, or `fallback` when it says nothing.
std::string failed_run_text(const platform::ProcessOutput& run, std::string fallback) {
    std::string message = engine_message(utf8_lossy(run.out), utf8_lossy(run.err));
    return message.empty() ? fallback : message;
}

// What an engine that ran with its libraries says went wrong with the
// document (a scanned PDF, no table, a wrong password): the message of its
// report. Nothing when it wrote no report, an empty message, or a report of
// missing libraries, which the packaging text explains.
std::optional<std::string> reported_failure(const platform::ProcessOutput& run) {
    const std::string out = utf8_lossy(run.out);
    auto report = nlohmann::json::parse(out, nullptr, false);
    if (!report.is_object()) return std::nullopt;
    auto code = report.find("code");
    if (code != report.end() && code->is_string() && code->get<std::string>() == "libraries") return std::nullopt;
    auto message = report.find("message");
    if (message == report.end() || !message->is_string()) return std::nullopt;
    std::string text = message->get<std::string>();
    if (trim_white_space(text).empty()) return std::nullopt;
    return text;
}

}  // namespace

Result<PdfExcelResult> run_pdf_excel(const PdfExcelRequest& request, const EngineSetup& setup) {
    if (trim_white_space(request.output_path).empty()) return fail("저장 경로가 비어 있습니다.");

    auto work = make_pdf_excel_work_dir(setup.temp_root);
    if (!work) return fail(work.error());
    // From here on `work` removes the folder on every return.

    std::string input_path;
    std::error_code ec;
    if (request.input_path && fs::is_regular_file(fs::path(*request.input_path), ec)) {
        input_path = *request.input_path;
    } else {
        if (!request.data) return fail("PDF 데이터 또는 입력 파일 경로가 필요합니다.");
        if (request.data->empty()) return fail("PDF 데이터가 비어 있습니다.");
        fs::path input = work->path() / "input.pdf";
        if (auto written = platform::write_private_file(input, *request.data); !written)
            return fail("임시 PDF 저장 실패: " + written.error());
        input_path = path_text(input);
    }

    const std::uint32_t first = request.first_page && *request.first_page ? *request.first_page : 1;
    const std::uint32_t last = request.last_page.value_or(0);
    const std::string engine = request.engine.value_or("auto");
    const std::string pages = pages_argument(request.pages);
    std::optional<std::string> password;
    if (request.password && !request.password->empty()) password = request.password;

    const auto options = engine_arguments(input_path, request.output_path, std::to_string(first),
                                          std::to_string(last), engine, pages, request.progress_path,
                                          password.has_value());

    // The last attempt decides the text: its report's message when it ran and
    // gave one, else the packaging sentence with what went wrong.
    std::string last_error;
    std::optional<std::string> last_report;
    if (auto prebuilt = find_prebuilt_engine(setup)) {
        const std::string program = path_text(*prebuilt);
        auto run = run_program(program, options, password, setup);
        if (!run) {
            last_error = "내장 PDF Excel 엔진 실행 실패: " + run.error() + " (" + program + ")";
        } else if (run->exit_code == 0) {
            return success_of(*run, request.output_path);
        } else if (auto cause = limit_text(*run)) {
            // The document is what exceeded the bound; another engine would too.
            return fail(std::string(kAllFailed) + "내장 PDF Excel 엔진 실행 실패: " + std::string(*cause));
        } else {
            last_error = failed_run_text(*run, "내장 PDF Excel 엔진 실행 실패: " + program);
            last_report = reported_failure(*run);
        }
    }

    const fs::path script = work->path() / kScriptName;
    if (auto written = platform::write_private_file(script, setup.script); !written)
        return fail("추출 엔진 준비 실패: " + written.error());

    std::vector<std::string> args;
    args.reserve(options.size() + 1);
    args.push_back(path_text(script));
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& name : python_candidates(setup)) {
        last_report.reset();
        auto run = run_program(name, args, password, setup);
        if (!run) {
            last_error = name + " 실행 실패: " + run.error();
            continue;
        }
        if (run->exit_code == 0) return success_of(*run, request.output_path);
        if (auto cause = limit_text(*run)) {
            last_error = name + " 실행 실패: " + std::string(*cause);
            break;
        }
        last_error = failed_run_text(*run, name + " 실행 실패");
        last_report = reported_failure(*run);
    }
    if (last_report) return fail(std::move(*last_report));
    return fail(std::string(kAllFailed) + last_error);
}

Result<PdfExcelResult> extract_pdf_tables_to_excel(PdfExcelRequest request, const EngineSetup& setup) {
    request.progress_path.reset();
    return run_pdf_excel(request, setup);
}

// ---- unlock_pdf -------------------------------------------------------------

std::string percent_decode_header(std::string_view value) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
        if (value[i] == '%' && i + 2 < value.size()) {
            int hi = hex(value[i + 1]), lo = hex(value[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(value[i]);
        ++i;
    }
    return out;
}

Result<std::string> unlock_pdf(const shell::Call& call, const EngineSetup& setup) {
    if (!call.raw_body) return fail("PDF 데이터가 필요합니다.");
    const std::string* header = call.header("x-pdf-password");
    if (!header) return fail("PDF 암호가 필요합니다.");
    for (unsigned char c : *header)
        if (!(c == '\t' || (c >= 32 && c <= 126))) return fail("PDF 암호가 필요합니다.");
    const std::string password = utf8_lossy(percent_decode_header(*header));
    return unlock_pdf_blocking(call.body, password, setup);
}

Result<std::string> unlock_pdf_blocking(std::string_view pdf, const std::string& password,
                                        const EngineSetup& setup) {
    if (pdf.empty()) return fail("PDF 데이터가 비어 있습니다.");
    auto work = make_pdf_excel_work_dir(setup.temp_root);
    if (!work) return fail(work.error());

    const fs::path locked = work->path() / "locked.pdf";
    if (auto written = platform::write_private_file(locked, pdf); !written)
        return fail("임시 PDF 저장 실패: " + written.error());
    const std::vector<std::string> options = {"--unlock", "--input", path_text(locked), "--password-stdin"};
    // Sent every time: an empty password still opens a PDF with only an owner password.
    const std::optional<std::string> stdin_password = password;

    std::optional<platform::ProcessOutput> run;
    if (auto prebuilt = find_prebuilt_engine(setup)) {
        auto started = run_program(path_text(*prebuilt), options, stdin_password, setup);
        if (!started) return fail("내장 PDF 엔진 실행 실패: " + started.error());
        run = std::move(*started);
    } else {
        const fs::path script = work->path() / kScriptName;
        if (auto written = platform::write_private_file(script, setup.script); !written)
            return fail("PDF 엔진 준비 실패: " + written.error());
        std::vector<std::string> args = {path_text(script)};
        args.insert(args.end(), options.begin(), options.end());
        std::string last_error;
        for (const std::string& name : python_candidates(setup)) {
            auto started = run_program(name, args, stdin_password, setup);
            if (!started) {
                last_error = name + " 실행 실패: " + started.error();
                continue;
            }
            // The first interpreter that starts is the run, whatever its exit code.
            run = std::move(*started);
            break;
        }
        if (!run) return fail(last_error);
    }

    if (run->exit_code == 0 && run->out.starts_with("%PDF")) return std::move(run->out);
    if (auto cause = limit_text(*run)) return fail("PDF 엔진 실행 실패: " + std::string(*cause));
    return fail(engine_message(utf8_lossy(run->out), utf8_lossy(run->err)));
}

}  // namespace tarnel::pdf_excel
