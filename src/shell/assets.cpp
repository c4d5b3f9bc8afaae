/*
 * Finds embedded page files by key, unpacks them, and picks MIME types for file names. A key goes
 * through find_asset to an entry of the generated table, and decompress turns that entry's Brotli
 * bytes back into the original content. mime_for_name stands apart: it looks only at the name, so
 * it also serves files that are not embedded. No state is kept between calls.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <utility>

namespace tarnel::shell {

const Asset* find_asset(std::string_view key) {
    const auto table = embedded_assets();
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const Asset& a, std::string_view k) { return a.key < k; });
    // lower_bound gives the first key not less than the one asked for, so a missing "/b.js" can
    // land on "/c.js"; the equality test turns that into null.
    return it != table.end() && it->key == key ? &*it : nullptr;
}

Result<std::string> decompress(const Asset& asset) {
    std::string out(asset.size, '\0');
    // Goes in as the room in the buffer and comes back as the bytes written. A result shorter than
    // asset.size is refused too, since the string would otherwise end in zero bytes.
    std::size_t decoded = out.size();
    const auto status = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size)
        return fail("asset " + std::string(asset.key) + " is corrupt");
    return out;
}

std::string_view mime_for_name(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".gif", "image/gif"},
        {".bmp", "image/bmp"},
        {".avif", "image/avif"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".webm", "video/webm"},
        {".mp4", "video/mp4"},
        {".m4v", "video/mp4"},
        {".mov", "video/quicktime"},
        {".mkv", "video/x-matroska"},
        {".ogg", "video/ogg"},
        {".ogv", "video/ogg"},
        {".vtt", "text/vtt; charset=utf-8"},
    }};
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(name.substr(dot));
    // The extensions compared below are in lower case, so ".PNG" has to become ".png" first; only
    // ASCII letters change, whatever the locale.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [e, mime] : kTypes)
        if (e == ext) return mime;
    if (ext == ".pdf") return "application/pdf";
    if (ext == ".srt" || ext == ".smi" || ext == ".ass") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace tarnel::shell
