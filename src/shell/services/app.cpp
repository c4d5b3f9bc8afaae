/*
 * Registers two handlers that answer from built-in configuration constants, inside the call itself
 * and without reading its arguments.
 */
#include "shell/services/app.h"

#include "app_config.h"
#include "shell/services/service_args.h"

namespace tarnel::services {

void register_app_service(shell::ServiceTable& table) {
    // Neither handler captures anything, so both can outlive this function.
    table.add("app/version", [](shell::Call, shell::Responder respond) {
        respond(shell::Reply::json(json_text(config::kVersion)));
    });
    table.add("app/name", [](shell::Call, shell::Responder respond) {
        respond(shell::Reply::json(json_text(config::kProductName)));
    });
}

}  // namespace tarnel::services
