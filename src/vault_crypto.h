// The vault's cryptography: the Argon2id key derivation, AES-256-GCM with a
// 12-byte nonce and the 16-byte tag appended, and the system's random source.
// Key material lives in `VaultKey`, which wipes itself; no text produced here
// ever carries a password or key byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "result.h"

namespace tarnel::vault {

inline constexpr std::size_t key_size = 32;
inline constexpr std::size_t salt_size = 16;
inline constexpr std::size_t nonce_size = 12;
inline constexpr std::size_t tag_size = 16;

// Argon2id, version 0x13, no secret key, no associated data.
inline constexpr std::uint32_t argon2_memory_kib = 19456;
inline constexpr std::uint32_t argon2_passes = 2;
inline constexpr std::uint32_t argon2_lanes = 1;

// Encrypted at setup so that a password can be tested later.
inline constexpr std::string_view vault_check_text = "tarnel-vault-check-v1!";
static_assert(vault_check_text.size() == 22);

// 32 key bytes, wiped when destroyed; move-only.
class VaultKey {
public:
    VaultKey() = default;
    ~VaultKey();
    VaultKey(VaultKey&& other) noexcept;
    VaultKey& operator=(VaultKey&& other) noexcept;
    VaultKey(const VaultKey&) = delete;
    VaultKey& operator=(const VaultKey&) = delete;

    std::span<std::uint8_t, key_size> bytes() { return bytes_; }
    std::span<const std::uint8_t, key_size> bytes() const { return bytes_; }

private:
    std::array<std::uint8_t, key_size> bytes_{};
};

// Overwrites memory that held plain bytes or key material.
void wipe(std::span<std::uint8_t> bytes);

// "키 유도 실패: <derivation's text>" on failure (a salt under 8 bytes is one).
Result<VaultKey> derive_key_argon2id(std::string_view password, std::span<const std::uint8_t> salt);

// `count` bytes from the system's cryptographic random source;
// "난수 생성 실패: <text>" when it fails.
Result<std::vector<std::uint8_t>> random_bytes(std::size_t count);

// AES-256-GCM over bytes that come in pieces: `update` any number of times,
// then `finish`. The output of a piece has the piece's length and may be the
// piece itself (in place). A failed step leaves the stream unusable.
class GcmStream {
public:
    enum class Mode { Seal, Open };
    // The cipher's text on failure (a nonce that is not 12 bytes is one).
    static Result<GcmStream> start(Mode mode, const VaultKey& key, std::span<const std::uint8_t> nonce,
                                   std::span<const std::uint8_t> aad = {});
    ~GcmStream();
    GcmStream(GcmStream&& other) noexcept;
    GcmStream& operator=(GcmStream&&) = delete;
    GcmStream(const GcmStream&) = delete;
    GcmStream& operator=(const GcmStream&) = delete;

    // `out` has room for `in.size()` bytes; `out` may be `in.data()`.
    Status update(std::span<const std::uint8_t> in, std::uint8_t* out);
    // Sealing: writes the tag (16 bytes) to `tag`.
    Status finish_seal(std::span<std::uint8_t, tag_size> tag);
    // Opening: whether the tag holds (compared in constant time). Bytes
    // given out before this answer are not to be trusted, or shown.
    bool finish_open(std::span<const std::uint8_t, tag_size> tag);

private:
    explicit GcmStream(void* ctx) : ctx_(ctx) {}
    void* ctx_ = nullptr;  // EVP_CIPHER_CTX
};

// Appends ciphertext and tag (plain.size() + 16 bytes) to `out`. The error is
// the cipher's text alone; callers put their step in front. `aad` is
// authenticated with the bytes but not stored.
Status seal_append(const VaultKey& key, std::span<const std::uint8_t> nonce,
                   std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out,
                   std::span<const std::uint8_t> aad = {});

// The plain bytes, or none when the tag does not verify (also for input
// shorter than the tag, a nonce that is not 12 bytes, or other `aad`).
std::optional<std::vector<std::uint8_t>> open_sealed(const VaultKey& key,
                                                     std::span<const std::uint8_t> nonce,
                                                     std::span<const std::uint8_t> sealed,
                                                     std::span<const std::uint8_t> aad = {});

}  // namespace tarnel::vault
