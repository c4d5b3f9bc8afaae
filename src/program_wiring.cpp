#include "program_wiring.h"

#include <glib-unix.h>
#include <unistd.h>

namespace tarnel {

struct ProgramWiring::Parts {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    guint stdin_watch = 0;
    ~Parts() {
        if (stdin_watch) g_source_remove(stdin_watch);
        g_main_loop_unref(loop);
    }
};

ProgramWiring::ProgramWiring(bool test_mode, bool window, int, char**)
    : test_mode_(test_mode), window_(window), parts_(std::make_unique<Parts>()) {}

ProgramWiring::~ProgramWiring() = default;

void ProgramWiring::register_services(const platform::AppFolders&) {}

void ProgramWiring::attach_server(shell::Server& server) { server_ = &server; }

Status ProgramWiring::open_main_window(const std::string&, const std::string&, const platform::AppFolders&) {
    if (window_) return fail("this build has no window");
    return {};
}

void ProgramWiring::bring_main_window_forward() {}

void ProgramWiring::quit_when_stdin_closes() {
    parts_->stdin_watch = g_unix_fd_add(
        STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint fd, GIOCondition, gpointer data) -> gboolean {
            char buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) return G_SOURCE_CONTINUE;
            auto* parts = static_cast<Parts*>(data);
            parts->stdin_watch = 0;
            g_main_loop_quit(parts->loop);
            return G_SOURCE_REMOVE;
        },
        parts_.get());
}

void ProgramWiring::run() { g_main_loop_run(parts_->loop); }

}  // namespace tarnel
