// The embedded UI: every file of the built page tree, Brotli-compressed into
// the binary at build time and served by key ("/index.html").
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "result.h"

namespace tarnel::shell {

struct Asset {
    std::string_view key;   // "/assets/entry.js"
    std::string_view mime;  // "text/javascript"
    std::span<const std::uint8_t> brotli;
    std::size_t size;       // decompressed size
};

// The generated table, sorted by key.
std::span<const Asset> embedded_assets();
const Asset* find_asset(std::string_view key);
Result<std::string> decompress(const Asset& asset);
// The MIME type of a file name by its extension (".mjs" is JavaScript).
std::string_view mime_for_name(std::string_view name);

}  // namespace tarnel::shell
