/*
 * Decides by a file lock whether this process is the primary for a data folder. The lock holder
 * binds a Unix socket and serves it from a GLib watch; a process that finds the lock taken
 * connects to that socket, sends its launch as one framed message and waits for a two-byte
 * acknowledgement. Both sides share the same length-prefixed encoding. The lock is what grants the
 * role: the socket file is created, replaced and removed only while the lock is held.
 */
#include "shell/single_instance.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

#include "platform/os_error.h"

namespace tarnel::shell {

namespace {

// 1 MiB, the largest message body that the primary will allocate memory for.
constexpr std::uint32_t kMaxMessage = 1 << 20;
constexpr std::uint32_t kMaxArgs = 4096;

using Fd = platform::UniqueFd;

// Writes the least significant byte first, whatever the machine's own order: 258 becomes the bytes
// 2, 1, 0, 0.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Consumes four bytes from the front of `in`; when fewer are left it fails and changes neither
// argument.
bool get_u32(std::string_view& in, std::uint32_t& v) {
    if (in.size() < 4) return false;
    v = 0;
    // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended over
    // the higher bits.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(4);
    return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size) {
        // MSG_NOSIGNAL turns a peer that has hung up into an error return; otherwise SIGPIPE would
        // end the process. A send may take only part of the data, hence the loop.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(int fd, char* data, std::size_t size) {
    while (size) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed early, and a receive timeout arrives as a negative result;
        // both fail the whole read.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::filesystem::path runtime_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset, empty or relative value falls back to /tmp. The uid in the folder name keeps users
    // apart there.
    std::filesystem::path base = runtime && *runtime == '/' ? runtime : "/tmp";
    return base / ("tarnel-" + std::to_string(::getuid()));
}

// Hex of the first 12 digest bytes, 24 characters, which keeps the name short enough for the small
// fixed path field of a socket address.
std::string hash_of(const std::filesystem::path& p) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    const std::string text = p.string();
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 12; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

Result<void> private_folder(const std::filesystem::path& dir) {
    // An existing folder is accepted at this step, so the checks that follow must run in either
    // case. They use lstat so that a link is judged as a link and not as its target. Mode 0755
    // fails them, since 0755 & 077 is 055.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(platform::step_failed("폴더 생성", errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail(platform::step_failed("폴더 확인", errno));
    // Somebody else's folder (or a link planted in /tmp) is never trusted.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077))
        return fail("runtime folder " + dir.string() + " is not private");
    return {};
}

sockaddr_un socket_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address starts zeroed and the copy stops one byte short, so the path stays terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    return addr;
}

// The listening side: a GLib watch accepts one message per connection.
class Primary final : public SingleInstance {
public:
    Primary(Fd lock, Fd listener, std::filesystem::path socket_path, SecondLaunchHandler handler)
        : lock_(std::move(lock)), listener_(std::move(listener)), socket_path_(std::move(socket_path)),
          handler_(std::move(handler)) {
        // The watch holds a plain `this`, so it must be removed before the object goes away;
        // release() does that. It runs on GLib's default main context.
        watch_ = g_unix_fd_add(listener_.get(), G_IO_IN, &Primary::on_ready, this);
    }
    ~Primary() override { release(); }

    // May be called early and again by the destructor: each step leaves a state that makes the
    // second pass do nothing.
    void release() override {
        if (watch_) g_source_remove(watch_);
        watch_ = 0;
        if (listener_.get() >= 0) {
            ::unlink(socket_path_.c_str());
            listener_.reset();
        }
        // The lock goes last. Were it dropped first, a new primary could bind the same path and
        // the unlink above would delete its socket.
        lock_.reset();
    }

private:
    static gboolean on_ready(gint fd, GIOCondition, gpointer self) {
        // The listener is non-blocking, so a client that has already gone gives an error here and
        // not a stall. The accepted socket does not inherit that flag on Linux, so reads in
        // serve() block up to their timeout.
        Fd peer(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (peer.get() < 0) return G_SOURCE_CONTINUE;
        static_cast<Primary*>(self)->serve(peer.get());
        return G_SOURCE_CONTINUE;
    }

    // Runs on the main loop. Any refusal just returns, which closes the connection without an
    // acknowledgement, and the sender sees that as a failed hand-over.
    void serve(int peer) {
        ucred cred{};
        socklen_t len = sizeof(cred);
        if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return;
        timeval timeout{2, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        char head[4];
        if (!read_all(peer, head, 4)) return;
        std::string_view hv(head, 4);
        std::uint32_t size = 0;
        get_u32(hv, size);
        // Checked before the buffer is allocated, because the length comes from the peer.
        if (size > kMaxMessage) return;
        std::string message(size, '\0');
        if (!read_all(peer, message.data(), size)) return;
        auto launch = decode_launch(message);
        if (!launch) return;
        // Sent before the handler runs, so the second process need not wait for whatever the
        // handler does.
        write_all(peer, "ok", 2);
        handler_(std::move(*launch));
    }

    Fd lock_;
    Fd listener_;
    std::filesystem::path socket_path_;
    SecondLaunchHandler handler_;
    guint watch_ = 0;
};

// Only a failed connect is retried, 50 times 100 ms or about five seconds. Once connected, an
// error ends the hand-over at once, so one launch is not sent twice.
Result<void> hand_over(const std::filesystem::path& socket_path, const SecondLaunch& launch) {
    // The primary may still be starting: retry for a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) return fail(platform::os_error_text(errno));
        const sockaddr_un addr = socket_address(socket_path);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
            const std::string body = encode_launch(launch);
            std::string framed;
            put_u32(framed, static_cast<std::uint32_t>(body.size()));
            framed += body;
            if (!write_all(fd.get(), framed.data(), framed.size())) return fail("hand-over failed");
            char ack[2];
            timeval timeout{5, 0};
            ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
            if (!read_all(fd.get(), ack, 2)) return fail("hand-over not acknowledged");
            return {};
        }
        ::usleep(100'000);
    }
    return fail("the running instance does not answer");
}

}  // namespace

// Layout: argument count, each argument with its length, then the working folder with its length.
// One argument "a" and the folder "/" take 4 + 5 + 5 = 14 bytes.
std::string encode_launch(const SecondLaunch& launch) {
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(launch.argv.size()));
    for (const auto& a : launch.argv) {
        put_u32(out, static_cast<std::uint32_t>(a.size()));
        out += a;
    }
    put_u32(out, static_cast<std::uint32_t>(launch.cwd.size()));
    out += launch.cwd;
    return out;
}

Result<SecondLaunch> decode_launch(std::string_view in) {
    SecondLaunch launch;
    std::uint32_t count = 0;
    // The count is bounded before the resize below, which would otherwise allocate whatever the
    // message claims.
    if (!get_u32(in, count) || count > kMaxArgs) return fail("bad message");
    auto text = [&](std::string& out) {
        std::uint32_t len = 0;
        // Compares with the bytes still left, so a false length cannot read past the message.
        if (!get_u32(in, len) || len > in.size()) return false;
        out.assign(in.substr(0, len));
        in.remove_prefix(len);
        return true;
    };
    launch.argv.resize(count);
    for (auto& a : launch.argv)
        if (!text(a)) return fail("bad message");
    // Bytes left over after the folder make the message invalid too.
    if (!text(launch.cwd) || !in.empty()) return fail("bad message");
    return launch;
}

Result<ClaimOutcome> claim_single_instance(const std::filesystem::path& data_dir, const SecondLaunch& launch,
                                           SecondLaunchHandler on_second_launch) {
    const auto folder = runtime_folder();
    if (auto ok = private_folder(folder); !ok) return fail(ok.error());
    // Made absolute first, so "data" started from /srv and "/srv/data" give the same name.
    const std::string name = hash_of(std::filesystem::absolute(data_dir));
    const auto lock_path = folder / (name + ".lock");
    const auto socket_path = folder / (name + ".sock");

    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return fail(platform::step_failed("잠금 파일 열기", errno));
    // The kernel drops this lock when its holder dies, so a lock file left on disk does not block
    // the next start. EWOULDBLOCK alone means that another process holds it.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return fail(platform::step_failed("잠금", errno));
        if (auto ok = hand_over(socket_path, launch); !ok) return fail(ok.error());
        return ClaimOutcome{};
    }
    ::unlink(socket_path.c_str());  // left by a primary that died
    // Only the lock holder gets this far, so the socket file removed above belonged to no live
    // primary.
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0) return fail(platform::os_error_text(errno));
    const sockaddr_un addr = socket_address(socket_path);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listener.get(), 16) != 0)
        return fail(platform::step_failed("소켓 열기", errno));
    ::chmod(socket_path.c_str(), 0600);
    // The lock moves into the Primary and stays held for as long as that object lives or until
    // release().
    return ClaimOutcome{std::make_unique<Primary>(std::move(lock), std::move(listener), socket_path,
                                                  std::move(on_second_launch))};
}

}  // namespace tarnel::shell
