#include "platform/process.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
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

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() { posix_spawnattr_init(&attr); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
};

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

int wait_child(pid_t pid, int& status) {
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) return 0;
        if (errno != EINTR) return errno;
    }
}

}  // namespace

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

    SpawnActions fa;
    if (in_pipe)
        posix_spawn_file_actions_adddup2(&fa.actions, in_pipe->read.get(), STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&fa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa.actions, out_pipe->write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa.actions, err_pipe->write.get(), STDERR_FILENO);

    // The host ignores SIGPIPE and may block signals in this thread; an
    // ignored disposition and the mask would survive exec, so reset both.
    SpawnAttr sa;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&sa.attr, &all);
    posix_spawnattr_setsigmask(&sa.attr, &none);
    posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.reserve(request.args.size() + 2);
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, request.program.c_str(), &fa.actions, &sa.attr, argv.data(), environ);
    if (rc != 0) return fail(os_error_text(rc));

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
    if (int werr = wait_child(pid, status)) return fail(os_error_text(werr));
    if (io_error) return fail(os_error_text(io_error));
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exit_code = 128 + WTERMSIG(status);
    else
        result.exit_code = -1;
    return result;
}

}  // namespace tarnel::platform
