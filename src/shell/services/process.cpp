/*
 * Lets the page end or restart the program through two callbacks supplied by the caller, and
 * offers the execv call that replaces the running process. Exit replies first and acts from a GLib
 * timer, while restart acts first and replies with the outcome.
 */
#include "shell/services/process.h"

#include <cerrno>
#include <climits>
#include <memory>
#include <unistd.h>

#include <glib.h>

#include "platform/os_error.h"
#include "shell/services/service_args.h"

namespace tarnel::services {

Status exec_self(const std::vector<std::string>& argv, const std::string& program) {
    // The pointers refer into `argv`, which outlives the call. execv needs the closing null
    // pointer, and returns only on failure, so errno is read straight after it.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(program.c_str(), args.data());
    return fail("failed to restart: " + platform::os_error_text(errno));
}

void register_process_service(shell::ServiceTable& table, ProcessControl control) {
    auto shared = std::make_shared<ProcessControl>(std::move(control));
    table.add("process/exit", [shared](shell::Call call, shell::Responder respond) {
        auto args = ServiceArgs::parse(call, "exit");
        if (!args) return respond(fail(args.error()));
        auto code = args->integer("code");
        if (!code) return respond(fail(code.error()));
        // Checked before the narrowing cast below: 2147483648 is refused instead of wrapping to a
        // negative code.
        if (*code < INT_MIN || *code > INT_MAX) return respond(fail(args->invalid("code", "expected i32")));
        respond(shell::Reply::null());
        // GLib owns this record once the timer is set. Returning G_SOURCE_REMOVE makes the timer
        // fire once, and the destroy callback then deletes the record. Its shared pointer keeps
        // the callbacks alive until then.
        struct Pending { std::shared_ptr<ProcessControl> control; int code; };
        // Leave the loop a moment so the reply reaches the page.
        g_timeout_add_full(G_PRIORITY_DEFAULT, 50,
                           +[](gpointer data) -> gboolean {
                               auto* p = static_cast<Pending*>(data);
                               if (p->control->exit) p->control->exit(p->code);
                               return G_SOURCE_REMOVE;
                           },
                           std::make_unique<Pending>(Pending{shared, static_cast<int>(*code)}).release(),
                           +[](gpointer data) { std::unique_ptr<Pending>(static_cast<Pending*>(data)); });
    });
    table.add("process/restart", [shared](shell::Call, shell::Responder respond) {
        if (!shared->restart) return respond(fail("failed to restart: not available"));
        auto restarted = shared->restart();
        respond(restarted ? shell::ReplyResult(shell::Reply::null()) : shell::ReplyResult(fail(restarted.error())));
    });
}

}  // namespace tarnel::services
