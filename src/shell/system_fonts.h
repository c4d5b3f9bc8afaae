// Installed fonts for text the user's fonts cannot draw: found through
// fontconfig, offered to the page beside the user's fonts folder. Only
// single-face TrueType or OpenType files are offered (the page's PDF writer
// embeds one face of one file; collections are left out).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::shell::system_fonts {

namespace fs = std::filesystem;

struct InstalledFont {
    std::string name;  // the file's base name, the name the page asks for
    fs::path path;
};

struct Holding {
    std::vector<InstalledFont> fonts;  // each holds every character, best first
    std::u32string missing;            // characters no offered font holds
};

// The code points of UTF-8 text, or none when it is not UTF-8.
std::optional<std::u32string> code_points(std::string_view utf8);

// The offered fonts holding every one of `chars`, in fontconfig's order for a
// sans-serif face with those characters, at most `limit`; and the characters
// that none of the offered fonts holds.
Holding holding(const std::u32string& chars, std::size_t limit);

// The offered font file whose base name is `name`.
std::optional<fs::path> find(std::string_view name);

}  // namespace tarnel::shell::system_fonts
