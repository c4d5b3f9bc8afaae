/*
 * Derives vault keys with Argon2id, draws random bytes and runs AES-256-GCM through OpenSSL's EVP
 * interface. A GcmStream owns one cipher context from start until it is destroyed, and seal_append
 * and open_sealed are built on it, so whole buffers pass the same nonce check and slicing as
 * streamed ones. Sealing failures carry a text out, while opening with open_sealed answers only
 * with the bytes or with nothing. Decryption gives bytes out before the tag is checked, so a
 * caller has to hold them back until finish_open returns true.
 */
#include "vault_crypto.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace tarnel::vault {

// Argon2's output depends on its version, so a library with another default would derive a
// different key from the same password and salt. The build stops instead.
static_assert(ARGON2_VERSION_NUMBER == 0x13, "the vault's key derivation is Argon2 version 0x13");

namespace {

// Frees the context on each early return in GcmStream::start, before a stream has taken it over.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// OpenSSL's text for the oldest queued error, clearing the queue.
std::string openssl_error_text() {
    // Takes the oldest entry and drops the rest, so that a later failure cannot report a stale
    // cause. Code 0 means OpenSSL queued nothing, hence the fixed text.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "cipher error";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

// EVP's update calls take int lengths; larger buffers go through in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

}  // namespace

VaultKey::~VaultKey() { wipe(bytes_); }

// Moving an array copies it, so the source is wiped to leave the key in one object only.
VaultKey::VaultKey(VaultKey&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_); }

VaultKey& VaultKey::operator=(VaultKey&& other) noexcept {
    // Without this test a self-move would wipe the key it is meant to keep.
    if (this != &other) {
        bytes_ = other.bytes_;
        wipe(other.bytes_);
    }
    return *this;
}

void wipe(std::span<std::uint8_t> bytes) {
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about
    // to be freed.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

Result<VaultKey> derive_key_argon2id(std::string_view password,
                                     std::span<const std::uint8_t> salt) {
    VaultKey key;
    // The cost arguments go in as passes, memory, lanes: 2 passes over 19456 KiB (19 MiB) in 1
    // lane. The result is written straight into the key's own storage, so no second copy needs
    // wiping, and on failure the local key wipes itself.
    int rc = argon2id_hash_raw(argon2_passes, argon2_memory_kib, argon2_lanes, password.data(),
                               password.size(), salt.data(), salt.size(), key.bytes().data(),
                               key_size);
    if (rc != ARGON2_OK) return fail(std::string("키 유도 실패: ") + argon2_error_message(rc));
    return key;
}

Result<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
        return fail("난수 생성 실패: " + openssl_error_text());
    return out;
}

Result<GcmStream> GcmStream::start(Mode mode, const VaultKey& key, std::span<const std::uint8_t> nonce,
                                   std::span<const std::uint8_t> aad) {
    // OpenSSL gets the nonce as a bare pointer, so its length has to be checked here.
    if (nonce.size() != nonce_size) return fail("invalid nonce length");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return fail(openssl_error_text());
    const int enc = mode == Mode::Seal ? 1 : 0;
    int aad_written = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded under that length. Additional data follows with a null output pointer and
    // must come before the first update.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce.data(), enc) != 1 ||
        (!aad.empty() && EVP_CipherUpdate(ctx.get(), nullptr, &aad_written, aad.data(),
                                          static_cast<int>(aad.size())) != 1))
        return fail(openssl_error_text());
    // Ownership passes from the smart pointer to the stream, whose destructor frees the context.
    return GcmStream(ctx.release());
}

GcmStream::~GcmStream() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_)); }

// The null left behind prevents a double free and makes update and both finish calls fail on a
// moved-from stream.
GcmStream::GcmStream(GcmStream&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }

Status GcmStream::update(std::span<const std::uint8_t> in, std::uint8_t* out) {
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
    if (!ctx) return fail("cipher error");
    std::size_t done = 0;
    while (done < in.size()) {
        // An input of 2.5 GiB goes through as 1, 1 and 0.5 GiB. The context carries the counter
        // and tag state across calls, so slicing does not change the result.
        const std::size_t n = std::min(kSlice, in.size() - done);
        int written = 0;
        // GCM is a stream mode: every byte given comes out at once.
        if (EVP_CipherUpdate(ctx, out + done, &written, in.data() + done, static_cast<int>(n)) != 1 ||
            static_cast<std::size_t>(written) != n)
            return fail(openssl_error_text());
        done += n;
    }
    return {};
}

Status GcmStream::finish_seal(std::span<std::uint8_t, tag_size> tag) {
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
    if (!ctx) return fail("cipher error");
    std::uint8_t rest[16];
    int tail = 0;
    // The tag is complete only after Final, so it is fetched second. GCM has no padding, so Final
    // puts nothing into rest.
    if (EVP_EncryptFinal_ex(ctx, rest, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tag_size, tag.data()) != 1)
        return fail(openssl_error_text());
    return {};
}

bool GcmStream::finish_open(std::span<const std::uint8_t, tag_size> tag) {
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
    if (!ctx) return false;
    // The tag is set before Final, which compares it in constant time.
    std::array<std::uint8_t, tag_size> expected;
    // The control call takes a non-const pointer, hence the copy of the tag.
    std::copy(tag.begin(), tag.end(), expected.begin());
    std::uint8_t rest[16];
    int tail = 0;
    const bool ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tag_size, expected.data()) == 1 &&
                    EVP_DecryptFinal_ex(ctx, rest, &tail) == 1;
    // A tag that does not match is an ordinary answer here, so its error must not stay queued for
    // the next caller of openssl_error_text.
    if (!ok) ERR_clear_error();
    return ok;
}

Status seal_append(const VaultKey& key, std::span<const std::uint8_t> nonce,
                   std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out,
                   std::span<const std::uint8_t> aad) {
    auto stream = GcmStream::start(GcmStream::Mode::Seal, key, nonce, aad);
    if (!stream) return fail(stream.error());
    const std::size_t start = out.size();
    // With 12 bytes already in out and 100 to seal, out grows to 128: ciphertext at 12 to 111, tag
    // at 112 to 127. The resize may move the buffer, so dst is taken afterwards and plain must not
    // be a view into out.
    out.resize(start + plain.size() + tag_size);
    std::uint8_t* dst = out.data() + start;
    Status sealed = stream->update(plain, dst);
    if (sealed) sealed = stream->finish_seal(std::span<std::uint8_t, tag_size>(dst + plain.size(), tag_size));
    // Cutting back to the old length leaves out as the caller passed it, without a half-written
    // record.
    if (!sealed) out.resize(start);
    return sealed;
}

std::optional<std::vector<std::uint8_t>> open_sealed(const VaultKey& key,
                                                     std::span<const std::uint8_t> nonce,
                                                     std::span<const std::uint8_t> sealed,
                                                     std::span<const std::uint8_t> aad) {
    // The length test comes before the subtraction below, which would wrap around for input
    // shorter than a tag. Exactly 16 bytes is valid and means an empty text whose tag is still
    // checked.
    if (nonce.size() != nonce_size || sealed.size() < tag_size) return std::nullopt;
    const std::size_t body = sealed.size() - tag_size;
    auto stream = GcmStream::start(GcmStream::Mode::Open, key, nonce, aad);
    if (!stream) {
        ERR_clear_error();
        return std::nullopt;
    }
    std::vector<std::uint8_t> plain(body);
    if (!stream->update(sealed.first(body), plain.data()) ||
        !stream->finish_open(std::span<const std::uint8_t, tag_size>(sealed.data() + body, tag_size))) {
        // By now the buffer may hold decrypted bytes that failed authentication, so they are wiped
        // before the memory is released.
        wipe(plain);
        ERR_clear_error();
        return std::nullopt;
    }
    return plain;
}

}  // namespace tarnel::vault
