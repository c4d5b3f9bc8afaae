// A strict JSON reader that keeps positions, for command arguments and the
// stored files (settings.json, favorites.json, vault.meta).
//
// Why not nlohmann's DOM: it accepts repeated members silently, knows no
// positions after a successful parse, and builds one node per byte of a
// 50 MB PDF sent as a JSON array. Arrays whose elements are all integers
// 0..255 are kept here as one byte vector.
//
// Error descriptions follow one shape, naming line and column (1-based,
// column counted in bytes, the position just after the offending token):
//   "expected value at line 1 column 5"
//   "trailing characters at line 1 column 9"
//   "invalid type: integer `3`, expected a string at line 1 column 14"
//   "invalid value: integer `300`, expected u8 at line 1 column 12"
//   "missing field `password` at line 1 column 2"
//   "duplicate field `name` at line 3 column 9"
// Syntax faults read "EOF while parsing a string", "expected `,` or `]`",
// "trailing comma", "lone leading surrogate in hex escape", ... with the same
// position suffix.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "result.h"

namespace tarnel::json {

struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
};
std::string at(Position p);  // " at line L column C"

enum class Kind { Null, Bool, Number, String, Array, Object };

class Value {
public:
    struct Number {
        // Exactly one of these holds for an integer literal within range;
        // floats (fraction or exponent) set only `real`.
        std::optional<std::uint64_t> u64;
        std::optional<std::int64_t> i64;
        double real = 0;
        bool is_float = false;
        std::string text;  // the literal as written, for descriptions
    };
    using Member = std::pair<std::string, Value>;

    Kind kind() const;
    Position end() const { return end_; }  // just after the value

    bool boolean() const;                    // Kind::Bool
    const Number& number() const;            // Kind::Number
    const std::string& string() const;       // Kind::String (UTF-8)
    // Kind::Array: elements. A compact byte array answers them as bytes only;
    // is_byte_array() tells which view to use.
    bool is_byte_array() const;
    const std::vector<std::uint8_t>& byte_elements() const;
    const std::vector<Value>& elements() const;
    std::size_t array_size() const;
    // Kind::Object: members in document order, repeated names kept.
    const std::vector<Member>& members() const;
    // The last member with this name (later members win, as in a map), or null.
    const Value* find(std::string_view key) const;
    // Kind::Object: the position just after the i-th member's name (where a
    // repeated name is reported); the object's end when not recorded.
    Position key_end(std::size_t i) const;

    // "integer `300`", "floating point `1.5`", "string \"abc\"", "null",
    // "boolean `true`", "sequence", "map": the unexpected-value phrase.
    std::string describe() const;

    // Bytes: a JSON array of integers 0..255. Errors in the shape above.
    Result<std::vector<std::uint8_t>> to_bytes() const;

    // Construction is for the parser (and tests).
    static Value make_null(Position end);
    static Value make_bool(bool b, Position end);
    static Value make_number(Number n, Position end);
    static Value make_string(std::string s, Position end);
    static Value make_array(std::vector<Value> items, Position end);
    static Value make_bytes(std::vector<std::uint8_t> bytes, Position end);
    static Value make_object(std::vector<Member> members, Position end);
    static Value make_object(std::vector<Member> members, std::vector<Position> key_ends,
                             Position end);

private:
    struct Object {
        std::vector<Member> members;
        std::vector<Position> key_ends;
    };
    using Storage = std::variant<std::monostate, bool, Number, std::string, std::vector<Value>,
                                 std::vector<std::uint8_t>, Object>;
    Storage data_;
    Position end_;
};

struct ParseLimits {
    std::size_t max_depth = 128;
    // Values other than the bytes of compact byte arrays; bounds the memory a
    // hostile text can claim ("too many values at line L column C").
    std::size_t max_values = std::size_t{1} << 21;
};

// The whole text must be one JSON value with only white space after it.
Result<Value> parse(std::string_view text, ParseLimits limits = {});

// Reads one record (a JSON object, or the array form where the owner allows
// it: values in field order) by field name, with the descriptions above.
// Unknown members are ignored; a field named twice is refused when opened.
class RecordReader {
public:
    // `fields` lists the record's fields in order (used for the array form and
    // for the duplicate check). `record_name` names the record in "expected struct X".
    static Result<RecordReader> open(const Value& value, std::string_view record_name,
                                     std::vector<std::string_view> fields, bool allow_array_form);

    Result<std::string> text(std::string_view field) const;
    Result<std::optional<std::string>> optional_text(std::string_view field) const;
    Result<std::vector<std::uint8_t>> bytes(std::string_view field) const;
    // The raw member for nested records and lists; the error is "missing field".
    Result<const Value*> member(std::string_view field) const;
    // Null when the field is absent.
    const Value* find(std::string_view field) const;

private:
    const Value* value_ = nullptr;
    std::vector<std::string_view> fields_;
    bool array_form_ = false;
    // The array form given as a compact byte array: its elements as values.
    std::shared_ptr<const std::vector<Value>> elements_;
};

// "invalid type: <describe>, expected <what><at(end)>"
std::string invalid_type(const Value& v, std::string_view expected);
// "invalid value: <describe>, expected <what><at(end)>" (in type, out of range)
std::string invalid_value(const Value& v, std::string_view expected);

// Writers. Bytes are written through a table, never one node per byte.
std::string encode_bytes(std::span<const std::uint8_t> bytes);
// A JSON string literal; invalid UTF-8 is replaced by U+FFFD.
std::string quote(std::string_view text);

// UTF-8 checks shared with the callers that turn paths and names into text.
bool is_valid_utf8(std::string_view text);
// Each maximal invalid subsequence becomes one U+FFFD.
std::string to_utf8_lossy(std::string_view text);

// A compact JSON object written in the order the fields are added:
//   ObjectWriter w; w.text("path", p).number("size", n); w.finish() -> {"path":"..","size":3}
class ObjectWriter {
public:
    ObjectWriter& raw(std::string_view key, std::string_view json_text);
    ObjectWriter& text(std::string_view key, std::string_view value);
    ObjectWriter& number(std::string_view key, std::uint64_t value);
    ObjectWriter& boolean(std::string_view key, bool value);
    std::string finish();  // once, at the end

private:
    std::string out_ = "{";
};

}  // namespace tarnel::json
