/*
 * Trimming works directly on UTF-8 bytes: the character at an edge is measured, decoded to a code
 * point and dropped while it is white space. Conversion and validation are handed to the json
 * helpers. Trimming copies nothing, so its result points into the caller's buffer and must not
 * outlive it.
 */
#include "pdf_excel_text.h"

#include "json/value.h"

#include <cstdint>

namespace tarnel::pdf_excel {

namespace {


// Length of the valid sequence at `i`, or 0 with `bad` set to the bytes that
// make up its invalid start (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t len = 0;
    // Bounds for the second byte only. E0 and F0 raise the lower one to refuse overlong forms, ED
    // lowers the upper one to refuse surrogates, and F4 does so to stop at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    else {
        bad = 1;
        return 0;
    }
    std::size_t j = 1;
    for (; j < len && i + j < s.size(); ++j) {
        const auto d = static_cast<unsigned char>(s[i + j]);
        const unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
        if (d < l || d > h) break;
    }
    if (j == len) return len;
    // The bytes that did fit count as one bad start: E2 82 followed by 41 stops at j = 2.
    bad = j;
    return 0;
}

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Expects exactly one sequence that sequence_at accepted; nothing is checked again. E3 80 80 gives
// 3 << 12 = 0x3000, the ideographic space.
std::uint32_t decode(std::string_view s) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k])); };
    switch (s.size()) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) { return json::to_utf8_lossy(bytes); }

bool is_utf8(std::string_view bytes) { return json::is_valid_utf8(bytes); }

std::string_view trim_white_space(std::string_view text) {
    for (;;) {
        if (text.empty()) return text;
        std::size_t bad = 0;
        std::size_t len = sequence_at(text, 0, bad);
        if (!len || !is_white_space(decode(text.substr(0, len)))) break;
        text.remove_prefix(len);
    }
    for (;;) {
        if (text.empty()) return text;
        std::size_t start = text.size() - 1;
        // Steps back over at most three continuation bytes to reach the last character's lead
        // byte.
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t bad = 0;
        std::size_t len = sequence_at(text, start, bad);
        // The sequence must cover the whole tail; a stray or cut-off one ends the trimming instead
        // of being removed.
        if (len != text.size() - start || !is_white_space(decode(text.substr(start)))) break;
        text.remove_suffix(len);
    }
    return text;
}

}  // namespace tarnel::pdf_excel
