/*
 * Runs a compression in a second process and turns the way that process ended into a result. The
 * parent half hands over the PDF and the level, then reads the outcome from the hit limit first
 * and the exit code second. The worker half reads its input to the end, compresses it and answers
 * through its output streams and exit code.
 */
#include "compress_child.h"

#include <cerrno>
#include <unistd.h>

#include "compress.h"
#include "platform/process.h"

namespace tarnel::compress {

namespace {

// Tells a finished error text on standard error apart from other failures, which exit with 1.
constexpr int kCommandFailed = 3;

// One write may take only part of the bytes, so the rest is offered again until nothing is left;
// an interrupted call is repeated.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> compress_pdf_in_child(const std::filesystem::path& program,
                                                        std::span<const std::uint8_t> data, std::string_view level,
                                                        const ChildBounds& bounds) {
    platform::ProcessRequest request{program.string(), {std::string(kCompressWorkerFlag), std::string(level)},
                                     std::string(reinterpret_cast<const char*>(data.data()), data.size())};
    // A 10 MiB input gets 2 GiB + 120 MiB with the default bounds.
    request.max_address_space = bounds.base_address_space + bounds.address_space_per_input_byte * data.size();
    request.max_cpu_seconds = bounds.cpu_seconds;
    auto run = platform::run_process(request);
    if (!run) return fail("PDF 압축 실패: " + run.error());
    switch (run->limit) {
        case platform::ProcessOutput::Limit::Memory: return fail("PDF 압축 실패: out of memory");
        case platform::ProcessOutput::Limit::Time: return fail("PDF 압축 실패: too long");
        default: break;
    }
    // The text already carries its prefix from compress_pdf, so none is added.
    if (run->exit_code == kCommandFailed) return fail(std::move(run->err));
    if (run->exit_code != 0) return fail("PDF 압축 실패: exit code " + std::to_string(run->exit_code));
    return std::vector<std::uint8_t>(run->out.begin(), run->out.end());
}

int run_compress_worker(std::string_view level) {
    std::string input;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        input.append(buffer, static_cast<std::size_t>(n));
    }
    try {
        auto out = compress_pdf(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), level);
        // Swapping gives the input's memory back before the result is written; clear() may keep
        // the capacity.
        std::string().swap(input);
        if (!out) {
            write_all(STDERR_FILENO, out.error());
            return kCommandFailed;
        }
        // A result that could not be written whole exits with 1, so the parent does not take a
        // cut-off PDF for a good one.
        return write_all(STDOUT_FILENO, std::string_view(reinterpret_cast<const char*>(out->data()), out->size()))
                   ? 0
                   : 1;
    } catch (const std::bad_alloc&) {
        // Seen by the parent as the memory bound.
        write_all(STDERR_FILENO, "std::bad_alloc");
        return 1;
    }
}

}  // namespace tarnel::compress
