/*
 * Encrypts texts with AES-256-GCM under a random key kept in the Secret Service or, failing that,
 * in a key file. protect_text chooses the source and seal writes its name into the result, so that
 * unprotect_text can ask the same source for the key later. Opening has three outcomes: the plain
 * text, an empty optional when the text cannot be opened with what is stored, and an error when
 * the source may answer another time. Secret Service calls are asynchronous but are waited for
 * under a deadline, so both functions can block their thread.
 */
#include "platform/user_protect.h"

#include <array>
#include <expected>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "app_config.h"
#include "platform/app_folders.h"
#include "platform/atomic_file.h"
#include "platform/os_error.h"

namespace tarnel::platform {

namespace {

// A sealed text is this prefix, the source name, a colon and the base64 of nonce, ciphertext and
// tag. Prefix and source names live on in stored texts, so changing one leaves existing texts
// unopenable.
constexpr std::string_view kPrefix = "tarnel-protected:v1:";
constexpr std::string_view kSecretServiceSource = "secret-service";
constexpr std::string_view kKeyFileSource = "key-file";
// Binds a sealed value to its use.
constexpr std::string_view kAad = "tarnel settings secret v1";
// These sizes belong to the cipher: AES-256 reads 32 key bytes, and GCM reads 12 nonce bytes
// unless told otherwise. OpenSSL gets bare pointers and cannot notice a shorter buffer.
constexpr std::size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;

// Key material, wiped when it goes.
class SecretBytes {
public:
    SecretBytes() = default;
    // The size is fixed from here on; growing the vector would leave key bytes behind in the freed
    // old buffer.
    explicit SecretBytes(std::size_t n) : bytes_(n) {}
    // A move hands over the buffer itself instead of duplicating the key, and declaring the moves
    // leaves the class without copy operations.
    SecretBytes(SecretBytes&&) = default;
    SecretBytes& operator=(SecretBytes&&) = default;
    ~SecretBytes() {
        // OPENSSL_cleanse is used because a plain memset right before the memory is freed may be
        // optimised away.
        if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }
    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<unsigned char> bytes_;
};

// --- base64 (standard alphabet, padded, strict on decode) ---

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(const unsigned char* p, std::size_t n) {
    std::string out;
    // Every started group of 3 bytes takes 4 characters: a 32-byte key gives 34 / 3 * 4 = 44.
    out.reserve((n + 2) / 3 * 4);
    for (std::size_t i = 0; i < n; i += 3) {
        // Missing bytes of the last group count as zero and their digits become '='. The single
        // byte 0x4D gives v = 0x4D0000, digits 19 and 16, hence "TQ==".
        unsigned v = p[i] << 16 | (i + 1 < n ? p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
        out += kB64[v >> 18 & 63];
        out += kB64[v >> 12 & 63];
        out += i + 1 < n ? kB64[v >> 6 & 63] : '=';
        out += i + 2 < n ? kB64[v & 63] : '=';
    }
    return out;
}

// Answers nothing for malformed text, and an empty buffer for empty text, so callers have to check
// the length themselves.
std::optional<SecretBytes> base64_decode(std::string_view s) {
    if (s.size() % 4) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // The padding fixes the output size before decoding starts: "TQ==" has 2, so 4 / 4 * 3 - 2 = 1
    // byte.
    std::size_t pad = 0;
    if (!s.empty() && s.back() == '=') ++pad;
    if (s.size() > 1 && s[s.size() - 2] == '=') ++pad;
    SecretBytes out(s.size() / 4 * 3 - pad);
    std::size_t w = 0;
    for (std::size_t i = 0; i < s.size(); i += 4) {
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = s[i + k];
            int d;
            // '=' passes only in the last group and only at the places counted above. In "TQ=x"
            // the last character is no '=', so pad is 1, the '=' at k = 2 reaches digit() and the
            // text is refused.
            if (c == '=' && i + 4 == s.size() && k >= 4 - pad) {
                d = 0;
            } else {
                d = digit(c);
                if (d < 0) return std::nullopt;
            }
            v = v << 6 | static_cast<unsigned>(d);
        }
        // Takes the bytes of v from the top down; the size check drops those that stand for
        // padding.
        for (int k = 2; k >= 0 && w < out.size(); --k)
            out.data()[w++] = static_cast<unsigned char>(v >> (8 * k));
    }
    return out;
}

// A key source's failure: `unavailable` when asking again later may work
// (no answer, an unreadable file), not when the key it holds is damaged.
struct KeyFailure {
    std::string text;
    bool unavailable = true;
};
template <typename T>
using KeyResult = std::expected<T, KeyFailure>;

KeyFailure key_failure(std::string text, bool unavailable = true) { return {std::move(text), unavailable}; }

// --- Secret Service ---

const SecretSchema* key_schema() {
    // Static, because an asynchronous call may still use the schema after this function has
    // returned. The null name ends the attribute list. With SECRET_SCHEMA_NONE the schema's name
    // takes part in the match, so another name would no longer find keys already stored.
    static const SecretSchema schema = {
        "app.tarnel.viewer.WrappingKey",
        SECRET_SCHEMA_NONE,
        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

struct ObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
struct ContextUnref {
    void operator()(GMainContext* c) const {
        if (c) g_main_context_unref(c);
    }
};

// One asynchronous libsecret call driven on a private main context with a
// deadline. The state is shared with the callback, which may outlive a wait
// that gave up.
struct Pending {
    // An owned reference, null until on_finished has run; the wait loop uses it as its end
    // condition.
    GAsyncResult* result = nullptr;
    ~Pending() {
        if (result) g_object_unref(result);
    }
};

// The user data is a heap-allocated shared_ptr, freed here when holder goes out of scope. GIO
// lends the result only for the length of the callback, so a reference of its own keeps it for the
// waiter.
void on_finished(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Pending>> holder(static_cast<std::shared_ptr<Pending>*>(data));
    (*holder)->result = G_ASYNC_RESULT(g_object_ref(result));
}

// Starts the call with (cancellable, callback, user data) and waits for it.
// Answers the result, or null when the deadline passed.
template <typename Start>
GAsyncResult* run_with_deadline(Start start, std::chrono::milliseconds timeout) {
    std::unique_ptr<GMainContext, ContextUnref> context(g_main_context_new());
    // A GIO-style call delivers its callback to the context that is the thread default when it
    // starts, so the push must come before start. The iterations below then suffice, and no other
    // main loop has to run.
    g_main_context_push_thread_default(context.get());
    std::unique_ptr<GCancellable, ObjectUnref> cancellable(g_cancellable_new());
    auto pending = std::make_shared<Pending>();
    auto holder = std::make_unique<std::shared_ptr<Pending>>(pending);
    // Ownership of the holder passes to on_finished here; freeing it on this side as well would be
    // a double free.
    start(cancellable.get(), on_finished, holder.release());

    // In microseconds and from the monotonic clock, so setting the system time neither shortens
    // nor stretches the wait.
    const gint64 deadline = g_get_monotonic_time() + std::chrono::microseconds(timeout).count();
    // After a cancel, the call gets a moment to wind down.
    const gint64 grace = deadline + 500 * 1000;
    bool cancelled = false;
    while (!pending->result) {
        const gint64 now = g_get_monotonic_time();
        if (!cancelled && now >= deadline) {
            g_cancellable_cancel(cancellable.get());
            cancelled = true;
        }
        if (now >= grace) break;
        const gint64 until = cancelled ? grace : deadline;
        // Without a timer the blocking iteration could sleep past the deadline. The division
        // rounds down, hence the added millisecond: 1500 microseconds left give 2 ms, and 400 give
        // 1 ms instead of a busy loop at 0.
        GSource* timer = g_timeout_source_new(static_cast<guint>((until - now) / 1000 + 1));
        g_source_set_callback(timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(timer, context.get());
        g_main_context_iteration(context.get(), TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
    }
    // A callback already queued when the grace ran out still runs (and frees
    // its holder); only a call that ignores the cancel keeps its holder.
    while (!pending->result && g_main_context_iteration(context.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context.get());
    // A result that arrives after the cancel is dropped too and released by Pending. For a store,
    // null therefore does not prove that nothing was stored.
    if (cancelled || !pending->result) return nullptr;
    GAsyncResult* result = pending->result;
    // The reference now belongs to the caller, who must unref it; clearing the field keeps the
    // destructor of Pending from releasing it as well.
    pending->result = nullptr;
    return result;
}

const char* identifier() {
    // Static so that the returned pointer stays valid after the call.
    static const std::string id(config::kIdentifier);
    return id.c_str();
}

// The stored key; none when the service holds none; an error when it does
// not answer or holds a damaged key.
KeyResult<std::optional<SecretBytes>> secret_service_lookup(std::chrono::milliseconds timeout) {
    GAsyncResult* result = run_with_deadline(
        [](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            // The attributes have to equal those in secret_service_store, or a stored key is not
            // found again.
            secret_password_lookup(key_schema(), c, cb, data, "application", identifier(), "purpose",
                                   "settings", nullptr);
        },
        timeout);
    if (!result) return std::unexpected(key_failure("Secret Service did not answer in time"));
    GError* error = nullptr;
    gchar* password = secret_password_lookup_finish(result, &error);
    g_object_unref(result);
    if (error) {
        std::string text = error->message;
        g_error_free(error);
        return std::unexpected(key_failure(std::move(text)));
    }
    // Null without an error means no match, which protect_text takes as its cue to store a new
    // key.
    if (!password) return std::optional<SecretBytes>{};
    auto key = base64_decode(password);
    secret_password_free(password);
    // Valid base64 of another length is refused as well, since the cipher would read 32 bytes
    // regardless. The failure makes protect_text use the key file and leave the stored entry
    // alone.
    if (!key || key->size() != kKeySize)
        return std::unexpected(key_failure("Secret Service holds a damaged key", false));
    return std::optional<SecretBytes>{std::move(*key)};
}

Status secret_service_store(const SecretBytes& key, std::chrono::milliseconds timeout) {
    // A libsecret password is zero-terminated text, while a random key may contain zero bytes, so
    // it travels as base64.
    std::string text = base64_encode(key.data(), key.size());
    GAsyncResult* result = run_with_deadline(
        [&text](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_password_store(key_schema(), SECRET_COLLECTION_DEFAULT, "Tarnel settings key", text.c_str(),
                                  c, cb, data, "application", identifier(), "purpose", "settings", nullptr);
        },
        timeout);
    // Wiped ahead of the first return, so the failure paths leave no readable copy in this string
    // either.
    OPENSSL_cleanse(text.data(), text.size());
    if (!result) return fail("Secret Service did not answer in time");
    GError* error = nullptr;
    gboolean ok = secret_password_store_finish(result, &error);
    g_object_unref(result);
    if (error) {
        std::string message = error->message;
        g_error_free(error);
        return fail(message);
    }
    if (!ok) return fail("Secret Service refused the key");
    return {};
}

// --- key file ---

fs::path key_file_of(const ProtectOptions& options) {
    return options.key_file.empty() ? default_protect_key_file() : options.key_file;
}

// The key; none when the file does not exist; an error when it cannot be read
// or is damaged.
KeyResult<std::optional<SecretBytes>> read_key_file(const fs::path& path) {
    // With O_NOFOLLOW a symbolic link in the place of the key file is an error and not a way to
    // some other file's bytes.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<SecretBytes>{};
        return std::unexpected(key_failure(os_error_text(errno)));
    }
    // One byte of room beyond a key exposes a file that is too long: 40 bytes on disk stop the
    // loop at 33, which fails the size check just as 20 would.
    SecretBytes key(kKeySize + 1);
    std::size_t got = 0;
    for (;;) {
        ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may overwrite errno.
            int err = errno;
            ::close(fd);
            return std::unexpected(key_failure(os_error_text(err)));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        if (got == key.size()) break;
    }
    ::close(fd);
    if (got != kKeySize) return std::unexpected(key_failure("the key file is damaged", false));
    SecretBytes exact(kKeySize);
    std::copy(key.data(), key.data() + kKeySize, exact.data());
    return std::optional<SecretBytes>{std::move(exact)};
}

// Only a missing file leads to a new key. An unreadable or damaged one is an error, because a
// replacement could not open what the old key sealed.
Result<SecretBytes> key_file_key(const fs::path& path) {
    auto existing = read_key_file(path);
    if (!existing) return fail(existing.error().text);
    if (*existing) return std::move(**existing);
    if (auto dir = ensure_private_dir(path.parent_path()); !dir) return fail(dir.error());
    SecretBytes key(kKeySize);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return fail("no random bytes");
    // When two processes get here together, one creates the file and the other sees EEXIST. The
    // loser has to drop its own key, since texts sealed with it would depend on a key stored
    // nowhere.
    auto created = create_file_exclusive(
        path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    if (!created) {
        // Another process made it first: use that one.
        if (created.error() == EEXIST) {
            auto theirs = read_key_file(path);
            if (theirs && *theirs) return std::move(**theirs);
        }
        return fail(os_error_text(created.error()));
    }
    return key;
}

// --- the seal ---

struct Seal {
    // Both fields are views into the text given to split, which must outlive them.
    std::string_view source;
    std::string_view body;
};

// Takes "tarnel-protected:v1:key-file:QUJD" apart into "key-file" and "QUJD". Only the shape is
// checked; an unknown source or a broken body shows up later. A source name must not contain a
// colon, as the first one ends it.
std::optional<Seal> split(std::string_view text) {
    if (!text.starts_with(kPrefix)) return std::nullopt;
    text.remove_prefix(kPrefix.size());
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return Seal{text.substr(0, colon), text.substr(colon + 1)};
}

using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Result<std::string> seal(std::string_view plain, const SecretBytes& key, std::string_view source) {
    // Layout: nonce, ciphertext as long as the plain text, tag. A text of 5 bytes takes 12 + 5 +
    // 16 = 33 bytes, or 44 characters of base64.
    std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
    // A fresh nonce for each call: GCM loses its protection when a nonce repeats under one key.
    // Sealing the same text twice therefore gives different results.
    if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1) return fail("no random bytes");
    CipherPtr ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    // The order is fixed: key and nonce, then kAad (the null output marks it as authenticated
    // only), the text, the final step, and the tag, which exists only after that. The chain stops
    // at the first failure.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
                                static_cast<int>(kAad.size())) == 1 &&
              EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &len,
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                  out.data() + kNonceSize + plain.size()) == 1;
    if (!ok) return fail("encryption failed");
    return std::string(kPrefix) + std::string(source) + ":" + base64_encode(out.data(), out.size());
}

std::optional<std::string> open_seal(std::string_view body, const SecretBytes& key) {
    auto raw = base64_decode(body);
    // Exactly 28 bytes is still valid: the seal of an empty text. Anything shorter would make n
    // wrap around.
    if (!raw || raw->size() < kNonceSize + kTagSize) return std::nullopt;
    const std::size_t n = raw->size() - kNonceSize - kTagSize;
    // The spare byte keeps data() non-null for an empty text; EVP_DecryptUpdate takes a null
    // output to mean additional data.
    SecretBytes plain(n + 1);
    CipherPtr ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    // The tag must be set before the final step, which compares it. Until that succeeds the bytes
    // in plain are unverified, so a wrong key, another kAad or a changed body yields nothing at
    // all.
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), raw->data()) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
                                static_cast<int>(kAad.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), plain.data(), &len, raw->data() + kNonceSize, static_cast<int>(n)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                  raw->data() + kNonceSize + n) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) == 1;
    if (!ok) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(plain.data()), n);
}

}  // namespace

// A relative XDG_DATA_HOME is passed over, so HOME=/home/u leads to a path under
// /home/u/.local/share. The environment must give the same path when sealing and when opening, or
// the key is not found.
fs::path default_protect_key_file() {
    fs::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = fs::path(home) / ".local" / "share";
    else
        base = "/tmp";
    return base / std::string(config::kIdentifier) / "settings.key";
}

bool is_protected_text(std::string_view text) { return split(text).has_value(); }

Result<std::string> protect_text(std::string_view plain, const ProtectOptions& options) {
    if (!options.force_key_file) {
        // Three answers are possible: a key, which is used; an empty optional, when the service
        // works but holds none; and an error, which skips both branches and leads to the key file.
        auto stored = secret_service_lookup(options.secret_service_timeout);
        if (stored && *stored) return seal(plain, **stored, kSecretServiceSource);
        if (stored) {
            SecretBytes key(kKeySize);
            if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return fail("no random bytes");
            // Sealing waits for a successful store, because a text sealed under an unsaved key
            // could never be opened again.
            if (secret_service_store(key, options.secret_service_timeout))
                return seal(plain, key, kSecretServiceSource);
        }
        // No service, or it would not keep the key: the key file serves.
    }
    auto key = key_file_key(key_file_of(options));
    if (!key) return fail(key.error());
    return seal(plain, *key, kKeyFileSource);
}

Result<std::optional<std::string>> unprotect_text(std::string_view sealed, const ProtectOptions& options) {
    auto parts = split(sealed);
    if (!parts) return std::nullopt;
    // Starts as "no key", so an unknown source, or a Secret Service text under force_key_file,
    // ends in an empty optional without any lookup.
    KeyResult<std::optional<SecretBytes>> key = std::optional<SecretBytes>{};
    if (parts->source == kKeyFileSource)
        key = read_key_file(key_file_of(options));
    else if (parts->source == kSecretServiceSource && !options.force_key_file)
        key = secret_service_lookup(options.secret_service_timeout);
    if (!key) {
        // Only an unavailable source is reported as an error; with a damaged key, another attempt
        // would end the same way.
        if (key.error().unavailable) return fail(key.error().text);
        return std::nullopt;
    }
    if (!*key) return std::nullopt;
    return open_seal(parts->body, **key);
}

}  // namespace tarnel::platform
