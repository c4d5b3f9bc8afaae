// Text helpers of the engine runner: the engine's bytes become text before
// anything looks at them, and blanks are trimmed the Unicode way.
#pragma once

#include <string>
#include <string_view>

namespace tarnel::pdf_excel {

// Valid UTF-8 of `bytes`; each invalid sequence (its longest start of a
// valid one, or a single byte) becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when `bytes` is valid UTF-8.
bool is_utf8(std::string_view bytes);

// `text` (valid UTF-8) without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace tarnel::pdf_excel
