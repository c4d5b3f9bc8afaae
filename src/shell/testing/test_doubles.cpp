/*
 * Stands in for the dialogs, the window and the URL opener under test, and adds the HTTP routes
 * that steer them. A test queues dialog answers, which later dialogs take in order, and reads back
 * the recorded window and opener calls from the shared log. Other routes emit drag events or set
 * the overrides for HTTPS and the updater key. The log and the answer queue each have their own
 * lock.
 */
#include "shell/testing/test_doubles.h"

#include "update/signature.h"

namespace tarnel::testing {

using nlohmann::json;

void CallLog::record(std::string service, std::string command, json args) {
    std::lock_guard lock(mutex_);
    // One entry looks like {"service": "window", "command": "set_title", "args": {"title": "x"}}.
    calls_.push_back({{"service", std::move(service)}, {"command", std::move(command)}, {"args", std::move(args)}});
}

json CallLog::list() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can serialise it while new calls are
    // recorded.
    return calls_;
}

// ---- dialogs ------------------------------------------------------------------

Status ScriptedDialogs::queue(const json& answers) {
    // The whole list is checked before anything is queued, so one bad answer leaves the queue as
    // it was.
    if (!answers.is_array()) return fail("expected a list of dialog answers");
    for (const auto& a : answers) {
        bool ok = a.is_null() || a.is_string();
        if (a.is_array()) {
            ok = true;
            // An empty list passes this check; next() later treats it as a dismissed dialog.
            for (const auto& p : a) ok = ok && p.is_string();
        }
        if (!ok) return fail("a dialog answer is null, a path or a list of paths");
    }
    std::lock_guard lock(mutex_);
    for (const auto& a : answers) answers_.push_back(a);
    return {};
}

// Takes the oldest answer. No result stands for a dismissed dialog and comes from a null answer,
// an empty list or an empty queue, so a dialog nobody scripted ends at once and does not hang the
// test.
std::optional<services::DialogChoice> ScriptedDialogs::next() {
    json answer;
    {
        // The lock covers only the removal; the answer is converted after it is released.
        std::lock_guard lock(mutex_);
        if (answers_.empty()) return std::nullopt;
        answer = std::move(answers_.front());
        answers_.pop_front();
    }
    if (answer.is_null()) return std::nullopt;
    services::DialogChoice choice;
    if (answer.is_string())
        choice.paths.push_back(answer.get<std::string>());
    else
        for (const auto& p : answer) choice.paths.push_back(p.get<std::string>());
    if (choice.paths.empty()) return std::nullopt;
    return choice;
}

// Open and save dialogs draw from the same queue, so answers must be queued in the order the
// dialogs will appear. The callback runs before this call returns.
void ScriptedDialogs::open(const services::OpenDialogRequest&, services::DialogAnswer answer) { answer(next()); }
void ScriptedDialogs::save(const services::SaveDialogRequest&, services::DialogAnswer answer) { answer(next()); }
// Closes at once and uses up no queued answer.
void ScriptedDialogs::message(const services::MessageDialogRequest&, std::function<void()> closed) { closed(); }

// ---- window and opener --------------------------------------------------------

void RecordingWindow::note(const char* command, json args) const { log_.record("window", command, std::move(args)); }

// Like the other window methods, it records the call first and then passes it on if there is a
// real window.
void RecordingWindow::set_title(const std::string& title) {
    note("set_title", {{"title", title}});
    if (real_) real_->set_title(title);
}
void RecordingWindow::minimize() {
    note("minimize");
    if (real_) real_->minimize();
}
void RecordingWindow::toggle_maximize() {
    note("toggle_maximize");
    // The flag is the only state when there is no real window: two toggles cancel out. With a real
    // window the queries ignore it.
    maximized_ = !maximized_;
    if (real_) real_->toggle_maximize();
}
bool RecordingWindow::is_maximized() const {
    note("is_maximized");
    // A real window's own answer wins, since its state can change without any call through here.
    return real_ ? real_->is_maximized() : maximized_;
}
void RecordingWindow::unmaximize() {
    note("unmaximize");
    maximized_ = false;
    if (real_) real_->unmaximize();
}
void RecordingWindow::close() {
    note("close");
    if (real_) real_->close();
}
bool RecordingWindow::is_fullscreen() const {
    note("is_fullscreen");
    return real_ ? real_->is_fullscreen() : fullscreen_;
}
void RecordingWindow::set_fullscreen(bool on) {
    note("set_fullscreen", {{"fullscreen", on}});
    // Kept up to date even with a real window, though is_fullscreen() reads it only without one.
    fullscreen_ = on;
    if (real_) real_->set_fullscreen(on);
}
Status RecordingWindow::start_dragging() {
    note("start_dragging");
    // A scripted press never happened: a real window has nothing to drag from.
    return {};
}

Status RecordingOpener::open_url(const std::string& url) {
    // Recording is all that happens: no browser starts, and the caller is told that it worked.
    log_.record("opener", "open_url", {{"url", url}});
    return {};
}

// ---- routes -------------------------------------------------------------------

namespace {

// The body is the message as a JSON string, so a client can parse failures the same way as
// successes.
shell::HttpResponse error(std::string text, int status = 400) {
    return shell::HttpResponse::json(json(std::move(text)).dump(), status);
}

std::optional<json> body_json(const shell::HttpRequest& req) {
    // Parsing is set not to throw. A body of `null` is valid JSON and comes back as a null value,
    // distinct from no result.
    json v = json::parse(req.body, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

}  // namespace

// The routes keep references to `doubles` and `events`, so both must outlive the server's use of
// them.
void register_test_routes(shell::Server& server, TestDoubles& doubles, shell::EventSink& events) {
    using Respond = std::function<void(shell::HttpResponse)>;
    server.add_test_route("/test/dialog", [&doubles](shell::HttpRequest req, Respond respond) {
        if (req.method != "POST") return respond(error("method not allowed", 405));
        auto answers = body_json(req);
        if (!answers) return respond(error("the body is not JSON"));
        if (auto queued = doubles.dialogs.queue(*answers); !queued) return respond(error(queued.error()));
        respond(shell::HttpResponse::json("null"));
    });
    server.add_test_route("/test/drop", [&events](shell::HttpRequest req, Respond respond) {
        if (req.method != "POST") return respond(error("method not allowed", 405));
        auto body = body_json(req);
        // The order matters: the object test must come before the key lookups.
        if (!body || !body->is_object() || !body->contains("paths") || !(*body)["paths"].is_array())
            return respond(error("expected {\"paths\": [...]}"));
        for (const auto& p : (*body)["paths"])
            if (!p.is_string()) return respond(error("paths are texts"));
        // One payload serves both events, with the pointer fixed at 0, 0. Every path has been
        // checked by now, so a bad list emits neither event.
        const json payload{{"paths", (*body)["paths"]}, {"position", {{"x", 0}, {"y", 0}}}};
        // Enter comes before drop, the order in which a real drag reaches a window.
        events.emit("window:drag-enter", payload.dump());
        events.emit("window:drag-drop", payload.dump());
        respond(shell::HttpResponse::json("null"));
    });
    server.add_test_route("/test/calls", [&doubles](shell::HttpRequest req, Respond respond) {
        if (req.method != "GET") return respond(error("method not allowed", 405));
        respond(shell::HttpResponse::json(doubles.calls.list().dump()));
    });
    server.add_test_route("/test/https-fake", [&doubles](shell::HttpRequest req, Respond respond) {
        if (req.method != "POST") return respond(error("method not allowed", 405));
        auto body = body_json(req);
        if (!body || !body->is_object()) return respond(error("expected {\"port\", \"ca\"}"));
        // A missing port reads as null, so {} clears the fake target just as {"port": null} does.
        const json port = body->value("port", json());
        if (port.is_null()) {
            doubles.https_fake->set(std::nullopt);
            return respond(shell::HttpResponse::json("null"));
        }
        const json ca = body->value("ca", json());
        // The type is tested before get<int>, which throws on a text. Port 0 and port 70000 are
        // both refused.
        if (!port.is_number_integer() || port.get<int>() <= 0 || port.get<int>() > 65535 || !ca.is_string())
            return respond(error("expected {\"port\": 1..65535, \"ca\": \"<CA file>\"}"));
        doubles.https_fake->set(services::HttpTestHook::Target{port.get<int>(), ca.get<std::string>()});
        respond(shell::HttpResponse::json("null"));
    });
    // {"pubkey": "<Base64 of a minisign public-key file>"} trusts that key for
    // updates instead of the built-in one; {"pubkey": null} restores it.
    server.add_test_route("/test/updater-key", [&doubles](shell::HttpRequest req, Respond respond) {
        if (req.method != "POST") return respond(error("method not allowed", 405));
        auto body = body_json(req);
        // The key must be present here: {} is an error and does not restore the built-in key.
        if (!body || !body->is_object() || !body->contains("pubkey"))
            return respond(error("expected {\"pubkey\": \"<Base64>\" | null}"));
        const json& key = (*body)["pubkey"];
        if (key.is_null()) {
            doubles.updater_key->set(std::nullopt);
            return respond(shell::HttpResponse::json("null"));
        }
        if (!key.is_string()) return respond(error("pubkey is a text"));
        // Parsed only to check it, before it is stored. A malformed key is answered with the
        // parser's error and leaves the current override in place.
        if (auto parsed = update::parse_public_key(key.get<std::string>()); !parsed) return respond(error(parsed.error()));
        doubles.updater_key->set(key.get<std::string>());
        respond(shell::HttpResponse::json("null"));
    });
}

}  // namespace tarnel::testing
