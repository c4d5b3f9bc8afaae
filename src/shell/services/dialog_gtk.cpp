// The real dialogs: GtkFileChooserNative (portal-aware) and a GtkMessageDialog.
#include <filesystem>

#include <gtk/gtk.h>

#include "shell/services/dialog.h"

namespace tarnel::services {

namespace {

// What one open chooser needs until its response: start() makes it, run() hands it to the signal
// as a raw pointer, and on_response takes it back and frees it. Deleting it does not release
// `native`; on_response does that itself.
struct PendingChooser {
    GtkFileChooserNative* native;  // owned
    std::vector<GtkFileFilter*> filters;  // owned by the chooser
    DialogAnswer answer;
};

// `made` gets one filter for each DialogFilter, in the same order, so a position in it is also an
// index into the request's list. on_response depends on that.
void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters,
                 std::vector<GtkFileFilter*>& made) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions)
            gtk_file_filter_add_pattern(filter, case_insensitive_glob(ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating ref
        made.push_back(filter);
    }
}

// Takes the PendingChooser back from the signal, so it may run only once for each chooser. Any
// response but ACCEPT leaves the choice empty, which means cancelled.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
    std::optional<DialogChoice> choice;
    if (response == GTK_RESPONSE_ACCEPT) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        DialogChoice picked;
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* it = files; it; it = it->next) {
            // Copies the name, since the list and its strings are freed below.
            picked.paths.emplace_back(static_cast<char*>(it->data));
        }
        g_slist_free_full(files, g_free);
        // The active filter is found by address among those add_filters made: if the second is
        // active, the index is 1. With no match it stays -1.
        GtkFileFilter* active = gtk_file_chooser_get_filter(chooser);
        for (std::size_t i = 0; i < pending->filters.size(); ++i)
            if (pending->filters[i] == active) picked.filter_index = static_cast<int>(i);
        if (!picked.paths.empty()) choice = std::move(picked);
    }
    // The chooser is released before the answer runs, so a callback that opens another dialog does
    // not find this one still held.
    auto answer = std::move(pending->answer);
    g_object_unref(pending->native);
    answer(std::move(choice));
}

// open and save share one path: start() makes the chooser, the method sets it up, and run() shows
// it and gives up ownership. Neither they nor message() wait for the user; they return once the
// dialog is shown, and the callback runs from its response signal.
class GtkDialogs final : public DialogPresenter {
public:
    explicit GtkDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

    void open(const OpenDialogRequest& request, DialogAnswer answer) override {
        const auto action = request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        auto pending = start(request.title, action, std::move(answer));
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->native);
        gtk_file_chooser_set_select_multiple(chooser, request.multiple);
        if (request.default_path && !request.default_path->empty()) {
            std::error_code ec;
            // An existing folder becomes the starting folder, anything else is taken as a file to
            // select. With `ec` a path that cannot be examined counts as no folder instead of
            // throwing.
            if (std::filesystem::is_directory(*request.default_path, ec))
                gtk_file_chooser_set_current_folder(chooser, request.default_path->c_str());
            else
                gtk_file_chooser_set_filename(chooser, request.default_path->c_str());
        }
        // File patterns have no use in a folder chooser. `pending->filters` then stays empty and
        // the answer's filter_index is -1.
        if (!request.directory) add_filters(chooser, request.filters, pending->filters);
        run(std::move(pending));
    }

    void save(const SaveDialogRequest& request, DialogAnswer answer) override {
        auto pending = start(request.title, GTK_FILE_CHOOSER_ACTION_SAVE, std::move(answer));
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->native);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (request.default_path && !request.default_path->empty()) {
            std::filesystem::path p(*request.default_path);
            std::error_code ec;
            if (std::filesystem::is_directory(p, ec)) {
                gtk_file_chooser_set_current_folder(chooser, p.c_str());
            } else {
                // The name need not exist yet, so folder and name are set apart: "/a/report.pdf"
                // starts in "/a" with "report.pdf" typed in. A bare "report.pdf" has no parent and
                // fills in the name alone.
                if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
                gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
            }
        }
        add_filters(chooser, request.filters, pending->filters);
        run(std::move(pending));
    }

    void message(const MessageDialogRequest& request, std::function<void()> closed) override {
        // Stays for "info" and for any kind not known below.
        GtkMessageType type = GTK_MESSAGE_INFO;
        if (request.kind == "warning") type = GTK_MESSAGE_WARNING;
        if (request.kind == "error") type = GTK_MESSAGE_ERROR;
        // The message goes in through "%s", so a percent sign in it is not read as a format
        // directive.
        GtkWidget* dialog = gtk_message_dialog_new(parent(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                                   request.message.c_str());
        if (request.title) gtk_window_set_title(GTK_WINDOW(dialog), request.title->c_str());
        // A std::function does not fit in the signal's data pointer, so a heap copy travels there
        // and the handler takes it back. Closing the window by its frame also sends a response, so
        // that way out calls it too.
        auto holder = std::make_unique<std::function<void()>>(std::move(closed));
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                             std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
                             gtk_widget_destroy(GTK_WIDGET(d));
                             (*done)();
                         }),
                         holder.release());
        gtk_widget_show(dialog);
    }

private:
    // Asked anew for each dialog, so a window that is created or replaced later is picked up.
    GtkWindow* parent() const { return parent_ ? parent_() : nullptr; }

    // A null title and null button labels leave the choice of words to GTK.
    std::unique_ptr<PendingChooser> start(const std::optional<std::string>& title, GtkFileChooserAction action,
                                          DialogAnswer answer) {
        GtkFileChooserNative* native = gtk_file_chooser_native_new(title ? title->c_str() : nullptr, parent(),
                                                                   action, nullptr, nullptr);
        return std::make_unique<PendingChooser>(PendingChooser{native, {}, std::move(answer)});
    }

    static void run(std::unique_ptr<PendingChooser> pending) {
        GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(pending->native);
        gtk_native_dialog_set_modal(dialog, TRUE);
        // Connected before the dialog is shown, so no response can be missed. From release() on,
        // on_response is the owner.
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
        gtk_native_dialog_show(dialog);
    }

    std::function<GtkWindow*()> parent_;
};

}  // namespace

std::unique_ptr<DialogPresenter> make_gtk_dialogs(std::function<GtkWindow*()> parent) {
    return std::make_unique<GtkDialogs>(std::move(parent));
}

}  // namespace tarnel::services
