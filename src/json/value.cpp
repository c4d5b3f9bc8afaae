/*
 * Parses JSON text into a Value tree, reads records out of that tree and writes JSON text back.
 * parse() runs a recursive-descent Parser over the bytes; each Value keeps the position where it
 * ended, so a later type error can still name a line and column. RecordReader sits on a Value it
 * does not own and looks fields up by name or, in array form, by place. Arrays made up of integers
 * 0 to 255 are held as plain bytes, and encode_bytes() writes that same shape. The parser refuses
 * malformed UTF-8, while quote() replaces it.
 */
#include "json/value.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace tarnel::json {

std::string at(Position p) {
    return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

// ---------------------------------------------------------------------------
// Value

namespace {

// The accessors return references, so a Value of another kind needs something lasting to refer to.
// These statics fill that role and are shared by every such call.
const std::vector<Value>& no_values() {
    static const std::vector<Value> empty;
    return empty;
}
const std::vector<std::uint8_t>& no_bytes() {
    static const std::vector<std::uint8_t> empty;
    return empty;
}

// Rust-style debug quoting for the unexpected-value phrase.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u{";
                if (c >= 0x10) out += hex[c >> 4];
                out += hex[c & 15];
                out += '}';
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace

// Goes by the place of the alternative inside the variant, so a change to the order of the
// alternatives has to be repeated here and in describe(). Two places answer Array, because bytes
// and general values are stored apart.
Kind Value::kind() const {
    switch (data_.index()) {
    case 0: return Kind::Null;
    case 1: return Kind::Bool;
    case 2: return Kind::Number;
    case 3: return Kind::String;
    case 4:
    case 5: return Kind::Array;
    default: return Kind::Object;
    }
}

// False for a Value of another kind as well, so check kind() first where the difference matters.
bool Value::boolean() const {
    const bool* b = std::get_if<bool>(&data_);
    return b && *b;
}

// A Value that is not a number answers a shared zero, which looks just like a parsed 0; only
// kind() tells them apart.
const Value::Number& Value::number() const {
    static const Number zero{0u, std::nullopt, 0, false, "0"};
    const Number* n = std::get_if<Number>(&data_);
    return n ? *n : zero;
}

const std::string& Value::string() const {
    static const std::string empty;
    const std::string* s = std::get_if<std::string>(&data_);
    return s ? *s : empty;
}

bool Value::is_byte_array() const { return std::holds_alternative<std::vector<std::uint8_t>>(data_); }

// Empty unless the array is stored as bytes. Even a general array whose elements would all fit a
// byte answers nothing here; to_bytes() accepts both forms.
const std::vector<std::uint8_t>& Value::byte_elements() const {
    const auto* b = std::get_if<std::vector<std::uint8_t>>(&data_);
    return b ? *b : no_bytes();
}

// Empty for an array stored as bytes, although that array may have elements. Test is_byte_array()
// before looping over this, and take the count from array_size().
const std::vector<Value>& Value::elements() const {
    const auto* v = std::get_if<std::vector<Value>>(&data_);
    return v ? *v : no_values();
}

std::size_t Value::array_size() const {
    if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&data_)) return b->size();
    if (const auto* v = std::get_if<std::vector<Value>>(&data_)) return v->size();
    return 0;
}

const std::vector<Value::Member>& Value::members() const {
    static const std::vector<Member> empty;
    const Object* o = std::get_if<Object>(&data_);
    return o ? o->members : empty;
}

// Searches from the back, so the last of several equal keys wins: {"a":1,"a":2} answers 2 for "a".
// Null means that the key is absent or that this is no object. The pointer refers into this Value.
const Value* Value::find(std::string_view key) const {
    const Object* o = std::get_if<Object>(&data_);
    if (!o) return nullptr;
    for (auto it = o->members.rbegin(); it != o->members.rend(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

// Position just after the closing quote of the i-th key, used to report a repeated field. Objects
// built without key positions, and indexes out of range, fall back to the end of the whole value.
Position Value::key_end(std::size_t i) const {
    const Object* o = std::get_if<Object>(&data_);
    if (o && i < o->key_ends.size()) return o->key_ends[i];
    return end_;
}

std::string Value::describe() const {
    switch (data_.index()) {
    case 0: return "null";
    case 1: return boolean() ? "boolean `true`" : "boolean `false`";
    case 2: {
        const Number& n = number();
        // Uses the number as it was spelled, so 1.50 is reported as 1.50 and not as a reformatted
        // double.
        return (n.is_float ? "floating point `" : "integer `") + n.text + "`";
    }
    case 3: return "string " + debug_quoted(string());
    case 4:
    case 5: return "sequence";
    default: return "map";
    }
}

std::string invalid_type(const Value& v, std::string_view expected) {
    return "invalid type: " + v.describe() + ", expected " + std::string(expected) + at(v.end());
}

// For a value of the right kind that is out of range, such as 300 where a byte is due.
std::string invalid_value(const Value& v, std::string_view expected) {
    return "invalid value: " + v.describe() + ", expected " + std::string(expected) + at(v.end());
}

// Answers a copy. Bytes are returned at once; a general array is checked element by element and
// the first misfit ends the conversion with that element's own position.
Result<std::vector<std::uint8_t>> Value::to_bytes() const {
    if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&data_)) return *b;
    const auto* items = std::get_if<std::vector<Value>>(&data_);
    if (!items) return fail(invalid_type(*this, "a sequence"));
    std::vector<std::uint8_t> out;
    out.reserve(items->size());
    for (const Value& item : *items) {
        // A float is the wrong type even when it is whole: 1.0 fails here, and so does -0, which
        // the parser stores as a float.
        if (item.kind() != Kind::Number || item.number().is_float)
            return fail(invalid_type(item, "u8"));
        const Number& n = item.number();
        // Negative integers carry no u64, so -1 is refused by the first test and 256 by the
        // second. Both are reported as bad values, not bad types.
        if (!n.u64 || *n.u64 > 255) return fail(invalid_value(item, "u8"));
        out.push_back(static_cast<std::uint8_t>(*n.u64));
    }
    return out;
}

Value Value::make_null(Position end) {
    Value v;
    v.end_ = end;
    return v;
}
Value Value::make_bool(bool b, Position end) {
    Value v;
    v.data_ = b;
    v.end_ = end;
    return v;
}
Value Value::make_number(Number n, Position end) {
    Value v;
    v.data_ = std::move(n);
    v.end_ = end;
    return v;
}
Value Value::make_string(std::string s, Position end) {
    Value v;
    v.data_ = std::move(s);
    v.end_ = end;
    return v;
}
Value Value::make_array(std::vector<Value> items, Position end) {
    Value v;
    v.data_ = std::move(items);
    v.end_ = end;
    return v;
}
Value Value::make_bytes(std::vector<std::uint8_t> bytes, Position end) {
    Value v;
    v.data_ = std::move(bytes);
    v.end_ = end;
    return v;
}
Value Value::make_object(std::vector<Member> members, Position end) {
    // With no key positions stored, key_end() answers the end of the object for each member.
    return make_object(std::move(members), {}, end);
}
// key_ends runs parallel to members: entry i belongs to member i.
Value Value::make_object(std::vector<Member> members, std::vector<Position> key_ends,
                         Position end) {
    Value v;
    v.data_ = Object{std::move(members), std::move(key_ends)};
    v.end_ = end;
    return v;
}

// ---------------------------------------------------------------------------
// UTF-8

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one;
// `bad` then gets the length of the maximal invalid subpart (at least 1).
std::size_t utf8_sequence(const unsigned char* s, std::size_t n, std::size_t i, std::size_t& bad) {
    // The first byte fixes the length, and the second byte may have a narrower range than the
    // rest. After a failure, `bad` counts the bytes that could still have begun a sequence: E2 82
    // 41 gives 2, so the 41 is read again as the letter A.
    unsigned char c = s[i];
    bad = 1;
    if (c < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // E0 followed by less than A0 would be an overlong form of a shorter sequence. ED followed
        // by more than 9F would encode a surrogate, U+D800 to U+DFFF.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        // F0 followed by less than 90 is overlong again, and F4 followed by more than 8F would lie
        // beyond U+10FFFF.
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        // A sequence cut off by the end of the text is malformed too; `bad` then covers the bytes
        // that are there.
        if (i + k >= n) return 0;
        unsigned char d = s[i + k];
        if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return 0;
        bad = k + 1;
    }
    return len;
}

// Expects a code point up to U+10FFFF that is not a surrogate and checks neither; string_body()
// sees to both before calling. U+20AC, for example, becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size(), i = 0, bad;
    while (i < n) {
        // Plain ASCII skips the call, as it needs no further check.
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = utf8_sequence(s, n, i, bad);
        if (!len) return false;
        i += len;
    }
    return true;
}

// Puts one U+FFFD in place of each maximal invalid subpart, not of each bad byte: E2 82 41 becomes
// one replacement character and an A. The loop ends because `bad` is at least 1.
std::string to_utf8_lossy(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size(), i = 0, bad;
    std::string out;
    out.reserve(n);
    while (i < n) {
        std::size_t len = utf8_sequence(s, n, i, bad);
        if (len) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += kReplacement;
            i += bad;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Parser

namespace {

locale_t c_numeric_locale() {
    // strtod follows LC_NUMERIC, which GTK may set to a comma locale.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    // Created on the first call and kept for the life of the process, so there is nothing for
    // callers to free.
    return c_locale;
}

// One pass over text that the parser does not own. p_ is the next byte to read, and line_ and
// line_start_ turn it into a position. Most methods consume the offending byte and then call
// error(), or leave it unread and call peek_error(); the choice decides the reported column.
class Parser {
public:
    Parser(std::string_view text, ParseLimits limits)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()),
          line_start_(text.data()), limits_(limits) {}

    // A document is exactly one value with optional white space around it, so "1 2" fails at the
    // 2.
    Result<Value> document() {
        auto v = value(0);
        if (!v) return v;
        skip_ws();
        if (p_ != end_) return fail(peek_error("trailing characters"));
        return v;
    }

private:
    // Holds the line data along with the pointer, because white space read after the mark may have
    // crossed line breaks.
    struct Mark {
        const char* p;
        std::size_t line;
        const char* line_start;
    };

    // Position of the last consumed byte (1-based column).
    Position pos() const { return {line_, static_cast<std::size_t>(p_ - line_start_)}; }
    // Position of the next byte, for faults found by looking at it.
    Position peek_pos() const {
        // At the end of the text there is no next byte to point at, so the column stays on the
        // last one.
        return {line_, static_cast<std::size_t>(p_ - line_start_) + (p_ < end_ ? 1 : 0)};
    }
    std::string error(std::string_view what) const { return std::string(what) + at(pos()); }
    std::string peek_error(std::string_view what) const { return std::string(what) + at(peek_pos()); }

    // The one place that moves on to a new line. This is enough because a raw line break inside a
    // string is an error.
    void skip_ws() {
        while (p_ < end_) {
            char c = *p_;
            if (c == ' ' || c == '\t' || c == '\r') {
                ++p_;
            } else if (c == '\n') {
                ++p_;
                ++line_;
                line_start_ = p_;
            } else {
                break;
            }
        }
    }

    Mark mark() const { return {p_, line_, line_start_}; }
    void rewind(const Mark& m) {
        p_ = m.p;
        line_ = m.line;
        line_start_ = m.line_start;
    }

    // Counts the values that pass through value(). An array kept as bytes costs one in all, while
    // its elements count singly once it is read as general values: [1,2] costs 1 and [1,"a"] costs
    // 3. Object keys are not counted.
    Status count_value() {
        if (++values_ > limits_.max_values) return fail(peek_error("too many values"));
        return {};
    }

    // `depth` is the number of arrays and objects already open around this value. With max_depth
    // 1, [1] passes, while the inner bracket of [[1]] reaches depth 2 and is refused. As the
    // parser recurses, that limit also bounds its use of the stack.
    Result<Value> value(std::size_t depth) {
        skip_ws();
        if (p_ == end_) return fail(error("EOF while parsing a value"));
        if (auto counted = count_value(); !counted) return fail(counted.error());
        switch (*p_) {
        case 'n':
            if (auto ok = ident("null"); !ok) return fail(ok.error());
            return Value::make_null(pos());
        case 't':
            if (auto ok = ident("true"); !ok) return fail(ok.error());
            return Value::make_bool(true, pos());
        case 'f':
            if (auto ok = ident("false"); !ok) return fail(ok.error());
            return Value::make_bool(false, pos());
        case '"': {
            ++p_;
            std::string s;
            if (auto ok = string_body(s); !ok) return fail(ok.error());
            return Value::make_string(std::move(s), pos());
        }
        case '[': return array(depth + 1);
        case '{': return object(depth + 1);
        default:
            if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number();
            return fail(peek_error("expected value"));
        }
    }

    Status ident(std::string_view word) {
        for (char expected : word) {
            if (p_ == end_) return fail(error("EOF while parsing a value"));
            // Consumed before the comparison, so the error names the letter that differs: "nulx"
            // fails at column 4.
            char c = *p_++;
            if (c != expected) return fail(error("expected ident"));
        }
        return {};
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // Called with p_ on a minus sign or a digit. Scans by the JSON grammar first and converts
    // afterwards, so the conversion never meets a form that JSON forbids.
    Result<Value> number() {
        const char* start = p_;
        bool negative = false;
        if (*p_ == '-') {
            negative = true;
            ++p_;
        }
        if (p_ == end_) return fail(error("EOF while parsing a value"));
        if (*p_ == '0') {
            ++p_;
            // A leading zero must stand alone: 01 fails at the 1, while 0, 0.5 and 0e1 go on.
            if (p_ < end_ && is_digit(*p_)) return fail(peek_error("invalid number"));
        } else if (is_digit(*p_)) {
            while (p_ < end_ && is_digit(*p_)) ++p_;
        } else {
            return fail(peek_error("invalid number"));
        }
        const char* int_end = p_;
        bool is_float = false;
        if (p_ < end_ && *p_ == '.') {
            is_float = true;
            ++p_;
            if (p_ == end_ || !is_digit(*p_)) return fail(peek_error("invalid number"));
            while (p_ < end_ && is_digit(*p_)) ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            is_float = true;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !is_digit(*p_)) return fail(peek_error("invalid number"));
            while (p_ < end_ && is_digit(*p_)) ++p_;
        }

        Value::Number n;
        // The copy serves messages and also gives strtod_l the terminating zero that the input
        // text need not have.
        n.text.assign(start, p_);
        if (!is_float) {
            // Integers within range stay exact; larger ones become floats.
            std::uint64_t magnitude = 0;
            bool overflow = false;
            for (const char* d = negative ? start + 1 : start; d < int_end; ++d) {
                unsigned digit = static_cast<unsigned>(*d - '0');
                // Tests before multiplying, so the sum cannot wrap. For 18446744073709551615 the
                // last digit 5 gives a bound of 1844674407370955161, which the magnitude just
                // meets; with a last digit 6 the bound is one lower and the number counts as
                // overflowing.
                if (magnitude > (UINT64_MAX - digit) / 10) {
                    overflow = true;
                    break;
                }
                magnitude = magnitude * 10 + digit;
            }
            if (!overflow && !negative) {
                n.u64 = magnitude;
                n.real = static_cast<double>(magnitude);
                return Value::make_number(std::move(n), pos());
            }
            if (!overflow && negative && magnitude != 0 &&
                magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
                // 2^63 has no positive int64_t form to negate, so the lowest value is chosen
                // directly. Negative integers fill i64 and leave u64 empty; the others do the
                // reverse.
                n.i64 = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
                            ? INT64_MIN
                            : -static_cast<std::int64_t>(magnitude);
                n.real = static_cast<double>(*n.i64);
                return Value::make_number(std::move(n), pos());
            }
            // "-0" and integers beyond 64 bits are floats.
        }
        n.is_float = true;
        n.real = strtod_l(n.text.c_str(), nullptr, c_numeric_locale());
        // Overflow, as in 1e400, is an error. A number too close to zero is accepted with whatever
        // strtod_l rounds it to.
        if (std::isinf(n.real)) return fail(error("number out of range"));
        return Value::make_number(std::move(n), pos());
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    Result<std::uint32_t> hex4() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            if (p_ == end_) return fail(error("EOF while parsing a string"));
            int d = hex_digit(*p_++);
            if (d < 0) return fail(error("invalid escape"));
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        return v;
    }

    // After the opening quote; consumes the closing one.
    Status string_body(std::string& out) {
        const auto* u = reinterpret_cast<const unsigned char*>(begin_);
        const std::size_t n = static_cast<std::size_t>(end_ - begin_);
        for (;;) {
            // Ordinary ASCII is copied in runs. The scan stops at whatever needs a decision: the
            // closing quote, a backslash, a control character or the start of a multi-byte
            // sequence.
            const char* run = p_;
            while (p_ < end_) {
                unsigned char c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            out.append(run, p_);
            if (p_ == end_) return fail(error("EOF while parsing a string"));
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return {};
            }
            if (c < 0x20) {
                // Steps over the byte first, so the reported column is that of the control
                // character itself.
                ++p_;
                return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
            }
            if (c >= 0x80) {
                std::size_t bad;
                // utf8_sequence() works on offsets from the start of the text, hence the
                // subtraction of begin_.
                std::size_t len = utf8_sequence(u, n, static_cast<std::size_t>(p_ - begin_), bad);
                if (!len) {
                    p_ += bad;
                    return fail(error("invalid unicode code point"));
                }
                out.append(p_, len);
                p_ += len;
                continue;
            }
            // Backslash.
            ++p_;
            if (p_ == end_) return fail(error("EOF while parsing a string"));
            char e = *p_++;
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto first = hex4();
                if (!first) return fail(first.error());
                std::uint32_t cp = *first;
                // The second half of a surrogate pair may not come first.
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    return fail(error("lone leading surrogate in hex escape"));
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (p_ == end_) return fail(error("EOF while parsing a string"));
                    if (*p_ != '\\') return fail(peek_error("unexpected end of hex escape"));
                    ++p_;
                    if (p_ == end_) return fail(error("EOF while parsing a string"));
                    if (*p_ != 'u') return fail(peek_error("unexpected end of hex escape"));
                    ++p_;
                    auto second = hex4();
                    if (!second) return fail(second.error());
                    if (*second < 0xDC00 || *second > 0xDFFF)
                        return fail(error("lone leading surrogate in hex escape"));
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default: return fail(error("invalid escape"));
            }
        }
    }

    // Reads one element as a byte when it is a plain integer 0..255; leaves
    // the position untouched otherwise.
    bool try_byte(std::uint8_t& out) {
        const char* q = p_;
        if (q == end_ || !is_digit(*q)) return false;
        unsigned v = static_cast<unsigned>(*q++ - '0');
        // After a 0 no more digits are taken, so 01 fails the next test and is left for number()
        // to report. Otherwise at most three digits are read, which keeps v at 999 or less.
        if (v != 0) {
            for (int k = 0; k < 2 && q < end_ && is_digit(*q); ++k)
                v = v * 10 + static_cast<unsigned>(*q++ - '0');
        }
        // A further digit, a point or an exponent means that the number is longer than what was
        // read: 1234, 1.5 and 1e2 are refused here and parsed as general numbers.
        if (q < end_ && (is_digit(*q) || *q == '.' || *q == 'e' || *q == 'E')) return false;
        if (v > 255) return false;
        out = static_cast<std::uint8_t>(v);
        p_ = q;
        return true;
    }

    Result<Value> array(std::size_t depth) {
        ++p_;  // '['
        if (depth > limits_.max_depth) return fail(error("recursion limit exceeded"));
        // Taken just after the bracket, which is where general_array() has to begin.
        const Mark start = mark();
        // Fast path: integers 0..255 go straight into one byte vector. The
        // first element of another kind restarts the array as general values.
        std::vector<std::uint8_t> bytes;
        skip_ws();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            // An empty array is stored as bytes, so is_byte_array() is true for it and to_bytes()
            // answers an empty vector.
            return Value::make_bytes({}, pos());
        }
        for (;;) {
            // The common shape "12,0,255," without white space, a few bytes
            // at a time; anything else is left to the careful step below.
            const char* q = p_;
            // Four bytes are the longest step, three digits and a comma, so q[0] to q[3] can be
            // read without further checks. The last elements of a text fall to the careful step.
            while (end_ - q >= 4) {
                // Unsigned arithmetic turns characters below '0' into huge numbers, so one
                // comparison with 9 rules out both sides of the digits. In "12,0,255," the loop
                // takes 12 and moves 3, takes 0 and moves 2, takes 255 and moves 4.
                const unsigned d0 = static_cast<unsigned char>(q[0]) - '0';
                if (d0 > 9) break;
                const unsigned d1 = static_cast<unsigned char>(q[1]) - '0';
                if (d1 > 9) {
                    if (q[1] != ',') break;
                    bytes.push_back(static_cast<std::uint8_t>(d0));
                    q += 2;
                    continue;
                }
                // A zero followed by a digit is no JSON number; the careful step hands it on to be
                // reported.
                if (d0 == 0) break;
                const unsigned d2 = static_cast<unsigned char>(q[2]) - '0';
                if (d2 > 9) {
                    if (q[2] != ',') break;
                    bytes.push_back(static_cast<std::uint8_t>(d0 * 10 + d1));
                    q += 3;
                    continue;
                }
                const unsigned v = d0 * 100 + d1 * 10 + d2;
                if (v > 255 || q[3] != ',') break;
                bytes.push_back(static_cast<std::uint8_t>(v));
                q += 4;
            }
            // q stands at the start of an element, never inside one, since it moves only past a
            // whole element and its comma. The loop crosses no line breaks, so the line data still
            // holds.
            p_ = q;

            // At the start of an element (after a comma but the first).
            skip_ws();
            if (p_ == end_) return fail(error("EOF while parsing a value"));
            // The empty array was dealt with above, so a bracket here can only follow a comma.
            if (*p_ == ']') return fail(peek_error("trailing comma"));
            std::uint8_t b;
            // Not a byte. This may be another kind of value or a faulty one; the second pass finds
            // out and words the error.
            if (!try_byte(b)) break;
            bytes.push_back(b);
            skip_ws();
            if (p_ == end_) return fail(error("EOF while parsing a list"));
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == ']') {
                ++p_;
                return Value::make_bytes(std::move(bytes), pos());
            }
            return fail(peek_error("expected `,` or `]`"));
        }
        bytes = {};
        // The bytes read so far are parsed again as Values. This happens at most once per array,
        // and nested arrays are not entered before it, so nesting does not multiply the work.
        rewind(start);
        return general_array(depth);
    }

    // Starts after the bracket, with the depth already checked by array(). The same `depth` goes
    // to each element, and value() adds one for an element that opens a level of its own.
    Result<Value> general_array(std::size_t depth) {
        std::vector<Value> items;
        skip_ws();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return Value::make_array(std::move(items), pos());
        }
        for (;;) {
            auto item = value(depth);
            if (!item) return item;
            items.push_back(std::move(*item));
            skip_ws();
            if (p_ == end_) return fail(error("EOF while parsing a list"));
            if (*p_ == ',') {
                ++p_;
                skip_ws();
                if (p_ < end_ && *p_ == ']') return fail(peek_error("trailing comma"));
                continue;
            }
            if (*p_ == ']') {
                ++p_;
                return Value::make_array(std::move(items), pos());
            }
            return fail(peek_error("expected `,` or `]`"));
        }
    }

    // Keeps members in their order in the text, repeated keys included. Whether a repeat matters
    // is left to the reader: Value::find() takes the last, RecordReader::open() refuses one of its
    // own fields.
    Result<Value> object(std::size_t depth) {
        ++p_;  // '{'
        if (depth > limits_.max_depth) return fail(error("recursion limit exceeded"));
        std::vector<Value::Member> members;
        std::vector<Position> key_ends;
        skip_ws();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return Value::make_object(std::move(members), std::move(key_ends), pos());
        }
        bool after_comma = false;
        for (;;) {
            skip_ws();
            if (p_ == end_) return fail(error("EOF while parsing an object"));
            if (*p_ != '"') {
                // Tells {"a":1,} apart from a key that is not a string, such as {1:2}.
                if (after_comma && *p_ == '}') return fail(peek_error("trailing comma"));
                return fail(peek_error("key must be a string"));
            }
            ++p_;
            std::string key;
            if (auto ok = string_body(key); !ok) return fail(ok.error());
            // Noted before white space and the colon are consumed, while p_ still stands right
            // behind the closing quote.
            key_ends.push_back(pos());
            skip_ws();
            if (p_ == end_) return fail(error("EOF while parsing an object"));
            if (*p_ != ':') return fail(peek_error("expected `:`"));
            ++p_;
            auto item = value(depth);
            if (!item) return item;
            members.emplace_back(std::move(key), std::move(*item));
            skip_ws();
            if (p_ == end_) return fail(error("EOF while parsing an object"));
            if (*p_ == ',') {
                ++p_;
                after_comma = true;
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                return Value::make_object(std::move(members), std::move(key_ends), pos());
            }
            return fail(peek_error("expected `,` or `}`"));
        }
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    const char* line_start_;
    std::size_t line_ = 1;
    std::size_t values_ = 0;
    ParseLimits limits_;
};

}  // namespace

// The strings and numbers in the result are copies, so the text may go away afterwards.
Result<Value> parse(std::string_view text, ParseLimits limits) {
    return Parser(text, limits).document();
}

// ---------------------------------------------------------------------------
// RecordReader

Result<RecordReader> RecordReader::open(const Value& value, std::string_view record_name,
                                        std::vector<std::string_view> fields,
                                        bool allow_array_form) {
    // Keeps a pointer to the value and views of the field names, so both must outlive the reader.
    // All that is settled here is the shape and that no listed field repeats; missing fields and
    // wrong types show up when a field is read.
    RecordReader reader;
    reader.value_ = &value;
    if (value.kind() == Kind::Object) {
        const auto& members = value.members();
        std::vector<bool> seen(fields.size(), false);
        for (std::size_t i = 0; i < members.size(); ++i) {
            for (std::size_t f = 0; f < fields.size(); ++f) {
                // Only the listed fields are checked. With the fields "id" and "name", a repeated
                // "id" fails at its second key, while a repeated "x" is ignored.
                if (members[i].first != fields[f]) continue;
                if (seen[f])
                    return fail("duplicate field `" + std::string(fields[f]) + "`" +
                                at(value.key_end(i)));
                seen[f] = true;
            }
        }
        reader.fields_ = std::move(fields);
        return reader;
    }
    if (value.kind() == Kind::Array && allow_array_form) {
        // The array form goes by place, so the length has to match exactly; there are no optional
        // fields at the end.
        if (value.array_size() != fields.size())
            return fail("invalid length " + std::to_string(value.array_size()) +
                        ", expected struct " + std::string(record_name) + " with " +
                        std::to_string(fields.size()) + " elements" + at(value.end()));
        if (value.is_byte_array()) {
            // Small by the length check above; the bytes' own positions are
            // not kept, so they report the array's end.
            auto items = std::make_shared<std::vector<Value>>();
            // A record made up of small integers was parsed as bytes and has no Values to point
            // to. Building them here lets find() hand out pointers as it does for other arrays.
            for (std::uint8_t b : value.byte_elements()) {
                Value::Number n;
                n.u64 = b;
                n.real = b;
                n.text = std::to_string(b);
                items->push_back(Value::make_number(std::move(n), value.end()));
            }
            reader.elements_ = std::move(items);
        }
        // Moved only now, because the length message above still needs the size.
        reader.fields_ = std::move(fields);
        reader.array_form_ = true;
        return reader;
    }
    return fail(invalid_type(value, "struct " + std::string(record_name)));
}

// Null means absent. An object is searched by key, an array by the place of the name in the field
// list: with "id" and "name" listed, "name" answers element 1. The pointer refers into the value
// or into the elements built by open(), so do not keep it beyond either.
const Value* RecordReader::find(std::string_view field) const {
    if (!value_) return nullptr;
    if (!array_form_) return value_->find(field);
    const auto& items = elements_ ? *elements_ : value_->elements();
    for (std::size_t f = 0; f < fields_.size(); ++f)
        if (fields_[f] == field) return f < items.size() ? &items[f] : nullptr;
    return nullptr;
}

// Turns an absent field into an error at the end of the record, as there is no better place to
// name. A field that holds null is present and passes.
Result<const Value*> RecordReader::member(std::string_view field) const {
    const Value* v = find(field);
    if (!v) return fail("missing field `" + std::string(field) + "`" + at(value_ ? value_->end() : Position{}));
    return v;
}

// Null is refused like any other kind that is not a string; use optional_text() where it is
// allowed.
Result<std::string> RecordReader::text(std::string_view field) const {
    auto v = member(field);
    if (!v) return fail(v.error());
    if ((*v)->kind() != Kind::String) return fail(invalid_type(**v, "a string"));
    return (*v)->string();
}

// An absent field and an explicit null both answer an empty optional. Another kind is still an
// error and is not treated as absent.
Result<std::optional<std::string>> RecordReader::optional_text(std::string_view field) const {
    const Value* v = find(field);
    if (!v || v->kind() == Kind::Null) return std::optional<std::string>{};
    if (v->kind() != Kind::String) return fail(invalid_type(*v, "a string"));
    return std::optional<std::string>{v->string()};
}

// Accepts both array forms through to_bytes(); an element that does not fit is reported at its own
// position.
Result<std::vector<std::uint8_t>> RecordReader::bytes(std::string_view field) const {
    auto v = member(field);
    if (!v) return fail(v.error());
    return (*v)->to_bytes();
}

// ---------------------------------------------------------------------------
// Writers

namespace {

// The decimal text of each byte value with a comma behind it, worked out at compile time. Entry 7
// holds "7," with length 1 and entry 255 holds "255," with length 3; the length leaves out the
// comma.
struct ByteTable {
    std::array<std::array<char, 4>, 256> text{};
    std::array<std::uint8_t, 256> length{};
    constexpr ByteTable() {
        for (unsigned b = 0; b < 256; ++b) {
            char digits[3];
            unsigned n = 0, v = b;
            do {
                digits[n++] = static_cast<char>('0' + v % 10);
                v /= 10;
            } while (v);
            // The digits came out lowest first, so they are stored in reverse.
            for (unsigned k = 0; k < n; ++k) text[b][k] = digits[n - 1 - k];
            text[b][n] = ',';
            length[b] = static_cast<std::uint8_t>(n);
        }
    }
};
constexpr ByteTable kByteTable;

}  // namespace

std::string encode_bytes(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Room for the worst case, "255," for each byte plus two brackets. As elements advance by at
    // most four, the fixed four-byte copies stay inside the buffer too.
    out.resize(bytes.size() * 4 + 2);
    char* w = out.data();
    *w++ = '[';
    for (std::uint8_t b : bytes) {
        // Copy digits and a comma in one go; the comma is overwritten by the
        // next element or dropped at the end.
        std::memcpy(w, kByteTable.text[b].data(), 4);
        w += kByteTable.length[b] + 1;
    }
    // Steps back onto the last comma so that the bracket replaces it: the single byte 7 gives
    // "[7]". With no bytes there is no comma, and stepping back would overwrite the opening
    // bracket.
    if (!bytes.empty()) --w;
    *w++ = ']';
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
}

// Answers a complete JSON string, quotes included. The output is valid UTF-8 whatever comes in,
// because malformed parts become U+FFFD; such text therefore does not read back unchanged.
std::string quote(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::string out;
    out.reserve(n + 2);
    out += '"';
    std::size_t i = 0, bad;
    while (i < n) {
        unsigned char c = s[i];
        if (c >= 0x80) {
            std::size_t len = utf8_sequence(s, n, i, bad);
            if (len) {
                out.append(text.substr(i, len));
                i += len;
            } else {
                out += kReplacement;
                i += bad;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
    return out;
}

// Inserts json_text unchecked, so it must already be one complete JSON value. Keys are quoted but
// not compared, so a key given twice is written twice. The other methods that add a member go
// through here and share its comma rule.
ObjectWriter& ObjectWriter::raw(std::string_view key, std::string_view json_text) {
    // Anything beyond the first character means that a member has been written, so a comma is due.
    if (out_.size() > 1) out_ += ',';
    out_ += quote(key);
    out_ += ':';
    out_ += json_text;
    return *this;
}

ObjectWriter& ObjectWriter::text(std::string_view key, std::string_view value) {
    return raw(key, quote(value));
}

ObjectWriter& ObjectWriter::number(std::string_view key, std::uint64_t value) {
    return raw(key, std::to_string(value));
}

ObjectWriter& ObjectWriter::boolean(std::string_view key, bool value) {
    return raw(key, value ? "true" : "false");
}

// Closes the object and gives the buffer away. Call it once, after the last member; the writer has
// no usable text afterwards.
std::string ObjectWriter::finish() {
    out_ += '}';
    return std::move(out_);
}

}  // namespace tarnel::json
