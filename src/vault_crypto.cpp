#include "vault_crypto.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <string>

namespace tarnel::vault {

static_assert(ARGON2_VERSION_NUMBER == 0x13, "the vault's key derivation is Argon2 version 0x13");

namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// OpenSSL's text for the oldest queued error, clearing the queue.
std::string openssl_error_text() {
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

VaultKey::VaultKey(VaultKey&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_); }

VaultKey& VaultKey::operator=(VaultKey&& other) noexcept {
    if (this != &other) {
        bytes_ = other.bytes_;
        wipe(other.bytes_);
    }
    return *this;
}

void wipe(std::span<std::uint8_t> bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

Result<VaultKey> derive_key_argon2id(std::string_view password,
                                     std::span<const std::uint8_t> salt) {
    VaultKey key;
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

Status seal_append(const VaultKey& key, std::span<const std::uint8_t> nonce,
                   std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out,
                   std::span<const std::uint8_t> aad) {
    if (nonce.size() != nonce_size) return fail("invalid nonce length");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return fail(openssl_error_text());
    int aad_written = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce.data()) != 1 ||
        (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &aad_written, aad.data(),
                                           static_cast<int>(aad.size())) != 1))
        return fail(openssl_error_text());

    const std::size_t start = out.size();
    out.resize(start + plain.size() + tag_size);
    std::uint8_t* dst = out.data() + start;
    std::size_t done = 0;
    while (done < plain.size()) {
        const std::size_t n = std::min(kSlice, plain.size() - done);
        int written = 0;
        if (EVP_EncryptUpdate(ctx.get(), dst + done, &written, plain.data() + done,
                              static_cast<int>(n)) != 1) {
            out.resize(start);
            return fail(openssl_error_text());
        }
        done += static_cast<std::size_t>(written);
    }
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), dst + done, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_size, dst + plain.size()) != 1) {
        out.resize(start);
        return fail(openssl_error_text());
    }
    return {};
}

std::optional<std::vector<std::uint8_t>> open_sealed(const VaultKey& key,
                                                     std::span<const std::uint8_t> nonce,
                                                     std::span<const std::uint8_t> sealed,
                                                     std::span<const std::uint8_t> aad) {
    if (nonce.size() != nonce_size || sealed.size() < tag_size) return std::nullopt;
    const std::size_t body = sealed.size() - tag_size;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    int aad_written = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce.data()) != 1 ||
        (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &aad_written, aad.data(),
                                           static_cast<int>(aad.size())) != 1)) {
        ERR_clear_error();
        return std::nullopt;
    }
    std::vector<std::uint8_t> plain(body);
    std::size_t done = 0;
    while (done < body) {
        const std::size_t n = std::min(kSlice, body - done);
        int written = 0;
        if (EVP_DecryptUpdate(ctx.get(), plain.data() + done, &written, sealed.data() + done,
                              static_cast<int>(n)) != 1) {
            wipe(plain);
            ERR_clear_error();
            return std::nullopt;
        }
        done += static_cast<std::size_t>(written);
    }
    // The tag is set before Final, which compares it in constant time.
    auto* tag = const_cast<std::uint8_t*>(sealed.data() + body);
    int tail = 0;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + done, &tail) != 1) {
        wipe(plain);
        ERR_clear_error();
        return std::nullopt;
    }
    return plain;
}

}  // namespace tarnel::vault
