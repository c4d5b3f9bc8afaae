/*
 * Turns a Range header and a file size into one answer: the whole file, one inclusive range, or
 * unsatisfiable. answer_range checks the unit, splits the list at commas and has parse_spec read
 * each item, then clips the results to the file, sorts them and merges them. One malformed item
 * discards the whole header, while a well-formed item past the end is merely dropped.
 */
#include "shell/byte_ranges.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace tarnel::shell {

namespace {

// Beyond this many parts a header is treated as noise and ignored.
constexpr std::size_t kMaxParts = 100;
constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Decimal digits only; values past 64 bits saturate (they lie past any file).
std::optional<std::uint64_t> decimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test comes before the multiplication, so v * 10 + digit cannot wrap; once v is
        // kHuge, further digits leave it there.
        v = v > (kHuge - digit) / 10 ? kHuge : v * 10 + digit;
    }
    return v;
}

struct Spec {
    std::optional<std::uint64_t> first, last;  // no first: a suffix of `last` bytes
};

std::optional<Spec> parse_spec(std::string_view text) {
    const auto dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view a = text.substr(0, dash), b = text.substr(dash + 1);
    Spec spec;
    if (a.empty()) {
        spec.last = decimal(b);
        if (!spec.last) return std::nullopt;
        return spec;
    }
    spec.first = decimal(a);
    if (!spec.first) return std::nullopt;
    if (!b.empty()) {
        spec.last = decimal(b);
        // A backward range such as "5-2" counts as malformed, not as empty.
        if (!spec.last || *spec.last < *spec.first) return std::nullopt;
    }
    return spec;
}

bool unit_is_bytes(std::string_view unit) {
    if (unit.size() != 5) return false;
    for (std::size_t i = 0; i < 5; ++i)
        if ((unit[i] | 0x20) != "bytes"[i]) return false;
    return true;
}

}  // namespace

RangeAnswer answer_range(std::string_view header, std::uint64_t size) {
    const auto eq = header.find('=');
    if (eq == std::string_view::npos || !unit_is_bytes(trim(header.substr(0, eq)))) return {};
    std::string_view rest = header.substr(eq + 1);

    std::vector<ByteRange> wanted;
    std::size_t parts = 0;
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view item = trim(rest.substr(0, comma));
        if (!item.empty()) {
            if (++parts > kMaxParts) return {};
            auto spec = parse_spec(item);
            if (!spec) return {};
            if (!spec->first) {
                // For a size of 100, "-30" gives 70-99 and "-500" is cut to 0-99. "-0" or an empty
                // file adds nothing, which also keeps size - 1 from wrapping.
                if (*spec->last > 0 && size > 0)
                    wanted.push_back({size - std::min(*spec->last, size), size - 1});
            } else if (*spec->first < size) {
                // An open end is taken as kHuge and then clipped, so "90-" of 100 bytes gives
                // 90-99.
                wanted.push_back({*spec->first, std::min(spec->last.value_or(kHuge), size - 1)});
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // Empty items are skipped without being counted, so "bytes=," asks for nothing and gets the
    // whole file instead of a 416.
    if (parts == 0) return {};
    if (wanted.empty()) return {RangeAnswer::Kind::Unsatisfiable, {}};

    std::sort(wanted.begin(), wanted.end(), [](const ByteRange& x, const ByteRange& y) { return x.start < y.start; });
    std::vector<ByteRange> merged{wanted.front()};
    for (const ByteRange& r : wanted) {
        ByteRange& last = merged.back();
        // The + 1 joins ranges that only touch: 0-49 and 50-99 become 0-99. It cannot wrap,
        // because each end is below size.
        if (r.start <= last.end + 1)
            last.end = std::max(last.end, r.end);
        else
            merged.push_back(r);
    }
    // Several disjoint ranges: the whole file, never a multipart body.
    if (merged.size() > 1) return {};
    return {RangeAnswer::Kind::Partial, merged.front()};
}

}  // namespace tarnel::shell
