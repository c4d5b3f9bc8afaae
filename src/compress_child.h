// The compressor run in a child process of its own, under a bound on its
// address space and processor time. The PDF library inflates streams without
// any limit of its own, so a small hostile file (an object stream that
// inflates to gigabytes) could otherwise take the host's memory; the child
// fails instead, and the host keeps serving.
//
// The child is the program itself, started with `kCompressWorkerFlag` and the
// level; it reads the PDF on standard input and writes the new PDF on
// standard output, or the error text on standard error with exit code 3.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "result.h"

namespace tarnel::compress {

inline constexpr std::string_view kCompressWorkerFlag = "--compress-worker";

struct ChildBounds {
    std::uint64_t base_address_space = std::uint64_t{2} << 30;
    std::uint64_t address_space_per_input_byte = 12;
    unsigned cpu_seconds = 10 * 60;
};

// `compress_pdf` in a child run of `program`. Errors are compress_pdf's
// texts, or "PDF 압축 실패: out of memory" / "... too long" when the child
// hit a bound.
Result<std::vector<std::uint8_t>> compress_pdf_in_child(const std::filesystem::path& program,
                                                        std::span<const std::uint8_t> data, std::string_view level,
                                                        const ChildBounds& bounds = {});

// The child's side: answers the exit code of the worker process.
int run_compress_worker(std::string_view level);

}  // namespace tarnel::compress
