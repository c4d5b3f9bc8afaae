// Name rules shared by the favorites and the vault for the paths and names
// the page hands in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::stores {

// The last component of a path: trailing separators and "." parts are
// skipped; none when the path is a root, empty, or ends in "..".
inline std::optional<std::string> last_component(std::string_view path) {
    std::optional<std::string> last;
    for (const auto& part : std::filesystem::path(path).relative_path()) {
        std::string s = part.string();
        if (s.empty() || s == ".") continue;
        last = std::move(s);
    }
    if (!last || *last == "..") return std::nullopt;
    return last;
}

// One plain entry name: not empty, not "." or "..", no separator, no NUL
// (which would cut the path short at the system call).
inline bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// AppFolders reports "폴더 생성 실패: ..."; a store names its own step.
inline std::string restep(std::string text, std::string_view step) {
    constexpr std::string_view generic = "폴더 생성 실패: ";
    if (text.starts_with(generic)) return std::string(step) + " 실패: " + text.substr(generic.size());
    return text;
}

}  // namespace tarnel::stores
