/*
 * Moves one path to the trash through GIO, and gives both a failed lstat and GIO's own errors the
 * same step name in front.
 */
#include "platform/trash.h"

#include <cerrno>
#include <memory>
#include <string>
#include <sys/stat.h>

#include <gio/gio.h>

#include "platform/os_error.h"

namespace tarnel::platform {
namespace {

constexpr std::string_view kStep = "휴지통 이동";

struct FileUnref {
    void operator()(GFile* file) const { g_object_unref(file); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

Status move_to_trash(const std::filesystem::path& path) {
    // A vanished file is told in the same words as every other file step.
    struct stat own {};
    // lstat looks at the link itself, so a link whose target is missing can still be trashed.
    if (::lstat(path.c_str(), &own) != 0) return fail(step_failed(kStep, errno));

    std::unique_ptr<GFile, FileUnref> file(g_file_new_for_path(path.c_str()));
    GError* raw = nullptr;
    if (g_file_trash(file.get(), nullptr, &raw)) return {};
    std::unique_ptr<GError, ErrorFree> error(raw);
    std::string text(kStep);
    text += " 실패: ";
    // GIO supplies its own wording, so no errno number follows here.
    text += error && error->message ? error->message : "unknown error";
    return fail(std::move(text));
}

}  // namespace tarnel::platform
