// Joins the program's pieces: the main loop, the host services, the window
// (or test mode's doubles) and the server's event sink.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/app_folders.h"
#include "result.h"
#include "shell/ipc.h"
#include "shell/server.h"

namespace tarnel {

class ProgramWiring {
public:
    ProgramWiring(bool test_mode, bool window, int argc, char** argv);
    ~ProgramWiring();

    void register_services(const platform::AppFolders& folders);
    const shell::ServiceTable& services() const { return services_; }
    void attach_server(shell::Server& server);
    shell::EventSink* events() { return server_ ? &server_->events() : nullptr; }

    Status open_main_window(const std::string& page_url, const std::string& key,
                            const platform::AppFolders& folders);
    // Un-minimise, show and focus the window "main" (a second launch).
    void bring_main_window_forward();
    void quit_when_stdin_closes();
    // Called before the process replaces itself on a restart.
    void set_before_restart(std::function<void()> hook);
    // Runs the main loop; answers the exit code the page asked for (0 by default).
    int run();

private:
    void register_page_driver(shell::Server& server);

    struct Parts;
    bool test_mode_, window_;
    shell::ServiceTable services_;
    shell::Server* server_ = nullptr;
    std::unique_ptr<Parts> parts_;
};

}  // namespace tarnel
