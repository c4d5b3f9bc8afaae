#include "platform/process.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <cstdlib>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>

#include "platform/os_error.h"

extern char** environ;

namespace tarnel::platform {

namespace {

using Fd = UniqueFd;

struct Pipe {
    Fd read;
    Fd write;
};

// A close-on-exec pipe whose ends are never 0, 1 or 2: when the host runs
// with a standard stream closed, a pipe end could land there and be clobbered
// by the child's own dup2.
Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    Pipe p{Fd(fds[0]), Fd(fds[1])};
    for (Fd* end : {&p.read, &p.write}) {
        if (end->get() > 2) continue;
        int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return fail(os_error_text(errno));
        end->reset(moved);
    }
    return p;
}

bool set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The program's path as execvp would find it (a name with a slash as it is).
std::optional<std::string> find_program(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view rest = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// Everything the child does between vfork and exec, prepared beforehand:
// only system calls run in the child, no allocation.
struct ChildPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    int stdin_fd = -1;  // -1: /dev/null
    int stdout_fd = -1, stderr_fd = -1;
    pid_t parent = 0;
    rlim_t memory = 0, cpu_seconds = 0;
    volatile int exec_error = 0;  // written by the child (shared memory until exec)
};

[[noreturn]] void run_child(ChildPlan& plan) {
    // Its own group, so a kill of the group reaches what it starts; and gone
    // when the host is, even by SIGKILL.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != plan.parent) ::_exit(127);
    if (plan.memory) {
        // The data limit, not the address-space one: it counts the memory the
        // child can fill (heap, anonymous maps, thread stacks) but not the
        // untouched reservations of malloc's per-thread arenas, which alone
        // reach gigabytes on a machine with many cores.
        const rlimit data{plan.memory, plan.memory};
        ::setrlimit(RLIMIT_DATA, &data);
    }
    if (plan.cpu_seconds) {
        // SIGXCPU at the soft limit, SIGKILL a little later if it is caught.
        const rlimit cpu{plan.cpu_seconds, plan.cpu_seconds + 2};
        ::setrlimit(RLIMIT_CPU, &cpu);
    }
    const int in = plan.stdin_fd >= 0 ? plan.stdin_fd : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(plan.stdout_fd, STDOUT_FILENO) < 0 ||
        ::dup2(plan.stderr_fd, STDERR_FILENO) < 0) {
        plan.exec_error = errno;
        ::_exit(127);
    }
    // The host ignores SIGPIPE and blocks signals around the start; an
    // ignored disposition and the mask would survive exec, so reset both.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.path, plan.argv, environ);
    plan.exec_error = errno;
    ::_exit(127);
}

// vfork in a frame of its own, so that no local of the caller lives across
// it. No signal handler may run in the child while it shares our memory.
__attribute__((noinline)) pid_t start_child(ChildPlan& plan, int& error) {
    sigset_t all, old_mask;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old_mask);
    const pid_t pid = ::vfork();
    if (pid == 0) run_child(plan);
    error = pid < 0 ? errno : 0;
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return pid;
}

// Reads what is there now; false at end of stream. Throws nothing.
enum class ReadState { Open, Ended, Failed };
ReadState drain(int fd, std::string& into, int& error) {
    constexpr std::size_t chunk = 1 << 16;
    for (;;) {
        const std::size_t had = into.size();
        into.resize(had + chunk);
        ssize_t n = ::read(fd, into.data() + had, chunk);
        into.resize(had + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n > 0) continue;
        if (n == 0) return ReadState::Ended;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadState::Open;
        error = errno;
        return ReadState::Failed;
    }
}

// The children being run, each the leader of its own group. A child leaves
// the table before it is reaped, so a kill never reaches a reused id.
struct RunningChildren {
    std::mutex mutex;
    std::set<pid_t> groups;
    bool ending = false;
};

RunningChildren& running_children() {
    static RunningChildren table;
    return table;
}

void enter_running(pid_t pid) {
    auto& table = running_children();
    std::lock_guard lock(table.mutex);
    if (table.ending) {
        ::kill(-pid, SIGKILL);
        return;
    }
    table.groups.insert(pid);
}

// Waits until the child has ended without reaping it, then forgets it.
void leave_running(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    auto& table = running_children();
    std::lock_guard lock(table.mutex);
    table.groups.erase(pid);
}

int wait_child(pid_t pid, int& status) {
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) return 0;
        if (errno != EINTR) return errno;
    }
}

// Which bound of the request stopped a failed child: the processor time
// shows as SIGXCPU (or the SIGKILL behind it once the hard limit is hit); an
// exhausted memory bound as a failed allocation, which Python reports as
// MemoryError and native code as an abort or a crash.
ProcessOutput::Limit limit_reached(const ProcessRequest& request, int status, const std::string& err) {
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (request.max_cpu_seconds && (sig == SIGXCPU || sig == SIGKILL)) return ProcessOutput::Limit::Time;
    if (request.max_memory &&
        (err.find("MemoryError") != std::string::npos || err.find("std::bad_alloc") != std::string::npos ||
         err.find("Cannot allocate memory") != std::string::npos || sig == SIGABRT || sig == SIGSEGV ||
         sig == SIGBUS))
        return ProcessOutput::Limit::Memory;
    return ProcessOutput::Limit::None;
}

}  // namespace

void end_running_children() {
    auto& table = running_children();
    std::lock_guard lock(table.mutex);
    table.ending = true;
    for (const pid_t group : table.groups) ::kill(-group, SIGKILL);
}

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, nullptr);
    });
}

Result<ProcessOutput> run_process(const ProcessRequest& request) {
    ignore_sigpipe();

    std::optional<Pipe> in_pipe;
    if (request.input) {
        auto p = make_pipe();
        if (!p) return fail(p.error());
        in_pipe = std::move(*p);
    }
    auto out_pipe = make_pipe();
    if (!out_pipe) return fail(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe) return fail(err_pipe.error());

    std::vector<char*> argv;
    argv.reserve(request.args.size() + 2);
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const auto path = find_program(request.program);
    if (!path) return fail(os_error_text(ENOENT));
    ChildPlan plan;
    plan.path = path->c_str();
    plan.argv = argv.data();
    plan.stdin_fd = in_pipe ? in_pipe->read.get() : -1;
    plan.stdout_fd = out_pipe->write.get();
    plan.stderr_fd = err_pipe->write.get();
    plan.parent = ::getpid();
    plan.memory = static_cast<rlim_t>(request.max_memory);
    plan.cpu_seconds = static_cast<rlim_t>(request.max_cpu_seconds);

    int spawn_error = 0;
    const pid_t pid = start_child(plan, spawn_error);
    if (pid < 0) return fail(os_error_text(spawn_error));
    if (plan.exec_error) {
        int status = 0;
        (void)wait_child(pid, status);
        return fail(os_error_text(plan.exec_error));
    }

    enter_running(pid);
    // Only the child keeps these ends; closing ours lets the reads end.
    if (in_pipe) in_pipe->read.reset();
    out_pipe->write.reset();
    err_pipe->write.reset();

    Fd in = in_pipe ? std::move(in_pipe->write) : Fd();
    Fd out = std::move(out_pipe->read);
    Fd err = std::move(err_pipe->read);
    std::string_view pending = request.input ? std::string_view(*request.input) : std::string_view();
    if (in && pending.empty()) in.reset();

    ProcessOutput result;
    int io_error = 0;
    for (Fd* fd : {&in, &out, &err})
        if (*fd && !set_nonblocking(fd->get())) io_error = errno;

    while (!io_error && (in || out || err)) {
        pollfd fds[3];
        nfds_t n = 0;
        int in_slot = -1, out_slot = -1, err_slot = -1;
        if (in) { in_slot = n; fds[n++] = {in.get(), POLLOUT, 0}; }
        if (out) { out_slot = n; fds[n++] = {out.get(), POLLIN, 0}; }
        if (err) { err_slot = n; fds[n++] = {err.get(), POLLIN, 0}; }
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            io_error = errno;
            break;
        }
        if (in_slot >= 0 && fds[in_slot].revents) {
            // A failed write (the child closed its input, EPIPE) only ends the input.
            for (;;) {
                ssize_t w = ::write(in.get(), pending.data(), pending.size());
                if (w > 0) {
                    pending.remove_prefix(static_cast<std::size_t>(w));
                    if (pending.empty()) break;
                    continue;
                }
                if (w < 0 && errno == EINTR) continue;
                if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                pending = {};
                break;
            }
            if (pending.empty()) in.reset();
        }
        for (auto [slot, fd, sink] : {std::tuple{out_slot, &out, &result.out},
                                      std::tuple{err_slot, &err, &result.err}}) {
            if (slot < 0 || !fds[slot].revents) continue;
            switch (drain(fd->get(), *sink, io_error)) {
                case ReadState::Open: break;
                case ReadState::Ended: fd->reset(); break;
                case ReadState::Failed: break;
            }
        }
    }
    // On a read failure our ends close before the wait, so a child still
    // writing gets EPIPE instead of blocking forever.
    in.reset();
    out.reset();
    err.reset();

    int status = 0;
    leave_running(pid);
    if (int werr = wait_child(pid, status)) return fail(os_error_text(werr));
    if (io_error) return fail(os_error_text(io_error));
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exit_code = 128 + WTERMSIG(status);
    else
        result.exit_code = -1;
    if (result.exit_code != 0) result.limit = limit_reached(request, status, result.err);
    return result;
}

}  // namespace tarnel::platform
