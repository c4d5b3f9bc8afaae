// Process control for the page: process/exit {"code"} and process/restart {}.
// What ending and restarting mean is main's: it releases the single-instance
// lock and socket first, so the restarted program becomes the instance.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "result.h"
#include "shell/ipc.h"

namespace tarnel::services {

struct ProcessControl {
    // Ends the event loop; the process then exits with `code`.
    std::function<void(int code)> exit;
    // Replaces the process with a fresh start; answers only on failure.
    std::function<Status()> restart;
};

// execv of `program` (the running one by default) with `argv` (argv[0]
// first); answers only on failure.
Status exec_self(const std::vector<std::string>& argv, const std::string& program = "/proc/self/exe");

// `exit` runs from an idle callback after the reply is on its way.
void register_process_service(shell::ServiceTable& table, ProcessControl control);

}  // namespace tarnel::services
