// The Range header of a local-file request, answered by our own rules: one
// satisfiable range is served as 206, several are merged (or the whole file
// is sent, which HTTP allows), a header that does not parse is ignored, and a
// range that lies wholly past the end is 416.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnel::shell {

struct ByteRange {
    std::uint64_t start = 0, end = 0;  // inclusive
};

struct RangeAnswer {
    enum class Kind { Whole, Partial, Unsatisfiable };
    Kind kind = Kind::Whole;
    ByteRange range;  // for Partial
};

RangeAnswer answer_range(std::string_view header, std::uint64_t size);

}  // namespace tarnel::shell
