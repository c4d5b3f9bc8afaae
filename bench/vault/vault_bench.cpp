// Times the vault commands on large files against the raw AES-256-GCM speed
// that `openssl speed` reports on this machine in the same run.
//
//   vault_bench [MB=100] [FILES=100] [FILE_MB=5]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "json/value.h"
#include "vault.h"
#include "vault_crypto.h"

namespace fs = std::filesystem;
using namespace tarnel;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(const std::function<void()>& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of three runs, for the parts timed on their own.
double best_of_3(const std::function<void()>& work) {
    double best = seconds(work);
    for (int i = 0; i < 2; ++i) best = std::min(best, seconds(work));
    return best;
}

// Peak resident memory since the last reset, in MB.
void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
double peak_rss_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// MB/s of `openssl speed -evp aes-256-gcm` with 16 KiB blocks; 0 when unavailable.
double openssl_speed_mbs() {
    FILE* p = ::popen("openssl speed -evp aes-256-gcm -seconds 2 -bytes 16384 2>/dev/null", "r");
    if (!p) return 0;
    char buf[512];
    double kbs = 0;
    while (std::fgets(buf, sizeof buf, p))
        if (std::string(buf).rfind("AES-256-GCM", 0) == 0) kbs = std::atof(buf + 11);
    ::pclose(p);
    return kbs / 1000.0;
}

std::vector<std::uint8_t> filler_bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    std::mt19937_64 gen(42);
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        auto v = gen();
        std::memcpy(out.data() + i, &v, 8);
    }
    return out;
}

void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mb = argc > 1 ? std::stoul(argv[1]) : 100;
    const std::size_t files = argc > 2 ? std::stoul(argv[2]) : 100;
    const std::size_t file_mb = argc > 3 ? std::stoul(argv[3]) : 5;
    const double size_mb = static_cast<double>(mb * 1000000) / 1e6;

    std::string pattern = (fs::temp_directory_path() / "tarnel-vault-bench-XXXXXX").string();
    const fs::path work = ::mkdtemp(pattern.data());
    const platform::AppFolders folders(work / "app");
    const std::string password = "bench password";

    const double openssl = openssl_speed_mbs();
    std::printf("peer: openssl speed -evp aes-256-gcm (16 KiB blocks): %.0f MB/s\n", openssl);

    const auto plain = filler_bytes(mb * 1000000);
    const fs::path src = work / "big.bin";
    write_file(src, plain);
    // The source is on disk before anything is timed: its write-back must not
    // run inside the add.
    ::sync();
    if (!vault::vault_setup(folders, password)) return 1;

    // The parts on their own.
    const auto salt = *vault::random_bytes(vault::salt_size);
    vault::VaultKey key;
    const double derive = best_of_3([&] { key = *vault::derive_key_argon2id(password, salt); });
    std::vector<std::uint8_t> sealed;
    const auto nonce = *vault::random_bytes(vault::nonce_size);
    const double seal = best_of_3([&] {
        sealed.clear();
        (void)vault::seal_append(key, nonce, plain, sealed);
    });
    const double open = best_of_3([&] { (void)vault::open_sealed(key, nonce, sealed); });
    std::string reply;
    const double encode = best_of_3([&] { reply = json::encode_bytes(plain); });
    std::printf("parts: key derivation %.3f s; seal %.3f s (%.0f MB/s, %.2fx openssl); "
                "open %.3f s (%.0f MB/s, %.2fx openssl); JSON reply %.3f s (%.0f MB of text)\n",
                derive, seal, size_mb / seal, size_mb / seal / openssl, open, size_mb / open,
                size_mb / open / openssl, encode, reply.size() / 1e6);
    sealed = {};
    reply = {};

    reset_peak_rss();
    const double base = peak_rss_mb();
    std::string stored;
    const double add = seconds([&] { stored = *vault::vault_add_file(folders, password, src.string()); });
    std::printf("vault_add_file %zu MB: %.3f s (%.0f MB/s, %.2fx openssl) = derivation %.3f + "
                "cipher %.3f + file read, synced write and the rest %.3f; peak RSS +%.0f MB\n",
                mb, add, size_mb / add, size_mb / add / openssl, derive, seal,
                add - derive - seal, peak_rss_mb() - base);

    reset_peak_rss();
    const double base2 = peak_rss_mb();
    // As the page asks for it: the plain bytes answered raw.
    const double read = seconds([&] { reply = *vault::vault_read(folders, password, stored); });
    std::printf("vault_read %zu MB, raw reply: %.3f s (%.0f MB/s, %.2fx openssl) = "
                "derivation %.3f + cipher %.3f + file read and the rest %.3f; "
                "peak RSS +%.0f MB (%.2fx the file)\n",
                mb, read, size_mb / read, size_mb / read / openssl, derive, open,
                read - derive - open, peak_rss_mb() - base2, (peak_rss_mb() - base2) / size_mb);
    reply = {};

    // Password change over many files.
    if (!vault::vault_reset(folders) || !vault::vault_setup(folders, password)) return 1;
    const auto chunk = filler_bytes(file_mb * 1000000);
    for (std::size_t i = 0; i < files; ++i) {
        const fs::path f = work / ("f" + std::to_string(i) + ".bin");
        write_file(f, chunk);
        (void)vault::vault_add_file(folders, password, f.string());
        fs::remove(f);
    }
    ::sync();
    reset_peak_rss();
    const double base3 = peak_rss_mb();
    const double change =
        seconds([&] { (void)vault::vault_change_password(folders, password, "new password"); });
    const double total_mb = static_cast<double>(files * file_mb);
    std::printf("vault_change_password over %zu files of %zu MB: %.3f s (2 derivations %.3f s; "
                "%.0f MB/s re-encrypted, %.2fx openssl); peak RSS +%.0f MB\n",
                files, file_mb, change, 2 * derive, total_mb / change,
                total_mb / change / openssl, peak_rss_mb() - base3);

    fs::remove_all(work);
    return 0;
}
