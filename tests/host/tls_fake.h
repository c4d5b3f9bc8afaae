// The loopback TLS fake of tests/fixtures/tls_fake.py for host tests.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "shell/services/http.h"

namespace tarnel::services {

// The loopback TLS fake of tests/fixtures, its CA trusted through the test hook.
class TlsFake {
public:
    // Starts the script and blocks until it prints its first line, "TLS_FAKE <port> <CA file>", so
    // the port is known once construction ends.
    TlsFake() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tarnel-tls-XXXXXX").string();
        folder_ = ::mkdtemp(tmpl.data());
        const std::string python = std::string(TARNEL_SOURCE_DIR) + "/.venv/bin/python";
        const std::string script = std::string(TARNEL_SOURCE_DIR) + "/tests/fixtures/tls_fake.py";
        std::vector<std::string> args = {python, script, folder_.string(), "api.openai.com", "api.x.ai",
                                         "updates.tarnel.app", "api.anthropic.com"};
        // These pointers lead into the strings of args, which must stay unchanged until the spawn
        // returns. The list ends with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        gint out_fd = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid_,
                                      &stdin_fd_, &out_fd, nullptr, &error)) {
            ADD_FAILURE() << error->message;
            g_clear_error(&error);
            return;
        }
        std::string line;
        char c;
        while (::read(out_fd, &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out_fd);
        char ca[4096] = {};
        // The width 4095 leaves room for the terminating zero. %s stops at white space, so the CA
        // path must contain none.
        if (std::sscanf(line.c_str(), "TLS_FAKE %d %4095s", &port_, ca) != 2) ADD_FAILURE() << "fake said: " << line;
        ca_ = ca;
    }
    ~TlsFake() {
        if (stdin_fd_ >= 0) ::close(stdin_fd_);  // the fake ends when its stdin closes
        if (pid_) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            g_spawn_close_pid(pid_);
        }
        std::filesystem::remove_all(folder_);
    }
    HttpTestHook::Target target() const { return {port_, ca_}; }
    // Same server, different CA: the connection is made, but a client that checks certificates
    // must refuse it.
    HttpTestHook::Target untrusted() const { return {port_, (folder_ / "other-ca.pem").string()}; }
    // Where the fake serves files from (<folder>/files/<path>).
    std::filesystem::path files() const { return folder_ / "files"; }

private:
    std::filesystem::path folder_;
    GPid pid_ = 0;
    // -1 here and 0 in pid_ mean that nothing was started; the destructor tests both, since a
    // failed spawn leaves the constructor early.
    gint stdin_fd_ = -1;
    int port_ = 0;
    std::string ca_;
};

}  // namespace tarnel::services
