// Per-user protection of small secrets at rest (the AI API key in
// settings.json): the secret is sealed with AES-256-GCM under a wrapping key
// that never lies in the app data folder, so a copied folder does not carry
// it. The wrapping key lives in the Secret Service (libsecret) when one
// answers within the time-out, else in a 0600 per-user key file under
// $XDG_DATA_HOME (or ~/.local/share).
//
// The sealed text names where its key lives:
//   "tarnel-protected:v1:secret-service:<base64 of nonce | ciphertext | tag>"
//   "tarnel-protected:v1:key-file:<...>"
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace tarnel::platform {

namespace fs = std::filesystem;

struct ProtectOptions {
    // Test mode: never ask the Secret Service.
    bool force_key_file = false;
    // Empty: default_protect_key_file().
    fs::path key_file;
    // A locked keyring or a bus that does not answer never holds a command longer.
    std::chrono::milliseconds secret_service_timeout{3000};
};

// $XDG_DATA_HOME/<identifier>/settings.key, else ~/.local/share/<identifier>/settings.key.
fs::path default_protect_key_file();

// True when the text is a sealed value (as opposed to a plain older one).
bool is_protected_text(std::string_view text);

// Seals `plain`; creates the wrapping key on first use. The error is the cause
// alone (no step name), and never contains the secret.
Result<std::string> protect_text(std::string_view plain, const ProtectOptions& options);

// Opens a sealed value; none when it cannot be opened with the key its source
// holds (key missing or different, damaged text or key). An error (the cause
// alone) when the source could not be asked: the service did not answer or
// failed, the key file could not be read; the seal may still open later.
Result<std::optional<std::string>> unprotect_text(std::string_view sealed, const ProtectOptions& options);

}  // namespace tarnel::platform
