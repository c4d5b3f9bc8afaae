// Runs a child program with an argument list (never through a shell) and
// collects what it writes.
//
// Every pipe is close-on-exec, so a child started by one thread never holds
// the pipe ends of a child started by another (which would keep those pipes
// open and stall their readers). SIGPIPE is ignored in the host, so a child
// that exits before reading its input never kills the host; the child itself
// gets the default signal dispositions and an empty signal mask back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace tarnel::platform {

struct ProcessOutput {
    // The exit status; a child killed by a signal answers 128 + the signal number.
    int exit_code = 0;
    std::string out;  // whole standard output, as bytes
    std::string err;  // whole standard error, as bytes
    // Which bound of the request stopped the child, if one did.
    enum class Limit { None, Memory, Time };
    Limit limit = Limit::None;
};

struct ProcessRequest {
    // A path, or a bare name looked up in PATH like execvp does.
    std::string program;
    // The arguments after the program's name (argv[0] is `program`).
    std::vector<std::string> args;
    // With input: these bytes go to the child's standard input, which is then
    // closed (a child that stops reading early is no failure). Without: the
    // child's standard input is /dev/null.
    std::optional<std::string> input;
    // Bounds set in the child before it starts (0: none): the memory it can
    // fill (its data limit) and its processor time. A child stopped by one of them answers
    // ProcessOutput::limit.
    std::uint64_t max_memory = 0;
    unsigned max_cpu_seconds = 0;
};

// Starts the child (environment and current folder inherited) in a process
// group of its own, killed when the thread that started it ends (so a killed
// host leaves no child running), feeds its
// input, drains standard output and standard error together until both end,
// and waits for it without a time limit. Blocks the calling thread.
// Fails with the system's text ("No such file or directory (os error 2)")
// when the child cannot be started, a pipe cannot be read or the wait fails.
Result<ProcessOutput> run_process(const ProcessRequest& request);

// Kills the process group of every child run_process is running, and of
// every child started from now on: the program is quitting, and their work
// is no longer wanted (the calls waiting on them answer at once).
void end_running_children();

// Sets SIGPIPE to ignored for the whole process (idempotent; run_process
// calls it too, start-up may call it early).
void ignore_sigpipe();

}  // namespace tarnel::platform
