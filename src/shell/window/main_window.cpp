/*
 * Hosts the application's page in a GTK window with one WebKit view and turns desktop events into
 * named JSON events for the page. Creation builds the view and window, shows them, then sets a key
 * cookie; the page starts loading only when that asynchronous step reports back. GTK signal
 * handlers receive one heap-allocated state object, which holds the drag, focus, size and print
 * state, and emit through its event sink. The public methods act on the same state. Closing runs
 * through the delete signal to the owner's callback, and destroying the state object tears the
 * window down.
 */
#include "shell/window/main_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "app_config.h"
#include "platform/app_folders.h"
#include "shell/services/opener.h"

namespace tarnel::shell {

namespace {

constexpr const char* kUriList = "text/uri-list";

// Turns GTK's logical pixels into whole device pixels: (10, 15) at scale 2 gives x 20 and y 30.
nlohmann::json position(int x, int y, double scale) {
    return {{"x", std::lround(x * scale)}, {"y", std::lround(y * scale)}};
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (g_ascii_tolower(text[i]) != g_ascii_tolower(prefix[i])) return false;
    return true;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(const std::vector<std::string>& uris) {
    std::vector<std::string> paths;
    for (const auto& uri : uris) {
        if (!starts_with_ascii_ci(uri, "file:")) continue;
        gchar* host = nullptr;
        // Returns null for a malformed URI, leaving `path` empty. `host` is filled only when the
        // URI names one, so it starts as null and is freed on every route.
        gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
        // A file on another machine is not the local file of the same path.
        const bool local = !host || !*host || g_ascii_strcasecmp(host, "localhost") == 0 ||
                           g_ascii_strcasecmp(host, g_get_host_name()) == 0;
        g_free(host);
        if (!path || !local) {
            g_free(path);
            continue;
        }
        // Page texts are UTF-8; a name that is not keeps its readable parts.
        gchar* text = g_utf8_make_valid(path, -1);
        // The text must be valid UTF-8 by now: the drag handlers dump these paths as JSON, and
        // nlohmann's default dump throws on invalid bytes.
        paths.emplace_back(text);
        g_free(text);
        g_free(path);
    }
    return paths;
}

// The state that the signal handlers and timers point to. Its address must stay the same for as
// long as any of them can fire, which is why it lives on the heap behind a unique_ptr.
struct MainWindow::Impl {
    WindowOptions options;
    GtkWindow* window = nullptr;
    // Owned by the window once it has been added to it, so it is not released separately.
    WebKitWebView* view = nullptr;
    // This and `context` are references held here and released in the destructor.
    WebKitWebsiteDataManager* data_manager = nullptr;
    WebKitWebContext* context = nullptr;
    std::vector<gulong> handlers;  // on `view`
    std::vector<gulong> window_handlers;

    bool maximized = false;
    bool fullscreen = false;
    bool focused = false;
    // The last size reported to the page, in logical pixels; on_configure compares against it.
    int width = 0, height = 0;

    // The last pointer press on the page: where a window drag starts from.
    struct Press {
        guint button = 0;
        // Screen coordinates, not widget ones, as the window manager's move needs them.
        int x_root = 0, y_root = 0;
        guint32 time = 0;
    };
    std::optional<Press> last_press;

    // An outside file drag over the window.
    struct Drag {
        bool active = false;   // taken from WebKit
        bool entered = false;  // enter reported
        // Set by on_drag_drop. It tells the data handler to report a drop instead of an enter, and
        // the pending leave to stay silent.
        bool dropping = false;
        // The latest pointer position in logical pixels. The data handler reports this one and
        // ignores the coordinates its own signal brings.
        int x = 0, y = 0;
        // The idle source that will report the leave, or 0 when none is pending.
        guint leave_source = 0;
    } drag;

    // Numbers the PDF files, starting at 1 for each window.
    int prints = 0;
    guint close_source = 0;

    double scale() const { return window ? gtk_widget_get_scale_factor(GTK_WIDGET(window)) : 1.0; }
    // `payload` must already be JSON text. Without an event sink the event is dropped.
    void emit(std::string_view name, std::string payload) {
        if (options.events) options.events->emit(name, std::move(payload));
    }
    bool same_origin(std::string_view uri) const {
        return uri == options.origin || uri.starts_with(options.origin + "/") ||
               uri.starts_with(options.origin + "?") || uri.starts_with(options.origin + "#");
    }
    // Hands an address to the owner's callback only if one is set and check_opener_url accepts the
    // address; otherwise nothing happens.
    void open_outside(const std::string& uri) {
        if (options.open_external && services::check_opener_url(uri)) options.open_external(uri);
    }
    void load_page(bool with_cookie) {
        std::string url = options.origin + options.page;
        // The key joins an existing query with "&" or starts one with "?": "/a" becomes "/a?key=K"
        // and "/a?b=1" becomes "/a?b=1&key=K". It is appended as it is, without escaping.
        if (!with_cookie) url += (options.page.find('?') == std::string::npos ? "?key=" : "&key=") + options.key;
        webkit_web_view_load_uri(view, url.c_str());
    }
    // Forgets the drag and cancels a pending leave, so an old leave cannot end a later drag.
    void reset_drag() {
        if (drag.leave_source) g_source_remove(drag.leave_source);
        drag = Drag{};
    }

    // The order matters. Sources go first because they hold a pointer to this object. Handlers are
    // disconnected while the view and window still exist, so that the signals sent during
    // gtk_widget_destroy do not reach a half-destroyed object. The web context and data manager go
    // last, after the view that uses them. Members that create() never reached are still null or
    // empty and are skipped.
    ~Impl() {
        if (drag.leave_source) g_source_remove(drag.leave_source);
        if (close_source) g_source_remove(close_source);
        for (gulong id : handlers) g_signal_handler_disconnect(view, id);
        for (gulong id : window_handlers) g_signal_handler_disconnect(window, id);
        if (window) gtk_widget_destroy(GTK_WIDGET(window));
        if (context) g_object_unref(context);
        if (data_manager) g_object_unref(data_manager);
    }
};

namespace {

using Impl = MainWindow::Impl;

// ---- drag and drop of files -------------------------------------------------

bool is_outside_file_drag(GdkDragContext* ctx) {
    if (gtk_drag_get_source_widget(ctx)) return false;  // the page's own drags stay WebKit's
    // Atoms are interned, so equal names share one atom and comparing pointers is enough.
    const GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
    for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    return false;
}

// Claims outside file drags before WebKit's own handler sees them. The first motion only asks for
// the paths; later ones report drag-over, and only once the enter has been reported, so the page
// never gets an over before its enter. Returning FALSE leaves the drag to WebKit.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, Impl* self) {
    if (!self->drag.active && !is_outside_file_drag(ctx)) return FALSE;
    if (self->drag.leave_source) {  // left and came back within one turn of the loop
        g_source_remove(self->drag.leave_source);
        self->drag.leave_source = 0;
    }
    self->drag.x = x;
    self->drag.y = y;
    if (!self->drag.active) {
        self->drag.active = true;
        // The paths arrive in drag-data-received, which reports the enter.
        gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string(kUriList), time);
    } else if (self->drag.entered) {
        self->emit("window:drag-over", nlohmann::json{{"position", position(x, y, self->scale())}}.dump());
    }
    // A handler that returns TRUE for drag-motion must also set the status, or the source would
    // not learn that a drop is accepted here.
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

// Waits for the main loop to go idle before deciding. A drop or a new motion that arrives first
// removes the idle source, so the page sees no leave in the middle of a drag.
void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, Impl* self) {
    if (!self->drag.active) return;
    // The signal has no return value with which to claim it, so the emission is stopped by name to
    // keep WebKit's handler out. The data handler does the same.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK sends a leave just before a drop: report it only when no drop follows.
    if (!self->drag.leave_source)
        self->drag.leave_source = g_idle_add(
            +[](gpointer data) -> gboolean {
                auto* s = static_cast<Impl*>(data);
                // Cleared before reset_drag, which would otherwise remove the source that is
                // running right now.
                s->drag.leave_source = 0;
                if (s->drag.dropping) return G_SOURCE_REMOVE;
                // Read before the reset wipes it. A drag that left before its paths arrived was
                // never announced, so its leave is not reported either.
                const bool entered = s->drag.entered;
                s->reset_drag();
                if (entered) s->emit("window:drag-leave", "null");
                return G_SOURCE_REMOVE;
            },
            self);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, Impl* self) {
    // The drag may no longer be active if the idle leave has already run, so the targets are
    // checked again.
    if (!self->drag.active && !is_outside_file_drag(ctx)) return FALSE;
    if (self->drag.leave_source) {
        g_source_remove(self->drag.leave_source);
        self->drag.leave_source = 0;
    }
    self->drag.active = true;
    self->drag.dropping = true;
    self->drag.x = x;
    self->drag.y = y;
    // The drop is completed in on_drag_data_received: the paths are requested afresh and drag-drop
    // is emitted when they come.
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string(kUriList), time);
    return TRUE;
}

// Serves both requests for the paths: `dropping` makes the answer a drag-drop, otherwise the first
// answer becomes the drag-enter. An answer after the enter that belongs to no drop is ignored. A
// list without local files still gives an event, with empty paths.
void on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint,
                           guint time, Impl* self) {
    if (!self->drag.active) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> uris;
    if (gchar** list = gtk_selection_data_get_uris(data)) {
        for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
        g_strfreev(list);
    }
    // Built before reset_drag, which sets the stored position back to 0, 0.
    nlohmann::json payload{{"paths", paths_from_uri_list(uris)},
                           {"position", position(self->drag.x, self->drag.y, self->scale())}};
    if (self->drag.dropping) {
        // Success, and FALSE for deletion: the source must keep its files even if the user meant
        // to move them.
        gtk_drag_finish(ctx, TRUE, FALSE, time);
        self->reset_drag();
        self->emit("window:drag-drop", payload.dump());
    } else if (!self->drag.entered) {
        self->drag.entered = true;
        self->emit("window:drag-enter", payload.dump());
    }
}

// ---- navigation, links, print -----------------------------------------------

bool may_stay_inside(std::string_view uri) {
    // Frames the page makes for itself (print views, blob documents).
    return uri == "about:blank" || uri == "about:srcdoc" || starts_with_ascii_ci(uri, "blob:") ||
           starts_with_ascii_ci(uri, "data:");
}

// Navigation within the origin and to the page's own documents is allowed; everything else is
// refused here, after a followed link has been passed to the outside opener. A new-window request
// for the page's own origin is refused too, and not opened outside.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          Impl* self) {
    // WebKit's default handles responses. It must come before the cast, since a response decision
    // is not a navigation decision.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = request ? webkit_uri_request_get_uri(request) : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (self->same_origin(uri) || may_stay_inside(uri))) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Leaving the origin: a link the user followed (or a new window) goes to
    // the user's own programs; anything else is simply refused.
    const bool followed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (followed && !self->same_origin(uri)) self->open_outside(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// window.open(): no second web view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, Impl*) { return nullptr; }

// Moves the finished PDF to its final name. Both names are in the same folder, so whoever waits
// for "print-1.pdf" does not find a half-written file under that name.
void on_print_finished(WebKitPrintOperation* op, gpointer) {
    const char* part = static_cast<const char*>(g_object_get_data(G_OBJECT(op), "tarnel-part"));
    const char* final_path = static_cast<const char*>(g_object_get_data(G_OBJECT(op), "tarnel-final"));
    if (part && final_path) std::rename(part, final_path);
}

// With a PDF folder set, prints without a dialog: the first print is written to
// ".print-1.pdf.part" and on_print_finished renames it to "print-1.pdf".
gboolean on_print(WebKitWebView*, WebKitPrintOperation* op, Impl* self) {
    if (!self->options.print_to_pdf_folder) return FALSE;  // the normal print dialog
    const auto folder = *self->options.print_to_pdf_folder;
    const int n = ++self->prints;
    const auto final_path = folder / ("print-" + std::to_string(n) + ".pdf");
    const auto part = folder / (".print-" + std::to_string(n) + ".pdf.part");
    gchar* uri = g_filename_to_uri(part.c_str(), nullptr, nullptr);
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    webkit_print_operation_set_print_settings(op, settings);
    g_object_unref(settings);
    // The operation owns copies of both names and frees them with itself, as the local paths are
    // gone when "finished" arrives.
    g_object_set_data_full(G_OBJECT(op), "tarnel-part", g_strdup(part.c_str()), g_free);
    g_object_set_data_full(G_OBJECT(op), "tarnel-final", g_strdup(final_path.c_str()), g_free);
    g_signal_connect(op, "finished", G_CALLBACK(on_print_finished), nullptr);
    webkit_print_operation_print(op);
    return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, Impl* self) {
    // A double click also sends GDK_2BUTTON_PRESS events; only the plain presses are kept.
    if (event->type == GDK_BUTTON_PRESS)
        self->last_press = Impl::Press{event->button, static_cast<int>(event->x_root),
                                       static_cast<int>(event->y_root), event->time};
    return FALSE;  // the page still gets the press
}

// ---- window state and events ------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, Impl* self) {
    // The owner ends the loop and destroys the window itself.
    if (self->options.on_closed) self->options.on_closed();
    // TRUE stops GTK's default, which would destroy the window and leave the stored pointers
    // dangling.
    return TRUE;
}

// The window manager's word on both states; it overwrites the provisional value from
// set_fullscreen.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, Impl* self) {
    self->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

// Configure events also come when the window only moves, so the size is compared first. The size
// is asked of GTK because the event's own includes client-side shadows. At scale 2, 800 by 600 is
// reported as 1600 by 1200.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, Impl* self) {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    if (w != self->width || h != self->height) {
        self->width = w;
        self->height = h;
        const double s = self->scale();
        self->emit("window:resized", nlohmann::json{{"width", std::lround(w * s)}, {"height", std::lround(h * s)}}.dump());
    }
    return FALSE;
}

// Reports changes only. `focused` starts as false, so the first event says that the window gained
// focus.
void on_active(GObject* object, GParamSpec*, Impl* self) {
    const bool now = gtk_window_is_active(GTK_WINDOW(object));
    if (now == self->focused) return;
    self->focused = now;
    self->emit("window:focus", nlohmann::json{{"focused", now}}.dump());
}

// Starts the first page load whether or not the cookie was stored.
void on_cookie_set(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GError* error = nullptr;
    const bool ok = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
    g_clear_error(&error);
    // Without the cookie the first load carries the key and the server sets it.
    self->load_page(ok);
}

// The caller owns the returned pixbuf. g_bytes_new copies the pixels, so the vector may go out of
// scope; a row is 64 * 4 = 256 bytes.
GdkPixbuf* icon_pixbuf() {
    constexpr int kSize = 64;
    auto pixels = window_icon_rgba(kSize);
    GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kSize, kSize, kSize * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

// Test mode's probe: first paint and the main module's load, posted out of
// the page (titles are cut at 1,000 characters, messages are not).
const char* kProbeScript = R"JS((() => {
  const post = (m) => window.webkit.messageHandlers.tarnelProbe.postMessage(JSON.stringify(m));
  let painted = false;
  const firstPaint = () => {
    if (painted) return;
    painted = true;
    post({ event: 'first-paint', ms: Math.round(performance.now()), path: location.pathname });
  };
  try {
    new PerformanceObserver((list) => {
      if (list.getEntries().some((e) => e.name === 'first-contentful-paint')) firstPaint();
    }).observe({ type: 'paint', buffered: true });
  } catch (e) { /* no paint timing: the frames below decide */ }
  const frames = () => requestAnimationFrame(() => requestAnimationFrame(firstPaint));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', frames); else frames();
  const poll = setInterval(() => {
    if (performance.getEntriesByName('tarnel:main-loaded').length === 0) return;
    clearInterval(poll);
    post({ event: 'main-loaded', ms: Math.round(performance.now()) });
  }, 20);
  setTimeout(() => clearInterval(poll), 120000);
})();)JS";

// Writes each probe message as one line on stdout. The flush is needed because output to a pipe is
// buffered, and a reader waiting for the line would otherwise see it late.
void on_probe_message(WebKitUserContentManager*, WebKitJavascriptResult* result, Impl*) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::printf("TARNEL_WINDOW %s\n", text);
    std::fflush(stdout);
    g_free(text);
}

const char* kTitlebarCss = "box.tarnel-titlebar { min-height: 0; padding: 0; margin: 0; border: none; "
                           "background: none; box-shadow: none; }";

}  // namespace

// Returns size * size pixels row by row, four bytes each in the order R, G, B, A. Pixels outside
// the shape stay 0, fully transparent, and later layers overwrite earlier ones.
std::vector<std::uint8_t> window_icon_rgba(int size) {
    // A blue rounded square holding a white page with a folded corner.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4, 0);
    const double r = size * 0.2;
    auto put = [&](int x, int y, std::uint8_t cr, std::uint8_t cg, std::uint8_t cb, std::uint8_t a) {
        auto* p = &px[(static_cast<std::size_t>(y) * size + x) * 4];
        p[0] = cr, p[1] = cg, p[2] = cb, p[3] = a;
    };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // The nearest point of the inner rectangle, inset by r; the distance to it rounds the
            // corners. At size 64, r is 12.8: the centre of pixel (0, 0) is about 17.4 away and
            // stays transparent.
            const double cx = std::clamp(x + 0.5, r, size - r), cy = std::clamp(y + 0.5, r, size - r);
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (d > r) continue;
            // Fades the outermost pixel. At size 64, pixel (0, 32) has d = 12.3, so r - d = 0.5
            // and alpha is 127; from one pixel further in it is 255.
            const auto alpha = static_cast<std::uint8_t>(std::clamp((r - d) * 255.0, 0.0, 255.0));
            put(x, y, 0x2f, 0x6f, 0xeb, alpha);
            const double u = (x + 0.5) / size, v = (y + 0.5) / size;
            const bool in_page = u > 0.28 && u < 0.72 && v > 0.2 && v < 0.8;
            // The folded corner: at u = 0.7 the page begins at v = 0.3 instead of 0.2, and the
            // blue below shows through.
            const bool cut = u + (0.8 - v) < 0.0 || (u > 0.6 && v < 0.2 + (u - 0.6));
            if (in_page && !cut) put(x, y, 0xff, 0xff, 0xff, 0xff);
            // Text lines start at v = 0.38, 0.48 and so on, each 0.035 high. The test v > 0.38 is
            // needed because fmod of a negative number is negative and would pass the comparison.
            const bool line = in_page && u > 0.34 && u < 0.66 && (std::fmod(v - 0.38, 0.1) < 0.035) && v > 0.38;
            if (line) put(x, y, 0x9d, 0xb8, 0xf5, 0xff);
        }
    }
    return px;
}

MainWindow::MainWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MainWindow::~MainWindow() = default;

// Returns an error when there is no display or a storage folder cannot be made; the Impl then
// releases what it already holds. On success the window is shown but the page is not loaded yet,
// as that waits for the main loop to deliver the cookie callback.
Result<std::unique_ptr<MainWindow>> MainWindow::create(WindowOptions options) {
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    Impl* self = impl.get();
    const auto& settings = config::kMainWindow;

    // Persistent web storage (local storage, caches) under the data folder.
    auto data_dir = platform::ensure_private_dir(self->options.data_folder / "webview");
    auto cache_dir = platform::ensure_private_dir(self->options.data_folder / "webview-cache");
    if (!data_dir) return fail(data_dir.error());
    if (!cache_dir) return fail(cache_dir.error());
    self->data_manager = webkit_website_data_manager_new("base-data-directory", data_dir->c_str(),
                                                         "base-cache-directory", cache_dir->c_str(), nullptr);
    self->context = webkit_web_context_new_with_website_data_manager(self->data_manager);

    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    self->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self->context,
                                              "website-policies", policies, nullptr));
    g_object_unref(policies);
    if (self->options.test_probe) {
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(self->view);
        WebKitUserScript* script = webkit_user_script_new(kProbeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        // Connected before the name is registered, so that no message can arrive without a
        // receiver.
        g_signal_connect(content, "script-message-received::tarnelProbe", G_CALLBACK(on_probe_message), self);
        webkit_user_content_manager_register_script_message_handler(content, "tarnelProbe");
    }
    WebKitSettings* web = webkit_web_view_get_settings(self->view);
    webkit_settings_set_media_playback_requires_user_gesture(web, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(web, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(web, FALSE);
    // WebKitGTK binds no zoom keys of its own, so "zoom keys off" is the
    // default; the page keeps Ctrl +/-/0 for its own zoom.

    self->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(self->window, std::string(settings.title).c_str());
    gtk_window_set_default_size(self->window, settings.width, settings.height);
    GdkGeometry hints{};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(self->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(self->window, settings.resizable);
    if (!settings.decorations) {
        // Client-side decorations with an empty title bar: no system title
        // bar, but GTK still draws the resize edges and the shadow.
        GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_style_context_add_class(gtk_widget_get_style_context(bar), "tarnel-titlebar");
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, kTitlebarCss, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        gtk_widget_set_size_request(bar, -1, 0);
        // The bar is never shown here, and this keeps a gtk_widget_show_all on the window from
        // showing it.
        gtk_widget_set_no_show_all(bar, TRUE);
        gtk_window_set_titlebar(self->window, bar);
    }
    if (GdkPixbuf* icon = icon_pixbuf()) {
        gtk_window_set_icon(self->window, icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(self->window), GTK_WIDGET(self->view));

    // Each handler gets `self` as its last argument, and its id is kept so that the destructor can
    // disconnect it.
    auto on = [&](gpointer target, std::vector<gulong>& ids, const char* signal, GCallback cb) {
        ids.push_back(g_signal_connect(target, signal, cb, self));
    };
    // Without this setting, file drags are left to WebKit's own handling.
    if (settings.drag_drop) {
        on(self->view, self->handlers, "drag-motion", G_CALLBACK(on_drag_motion));
        on(self->view, self->handlers, "drag-leave", G_CALLBACK(on_drag_leave));
        on(self->view, self->handlers, "drag-drop", G_CALLBACK(on_drag_drop));
        on(self->view, self->handlers, "drag-data-received", G_CALLBACK(on_drag_data_received));
    }
    on(self->view, self->handlers, "decide-policy", G_CALLBACK(on_decide_policy));
    on(self->view, self->handlers, "create", G_CALLBACK(on_create));
    on(self->view, self->handlers, "print", G_CALLBACK(on_print));
    on(self->view, self->handlers, "button-press-event", G_CALLBACK(on_button_press));
    on(self->window, self->window_handlers, "delete-event", G_CALLBACK(on_delete));
    on(self->window, self->window_handlers, "window-state-event", G_CALLBACK(on_window_state));
    on(self->window, self->window_handlers, "configure-event", G_CALLBACK(on_configure));
    on(self->window, self->window_handlers, "notify::is-active", G_CALLBACK(on_active));

    gtk_widget_show(GTK_WIDGET(self->view));
    gtk_widget_show(GTK_WIDGET(self->window));
    gtk_window_present(self->window);

    // The key as an HttpOnly, SameSite=Strict session cookie (memory only),
    // set before the first request so the page never sees it.
    SoupCookie* cookie = soup_cookie_new("tarnel_key", self->options.key.c_str(), "127.0.0.1", "/", -1);
    soup_cookie_set_http_only(cookie, TRUE);
    soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(self->data_manager);
    webkit_cookie_manager_add_cookie(cookies, cookie, nullptr, on_cookie_set, self);
    soup_cookie_free(cookie);

    // Moving the unique_ptr leaves the Impl at the same address, so the pointers given to the
    // handlers stay valid.
    return std::unique_ptr<MainWindow>(new MainWindow(std::move(impl)));
}

GtkWindow* MainWindow::gtk_window() const { return impl_->window; }

void MainWindow::present() {
    gtk_window_deiconify(impl_->window);
    gtk_widget_show(GTK_WIDGET(impl_->window));
    gtk_window_present(impl_->window);
}

void MainWindow::set_title(const std::string& title) { gtk_window_set_title(impl_->window, title.c_str()); }
void MainWindow::minimize() { gtk_window_iconify(impl_->window); }
void MainWindow::toggle_maximize() { is_maximized() ? unmaximize() : gtk_window_maximize(impl_->window); }
// True if either the last window-state event or GTK itself says so.
bool MainWindow::is_maximized() const { return impl_->maximized || gtk_window_is_maximized(impl_->window); }
void MainWindow::unmaximize() { gtk_window_unmaximize(impl_->window); }
// Goes through gtk_window_close, so it ends in on_delete and the owner's callback just as the
// window manager's close does. Further calls while the 50 ms timer is pending do nothing.
void MainWindow::close() {
    // A moment later, so the answer to the page's call is written out before
    // the loop ends.
    if (impl_->close_source) return;
    impl_->close_source = g_timeout_add(
        50,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            // Cleared first: the source ends by itself, and the destructor must not remove it a
            // second time.
            self->close_source = 0;
            gtk_window_close(self->window);
            return G_SOURCE_REMOVE;
        },
        impl_.get());
}
bool MainWindow::is_fullscreen() const { return impl_->fullscreen; }

// Runs `body` as the body of an async function and passes its result to `done` as JSON text:
// "return {a: 1}" gives {"a":1}. A script that throws gives an error with WebKit's message. The
// answer comes later, from the main loop.
void MainWindow::run_page_script(const std::string& body, std::function<void(Result<std::string>)> done) {
    struct Pending {
        std::function<void(Result<std::string>)> done;
    };
    // The cancellable ends with the view: a script still running when the
    // window closes answers nobody.
    webkit_web_view_call_async_javascript_function(
        impl_->view, body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the object allocated for the call, so it is freed on the error route as
            // well.
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                std::string text = error ? error->message : "the script failed";
                g_clear_error(&error);
                return pending->done(fail(std::move(text)));
            }
            // Stays "null" for a script that returns nothing, and for a value that has no JSON
            // form.
            std::string json = "null";
            if (!jsc_value_is_undefined(value)) {
                if (gchar* text = jsc_value_to_json(value, 0)) {
                    json = text;
                    g_free(text);
                }
            }
            g_object_unref(value);
            pending->done(std::move(json));
        },
        new Pending{std::move(done)});
}

void MainWindow::set_fullscreen(bool on) {
    // The window manager confirms later; answer the asked state meanwhile.
    impl_->fullscreen = on;
    on ? gtk_window_fullscreen(impl_->window) : gtk_window_unfullscreen(impl_->window);
}

// Hands the move to the window manager, which needs the button, screen position and time of a real
// press. They come from on_button_press, so this fails until the page has been pressed once.
Status MainWindow::start_dragging() {
    if (!impl_->last_press) return fail("no pointer press to start dragging from");
    const auto& p = *impl_->last_press;
    gtk_window_begin_move_drag(impl_->window, static_cast<gint>(p.button), p.x_root, p.y_root, p.time);
    return {};
}

}  // namespace tarnel::shell
