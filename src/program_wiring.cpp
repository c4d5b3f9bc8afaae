/*
 * Connects the host services, the server and the window around one GLib main loop. Callbacks
 * handed out at registration reach shared state through Parts, reading the window or server when
 * called, because both arrive later. The order is register_services, attach_server,
 * open_main_window, then run: opening a window dereferences the server pointer and takes the
 * opener chosen at registration. run blocks until a page's exit request, the closing window or the
 * end of stdin quits the loop.
 */
#include "program_wiring.h"

#include <atomic>
#include <cstdlib>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "shell/services/app.h"
#include "shell/services/clip_cutter.h"
#include "shell/services/codec.h"
#include "shell/services/dialog.h"
#include "shell/services/fs.h"
#include "shell/services/http.h"
#include "shell/services/opener.h"
#include "shell/services/process.h"
#include "shell/services/updater.h"
#include "shell/services/window.h"
#include "shell/testing/test_doubles.h"
#include "shell/window/main_window.h"
#include "update/install_layout.h"
#include "app_config.h"

namespace tarnel {

// Held on the heap so its address stays fixed: service, window and stdin callbacks keep a
// reference or raw pointer to it.
struct ProgramWiring::Parts {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    guint stdin_watch = 0;
    int exit_code = 0;
    std::vector<std::string> argv;
    std::function<void()> before_restart;
    // Set when the main loop ends: a running clip cut stops.
    std::shared_ptr<std::atomic<bool>> quitting = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<testing::TestDoubles> doubles;         // test mode only
    std::unique_ptr<services::DialogPresenter> dialogs;    // normal runs
    std::unique_ptr<services::UrlOpener> opener;           // normal runs
    std::unique_ptr<shell::MainWindow> window;
    // This body runs before the members are destroyed, so the window goes while the loop and
    // opener its callbacks use still exist. The stdin source goes next because its callback points
    // at this object; id 0 means none is attached.
    ~Parts() {
        window.reset();
        if (stdin_watch) g_source_remove(stdin_watch);
        g_main_loop_unref(loop);
    }
};

ProgramWiring::ProgramWiring(bool test_mode, bool window, int argc, char** argv)
    : test_mode_(test_mode), window_(window), parts_(std::make_unique<Parts>()) {
    parts_->argv.assign(argv, argv + argc);
    if (test_mode_) parts_->doubles = std::make_unique<testing::TestDoubles>();
}

// Defaulted here, where Parts is complete, as the unique_ptr needs for deletion.
ProgramWiring::~ProgramWiring() = default;

void ProgramWiring::register_services(const platform::AppFolders&) {
    Parts& p = *parts_;
    services::DialogPresenter* dialogs = nullptr;
    services::UrlOpener* opener = nullptr;
    // Stays null in normal runs. In test mode the window service answers with this double even
    // when a real window is open.
    shell::WindowControls* recorder = nullptr;
    if (p.doubles) {
        dialogs = &p.doubles->dialogs;
        opener = &p.doubles->opener;
        recorder = &p.doubles->window;
    } else {
        // No window exists yet at registration, so the parent is looked up at each call and is
        // null until one opens.
        p.dialogs = services::make_gtk_dialogs([&p] { return p.window ? p.window->gtk_window() : nullptr; });
        p.opener = services::make_system_opener();
        dialogs = p.dialogs.get();
        opener = p.opener.get();
    }
    services::register_dialog_service(services_, *dialogs);
    services::register_fs_service(services_, std::make_shared<platform::BlockingPool>(2));
    // Its own worker, so a long encode never holds up file reads and writes.
    services::register_codec_service(services_, std::make_shared<platform::BlockingPool>(1));
    services::register_http_service(services_, p.doubles ? p.doubles->https_fake : nullptr);
    services::register_opener_service(services_, *opener);
    // The code is stored before the loop quits, so an exit with 3 makes run() return 3.
    services::register_process_service(
        services_, {[&p](int code) { p.exit_code = code; g_main_loop_quit(p.loop); },
                    [&p]() -> Status {
                        // The new process must find the single-instance lock free.
                        if (p.before_restart) p.before_restart();
                        // An installed copy restarts into the version `current` names.
                        return services::exec_self(p.argv, update::restart_target().string());
                    }});
    services::register_app_service(services_);
    // Clips take seconds each; their own worker keeps file reads and writes flowing.
    services::ClipOptions clips;
    // The same flag that run() sets once the loop has ended.
    clips.cancel = p.quitting;
    services::register_media_service(services_, std::make_shared<platform::BlockingPool>(1), clips);
    services::UpdaterOptions updater;
    // Takes only the first configured endpoint, so the list must not be empty.
    updater.endpoint = std::string(config::kUpdaterEndpoints.front());
    updater.pubkey = std::string(config::kUpdaterPubkey);
    updater.current_version = std::string(config::kVersion);
    // Null until attach_server has run, hence a lookup per call instead of a stored sink.
    updater.event_sink = [this]() -> shell::EventSink* { return server_ ? &server_->events() : nullptr; };
    if (p.doubles) {
        updater.test_hook = p.doubles->https_fake;
        updater.key_override = p.doubles->updater_key;
    }
    services::register_updater_service(services_, std::move(updater));
    services::register_window_service(services_, [&p, recorder]() -> shell::WindowControls* {
        if (recorder) return recorder;
        return p.window.get();
    });
}

// Keeps a plain pointer without ownership, so the server must outlive its use here. Test routes
// exist only with doubles, and the page driver only when a window is wanted as well.
void ProgramWiring::attach_server(shell::Server& server) {
    server_ = &server;
    if (!parts_->doubles) return;
    testing::register_test_routes(server, *parts_->doubles, server.events());
    if (window_) register_page_driver(server);
}

// POST /test/eval {"script"}: the one driver of the real window's page for
// window tests. 200 with the script's JSON result, 400 with what it threw.
void ProgramWiring::register_page_driver(shell::Server& server) {
    Parts& p = *parts_;
    server.add_test_route("/test/eval", [&p](shell::HttpRequest req, std::function<void(shell::HttpResponse)> respond) {
        // Holds respond by reference, which is enough because it is only called before the handler
        // returns. The script callback below copies respond, since it may run later.
        auto refuse = [&respond](const std::string& text, int status = 400) {
            respond(shell::HttpResponse::json(nlohmann::json(text).dump(), status));
        };
        if (req.method != "POST") return refuse("method not allowed", 405);
        // With exceptions off, malformed JSON gives a discarded value that is not an object, so it
        // gets the same 400 as {"script": 5}.
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("script") || !body["script"].is_string())
            return refuse("expected {\"script\": \"...\"}");
        if (!p.window) return refuse("the window is not open yet", 409);
        p.window->run_page_script(body["script"].get<std::string>(), [respond](Result<std::string> result) {
            // A success is already JSON text and passes through as it is; an error is plain text
            // and must be quoted first.
            if (result) return respond(shell::HttpResponse::json(std::move(*result)));
            respond(shell::HttpResponse::json(nlohmann::json(result.error()).dump(), 400));
        });
    });
}

Status ProgramWiring::open_main_window(const std::string&, const std::string& key,
                                       const platform::AppFolders& folders) {
    // Running without a window is a success, not an error.
    if (!window_) return {};
    Parts& p = *parts_;
    shell::WindowOptions options;
    options.origin = server_->origin();
    options.key = key;
    options.events = &server_->events();
    options.data_folder = folders.root_path();
    options.on_closed = [&p] { g_main_loop_quit(p.loop); };
    services::UrlOpener* opener = p.doubles ? &p.doubles->opener : p.opener.get();
    options.open_external = [opener](const std::string& url) { (void)opener->open_url(url); };
    if (test_mode_) {
        options.test_probe = true;
        options.print_to_pdf_folder = folders.root_path();
    }
    auto window = shell::MainWindow::create(std::move(options));
    // On failure p.window stays empty, so the callbacks that look it up still see no window.
    if (!window) return fail(window.error());
    p.window = std::move(*window);
    // Lets the double reach the real window, which exists only from here on.
    if (p.doubles) p.doubles->window.attach(p.window.get());
    return {};
}

void ProgramWiring::bring_main_window_forward() {
    if (parts_->window) parts_->window->present();
}

void ProgramWiring::quit_when_stdin_closes() {
    parts_->stdin_watch = g_unix_fd_add(
        STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint fd, GIOCondition, gpointer data) -> gboolean {
            // The bytes are dropped, but they must be read or the source would fire again at once.
            // With 300 bytes waiting, one call takes 256 and the next 44; a closed stdin then
            // reads 0 and ends the loop.
            char buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) return G_SOURCE_CONTINUE;
            auto* parts = static_cast<Parts*>(data);
            // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared to keep ~Parts
            // from removing it a second time.
            parts->stdin_watch = 0;
            g_main_loop_quit(parts->loop);
            return G_SOURCE_REMOVE;
        },
        parts_.get());
}

// The hook is looked up at restart time, so it may be set after the services are registered.
void ProgramWiring::set_before_restart(std::function<void()> hook) { parts_->before_restart = std::move(hook); }

int ProgramWiring::run() {
    g_main_loop_run(parts_->loop);
    // From here the window lookups give null, and bring_main_window_forward does nothing.
    parts_->window.reset();
    // The work still running is no longer wanted: the command thread and the
    // media worker are joined after this, and must not wait for it.
    parts_->quitting->store(true);
    platform::end_running_children();
    // Still 0 when the closing window or the end of stdin stopped the loop.
    return parts_->exit_code;
}

}  // namespace tarnel
