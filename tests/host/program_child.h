// The real program as a child process of a test: stdin and stdout on pipes,
// its data folders under a test folder, killed when dropped.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "http_client.h"

namespace tarnel::testing {

namespace fs = std::filesystem;

inline const std::string kProgram = std::string(TARNEL_BINARY_DIR) + "/tarnel";

// Owns one process and the test's two pipe ends. The value -1 marks a member that is absent or
// already given up, and the destructor skips it. A test that closes `in` itself must therefore set
// it to -1, or the same descriptor number is closed twice.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;
    // SIGKILL cannot be caught, so the waitpid that follows does not hang on a program that
    // ignores signals; it also reaps the process, leaving no zombie.
    ~Child() {
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Blocks without a time limit. Clearing `pid` keeps the destructor from signalling a number
    // the system may have reused. Exit code 3 gives 3; death by a signal gives -1.
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string read_line() {
        std::string line;
        // One byte per read, so nothing after the newline is taken from the pipe. End of file also
        // ends the line, so a program that dies silently yields an empty string.
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }
};

struct ChildOptions {
    // A program that runs the host ("/usr/bin/prlimit", "--nofile=..", "--").
    std::vector<std::string> wrapper;
    // More "NAME=value" entries for the environment.
    std::vector<std::string> env;
    // The host program (a copy of the build's, say, in an installed layout).
    std::string program = kProgram;
};

inline std::unique_ptr<Child> start(const std::vector<std::string>& args, const fs::path& home, const fs::path& cwd,
                                    const ChildOptions& options = {}) {
    int in_pipe[2], out_pipe[2];
    // Close-on-exec keeps the original four descriptors out of the child, while the dup2 copies at
    // 0 and 1 survive. If the child held the write end of its own input, closing `in` would never
    // give it end of file.
    EXPECT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> env_text = {"XDG_CONFIG_HOME=" + (home / "config").string(),
                                         "XDG_RUNTIME_DIR=" + (home / "run").string(), "HOME=" + home.string(),
                                         "PATH=/usr/bin:/bin"};
    env_text.insert(env_text.end(), options.env.begin(), options.env.end());
    std::vector<char*> env;
    // The pointers refer into the strings of `env_text`, so that vector must be complete before
    // this loop; growing it later could move them. The same holds for `argv_text` below.
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> argv_text = options.wrapper;
    argv_text.push_back(options.program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto child = std::make_unique<Child>();
    // posix_spawn does not search PATH, so the first word, the wrapper's if there is one, has to
    // be a path.
    EXPECT_EQ(::posix_spawn(&child->pid, argv_text.front().c_str(), &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    child->in = in_pipe[1];
    child->out = out_pipe[0];
    return child;
}

inline std::string post(const std::string& url, const std::string& key, const std::string& body) {
    return http("POST", url, {"x-tarnel-key: " + key}, body).body;
}

}  // namespace tarnel::testing
