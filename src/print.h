// Printing a file through the system's print spooler.
#pragma once

#include <string>

#include "result.h"

namespace tarnel::print {

// Runs `lp -- <path>` (looked up on PATH, no shell) and waits for it.
// "인쇄 명령이 실패했습니다" when it exits non-zero; "인쇄 실행 실패: <system text>"
// when it cannot be started or waited for.
Status print_file(const std::string& path);

}  // namespace tarnel::print
