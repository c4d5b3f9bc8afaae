/*
 * Filters a launch's arguments down to media paths and holds them until taken. The first launch
 * and later ones both pass through collect_launch_files before append, and one mutex guards append
 * and take.
 */
#include "launch.h"

#include "json/value.h"

namespace tarnel::launch {

namespace {

// The extension of the last path component, ASCII-lowered; empty when the
// component has no dot or its only dot is its first character.
std::string lowered_extension(std::string_view arg) {
    const auto slash = arg.rfind('/');
    // Cutting at the last slash first keeps a folder's dot out: "/a.b/file" has no extension.
    const std::string_view name = slash == std::string_view::npos ? arg : arg.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    // "a.b.PDF" gives "pdf"; for "a." the substr starts at the end and gives an empty string.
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

std::string utf8_lossy(std::string_view bytes) { return json::to_utf8_lossy(bytes); }

std::vector<std::string> collect_launch_files(const std::vector<std::string>& argv,
                                              std::string_view cwd) {
    std::vector<std::string> kept;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        // The empty test must come first, since front() needs at least one character.
        if (arg.empty() || arg.front() == '-') continue;
        const std::string ext = lowered_extension(arg);
        if (ext.empty() || !is_media_extension(ext)) continue;
        std::string path;
        if (arg.front() == '/' || cwd.empty()) {
            path = arg;
        } else {
            path = std::string(cwd);
            // With cwd "/" and "a.pdf" this gives "/a.pdf", not "//a.pdf".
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
    // Swapping under the lock means a concurrent append lands wholly in this take or a later one.
    taken.swap(paths_);
    return taken;
}

}  // namespace tarnel::launch
