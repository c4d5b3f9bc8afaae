// Folder work of the image viewer and the video player: the images that lie
// beside an opened image, and the subtitle file beside a video. Plain bodies:
// the dispatcher runs them on its blocking pool and owns the transport.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace tarnel::media {

// Compared with a file's extension after ASCII lower-casing.
inline constexpr std::array<std::string_view, 7> image_extensions = {
    "png", "jpg", "jpeg", "webp", "gif", "bmp", "avif"};
// Tried in this order.
inline constexpr std::array<std::string_view, 2> subtitle_extensions = {"srt", "vtt"};

// Error texts the page shows.
inline constexpr std::string_view kFolderUnknown = "폴더를 확인할 수 없습니다";
inline constexpr std::string_view kFolderReadStep = "폴더 읽기";  // "폴더 읽기 실패: <os text>"
// For the dispatcher's blocking pool: a job that ended without a result, and
// one that could not be started.
inline constexpr std::string_view kTaskLost = "task ended without producing a result";
inline constexpr std::string_view kCouldNotStart = "작업을 시작할 수 없습니다";

struct ImageFileInfo {
    std::string path;               // full path, invalid UTF-8 replaced by U+FFFD
    std::string name;               // file name; "" when it is not UTF-8
    std::uint64_t modified_ms = 0;  // the entry's own last-write time; 0 before 1970
    std::uint64_t size = 0;         // the entry's own size
};

// {"path":..,"name":..,"modified_ms":..,"size":..} in this order.
std::string to_json(const ImageFileInfo& info);
std::string to_json(const std::vector<ImageFileInfo>& infos);

// The images in the folder that holds `path` (found by the text alone, the
// file itself need not exist), sorted by name_less_ci, stable. Regular files
// only, links followed for that test; time and size are a link's own.
// Errors: kFolderUnknown ("/" or ""), "폴더 읽기 실패: <os text>".
Result<std::vector<ImageFileInfo>> list_image_files_for_path(std::string_view path);

// `path` with its extension replaced by "srt", then "vtt" (appended when it
// has none): the first that names a regular file (links followed), or none.
// Never fails; the Result keeps the shape of the other bodies.
Result<std::optional<std::string>> find_video_subtitle(std::string_view path);

}  // namespace tarnel::media
