#include "launch.h"

#include <cstdint>

namespace tarnel::launch {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t len;
    std::uint32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, min = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, min = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, min = 0x10000;
    else return 0;
    if (i + len > s.size()) return 0;
    std::uint32_t cp = b0 & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// The extension of the last path component, ASCII-lowered; empty when the
// component has no dot or its only dot is its first character.
std::string lowered_extension(std::string_view arg) {
    const auto slash = arg.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? arg : arg.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

bool is_media_extension(std::string_view ext) {
    for (auto known : media_extensions)
        if (ext == known) return true;
    return false;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (const auto len = utf8_sequence_length(bytes, i)) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

std::vector<std::string> collect_launch_files(const std::vector<std::string>& argv,
                                              std::string_view cwd) {
    std::vector<std::string> kept;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (arg.empty() || arg.front() == '-') continue;
        const std::string ext = lowered_extension(arg);
        if (ext.empty() || !is_media_extension(ext)) continue;
        std::string path;
        if (arg.front() == '/' || cwd.empty()) {
            path = arg;
        } else {
            path = std::string(cwd);
            if (path.back() != '/') path.push_back('/');
            path += arg;
        }
        kept.push_back(utf8_lossy(path));
    }
    return kept;
}

void LaunchFiles::append(std::vector<std::string> paths) {
    std::lock_guard lock(mutex_);
    for (auto& p : paths) paths_.push_back(std::move(p));
}

std::vector<std::string> LaunchFiles::take() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> taken;
    taken.swap(paths_);
    return taken;
}

}  // namespace tarnel::launch
