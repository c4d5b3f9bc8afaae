/*
 * Decides whether a downloaded package was signed by the holder of a given key and is meant for a
 * given version. parse_public_key yields the key that verify_file needs. verify_file checks the
 * signature over the package first, then the global signature over the trusted comment, and only
 * then reads the version from that comment. The package is hashed by hash_file, or beforehand by a
 * Blake2bStream whose digest the caller passes in.
 */
#include "update/signature.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <sodium.h>

namespace tarnel::update {

namespace {

// Blake2bStream keeps libsodium's state in a plain byte array and casts it, so the array of 384
// bytes in the header must be large enough.
static_assert(sizeof(crypto_generichash_state) <= 384, "state buffer too small");

bool sodium_ready() {
    // sodium_init answers 0 the first time, 1 when already done and -1 on failure. The static runs
    // it once, even with several threads, and remembers a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

Result<std::string> decode_base64(std::string_view text, std::string_view what) {
    std::string out(text.size(), '\0');
    size_t len = 0;
    // Decoded data is never longer than its Base64 text, so a buffer of that size is enough. With
    // null as the end pointer, libsodium rejects leftover characters instead of stopping at them;
    // spaces and line breaks are skipped.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          " \t\r\n", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return fail(std::string(what) + " is not valid Base64");
    out.resize(len);
    return out;
}

// The views point into `text`, so the decoded string must outlive them. "a\r\nb\n\n" gives "a" and
// "b": carriage returns and blank lines at the end go, but blank lines in between stay and count.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// isdigit is undefined for negative values, which a plain char above 127 may have; hence the cast.
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Ed25519 over the whole file, mapped rather than copied into memory.
Result<int> verify_whole_file(const unsigned char* signature, const std::filesystem::path& file,
                              const PublicKey& key) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot read the update package");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("cannot read the update package");
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Exactly 64 MiB still passes; the shift by 20 below turns the byte count back into MiB for
    // the message.
    if (size > kLegacySignatureMaxBytes) {
        ::close(fd);
        return fail("the update package is signed in the legacy form, which is refused above " +
                    std::to_string(kLegacySignatureMaxBytes >> 20) + " MiB");
    }
    // mmap refuses a length of zero, so an empty file keeps a null map and is checked through the
    // address of `empty` with size 0. The mapping stays valid after the descriptor is closed.
    void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    ::close(fd);
    if (map == MAP_FAILED) return fail("cannot read the update package");
    static const unsigned char empty = 0;
    const int checked = crypto_sign_verify_detached(signature, map ? static_cast<const unsigned char*>(map) : &empty,
                                                    size, key.key.data());
    if (map) ::munmap(map, size);
    return checked;
}

}  // namespace

bool trusted_comment_names(std::string_view comment, std::string_view version) {
    // An empty version would be found in any comment.
    if (version.empty()) return false;
    // Goes on after a rejected hit: in "11.9.3 1.9.3" the hit at 1 follows a digit, but the one at
    // 7 counts.
    for (auto at = comment.find(version); at != std::string_view::npos; at = comment.find(version, at + 1)) {
        const bool clear_before = at == 0 || (!is_digit(comment[at - 1]) && comment[at - 1] != '.');
        const std::size_t end = at + version.size();
        const bool clear_after = end == comment.size() ||
                                 (!is_digit(comment[end]) &&
                                  !(comment[end] == '.' && end + 1 < comment.size() && is_digit(comment[end + 1])));
        if (clear_before && clear_after) return true;
    }
    return false;
}

Blake2bStream::Blake2bStream() {
    sodium_ready();
    // No key, and a 64-byte result; the length given here must match the one asked for in finish.
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0, 64);
}

void Blake2bStream::update(const void* data, std::size_t size) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_),
                              static_cast<const unsigned char*>(data), size);
}

// Ends the stream: the state cannot take more data or give the digest again.
Blake2b512 Blake2bStream::finish() {
    Blake2b512 out{};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), out.data(), out.size());
    return out;
}

// Base64 is undone twice, first around the whole file and then on its second line.
Result<PublicKey> parse_public_key(std::string_view base64_file) {
    if (!sodium_ready()) return fail("the signature library could not start");
    auto file = decode_base64(base64_file, "the update key");
    if (!file) return fail(file.error());
    const auto lines = lines_of(*file);
    if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:"))
        return fail("the update key is not a minisign public key");
    auto raw = decode_base64(lines[1], "the update key");
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which explains the
    // offsets 2 and 10 below.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
        return fail("the update key is not a minisign Ed25519 public key");
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<Blake2b512> hash_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("cannot read the update package");
    Blake2bStream hash;
    std::vector<char> block(1 << 16);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last, short read sets the fail state but still delivers bytes, so the count decides
        // and not the stream's state.
        if (in.gcount() > 0) hash.update(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Tells a real read error from the normal end of the file; without it a partial hash could be
    // returned.
    if (in.bad()) return fail("cannot read the update package");
    return hash.finish();
}

Status verify_file(const PublicKey& key, std::string_view signature_base64_file, const std::filesystem::path& file,
                   std::string_view version, const std::optional<Blake2b512>& prehash) {
    if (!sodium_ready()) return fail("the signature library could not start");
    auto sig_file = decode_base64(signature_base64_file, "the update signature");
    if (!sig_file) return fail(sig_file.error());
    const auto lines = lines_of(*sig_file);
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix))
        return fail("the update signature is not a minisign signature");
    auto sig = decode_base64(lines[1], "the update signature");
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
    if (!sig || sig->size() != 74) return fail("the update signature is not a minisign signature");
    const std::string algorithm = sig->substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return fail("the update signature uses an unknown algorithm");
    // The id only gives a clearer message for a wrong key; the proof is the signature check below.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
        return fail("the update is signed with another key than the trusted one");
    const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);

    int checked = -1;
    if (algorithm == "ED") {
        Blake2b512 digest{};
        // The file is not opened on this path, so the digest must come from the same bytes that
        // will be installed.
        if (prehash) {
            digest = *prehash;
        } else {
            auto hashed = hash_file(file);
            if (!hashed) return fail(hashed.error());
            digest = *hashed;
        }
        checked = crypto_sign_verify_detached(signature, digest.data(), digest.size(), key.key.data());
    } else {
        auto whole = verify_whole_file(signature, file, key);
        if (!whole) return fail(whole.error());
        checked = *whole;
    }
    if (checked != 0) return fail("the update package does not match its signature");

    auto global = decode_base64(lines[3], "the update signature");
    if (!global || global->size() != 64) return fail("the update signature is not a minisign signature");
    // The global signature covers the first signature followed by the comment without its prefix,
    // so a comment cannot be moved over from another package's signature.
    std::string covered(sig->data() + 10, 64);
    covered.append(lines[2].substr(kTrustedPrefix.size()));
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                                    key.key.data()) != 0)
        return fail("the trusted comment of the update signature was altered");
    const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
    // Comes last because the comment means nothing until the global signature has confirmed it.
    if (!trusted_comment_names(comment, version))
        return fail("the update signature does not name the version " + std::string(version) +
                    " in its trusted comment (\"" + std::string(comment) + "\")");
    return {};
}

}  // namespace tarnel::update
