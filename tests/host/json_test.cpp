#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/value.h"

namespace tarnel::json {
namespace {

struct FaultCase {
    std::string text;
    std::string description;
};

const FaultCase kSyntaxFaults[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"   \n  ", "EOF while parsing a value at line 2 column 2"},
    {"nul", "EOF while parsing a value at line 1 column 3"},
    {"nulL", "expected ident at line 1 column 4"},
    {"[1,2", "EOF while parsing a list at line 1 column 4"},
    {"[1,", "EOF while parsing a value at line 1 column 3"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {"[\"a\",]", "trailing comma at line 1 column 6"},
    {"{\"a\":1,}", "trailing comma at line 1 column 8"},
    {"{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
    {"\"abc", "EOF while parsing a string at line 1 column 4"},
    {"{} x", "trailing characters at line 1 column 4"},
    {"{}\n\n  }", "trailing characters at line 3 column 3"},
    {"@", "expected value at line 1 column 1"},
    {"[1,\n  @]", "expected value at line 2 column 3"},
    {"01", "invalid number at line 1 column 2"},
    {"-", "EOF while parsing a value at line 1 column 1"},
    {"-a", "invalid number at line 1 column 2"},
    {"1.", "invalid number at line 1 column 2"},
    {"1.e5", "invalid number at line 1 column 3"},
    {"1e", "invalid number at line 1 column 2"},
    {"1e400", "number out of range at line 1 column 5"},
    {"\"a\\qb\"", "invalid escape at line 1 column 4"},
    {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
    {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
    {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
    {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
    {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
    {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
    {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
};

TEST(JsonParse, SyntaxFaultsNameLineAndColumn) {
    for (const auto& c : kSyntaxFaults) {
        auto v = parse(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error(), c.description) << c.text;
    }
}

TEST(JsonParse, DepthLimit) {
    std::string ok(128, '[');
    ok += std::string(128, ']');
    EXPECT_TRUE(parse(ok));
    std::string deep(129, '[');
    deep += std::string(129, ']');
    auto v = parse(deep);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "recursion limit exceeded at line 1 column 129");
    std::string objects;
    for (int i = 0; i < 129; ++i) objects += "{\"a\":";
    EXPECT_EQ(parse(objects).error(), "recursion limit exceeded at line 1 column 641");
}

TEST(JsonParse, ValueLimitBoundsGeneralValues) {
    ParseLimits limits;
    limits.max_values = 4;
    EXPECT_TRUE(parse("[null,null,null]", limits));
    EXPECT_EQ(parse("[null,null,null,null]", limits).error(), "too many values at line 1 column 17");
    // The bytes of a compact array do not count.
    auto bytes = parse("[1,2,3,4,5,6,7,8]", limits);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->array_size(), 8u);
}

struct StringCase {
    std::string text;
    std::string value;
};

const StringCase kStrings[] = {
    {R"("")", ""},
    {R"("plain")", "plain"},
    {R"("q\"b\\s\/")", "q\"b\\s/"},
    {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
    {R"("\u0041\u00e9\uAC00")", "A\xC3\xA9\xEA\xB0\x80"},
    {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
    {R"("\u0000")", std::string(1, '\0')},
    {"\"한국어 ü 😀\"", "한국어 ü 😀"},
};

TEST(JsonParse, StringsWithEscapes) {
    for (const auto& c : kStrings) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        ASSERT_EQ(v->kind(), Kind::String);
        EXPECT_EQ(v->string(), c.value) << c.text;
    }
}

TEST(JsonParse, NumbersKeepIntegersExact) {
    auto v = parse("[18446744073709551615, -9223372036854775808, 18446744073709551616, 1.5, -0, 2e3, 300]");
    ASSERT_TRUE(v) << v.error();
    ASSERT_FALSE(v->is_byte_array());
    const auto& e = v->elements();
    ASSERT_EQ(e.size(), 7u);
    EXPECT_EQ(e[0].number().u64, UINT64_MAX);
    EXPECT_FALSE(e[0].number().i64);
    EXPECT_EQ(e[1].number().i64, INT64_MIN);
    EXPECT_FALSE(e[1].number().u64);
    EXPECT_TRUE(e[2].number().is_float);
    EXPECT_FALSE(e[2].number().u64);
    EXPECT_DOUBLE_EQ(e[2].number().real, 18446744073709551616.0);
    EXPECT_TRUE(e[3].number().is_float);
    EXPECT_DOUBLE_EQ(e[3].number().real, 1.5);
    EXPECT_TRUE(e[4].number().is_float);
    EXPECT_DOUBLE_EQ(e[5].number().real, 2000);
    EXPECT_EQ(e[6].number().u64, 300u);
    EXPECT_EQ(e[6].describe(), "integer `300`");
    EXPECT_EQ(e[3].describe(), "floating point `1.5`");
}

TEST(JsonParse, ObjectsKeepOrderAndRepeatedNames) {
    auto v = parse(R"({"b":1,"a":[true,false,null],"b":"two"})");
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ(v->members().size(), 3u);
    EXPECT_EQ(v->members()[0].first, "b");
    EXPECT_EQ(v->members()[1].first, "a");
    ASSERT_NE(v->find("b"), nullptr);
    EXPECT_EQ(v->find("b")->string(), "two");
    EXPECT_EQ(v->find("zz"), nullptr);
    EXPECT_EQ(v->key_end(2).column, 32u);
}

TEST(JsonParse, DescribesValues) {
    struct Case {
        std::string text, phrase;
    };
    const Case cases[] = {
        {"null", "null"},           {"true", "boolean `true`"},  {"-3", "integer `-3`"},
        {"\"a\\\"b\"", "string \"a\\\"b\""}, {"[1]", "sequence"}, {"[\"x\"]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(v->describe(), c.phrase) << c.text;
    }
}

// ---------------------------------------------------------------------------
// Byte arrays

struct BytesCase {
    std::string text;
    bool compact;
    std::vector<std::uint8_t> bytes;
    std::string description;  // when to_bytes fails
};

const BytesCase kBytes[] = {
    {"[]", true, {}, ""},
    {"[0,1,255]", true, {0, 1, 255}, ""},
    {" [ 7 ,\n 8\t, 9 ] ", true, {7, 8, 9}, ""},
    {"[1,256]", false, {}, "invalid value: integer `256`, expected u8 at line 1 column 6"},
    {"[1,-1]", false, {}, "invalid value: integer `-1`, expected u8 at line 1 column 5"},
    {"[1,2.5]", false, {}, "invalid type: floating point `2.5`, expected u8 at line 1 column 6"},
    {"[1,1e2]", false, {}, "invalid type: floating point `1e2`, expected u8 at line 1 column 6"},
    {"[1,\"a\"]", false, {}, "invalid type: string \"a\", expected u8 at line 1 column 6"},
    {"[null]", false, {}, "invalid type: null, expected u8 at line 1 column 5"},
    {"[[1]]", false, {}, "invalid type: sequence, expected u8 at line 1 column 4"},
    {"\"abc\"", false, {}, "invalid type: string \"abc\", expected a sequence at line 1 column 5"},
    {"{}", false, {}, "invalid type: map, expected a sequence at line 1 column 2"},
};

TEST(JsonBytes, CompactArraysAndTheirFaults) {
    for (const auto& c : kBytes) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        EXPECT_EQ(v->is_byte_array(), c.compact) << c.text;
        auto bytes = v->to_bytes();
        if (c.description.empty()) {
            ASSERT_TRUE(bytes) << c.text << ": " << bytes.error();
            EXPECT_EQ(*bytes, c.bytes) << c.text;
            EXPECT_EQ(v->byte_elements(), c.bytes) << c.text;
        } else {
            ASSERT_FALSE(bytes) << c.text;
            EXPECT_EQ(bytes.error(), c.description) << c.text;
        }
    }
}

TEST(JsonBytes, FaultsInsideByteRunsAreSyntaxFaults) {
    const FaultCase cases[] = {
        {"[1,2,", "EOF while parsing a value at line 1 column 5"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"[1,2,]", "trailing comma at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1,02]", "invalid number at line 1 column 5"},
        {"[1,2x]", "expected `,` or `]` at line 1 column 5"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.text).error(), c.description) << c.text;
}

TEST(JsonBytes, EncodeRoundTripsEveryByte) {
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    std::string text = encode_bytes(all);
    EXPECT_EQ(text.substr(0, 12), "[0,1,2,3,4,5");
    EXPECT_EQ(text.substr(text.size() - 8), "254,255]");
    auto v = parse(text);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->is_byte_array());
    EXPECT_EQ(v->byte_elements(), all);
    EXPECT_EQ(encode_bytes({}), "[]");
    const std::uint8_t one[] = {42};
    EXPECT_EQ(encode_bytes(one), "[42]");
}

TEST(JsonBytes, LargeArrayStaysCompact) {
    std::vector<std::uint8_t> data(1 << 20);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    // Well past the value limit: the bytes are not values.
    ParseLimits limits;
    limits.max_values = 10;
    auto v = parse(encode_bytes(data), limits);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->byte_elements(), data);
}

// ---------------------------------------------------------------------------
// Records

const std::vector<std::string_view> kSettingsFields = {"provider", "api_key", "model", "target_lang"};

struct RecordCase {
    std::string text;
    bool array_form;
    std::string description;  // of open() or of reading all four texts
};

const RecordCase kRecords[] = {
    {R"({"provider":"a","api_key":"b","model":"c","target_lang":"d"})", false, ""},
    {R"({"target_lang":"d","model":"c","api_key":"b","provider":"a","version":3})", false, ""},
    {R"(["a","b","c","d"])", true, ""},
    {R"(["a","b","c","d"])", false,
     "invalid type: sequence, expected struct AiSettings at line 1 column 17"},
    {R"(["a","b","c"])", true,
     "invalid length 3, expected struct AiSettings with 4 elements at line 1 column 13"},
    {R"([1,2,3,4])", true, "invalid type: integer `1`, expected a string at line 1 column 9"},
    {R"({"provider":"a"})", false, "missing field `api_key` at line 1 column 16"},
    {"{\n  \"provider\": \"a\",\n  \"provider\": \"b\"\n}", false,
     "duplicate field `provider` at line 3 column 12"},
    {R"({"provider":"a","api_key":null,"model":"c","target_lang":"d"})", false,
     "invalid type: null, expected a string at line 1 column 30"},
    {R"({"provider":"a","api_key":7,"model":"c","target_lang":"d"})", false,
     "invalid type: integer `7`, expected a string at line 1 column 27"},
    {R"({"x":1,"x":2,"provider":"a","api_key":"b","model":"c","target_lang":"d"})", false, ""},
    {R"("text")", true, "invalid type: string \"text\", expected struct AiSettings at line 1 column 6"},
};

TEST(JsonRecord, ReadsByFieldWithDescriptions) {
    for (const auto& c : kRecords) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        auto reader = RecordReader::open(*v, "AiSettings", kSettingsFields, c.array_form);
        std::string fault;
        std::vector<std::string> got;
        if (!reader) {
            fault = reader.error();
        } else {
            for (auto field : kSettingsFields) {
                auto t = reader->text(field);
                if (!t) {
                    fault = t.error();
                    break;
                }
                got.push_back(*t);
            }
        }
        EXPECT_EQ(fault, c.description) << c.text;
        if (c.description.empty()) {
            EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d"}));
        }
    }
}

TEST(JsonRecord, OptionalTextsMembersAndBytes) {
    auto v = parse(R"({"name":"n","note":null,"data":[1,2],"bad":[300],"list":[{"a":1}]})");
    ASSERT_TRUE(v);
    auto r = RecordReader::open(*v, "Item", {"name", "note", "data", "bad", "list", "other"}, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r->optional_text("name"), std::optional<std::string>("n"));
    EXPECT_EQ(*r->optional_text("note"), std::nullopt);
    EXPECT_EQ(*r->optional_text("other"), std::nullopt);
    EXPECT_EQ(r->optional_text("data").error(), "invalid type: sequence, expected a string at line 1 column 36");
    EXPECT_EQ(*r->bytes("data"), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(r->bytes("bad").error(), "invalid value: integer `300`, expected u8 at line 1 column 47");
    EXPECT_EQ(r->bytes("other").error(), "missing field `other` at line 1 column 66");
    auto list = r->member("list");
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)->elements().size(), 1u);
    EXPECT_EQ(r->find("other"), nullptr);
}

// ---------------------------------------------------------------------------
// Writers and UTF-8

TEST(JsonWrite, QuoteEscapesAndRepairs) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r\t\x01\x1f\x7f", "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\""},
        {"한국어", "\"한국어\""},
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"\xE2\x82", "\"\xEF\xBF\xBD\""},  // one truncated sequence, one mark
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out);
    for (const auto& c : kStrings) {
        auto back = parse(quote(c.value));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->string(), c.value);
    }
}

TEST(JsonWrite, Utf8Checks) {
    EXPECT_TRUE(is_valid_utf8("plain 한국어 😀"));
    EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
    EXPECT_EQ(to_utf8_lossy("a\xC3"), "a\xEF\xBF\xBD");
}

TEST(JsonWrite, ObjectWriterKeepsFieldOrder) {
    ObjectWriter w;
    w.text("path", "/a\"b").text("name", "").number("modified_ms", 1700000000123ull).boolean("ok", false);
    w.raw("list", "[1]");
    EXPECT_EQ(w.finish(), R"({"path":"/a\"b","name":"","modified_ms":1700000000123,"ok":false,"list":[1]})");
    EXPECT_EQ(ObjectWriter().finish(), "{}");
}

}  // namespace
}  // namespace tarnel::json
