// Exec to first paint in the real window: the program's page against the
// same window loading a blank page, on the same loopback server.
//
//   xvfb-run -a build/window_bench [runs]
//
// The parent starts itself as a child per run and times from the spawn to the
// child's first-paint line; medians and their ratio are printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/server.h"
#include "shell/window/main_window.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int child(const std::string& page) {
    gtk_init(nullptr, nullptr);
    tarnel::shell::ServiceTable services;
    auto server = tarnel::shell::Server::start(
        {"bench-key-0123456789abcdef", 0, true},
        [](tarnel::shell::Call call, tarnel::shell::Responder respond) {
            respond(tarnel::fail("Command " + call.name + " not found"));
        },
        services);
    if (!server) {
        std::cerr << server.error() << "\n";
        return 1;
    }
    (*server)->add_test_route("/test/blank", [](tarnel::shell::HttpRequest, auto respond) {
        respond({200, "text/html", "<!doctype html><title>blank</title><body></body>", {}});
    });
    char tmpl[] = "/tmp/tarnel-window-bench-XXXXXX";
    const std::filesystem::path data = ::mkdtemp(tmpl);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    tarnel::shell::WindowOptions options;
    options.origin = (*server)->origin();
    options.key = "bench-key-0123456789abcdef";
    options.events = &(*server)->events();
    options.data_folder = data;
    options.on_closed = [loop] { g_main_loop_quit(loop); };
    options.test_probe = true;
    options.page = page;
    auto window = tarnel::shell::MainWindow::create(std::move(options));
    if (!window) {
        std::cerr << window.error() << "\n";
        return 1;
    }
    g_unix_signal_add(SIGTERM, +[](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop);
    g_main_loop_run(loop);
    window->reset();
    std::filesystem::remove_all(data);
    g_main_loop_unref(loop);
    return 0;
}

// Milliseconds from spawn to the child's first-paint line.
double one_run(const char* self, const char* page) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>("--child"), const_cast<char*>(page), nullptr};
    pid_t pid = 0;
    const auto start = Clock::now();
    if (posix_spawn(&pid, self, &actions, nullptr, argv, environ) != 0) return -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string buffer;
    double ms = -1;
    char chunk[4096];
    while (ms < 0) {
        ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        if (buffer.find("\"event\":\"first-paint\"") != std::string::npos)
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return child(argv[2]);
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 7;
    std::vector<double> app, blank;
    for (int i = 0; i < runs; ++i) {
        app.push_back(one_run(argv[0], "/"));
        blank.push_back(one_run(argv[0], "/test/blank"));
    }
    const double a = median(app), b = median(blank);
    std::printf("exec to first paint, median of %d runs\n", runs);
    std::printf("  blank page (peer)    %8.1f ms\n", b);
    std::printf("  Tarnel's page        %8.1f ms\n", a);
    std::printf("  ratio page / blank   %8.2f\n", b > 0 ? a / b : 0.0);
    return 0;
}
