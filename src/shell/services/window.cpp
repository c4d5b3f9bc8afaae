/*
 * Registers handlers that carry window commands from the page to whichever window exists when the
 * call arrives. A handler parses the arguments, asks the getter for the window and then runs its
 * small body, answering once with the result or with the first failure.
 */
#include "shell/services/window.h"

#include <memory>

#include "shell/services/service_args.h"

namespace tarnel::services {

using shell::Reply;
using shell::WindowControls;

namespace {

using Body = std::function<shell::ReplyResult(WindowControls&, const ServiceArgs&)>;

// The handler keeps the bare `command` pointer for later calls, so the text must outlive the
// table; the string literals passed below do.
void add(shell::ServiceTable& table, const std::shared_ptr<std::function<WindowControls*()>>& current,
         const char* command, Body body) {
    table.add(std::string("window/") + command,
              [current, command, body = std::move(body)](shell::Call call, shell::Responder respond) {
                  auto args = ServiceArgs::parse(call, command);
                  if (!args) return respond(fail(args.error()));
                  // Asked for on each call and never cached, so a call made before the window
                  // exists fails without spoiling later ones. An unset getter counts as no window.
                  WindowControls* window = *current ? (*current)() : nullptr;
                  if (!window) return respond(fail("window not found"));
                  respond(body(*window, *args));
              });
}

shell::ReplyResult done() { return Reply::null(); }

}  // namespace

void register_window_service(shell::ServiceTable& table, std::function<WindowControls*()> current) {
    // All the handlers share this one getter instead of each holding a copy of it.
    auto shared = std::make_shared<std::function<WindowControls*()>>(std::move(current));
    // The return type is spelled out because the failure and the null reply must both convert to
    // it.
    add(table, shared, "set_title", [](WindowControls& w, const ServiceArgs& a) -> shell::ReplyResult {
        auto title = a.text("title");
        if (!title) return fail(title.error());
        w.set_title(*title);
        return done();
    });
    add(table, shared, "minimize", [](WindowControls& w, const ServiceArgs&) { w.minimize(); return done(); });
    add(table, shared, "toggle_maximize",
        [](WindowControls& w, const ServiceArgs&) { w.toggle_maximize(); return done(); });
    add(table, shared, "is_maximized",
        [](WindowControls& w, const ServiceArgs&) -> shell::ReplyResult { return Reply::boolean(w.is_maximized()); });
    add(table, shared, "unmaximize", [](WindowControls& w, const ServiceArgs&) { w.unmaximize(); return done(); });
    add(table, shared, "close", [](WindowControls& w, const ServiceArgs&) { w.close(); return done(); });
    add(table, shared, "is_fullscreen",
        [](WindowControls& w, const ServiceArgs&) -> shell::ReplyResult { return Reply::boolean(w.is_fullscreen()); });
    add(table, shared, "set_fullscreen", [](WindowControls& w, const ServiceArgs& a) -> shell::ReplyResult {
        auto on = a.boolean("fullscreen");
        if (!on) return fail(on.error());
        w.set_fullscreen(*on);
        return done();
    });
    add(table, shared, "start_dragging", [](WindowControls& w, const ServiceArgs&) -> shell::ReplyResult {
        // The start of a drag can fail, unlike the other actions here, and its error text goes
        // back to the page.
        auto started = w.start_dragging();
        if (!started) return fail(started.error());
        return done();
    });
}

}  // namespace tarnel::services
