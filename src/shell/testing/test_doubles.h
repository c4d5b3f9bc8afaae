// Test mode's stand-ins for what only a person at the desktop can do:
// dialogs answered from a script, window and opener calls recorded (and
// passed on to the real window when one is open), drops and the HTTPS fake
// driven through the /test/... routes, which exist only in test mode.
//   POST /test/dialog     [answer, ...]  queues the next dialogs' answers
//                         (null = cancelled, "path", or ["path", ...])
//   POST /test/drop       {"paths": [...]} emits window:drag-enter, then
//                         window:drag-drop
//   GET  /test/calls      [{"service","command","args"}, ...]
//   POST /test/https-fake {"port", "ca"} sends HTTPS requests to a loopback
//                         TLS server trusting that CA; {"port": null} stops
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "result.h"
#include "shell/ipc.h"
#include "shell/server.h"
#include "shell/services/dialog.h"
#include "shell/services/http.h"
#include "shell/services/updater.h"
#include "shell/services/opener.h"
#include "shell/window/window_controls.h"

namespace tarnel::testing {

class CallLog {
public:
    void record(std::string service, std::string command, nlohmann::json args);
    nlohmann::json list() const;

private:
    mutable std::mutex mutex_;
    nlohmann::json calls_ = nlohmann::json::array();
};

// Answers each dialog with the next queued answer; an empty queue cancels.
// A save name still gets the filter's extension, as with the real dialog.
class ScriptedDialogs final : public services::DialogPresenter {
public:
    // Each answer: null, a path text, or a list of path texts.
    Status queue(const nlohmann::json& answers);
    void open(const services::OpenDialogRequest& request, services::DialogAnswer answer) override;
    void save(const services::SaveDialogRequest& request, services::DialogAnswer answer) override;
    void message(const services::MessageDialogRequest& request, std::function<void()> closed) override;

private:
    std::optional<services::DialogChoice> next();
    std::mutex mutex_;
    std::deque<nlohmann::json> answers_;
};

// Records every call; with a real window attached, passes it on, else
// keeps the state the calls would give.
class RecordingWindow final : public shell::WindowControls {
public:
    explicit RecordingWindow(CallLog& log) : log_(log) {}
    void attach(shell::WindowControls* real) { real_ = real; }

    void set_title(const std::string& title) override;
    void minimize() override;
    void toggle_maximize() override;
    bool is_maximized() const override;
    void unmaximize() override;
    void close() override;
    bool is_fullscreen() const override;
    void set_fullscreen(bool on) override;
    Status start_dragging() override;

private:
    void note(const char* command, nlohmann::json args = nlohmann::json::object()) const;
    CallLog& log_;
    shell::WindowControls* real_ = nullptr;
    bool maximized_ = false, fullscreen_ = false;
};

// Records the address and opens nothing.
class RecordingOpener final : public services::UrlOpener {
public:
    explicit RecordingOpener(CallLog& log) : log_(log) {}
    Status open_url(const std::string& url) override;

private:
    CallLog& log_;
};

struct TestDoubles {
    CallLog calls;
    ScriptedDialogs dialogs;
    RecordingWindow window{calls};
    RecordingOpener opener{calls};
    std::shared_ptr<services::HttpTestHook> https_fake = std::make_shared<services::HttpTestHook>();
    std::shared_ptr<services::UpdaterKeyOverride> updater_key = std::make_shared<services::UpdaterKeyOverride>();
};

// `doubles` and `events` must outlive the server.
void register_test_routes(shell::Server& server, TestDoubles& doubles, shell::EventSink& events);

}  // namespace tarnel::testing
