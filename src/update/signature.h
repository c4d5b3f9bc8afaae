// Checks update packages against a minisign public key. Both the key and
// the signature arrive as the Base64 of their whole minisign file (comment
// line and data line; the signature adds the trusted comment and the
// global signature). Algorithms: "Ed" (Ed25519 over the file) and "ED"
// (Ed25519 over the file's BLAKE2b-512 hash, minisign's default).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace tarnel::update {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

using Blake2b512 = std::array<std::uint8_t, 64>;

Result<PublicKey> parse_public_key(std::string_view base64_file);

// BLAKE2b-512 of a file, read in blocks.
Result<Blake2b512> hash_file(const std::filesystem::path& file);

// The legacy form signs the whole file, which must then be read at once:
// larger packages must use the hashed form.
inline constexpr std::uint64_t kLegacySignatureMaxBytes = std::uint64_t{64} << 20;

// Whether a trusted comment names `version` as a whole: not preceded by a
// digit or ".", not followed by a digit or by "." and a digit ("v1.9.3" and
// "file:tarnel-1.9.3-linux-x86_64.tar.gz" name 1.9.3; "1.9.30" does not).
bool trusted_comment_names(std::string_view comment, std::string_view version);

// Checks `signature_base64_file` for `file` under `key`, and that its
// trusted comment names `version` (the signer vouches for the version the
// feed offers, so an older signed package cannot pass for a newer one).
// `prehash`, when given, is the file's BLAKE2b-512 already computed while it
// downloaded.
Status verify_file(const PublicKey& key, std::string_view signature_base64_file, const std::filesystem::path& file,
                   std::string_view version, const std::optional<Blake2b512>& prehash = std::nullopt);

// An incremental BLAKE2b-512, for hashing while a download arrives.
class Blake2bStream {
public:
    Blake2bStream();
    void update(const void* data, std::size_t size);
    Blake2b512 finish();

private:
    alignas(64) unsigned char state_[384];
};

}  // namespace tarnel::update
