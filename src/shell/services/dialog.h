// Open, save and message dialogs for the page.
//   dialog/open {"title"?, "multiple"?, "directory"?, "defaultPath"?, "filters"?}
//       -> null (cancelled) | "path" | ["path", ...] (multiple)
//   dialog/save {"title"?, "defaultPath"?, "filters"?} -> null | "path"
//   dialog/message {"title"?, "message", "kind"?} -> null
// Filters match extensions in any letter case; a save name without an
// extension gets the chosen filter's first one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "shell/ipc.h"

typedef struct _GtkWindow GtkWindow;

namespace tarnel::services {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot: "pdf", "*"
};

struct OpenDialogRequest {
    std::optional<std::string> title;
    bool multiple = false;
    bool directory = false;
    std::optional<std::string> default_path;
    std::vector<DialogFilter> filters;
};

struct SaveDialogRequest {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<DialogFilter> filters;
};

struct MessageDialogRequest {
    std::optional<std::string> title;
    std::string message;
    std::string kind = "info";  // "info", "warning", "error"
};

// What the user picked: the paths, and which filter was active (-1: none known).
struct DialogChoice {
    std::vector<std::string> paths;
    int filter_index = -1;
};
// Empty: cancelled.
using DialogAnswer = std::function<void(std::optional<DialogChoice>)>;

// Shows the dialogs; called on the GLib main thread. The real one is GTK's,
// test mode answers from a script.
class DialogPresenter {
public:
    virtual ~DialogPresenter() = default;
    virtual void open(const OpenDialogRequest& request, DialogAnswer answer) = 0;
    virtual void save(const SaveDialogRequest& request, DialogAnswer answer) = 0;
    virtual void message(const MessageDialogRequest& request, std::function<void()> closed) = 0;
};

// "pdf" -> "*.[pP][dD][fF]": GTK's patterns are case-sensitive.
std::string case_insensitive_glob(std::string_view extension);

// The path with ".<ext>" of filter `filter_index` (the first filter when
// -1) appended when its file name has no extension of its own.
std::string with_filter_extension(std::string path, const std::vector<DialogFilter>& filters,
                                  int filter_index);

// GtkFileChooserNative and GtkMessageDialog, transient for `parent()` (may be null).
std::unique_ptr<DialogPresenter> make_gtk_dialogs(std::function<GtkWindow*()> parent);

// `presenter` must outlive the table.
void register_dialog_service(shell::ServiceTable& table, DialogPresenter& presenter);

}  // namespace tarnel::services
