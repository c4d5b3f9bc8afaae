// The case-insensitive name order of every file list the host answers
// (space files, vault entries, folder images): both names lower-cased with
// the full Unicode mapping (no locale, Final_Sigma applied), then compared
// byte by byte as UTF-8, in a stable sort.
#pragma once

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnel {

// The lower-cased form the order compares. Invalid UTF-8 counts as U+FFFD.
std::string name_key_ci(std::string_view name);

// True when `a` sorts strictly before `b`.
bool name_less_ci(std::string_view a, std::string_view b);

// Stable sort of records by the name `name_of(record)` answers; each key is
// lower-cased once.
template <typename T, typename NameOf>
void sort_by_name_ci(std::vector<T>& records, NameOf name_of) {
    if (records.size() < 2) return;
    std::vector<std::string> keys;
    keys.reserve(records.size());
    for (const T& r : records) keys.push_back(name_key_ci(name_of(r)));
    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
    std::vector<T> sorted;
    sorted.reserve(records.size());
    for (std::size_t i : order) sorted.push_back(std::move(records[i]));
    records = std::move(sorted);
}

}  // namespace tarnel
