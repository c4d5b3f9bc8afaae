/*
 * Runs lp as a child process, blocks until it ends and turns its wait status into a Status.
 */
#include "print.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/os_error.h"

extern char** environ;

namespace tarnel::print {

Status print_file(const std::string& path) {
    // An argument list, never a shell line: the path cannot become a command.
    std::string program = "lp", separator = "--", target = path;
    // The "--" ends option parsing, so a path such as "-d" is still taken as a file.
    char* argv[] = {program.data(), separator.data(), target.data(), nullptr};
    pid_t pid = 0;
    if (const int err = ::posix_spawnp(&pid, "lp", nullptr, nullptr, argv, environ); err != 0)
        return fail(platform::step_failed("인쇄 실행", err));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(platform::step_failed("인쇄 실행", errno));
    }
    // A child killed by a signal fails WIFEXITED and counts as a failure too.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return fail("인쇄 명령이 실패했습니다");
}

}  // namespace tarnel::print
