// The loopback HTTP server of the shell: one origin for the page, its assets,
// the IPC calls, the event stream and local files. Runs on the GLib main
// context of the thread that starts it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "result.h"
#include "shell/ipc.h"

namespace tarnel::shell {

struct HttpRequest {
    std::string method;  // "GET", "POST", "HEAD"
    std::string path;    // decoded path, e.g. "/test/dialog"
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

struct HttpResponse {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    static HttpResponse json(std::string text, int status = 200) {
        return {status, "application/json", std::move(text), {}};
    }
};

// Handlers run on the server's main context; `respond` may be called later,
// from any thread.
using RouteHandler = std::function<void(HttpRequest, std::function<void(HttpResponse)> respond)>;

// How the dispatcher of the host's own commands is reached.
using CommandDispatcher = std::function<void(Call, Responder)>;

struct ServerOptions {
    std::string key;             // the per-run command key
    int port = 0;                // 0: any free port
    bool test_mode = false;      // enables routes added with add_test_route
    // A connection that sends nothing for this long while the server waits
    // for a request (head or body) is closed; answers are never cut.
    unsigned stall_seconds = 5;
    // Files under "/fonts/" are looked up here first, then among the
    // embedded assets; empty: embedded only.
    std::filesystem::path fonts_dir;
    // A request head must be complete this long after the connection began
    // waiting for it, however slowly its bytes come.
    unsigned head_seconds = 10;
};

class EventHub;

class Server {
public:
    virtual ~Server() = default;
    static Result<std::unique_ptr<Server>> start(ServerOptions options, CommandDispatcher commands,
                                                 const ServiceTable& services);
    virtual int port() const = 0;
    // "http://127.0.0.1:<port>"
    virtual std::string origin() const = 0;
    virtual EventSink& events() = 0;
    // An exact path served only in test mode ("/test/dialog"); the key is
    // checked as for every route.
    virtual void add_test_route(std::string path, RouteHandler handler) = 0;
};

}  // namespace tarnel::shell
