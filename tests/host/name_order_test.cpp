/*
 * Checks the case-insensitive order of names through three tables: a stable sort of records, the
 * lower-cased key of a name, and the pairwise less-than test. The sort is handed a callable that
 * takes the name out of a record, so it works on records of the caller's own type. Non-ASCII
 * letters are mostly spelled as UTF-8 bytes, which pins the exact output.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "name_order.h"

namespace tarnel {
namespace {

struct Named {
    std::string name;
    int listed;  // position in the listing, to see stability
};

struct SortCase {
    std::vector<std::string> listed;
    std::vector<std::string> sorted;
};

// Names that differ just in case keep their listed order: b, A, a becomes A, a, b, while b, a, A
// becomes a, A, b. Digits compare as characters, so file10.png precedes file2.png.
const SortCase kSortCases[] = {
    {{"b.png", "A.png", "a.png"}, {"A.png", "a.png", "b.png"}},
    {{"b.png", "a.png", "A.png"}, {"a.png", "A.png", "b.png"}},
    {{"Z.png", "a.png", "_x.png"}, {"_x.png", "a.png", "Z.png"}},
    {{"file2.png", "file10.png"}, {"file10.png", "file2.png"}},
    {{"\xC3\xA9t\xC3\xA9.png", "zebra.png", "Apple.png"}, {"Apple.png", "zebra.png", "\xC3\xA9t\xC3\xA9.png"}},
    {{"x", ""}, {"", "x"}},
    {{"only.png"}, {"only.png"}},
    {{}, {}},
};

TEST(NameOrder, SortsStablyIgnoringCase) {
    for (const auto& c : kSortCases) {
        std::vector<Named> records;
        for (std::size_t i = 0; i < c.listed.size(); ++i) records.push_back({c.listed[i], int(i)});
        sort_by_name_ci(records, [](const Named& r) -> const std::string& { return r.name; });
        std::vector<std::string> got;
        for (const auto& r : records) got.push_back(r.name);
        EXPECT_EQ(got, c.sorted);
    }
}

struct KeyCase {
    std::string name;
    std::string key;
};

const KeyCase kKeys[] = {
    {"ABC.Png", "abc.png"},
    {"\xC4\xB0", "i\xCC\x87"},                          // U+0130 -> i + U+0307
    {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x82"},           // ΣΣ -> σς
    {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},           // ΟΣ -> ος (final)
    {"\xCE\xA3", "\xCF\x83"},                           // lone Σ -> σ
    {"\xCE\x9F\xCE\xA3 1", "\xCE\xBF\xCF\x82 1"},       // final before a space
    {"\xCE\x9F\xCE\xA3.png", "\xCE\xBF\xCF\x83.png"},   // "." is case-ignorable: a letter follows
    {"\xCE\x9F\xCE\xA3\xCE\x91", "\xCE\xBF\xCF\x83\xCE\xB1"},  // ΟΣΑ -> οσα
    {"I", "i"},                                          // no Turkish rule
    {"한국어_2.JPG", "한국어_2.jpg"},
    {"", ""},
};

TEST(NameOrder, FullUnicodeLowerCase) {
    for (const auto& c : kKeys) EXPECT_EQ(name_key_ci(c.name), c.key) << c.name;
}

struct LessCase {
    std::string a, b;
    bool less;
};

// Names equal but for case are less in neither direction, as a strict order requires. The letter
// C3 89 lowers to C3 A9, which still comes after z (7A).
const LessCase kLess[] = {
    {"a.png", "B.png", true},   {"B.png", "a.png", false}, {"A.png", "a.png", false},
    {"a.png", "A.png", false},  {"_x", "a", true},         {"Z", "_x", false},
    {"ab", "abc", true},        {"abc", "ab", false},      {"", "a", true},
    {"", "", false},            {"z", "\xC3\xA9", true},   {"\xC3\x89", "z", false},
};

TEST(NameOrder, LessIsStrict) {
    for (const auto& c : kLess) EXPECT_EQ(name_less_ci(c.a, c.b), c.less) << c.a << " < " << c.b;
}

}  // namespace
}  // namespace tarnel
