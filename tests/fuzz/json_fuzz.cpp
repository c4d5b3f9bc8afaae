// libFuzzer harness for the JSON reader, the record reader and the byte codec.
// Build and run with tests/fuzz/run.sh (clang, on demand, not in CI).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/value.h"

using namespace tarnel::json;

namespace {

// Aborting makes libFuzzer keep the input as a crash, and unlike assert it still works when NDEBUG
// is defined.
void check(bool ok) {
    if (!ok) std::abort();
}

// Recurses once per nesting level, so the parser's depth limit also bounds this stack.
void walk(const Value& v, int depth) {
    (void)v.describe();
    switch (v.kind()) {
    case Kind::String: {
        // A parsed string is valid UTF-8 and survives quoting unchanged.
        check(is_valid_utf8(v.string()));
        auto back = parse(quote(v.string()));
        check(back && back->string() == v.string());
        break;
    }
    case Kind::Array: {
        // Called on arrays of every kind to exercise the refusal path; a result is demanded only
        // when the array claims to hold bytes.
        auto bytes = v.to_bytes();
        if (v.is_byte_array()) {
            check(bytes.has_value());
            auto again = parse(encode_bytes(*bytes));
            check(again && again->is_byte_array() && again->byte_elements() == *bytes);
        }
        for (const auto& e : v.elements()) walk(e, depth + 1);
        break;
    }
    case Kind::Object:
        for (const auto& m : v.members()) walk(m.second, depth + 1);
        break;
    default:
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Runs on the raw input before parsing, so bytes that are not UTF-8 reach the lossy conversion
    // too.
    check(is_valid_utf8(to_utf8_lossy(text)));
    ParseLimits limits;
    // Tight limits keep each run short and let small inputs reach the limit errors.
    limits.max_depth = 64;
    limits.max_values = 1 << 16;
    auto value = parse(text, limits);
    if (!value) {
        check(value.error().find(" at line ") != std::string::npos);
        return 0;
    }
    walk(*value, 0);
    for (bool array_form : {false, true}) {
        // The same value is tried in both forms. The results are dropped, since only a crash or
        // sanitizer report matters here.
        auto reader = RecordReader::open(*value, "Record", {"a", "b", "data"}, array_form);
        if (!reader) continue;
        (void)reader->text("a");
        (void)reader->optional_text("b");
        (void)reader->bytes("data");
        (void)reader->member("missing");
    }
    return 0;
}
