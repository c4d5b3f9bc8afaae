// Byte-array codec: decode and encode of a 50 MB byte array as JSON text,
// against nlohmann-json's DOM on the same input in the same run. Each side
// runs in its own child process so its peak memory can be told apart.
//
//   codec_bench [megabytes]   (default 50)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/value.h"

namespace {

long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return 0;
}

struct Measure {
    double seconds = 0;
    double extra_peak_mb = 0;  // peak resident memory above what the child started with
    bool ok = false;
};

// Runs `work` in a child; it answers false when its result was wrong.
Measure in_child(const std::function<bool()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const long start_kb = status_kb("VmRSS");
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = work();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        Measure m{s, (status_kb("VmHWM") - start_kb) / 1024.0, ok};
        (void)!::write(fds[1], &m, sizeof m);
        ::_exit(0);
    }
    ::close(fds[1]);
    Measure m;
    if (::read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m = {};
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return m;
}

void report(const char* what, double mb, const Measure& ours, const Measure& peer) {
    std::printf("%s\n", what);
    std::printf("  tarnel::json   %8.3f s  %8.1f MB/s  peak +%8.1f MB (%.2fx the bytes)%s\n", ours.seconds,
                mb / ours.seconds, ours.extra_peak_mb, ours.extra_peak_mb / mb, ours.ok ? "" : "  WRONG");
    std::printf("  nlohmann DOM   %8.3f s  %8.1f MB/s  peak +%8.1f MB (%.2fx the bytes)%s\n", peer.seconds,
                mb / peer.seconds, peer.extra_peak_mb, peer.extra_peak_mb / mb, peer.ok ? "" : "  WRONG");
    std::printf("  speed-up %.1fx, memory %.1fx less\n", peer.seconds / ours.seconds,
                peer.extra_peak_mb / (ours.extra_peak_mb > 0 ? ours.extra_peak_mb : 1));
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
    const std::size_t n = megabytes * 1000 * 1000;
    std::vector<std::uint8_t> bytes(n);
    std::mt19937_64 rng(42);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const std::string text = tarnel::json::encode_bytes(bytes);
    const double mb = static_cast<double>(n) / 1e6;
    std::printf("%zu bytes, %.1f MB of JSON text\n", n, static_cast<double>(text.size()) / 1e6);

    Measure ours_decode = in_child([&] {
        auto v = tarnel::json::parse(text);
        if (!v) return false;
        auto out = v->to_bytes();
        return out && *out == bytes;
    });
    Measure peer_decode = in_child([&] {
        auto out = nlohmann::json::parse(text).get<std::vector<std::uint8_t>>();
        return out == bytes;
    });
    report("decode (JSON text -> bytes)", mb, ours_decode, peer_decode);

    Measure ours_encode = in_child([&] { return tarnel::json::encode_bytes(bytes) == text; });
    Measure peer_encode = in_child([&] { return nlohmann::json(bytes).dump() == text; });
    report("encode (bytes -> JSON text)", mb, ours_encode, peer_encode);
    return 0;
}
