#include "favorites.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "launch.h"
#include "name_order.h"
#include "platform/dir_handle.h"
#include "platform/regular_file.h"
#include "platform/os_error.h"
#include "platform/trash.h"
#include "store_paths.h"

namespace tarnel::favorites {

namespace {

namespace fs = std::filesystem;
using platform::os_error_text;
using platform::step_failed;

constexpr std::string_view kBadSpaceId = "잘못된 공간 ID입니다";
constexpr std::string_view kOutsideSpaces = "공간 밖의 파일입니다";

using stores::restep;

using Fd = platform::UniqueFd;


// Reads the whole file through `sink`, 1 MiB at a time; answers the errno.
// Only a regular file is read, and no more than its size (a FIFO or a device
// would block or never end).
template <typename Sink>
int read_chunks(const fs::path& path, Sink&& sink) {
    auto file = platform::open_regular(path);
    if (!file) return file.error();
    return platform::read_regular(*file, sink);
}

std::expected<std::string, int> read_file(const fs::path& path) {
    std::string out;
    int err = read_chunks(path, [&](std::string_view chunk) {
        out.append(chunk);
        return 0;
    });
    if (err) return std::unexpected(err);
    return out;
}

bool is_media_extension(std::string_view ext) {
    return std::ranges::find(launch::media_extensions, ext) != std::end(launch::media_extensions);
}

// Lexically normal, without a trailing separator (a root stays a root).
fs::path normal(const fs::path& p) {
    fs::path n = p.lexically_normal();
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
}

fs::path private_spaces_path(const AppFolders& folders) {
    return folders.root_path() / ".private_vault";
}

Result<fs::path> private_spaces_root(const AppFolders& folders) {
    auto root = folders.private_vault();
    if (!root) return fail(restep(std::move(root.error()), "비공개 폴더 생성"));
    return root;
}

Result<fs::path> favorites_file_path(const AppFolders& folders) {
    auto root = folders.root();
    if (!root) return fail(root.error());
    // Loads and saves run one at a time: a temporary file of favorites.json
    // is what a killed save left behind.
    platform::remove_temp_files(*root, "favorites.json");
    return *root / "favorites.json";
}

Result<fs::path> space_folder(const AppFolders& folders, std::string_view id,
                              std::string_view kind, std::string_view path) {
    if (kind != "private") return fs::path(path);
    if (!stores::is_plain_name(id)) return fail(std::string(kBadSpaceId));
    auto root = private_spaces_root(folders);
    if (!root) return fail(root.error());
    return *root / std::string(id);
}

// The normalised file path when it lies directly in a `.private_vault/<id>`
// folder.
std::optional<fs::path> in_private_space(const AppFolders& folders, const fs::path& file) {
    const fs::path parent = file.parent_path();
    if (!stores::is_plain_name(parent.filename().string())) return std::nullopt;
    if (parent.parent_path() != normal(private_spaces_path(folders))) return std::nullopt;
    return file;
}

// The path as the confinement rules judge it: normal, naming an entry.
std::optional<fs::path> item_file(std::string_view item_path) {
    if (item_path.find('\0') != std::string_view::npos) return std::nullopt;
    fs::path p = fs::path(item_path).lexically_normal();
    if (!stores::is_plain_name(p.filename().string())) return std::nullopt;
    return p;
}

void write_space(std::string& out, const FavSpace& s) {
    out += "{\"id\":" + json::quote(s.id);
    out += ",\"name\":" + json::quote(s.name);
    out += ",\"kind\":" + json::quote(s.kind);
    out += ",\"path\":" + json::quote(s.path) + "}";
}

}  // namespace

Result<FavConfig> read_fav_config(const json::Value& value) {
    auto record = json::RecordReader::open(value, "FavConfig", {"spaces"}, true);
    if (!record) return fail(record.error());
    auto spaces = record->member("spaces");
    if (!spaces) return fail(spaces.error());
    const json::Value& list = **spaces;
    if (list.kind() != json::Kind::Array) return fail(json::invalid_type(list, "a sequence"));
    FavConfig config;
    if (list.is_byte_array()) {
        if (list.byte_elements().empty()) return config;
        // A number where a space should be; the bytes keep no positions.
        json::Value::Number n;
        n.u64 = list.byte_elements().front();
        n.text = std::to_string(list.byte_elements().front());
        return fail(json::invalid_type(json::Value::make_number(std::move(n), list.end()),
                                       "struct FavSpace"));
    }
    for (const json::Value& item : list.elements()) {
        auto space = json::RecordReader::open(item, "FavSpace", {"id", "name", "kind", "path"}, true);
        if (!space) return fail(space.error());
        FavSpace s;
        auto id = space->text("id");
        if (!id) return fail(id.error());
        auto name = space->text("name");
        if (!name) return fail(name.error());
        auto kind = space->text("kind");
        if (!kind) return fail(kind.error());
        auto path = space->optional_text("path");
        if (!path) return fail(path.error());
        config.spaces.push_back({std::move(*id), std::move(*name), std::move(*kind),
                                 path->value_or(std::string())});
    }
    return config;
}

Result<FavConfig> parse_fav_config(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return fail(value.error());
    return read_fav_config(*value);
}

std::string write_fav_config(const FavConfig& config) {
    std::string out = "{\"spaces\":[";
    for (std::size_t i = 0; i < config.spaces.size(); ++i) {
        if (i) out += ',';
        write_space(out, config.spaces[i]);
    }
    return out + "]}";
}

std::string write_fav_config_pretty(const FavConfig& config) {
    if (config.spaces.empty()) return "{\n  \"spaces\": []\n}";
    std::string out = "{\n  \"spaces\": [\n";
    for (std::size_t i = 0; i < config.spaces.size(); ++i) {
        const FavSpace& s = config.spaces[i];
        out += "    {\n";
        out += "      \"id\": " + json::quote(s.id) + ",\n";
        out += "      \"name\": " + json::quote(s.name) + ",\n";
        out += "      \"kind\": " + json::quote(s.kind) + ",\n";
        out += "      \"path\": " + json::quote(s.path) + "\n";
        out += i + 1 < config.spaces.size() ? "    },\n" : "    }\n";
    }
    return out + "  ]\n}";
}

std::string write_fav_items(const std::vector<FavItem>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        json::ObjectWriter w;
        w.text("name", items[i].name)
            .text("path", items[i].path)
            .number("size", items[i].size)
            .text("ext", items[i].ext);
        out += std::move(w).finish();
    }
    return out + "]";
}

Result<FavConfig> load_favorites(const AppFolders& folders) {
    auto path = favorites_file_path(folders);
    if (!path) return fail(path.error());
    std::error_code ec;
    // Only a missing file is "nothing saved yet": a file that cannot be looked
    // at must not be replaced by the next save.
    if (!fs::exists(*path, ec)) {
        if (ec) return fail(step_failed("읽기", ec));
        return FavConfig{};
    }
    auto text = read_file(*path);
    if (!text) return fail(step_failed("읽기", text.error()));
    if (!json::is_valid_utf8(*text)) return fail("읽기 실패: stream did not contain valid UTF-8");
    auto config = parse_fav_config(*text);
    if (!config) return fail("파싱 실패: " + config.error());
    return config;
}

Status save_favorites(const AppFolders& folders, const FavConfig& config,
                      const platform::WriteOptions& write) {
    auto path = favorites_file_path(folders);
    if (!path) return fail(path.error());
    // The old file stays whole until the new one has taken its name.
    auto done = platform::write_file_atomic(*path, write_fav_config_pretty(config), write);
    if (!done) return fail(step_failed("쓰기", done.error()));
    return {};
}

Result<std::string> add_to_space(const AppFolders& folders, std::string_view space_id,
                                 std::string_view space_kind, std::string_view space_path,
                                 std::string_view src_path) {
    auto name = stores::last_component(src_path);
    if (!name) return fail("파일명 오류");
    auto folder = space_folder(folders, space_id, space_kind, space_path);
    if (!folder) return fail(folder.error());
    if (space_kind == "private") {
        if (auto made = platform::ensure_private_dir(*folder); !made)
            return fail(restep(std::move(made.error()), "대상 폴더 생성"));
    } else {
        std::error_code ec;
        fs::create_directories(*folder, ec);
        if (ec) return fail(step_failed("대상 폴더 생성", ec));
    }

    // Opened before anything is made: a FIFO, device or folder is refused here.
    auto source = platform::open_regular(fs::path(src_path));
    if (!source) return fail(step_failed("복사", source.error()));
    platform::WriteOptions options;
    // Like a plain copy, the new file keeps the source's permission bits,
    // except in the private-spaces folder, whose files stay the user's own.
    options.mode = space_kind == "private" ? 0600 : (source->mode & 0777);

    const fs::path file_name(*name);
    const std::string stem = file_name.stem().string();
    const std::string ext = file_name.extension().string();  // with its dot, or ""
    platform::WriteFill copy = [&](const platform::WriteSink& sink) -> platform::FileStatus {
        // From the start again when a taken name made the copy start over.
        if (::lseek(source->fd.get(), 0, SEEK_SET) != 0) return std::unexpected(errno);
        int err = platform::read_regular(*source, [&](std::string_view chunk) {
            auto wrote = sink(chunk);
            return wrote ? 0 : wrote.error();
        });
        if (err) return std::unexpected(err);
        return {};
    };
    // The copy claims its name only if it is still free, so a file that
    // appeared meanwhile is never replaced.
    for (unsigned n = 0;; ++n) {
        const fs::path dest =
            *folder / (n == 0 ? *name : stem + " (" + std::to_string(n) + ")" + ext);
        struct stat taken {};
        if (::lstat(dest.c_str(), &taken) == 0) continue;
        auto done = platform::create_file_exclusive(dest, copy, options);
        if (done) return json::to_utf8_lossy(dest.string());
        if (done.error() != EEXIST) return fail(step_failed("복사", done.error()));
    }
}

Result<std::vector<FavItem>> list_space(const AppFolders& folders, std::string_view space_id,
                                        std::string_view space_kind,
                                        std::string_view space_path) {
    auto folder = space_folder(folders, space_id, space_kind, space_path);
    if (!folder) return fail(folder.error());
    std::error_code ec;
    if (!fs::exists(*folder, ec)) return std::vector<FavItem>{};

    platform::DirHandle dir(::opendir(folder->c_str()));
    if (!dir) return fail(step_failed("목록 읽기", errno));
    std::vector<FavItem> items;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) return fail(os_error_text(errno));
            break;
        }
        const std::string_view raw = entry->d_name;
        if (raw == "." || raw == "..") continue;
        const fs::path path = *folder / std::string(raw);
        // The kind follows links; the size is the entry's own.
        struct stat target {}, own {};
        if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) continue;
        if (::lstat(path.c_str(), &own) != 0) continue;
        std::string ext = fs::path(std::string(raw)).extension().string();
        if (!ext.empty()) ext = name_key_ci(ext.substr(1));
        if (!is_media_extension(ext)) continue;
        items.push_back({json::to_utf8_lossy(raw), json::to_utf8_lossy(path.string()),
                         static_cast<std::uint64_t>(own.st_size), std::move(ext)});
    }
    sort_by_name_ci(items, [](const FavItem& item) -> const std::string& { return item.name; });
    return items;
}

Status remove_from_space(const AppFolders& folders, std::string_view item_path) {
    auto file = item_file(item_path);
    if (!file) return fail(std::string(kOutsideSpaces));
    bool allowed = in_private_space(folders, *file).has_value();
    if (!allowed) {
        auto config = load_favorites(folders);
        if (!config) return fail(config.error());
        const fs::path parent = file->parent_path();
        allowed = std::ranges::any_of(config->spaces, [&](const FavSpace& s) {
            return s.kind != "private" && !s.path.empty() && normal(s.path) == parent;
        });
    }
    if (!allowed) return fail(std::string(kOutsideSpaces));
    // To the desktop trash, never unlinked: the user can take it back. A link
    // in the space goes as the link, never what it points to.
    return platform::move_to_trash(*file);
}

Result<std::vector<std::uint8_t>> read_private_file(const AppFolders& folders,
                                                    std::string_view item_path) {
    auto file = item_file(item_path);
    if (!file || !in_private_space(folders, *file)) return fail(std::string(kOutsideSpaces));
    std::vector<std::uint8_t> bytes;
    int err = read_chunks(*file, [&](std::string_view chunk) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        return 0;
    });
    if (err) return fail(step_failed("읽기", err));
    return bytes;
}

}  // namespace tarnel::favorites
