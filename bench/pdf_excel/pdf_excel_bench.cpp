// Job status latency with 20 jobs running, and the host's peak memory for a
// 50 MB PDF run through the extraction (sent as data) and through unlock_pdf.
// The engine is the fake engine of the host tests, so only the host's share
// is measured. See README.md.
// Requests are written with designated initializers naming only what a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "pdf_excel.h"

namespace fs = std::filesystem;
using namespace tarnel;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kFake = fs::path(TARNEL_SOURCE_DIR) / "tests/host/fake_engines/fake_engine.sh";

void write_file(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

pdf_excel::EngineSetup fake_setup(const fs::path& root) {
    fs::create_directories(root / "venv");
    fs::copy_file(kFake, root / "venv/python", fs::copy_options::overwrite_existing);
    fs::permissions(root / "venv/python", fs::perms::owner_all);
    pdf_excel::EngineSetup setup;
    setup.engine_python = root / "venv/python";
    setup.temp_root = root / "tmp";
    return setup;
}

// Peak resident memory of this process in KiB.
long peak_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}
long current_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

// Runs `body` in a child process and answers the growth of its peak memory
// over its memory at the start, in KiB (each case gets a fresh high-water mark).
template <typename Body>
long peak_growth_in_child(Body body) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const long base = current_kib();
        bool ok = body();
        long growth = ok ? peak_kib() - base : -1;
        (void)!::write(fds[1], &growth, sizeof growth);
        ::_exit(0);
    }
    ::close(fds[1]);
    long growth = -1;
    (void)!::read(fds[0], &growth, sizeof growth);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return growth;
}

std::string fake_pdf(std::size_t size) {
    std::string pdf = "%PDF-1.7\n";
    pdf.resize(size, 'x');
    return pdf;
}

}  // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / ("tarnel_pdf_excel_bench_" + std::to_string(::getpid()));
    fs::remove_all(root);
    constexpr std::size_t kPdfSize = 50u << 20;
    const double pdf_kib = kPdfSize / 1024.0;

    // ---- memory (before any thread exists, so fork is plain) ----
    {
        auto setup = fake_setup(root / "mem_data");
        write_file(root / "mem_data/venv/stdout", R"({"status": "success", "message": "ok"})");
        long growth = peak_growth_in_child([&] {
            pdf_excel::PdfExcelRequest request;
            std::vector<std::uint8_t> pdf(kPdfSize, 'x');
            std::copy_n("%PDF-1.7\n", 9, pdf.begin());
            request.data = std::move(pdf);
            request.output_path = (root / "out.xlsx").string();
            return pdf_excel::run_pdf_excel(request, setup).has_value();
        });
        std::printf("extraction, 50 MB PDF as data: peak growth %.1f MiB = %.2f x the PDF "
                    "(peer: the PDF's own size; the bytes vector itself is 1.00)\n",
                    growth / 1024.0, growth / pdf_kib);
    }
    {
        auto setup = fake_setup(root / "mem_unlock");
        write_file(root / "mem_unlock/venv/stdout", fake_pdf(kPdfSize));
        long growth = peak_growth_in_child([&] {
            tarnel::shell::Call call;
            call.name = "unlock_pdf";
            call.raw_body = true;
            call.body = fake_pdf(kPdfSize);
            call.headers["x-pdf-password"] = "pw";
            auto r = pdf_excel::unlock_pdf(call, setup);
            return r.has_value() && r->size() == kPdfSize;
        });
        std::printf("unlock_pdf, 50 MB PDF in and out: peak growth %.1f MiB = %.2f x the PDF "
                    "(peer: the PDF's own size; body plus reply alone are 2.00)\n",
                    growth / 1024.0, growth / pdf_kib);
    }

    // ---- status latency with 20 jobs running ----
    {
        auto setup = fake_setup(root / "jobs");
        const fs::path dir = root / "jobs/venv";
        write_file(dir / "stdout", R"({"status": "success", "message": "ok"})");
        write_file(dir / "progress", R"({"current": 3, "total": 19, "message": "4 / 19 페이지 분석 중..."})");
        write_file(dir / "go.1", "");
        constexpr int kJobs = 20;
        std::vector<std::string> ids;
        for (int i = 0; i < kJobs; ++i) {
            auto start = pdf_excel::start_pdf_excel_job(
                {.data = std::vector<std::uint8_t>{'%', 'P', 'D', 'F'}, .output_path = "o.xlsx", .first_page = 1,
                 .last_page = 20},
                setup);
            if (!start) {
                std::printf("start failed: %s\n", start.error().c_str());
                return 1;
            }
            ids.push_back(start->job_id);
        }
        // Wait until every job shows the engine's progress.
        for (const auto& id : ids)
            while (pdf_excel::get_pdf_excel_job_status(id)->total != 19)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));

        // The peer: reading and parsing one progress file, nothing else.
        fs::path progress;
        for (const auto& e : fs::recursive_directory_iterator(root / "jobs/tmp"))
            if (e.path().filename() == "progress.json") progress = e.path();

        constexpr int kPolls = 4000;
        std::vector<double> status_us, peer_us;
        for (int i = 0; i < kPolls; ++i) {
            auto t0 = Clock::now();
            auto s = pdf_excel::get_pdf_excel_job_status(ids[i % kJobs]);
            auto t1 = Clock::now();
            auto parsed = nlohmann::json::parse(read_file(progress), nullptr, false);
            auto t2 = Clock::now();
            if (!s || parsed.is_discarded()) {
                std::printf("poll failed: %s\n", s ? progress.c_str() : s.error().c_str());
                return 1;
            }
            status_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            peer_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        }
        std::sort(status_us.begin(), status_us.end());
        std::sort(peer_us.begin(), peer_us.end());
        auto at = [](const std::vector<double>& v, double q) { return v[static_cast<std::size_t>(q * (v.size() - 1))]; };
        std::printf("job status, 20 jobs running: median %.1f us, p99 %.1f us; "
                    "peer (read + parse progress.json) median %.1f us, p99 %.1f us; ratio %.2f / %.2f\n",
                    at(status_us, 0.5), at(status_us, 0.99), at(peer_us, 0.5), at(peer_us, 0.99),
                    at(status_us, 0.5) / at(peer_us, 0.5), at(status_us, 0.99) / at(peer_us, 0.99));

        write_file(dir / "go.2", "");
        for (const auto& id : ids)
            while (pdf_excel::get_pdf_excel_job_status(id)->state == "running")
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    fs::remove_all(root);
    return 0;
}
