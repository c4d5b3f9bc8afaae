// The main window "main": GTK3 with one WebKitGTK web view on the loopback
// origin. No system title bar (the page draws its own; client-side
// decorations keep the resize edges and the shadow), files dropped on it
// are taken at the GTK level and reported as window events, zoom keys off,
// autoplay with sound allowed, web storage kept under the app data folder.
// Main-frame navigation never leaves the origin; external links go to the
// opener. Everything here runs on the GLib main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result.h"
#include "shell/ipc.h"
#include "shell/window/window_controls.h"

typedef struct _GtkWindow GtkWindow;

namespace tarnel::shell {

struct WindowOptions {
    std::string origin;  // "http://127.0.0.1:<port>"
    std::string key;     // set as the tarnel_key cookie before the page loads
    EventSink* events = nullptr;  // window:* events; must outlive the window
    std::filesystem::path data_folder;  // web storage goes to <data_folder>/webview
    // The user or the page closed the window: end the event loop.
    std::function<void()> on_closed;
    // An address the page asked to leave for (a link out of the origin);
    // handed over only when it passes the opener's allow-list.
    std::function<void(const std::string& url)> open_external;
    // Test mode: window.print() writes <folder>/print-<n>.pdf instead of
    // showing the print dialog (renamed into place when complete).
    std::optional<std::filesystem::path> print_to_pdf_folder;
    // Test mode: the page reports its first paint and the load of its main
    // module as lines "TARNEL_WINDOW {"event":"first-paint","ms":..}" and
    // "TARNEL_WINDOW {"event":"main-loaded","ms":..}" on standard output
    // (ms from the page's time origin).
    bool test_probe = false;
    // The path first loaded on the origin (benchmarks load a blank one).
    std::string page = "/";
};

class MainWindow final : public WindowControls {
public:
    // Needs a display; shows the window and starts loading the page.
    static Result<std::unique_ptr<MainWindow>> create(WindowOptions options);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Leave the minimised state, show, take the keyboard focus (second launch).
    void present();
    GtkWindow* gtk_window() const;

    // Test mode's page driver: runs `body` as the body of an async function
    // in the page and answers the JSON of what it returned (null for
    // undefined), or the message of what it threw. `done` runs on the main
    // thread; it is not called if the window goes away first.
    void run_page_script(const std::string& body, std::function<void(Result<std::string>)> done);

    void set_title(const std::string& title) override;
    void minimize() override;
    void toggle_maximize() override;
    bool is_maximized() const override;
    void unmaximize() override;
    void close() override;
    bool is_fullscreen() const override;
    void set_fullscreen(bool on) override;
    Status start_dragging() override;

    struct Impl;

private:
    explicit MainWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The built-in window icon: size x size RGBA pixels, row by row.
std::vector<std::uint8_t> window_icon_rgba(int size);

// The paths of a text/uri-list drop: file: URIs only, in order.
std::vector<std::string> paths_from_uri_list(const std::vector<std::string>& uris);

}  // namespace tarnel::shell
