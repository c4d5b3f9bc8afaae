// The one version order of the program, shared with the page's update
// policy (both run tests/fixtures/version_order.json): "v1.9" equals
// "1.9.0", "1.10.0" is above "1.9.9", and "1.9.2-beta.1" is above "1.9.2"
// (a word counts 0 and the number after it counts).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnel::update {

// Trimmed, one leading "v"/"V" dropped, split at ".", "+" and "-"; each
// piece's leading decimal digits (0 when it has none).
std::vector<std::uint64_t> version_parts(std::string_view text);

// 1 when a is newer, -1 when older, 0 when the same.
int compare_versions(std::string_view a, std::string_view b);

// A version that can name a folder: [0-9A-Za-z._+-], not "." or "..".
bool is_safe_version_name(std::string_view version);

}  // namespace tarnel::update
