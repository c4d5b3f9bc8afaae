// Extraction jobs: the process-wide job table, the queue of jobs waiting for
// an engine with the few threads that run them, and the status poll that
// folds in the engine's progress file.
#include <atomic>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "pdf_excel.h"
#include "pdf_excel_text.h"
#include "platform/os_error.h"

namespace tarnel::pdf_excel {

namespace {

struct PdfExcelJob {
    std::mutex lock;
    std::optional<fs::path> progress_path;
    std::uint64_t started_ms = 0;
    std::string state;
    std::string message;
    std::string output;
    std::string raw;
    std::uint32_t current = 0;
    std::uint32_t total = 0;
};

constexpr int kEnginesAtOnce = 2;

// What a job's run takes over from its start command.
struct PendingRun {
    std::shared_ptr<PdfExcelJob> job;
    PdfExcelRequest request;
    platform::TempDir status_dir;
    EngineSetup setup;
};

// Lives for the process; entries are never removed. The counter keeps two
// jobs started in the same millisecond apart.
struct PdfExcelJobTable {
    std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<PdfExcelJob>> jobs;
    std::atomic<std::uint64_t> next_serial{1};
    // Jobs waiting for an engine, oldest first (still "running", with their
    // preparing message), and the threads taking them, at most one per
    // engine: a waiting job holds no thread.
    std::mutex queue_lock;
    std::deque<PendingRun> waiting;
    int workers = 0;
};

PdfExcelJobTable& job_table() {
    static PdfExcelJobTable table;  // created once, race-free, on first use
    return table;
}

constexpr std::string_view kTableLockFailed = "작업 목록 잠금 실패";
constexpr std::string_view kJobLockFailed = "작업 상태 잠금 실패";

std::string dump(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The number of pages the engine is expected to process, before it says.
std::uint32_t starting_total(const std::string& pages_text, std::uint32_t first, std::uint32_t last) {
    if (!trim_white_space(pages_text).empty()) {
        std::uint32_t items = 0;
        std::size_t start = 0;
        for (;;) {
            std::size_t comma = pages_text.find(',', start);
            std::string_view item(pages_text.data() + start,
                                  (comma == std::string::npos ? pages_text.size() : comma) - start);
            if (!trim_white_space(item).empty()) ++items;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return items;
    }
    return last >= first ? last - first + 1 : 0;
}

// Low 32 bits of a JSON integer 0..2^64-1; nothing for any other value.
std::optional<std::uint32_t> count_of(const nlohmann::json& v) {
    if (!v.is_number_unsigned()) return std::nullopt;
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

// Called with the job's lock held. The engine replaces the file by a rename,
// so a read sees a whole file or none; anything unreadable is skipped.
void fold_in_progress(PdfExcelJob& job) {
    std::ifstream in(*job.progress_path, std::ios::binary);
    if (!in) return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !is_utf8(text)) return;
    auto progress = nlohmann::json::parse(text, nullptr, false);
    if (!progress.is_object()) return;
    if (auto m = progress.find("message"); m != progress.end() && m->is_string())
        job.message = m->get<std::string>();
    if (auto c = progress.find("current"); c != progress.end())
        if (auto n = count_of(*c)) job.current = *n;
    if (auto t = progress.find("total"); t != progress.end())
        if (auto n = count_of(*t)) job.total = *n;
}

// The job thread's body. Nothing escapes it: a failure of any kind ends the
// job as "error".
void run_pdf_excel_job(std::shared_ptr<PdfExcelJob> job, PdfExcelRequest request,
                       platform::TempDir status_dir, EngineSetup setup) noexcept {
    try {
        auto result = run_pdf_excel(request, setup);
        std::lock_guard lock(job->lock);
        if (result) {
            job->state = "done";
            job->message = std::move(result->message);
            job->output = std::move(result->output);
            job->raw = std::move(result->raw);
            if (job->total != 0) job->current = job->total;
        } else {
            job->state = "error";
            job->message = std::move(result.error());
        }
    } catch (const std::exception& e) {
        try {
            std::string text = std::string("PDF Excel 추출 실패: ") + e.what();
            std::lock_guard lock(job->lock);
            job->state = "error";
            job->message = std::move(text);
        } catch (...) {
        }
    } catch (...) {
    }
    status_dir.remove();
}

// A worker thread: runs the waiting jobs one after another and ends when
// none is left.
void run_waiting_jobs() noexcept {
    PdfExcelJobTable& table = job_table();
    for (;;) {
        std::optional<PendingRun> run;
        {
            std::lock_guard lock(table.queue_lock);
            if (table.waiting.empty()) {
                --table.workers;
                return;
            }
            run.emplace(std::move(table.waiting.front()));
            table.waiting.pop_front();
        }
        run_pdf_excel_job(std::move(run->job), std::move(run->request), std::move(run->status_dir),
                          std::move(run->setup));
    }
}

}  // namespace

std::string PdfExcelJobStart::to_json() const {
    nlohmann::ordered_json j;
    j["job_id"] = job_id;
    return dump(j);
}

std::string PdfExcelJobStatus::to_json() const {
    nlohmann::ordered_json j;
    j["job_id"] = job_id;
    j["state"] = state;
    j["message"] = message;
    j["output"] = output;
    j["raw"] = raw;
    j["current"] = current;
    j["total"] = total;
    j["elapsed_ms"] = elapsed_ms;
    return dump(j);
}

Result<PdfExcelJobStart> start_pdf_excel_job(PdfExcelRequest request, const EngineSetup& setup) {
    if (trim_white_space(request.output_path).empty()) return fail("저장 경로가 비어 있습니다.");

    PdfExcelJobTable& table = job_table();
    const std::string job_id = "pdf_excel_" + std::to_string(::getpid()) + "_" + std::to_string(now_millis()) +
                               "_" + std::to_string(table.next_serial.fetch_add(1));

    auto status_dir = make_pdf_excel_work_dir(setup.temp_root);
    if (!status_dir) return fail(status_dir.error());
    fs::path progress_path = status_dir->path() / "progress.json";

    const std::uint32_t first = request.first_page && *request.first_page ? *request.first_page : 1;
    const std::uint32_t last = request.last_page.value_or(0);

    auto job = std::make_shared<PdfExcelJob>();
    job->progress_path = progress_path;
    job->started_ms = now_millis();
    job->state = "running";
    job->message = "PDF 표 구조 분석을 준비하고 있습니다.";
    job->output = request.output_path;
    job->total = starting_total(pages_argument(request.pages), first, last);

    try {
        std::lock_guard lock(table.lock);
        table.jobs.insert_or_assign(job_id, job);
    } catch (...) {
        return fail(std::string(kTableLockFailed));  // the status folder goes with `status_dir`
    }

    request.progress_path = std::move(progress_path);

    {
        std::lock_guard lock(table.queue_lock);
        table.waiting.push_back({job, std::move(request), std::move(*status_dir), setup});
        if (table.workers >= kEnginesAtOnce) return PdfExcelJobStart{job_id};
        ++table.workers;
    }
    try {
        std::thread(run_waiting_jobs).detach();
    } catch (const std::system_error& e) {
        std::string text = "작업 스레드 시작 실패: " + platform::os_error_text(e.code());
        {
            std::lock_guard lock(table.queue_lock);
            --table.workers;
            // A worker still running takes the job in its turn.
            if (table.workers > 0) return PdfExcelJobStart{job_id};
            // Else it is taken back, its status folder with it.
            std::erase_if(table.waiting, [&](const PendingRun& run) { return run.job == job; });
        }
        std::lock_guard lock(job->lock);
        job->state = "error";
        job->message = text;
        return fail(text);
    }
    return PdfExcelJobStart{job_id};
}

Result<PdfExcelJobStatus> get_pdf_excel_job_status(const std::string& job_id) {
    PdfExcelJobTable& table = job_table();
    std::shared_ptr<PdfExcelJob> job;
    try {
        std::lock_guard lock(table.lock);
        auto it = table.jobs.find(job_id);
        if (it == table.jobs.end()) return fail("PDF Excel 작업을 찾을 수 없습니다.");
        job = it->second;
    } catch (...) {
        return fail(std::string(kTableLockFailed));
    }

    try {
        std::lock_guard lock(job->lock);
        if (job->state == "running" && job->progress_path) fold_in_progress(*job);
        PdfExcelJobStatus status;
        status.job_id = job_id;
        status.state = job->state;
        status.message = job->message;
        status.output = job->output;
        status.raw = job->raw;
        status.current = job->current;
        status.total = job->total;
        const std::uint64_t now = now_millis();
        status.elapsed_ms = now >= job->started_ms ? now - job->started_ms : 0;
        return status;
    } catch (...) {
        return fail(std::string(kJobLockFailed));
    }
}

}  // namespace tarnel::pdf_excel
