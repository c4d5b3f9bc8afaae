#include "media.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "json/value.h"
#include "name_order.h"
#include "platform/dir_handle.h"
#include "platform/os_error.h"

namespace tarnel::media {

namespace {

void strip_trailing_slashes(std::string_view& p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
}

// The path without its last component, by text only (no file system access):
// trailing slashes and "." components do not count as components. None for
// "" and for the root.
std::optional<std::string> textual_parent(std::string_view p) {
    for (;;) {
        strip_trailing_slashes(p);
        if (p.empty() || p == "/") return std::nullopt;
        if (p.size() >= 2 && p.substr(p.size() - 2) == "/.") {
            p.remove_suffix(1);
            continue;
        }
        break;
    }
    auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return std::string();  // a bare name: the empty folder
    std::string_view parent = p.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) return std::string("/");
    return std::string(parent);
}

// Text after the last "." of a file name; none without a dot, or when the
// only dot leads the name.
std::optional<std::string_view> extension_of(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_image_name(std::string_view name) {
    auto ext = extension_of(name);
    if (!ext || !json::is_valid_utf8(*ext)) return false;
    const std::string lower = ascii_lower(*ext);
    return std::find(image_extensions.begin(), image_extensions.end(), lower) != image_extensions.end();
}

std::uint64_t millis_since_epoch(const struct timespec& t) {
    if (t.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(t.tv_sec) * 1000u +
           static_cast<std::uint64_t>(t.tv_nsec) / 1000000u;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string to_json(const ImageFileInfo& info) {
    json::ObjectWriter w;
    w.text("path", info.path).text("name", info.name).number("modified_ms", info.modified_ms).number("size", info.size);
    return w.finish();
}

std::string to_json(const std::vector<ImageFileInfo>& infos) {
    std::string out = "[";
    for (std::size_t i = 0; i < infos.size(); ++i) {
        if (i) out += ',';
        out += to_json(infos[i]);
    }
    out += ']';
    return out;
}

Result<std::vector<ImageFileInfo>> list_image_files_for_path(std::string_view path) {
    auto folder = textual_parent(path);
    if (!folder) return fail(std::string(kFolderUnknown));

    platform::DirHandle dir(::opendir(folder->c_str()));
    if (!dir) return fail(platform::step_failed(kFolderReadStep, errno));
    const int dfd = ::dirfd(dir.get());
    const std::string prefix = folder->empty() || folder->back() == '/' ? *folder : *folder + "/";

    std::vector<ImageFileInfo> images;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!is_image_name(name)) continue;
        // Regular files only, a link judged by what it points to, while the
        // time and size shown are the entry's own. For an entry that is not
        // a link its own stat answers both; only a link is stated twice.
        struct stat own {};
        if (::fstatat(dfd, entry->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(own.st_mode)) {
            struct stat target {};
            if (!S_ISLNK(own.st_mode) || ::fstatat(dfd, entry->d_name, &target, 0) != 0 ||
                !S_ISREG(target.st_mode))
                continue;
        }
        ImageFileInfo info;
        info.path = json::to_utf8_lossy(prefix + std::string(name));
        info.name = json::is_valid_utf8(name) ? std::string(name) : std::string();
        info.modified_ms = millis_since_epoch(own.st_mtim);
        info.size = static_cast<std::uint64_t>(own.st_size);
        images.push_back(std::move(info));
    }
    sort_by_name_ci(images, [](const ImageFileInfo& i) -> const std::string& { return i.name; });
    return images;
}

Result<std::optional<std::string>> find_video_subtitle(std::string_view path) {
    std::string_view p = path;
    strip_trailing_slashes(p);
    const auto slash = p.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name == "/")
        return std::optional<std::string>{};
    const auto ext = extension_of(name);
    const std::string_view stem = ext ? p.substr(0, p.size() - ext->size() - 1) : p;
    for (std::string_view sub : subtitle_extensions) {
        std::string candidate = std::string(stem) + "." + std::string(sub);
        if (is_regular_file(candidate)) return std::optional<std::string>{json::to_utf8_lossy(candidate)};
    }
    return std::optional<std::string>{};
}

}  // namespace tarnel::media
