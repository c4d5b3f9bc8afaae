/*
 * Turns version text into a list of numbers and orders two versions by comparing those lists
 * position by position. Parsing never fails: a piece without leading digits counts as 0, so
 * malformed text still gets a place in the order. The folder-name check stands apart, judging the
 * raw text with neither trimming nor parsing.
 */
#include "update/version_order.h"

#include <algorithm>
#include <limits>

namespace tarnel::update {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The white space the page's String.prototype.trim removes beyond ASCII, in
// UTF-8: no-break space, the Unicode space separators, the line and
// paragraph separators and the byte-order mark.
constexpr std::string_view kWideSpaces[] = {
    "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007",
    "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\ufeff",
};

void trim(std::string_view& text) {
    // Removing a wide space can expose an ASCII one behind it, so the passes repeat until one
    // finds no wide space.
    for (bool again = true; again;) {
        again = false;
        while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
        while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
        for (std::string_view space : kWideSpaces) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                again = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                again = true;
            }
        }
    }
}

std::uint64_t leading_number(std::string_view piece) {
    std::uint64_t n = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') break;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Saturate rather than wrap: an absurd piece still orders above every real one.
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::numeric_limits<std::uint64_t>::max();
        // The bound above is exact: 1844674407370955161 followed by 5 gives the maximum itself,
        // followed by 6 it saturates.
        n = n * 10 + digit;
    }
    return n;
}

}  // namespace

std::vector<std::uint64_t> version_parts(std::string_view text) {
    trim(text);
    if (text.empty()) text = "0";
    if (text.front() == 'v' || text.front() == 'V') text.remove_prefix(1);
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    // Running on to i == size closes the last piece, and testing that first keeps text[i] in
    // range. A bare "v" thus gives {0}, and "1.9.2-beta.1" gives {1, 9, 2, 0, 1}.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.' || text[i] == '+' || text[i] == '-') {
            parts.push_back(leading_number(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    return parts;
}

int compare_versions(std::string_view a, std::string_view b) {
    const auto pa = version_parts(a), pb = version_parts(b);
    const std::size_t n = std::max({pa.size(), pb.size(), std::size_t{3}});
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        // Compared rather than subtracted, since an unsigned difference would wrap.
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

bool is_safe_version_name(std::string_view version) {
    if (version.empty() || version == "." || version == ".." || version.size() > 64) return false;
    // Neither slash nor backslash passes, so an accepted name stays a single path component.
    return std::all_of(version.begin(), version.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' ||
               c == '+' || c == '-';
    });
}

}  // namespace tarnel::update
