#include "vault.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "json/value.h"
#include "name_order.h"
#include "platform/atomic_file.h"
#include "platform/os_error.h"
#include "platform/regular_file.h"
#include "store_paths.h"
#include "vault_crypto.h"
#include "vault_files.h"

namespace tarnel::vault {

namespace {

using platform::os_error_text;

constexpr std::string_view kNotSetUp = "보관소가 설정되지 않았습니다";
constexpr std::string_view kWrongPassword = "비밀번호가 올바르지 않습니다";
constexpr std::string_view kAlreadySetUp = "보관소가 이미 설정되어 있습니다";
constexpr std::string_view kBadMeta = "보관소 정보가 손상되었습니다";
constexpr std::string_view kBadStoredName = "잘못된 보관 파일 이름입니다";

// Beside `.vault` in the application data folder, never inside it (the
// listing would show them): the re-keyed copy being built, and vaults moved
// aside by a reset before their deletion.
constexpr std::string_view kRekeyFolder = ".vault-rekey";
constexpr std::string_view kResetFolder = ".vault-reset";

std::string step_failed(std::string_view step, const std::error_code& ec) {
    return platform::step_failed(step, ec);
}

using stores::restep;

// A stored file in the current form starts with this mark; its cipher
// authenticates the entry's stored name, so an entry moved or copied to
// another name no longer opens. Files without it are the first form (nonce
// and sealed bytes, nothing bound), still read and re-written in the current
// form by the next password change.
constexpr std::string_view kEntryMark = "TVE2";
constexpr std::string_view kEntryNameContext = "tarnel-vault-entry:";

std::vector<std::uint8_t> entry_binding(std::string_view stored) {
    const std::string text = std::string(kEntryNameContext) + std::string(stored);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

bool is_leftover(std::string_view name) {
    return name == kRekeyFolder || name.starts_with(kResetFolder);
}

// Code points of valid UTF-8 (every byte that does not continue a sequence).
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool has_enc_extension(const std::string& name) { return fs::path(name).extension() == ".enc"; }

// One plain file name ending in ".enc", so that reads and removals stay in
// `.vault` and away from vault.meta.
bool valid_stored_name(std::string_view stored) {
    return stores::is_plain_name(stored) && has_enc_extension(std::string(stored));
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Plain bytes that are wiped when they go.
struct PlainBytes {
    std::string bytes;
    ~PlainBytes() { wipe(writable(bytes)); }
    static std::span<std::uint8_t> writable(std::string& text) {
        return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
    }
};

// Files are read, opened and sealed this many bytes at a time.
constexpr std::size_t kSliceBytes = std::size_t{1} << 21;

// How opening one sealed range of a file went.
enum class Opened { Yes, BadTag };

class Vault {
public:
    Vault(const AppFolders& folders, const FileFaults& faults)
        : folders_(folders), files_(faults) {}

    // `.vault`, created when missing; leftovers of an interrupted password
    // change or reset are removed first (a failure there is retried later).
    Result<fs::path> dir() const {
        remove_leftovers();
        auto dir = folders_.vault();
        if (!dir) return fail(restep(std::move(dir.error()), "보관소 생성"));
        // Vault commands run one at a time: a temporary file here is what a
        // killed write left, never one being written.
        platform::remove_temp_files(*dir);
        return dir;
    }

    Result<fs::path> meta_path() const {
        auto d = dir();
        if (!d) return fail(d.error());
        return *d / "vault.meta";
    }

    Result<VaultKey> open(std::string_view password) const {
        auto path = meta_path();
        if (!path) return fail(path.error());
        auto raw = files_.read(*path);
        if (!raw) return fail(std::string(kNotSetUp));
        auto meta = read_vault_meta(
            std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
        if (!meta) return fail(meta.error());
        auto key = derive_key_argon2id(password, meta->salt);
        if (!key) return fail(key.error());
        if (meta->verify_nonce.size() != nonce_size) return fail(std::string(kBadMeta));
        auto check = open_sealed(*key, meta->verify_nonce, meta->verify_blob);
        const bool same = check && check->size() == vault_check_text.size() &&
                          CRYPTO_memcmp(check->data(), vault_check_text.data(),
                                        vault_check_text.size()) == 0;
        if (!same) return fail(std::string(kWrongPassword));
        return key;
    }

    // The stored file `stored` of the folder `dir`, opened under its own
    // name. The file is read in slices into the one buffer that is answered
    // and opened there in place; unless the tag holds, the buffer is wiped
    // and nothing of it is given out.
    Result<std::string> decrypt_file(const fs::path& dir, std::string_view stored,
                                     const VaultKey& key) const {
        auto file = files_.open_read(dir / std::string(stored));
        if (!file) return fail(step_failed("읽기", file.error()));
        const std::uint64_t size = file->size;
        const std::size_t mark = kEntryMark.size();
        std::array<std::uint8_t, kEntryMark.size() + nonce_size> head{};
        auto got = VaultFiles::read_at(*file, 0, head);
        if (!got) return fail(step_failed("읽기", got.error()));
        const std::span<const std::uint8_t> start(head.data(), *got);
        if (size > mark + nonce_size && start.size() == head.size() &&
            std::equal(kEntryMark.begin(), kEntryMark.end(), start.begin())) {
            const auto aad = entry_binding(stored);
            std::string plain;
            auto opened = open_range(*file, mark + nonce_size, start.subspan(mark, nonce_size), aad, key, plain);
            if (!opened) return fail(opened.error());
            if (*opened == Opened::Yes) return plain;
            // A first-form file whose nonce happens to begin with the mark
            // is still tried below; a bound file never opens that way.
        }
        if (size <= nonce_size || start.size() < nonce_size) return fail("손상된 파일");
        std::string plain;
        auto opened = open_range(*file, nonce_size, start.first(nonce_size), {}, key, plain);
        if (!opened) return fail(opened.error());
        if (*opened != Opened::Yes) return fail("복호화 실패");
        return plain;
    }

    // Opens the sealed bytes from `offset` to the end of `file` (the tag
    // last) into `out`: each slice is read into its place and opened there.
    // The tag is read first, so a file cut or grown meanwhile fails it.
    static Result<Opened> open_range(const platform::RegularFile& file, std::uint64_t offset,
                                     std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
                                     const VaultKey& key, std::string& out) {
        if (file.size < offset + tag_size) return Opened::BadTag;
        const std::uint64_t body = file.size - offset - tag_size;
        if (body > std::numeric_limits<std::size_t>::max() / 2) return Opened::BadTag;
        std::array<std::uint8_t, tag_size> tag{};
        auto got = VaultFiles::read_at(file, offset + body, tag);
        if (!got) return fail(step_failed("읽기", got.error()));
        if (*got != tag_size) return Opened::BadTag;
        auto stream = GcmStream::start(GcmStream::Mode::Open, key, nonce, aad);
        if (!stream) return Opened::BadTag;
        std::string read_failure;
        bool held = false;
        const auto n = static_cast<std::size_t>(body);
        // The length handed to the operation may be the grown capacity
        // (libstdc++ 12), so only `n` bytes are filled.
        out.resize_and_overwrite(n, [&](char* data, std::size_t) {
            auto* bytes = reinterpret_cast<std::uint8_t*>(data);
            std::size_t done = 0;
            while (done < n) {
                const std::span<std::uint8_t> slice(bytes + done, std::min(kSliceBytes, n - done));
                auto read = VaultFiles::read_at(file, offset + done, slice);
                if (!read) {
                    read_failure = step_failed("읽기", read.error());
                    break;
                }
                if (*read != slice.size() || !stream->update(slice, slice.data())) break;
                done += slice.size();
            }
            held = done == n && stream->finish_open(tag);
            if (!held) wipe({bytes, n});
            return held ? n : 0;
        });
        if (!read_failure.empty()) return fail(read_failure);
        return held ? Opened::Yes : Opened::BadTag;
    }

    // Mark, nonce and sealed bytes of a new stored file named `stored`.
    static Result<std::vector<std::uint8_t>> seal_file(std::span<const std::uint8_t> plain,
                                                       std::string_view stored, const VaultKey& key) {
        auto nonce = random_bytes(nonce_size);
        if (!nonce) return fail(nonce.error());
        std::vector<std::uint8_t> out(kEntryMark.size() + nonce_size);
        std::copy(kEntryMark.begin(), kEntryMark.end(), out.begin());
        std::copy(nonce->begin(), nonce->end(), out.begin() + static_cast<std::ptrdiff_t>(kEntryMark.size()));
        out.reserve(out.size() + plain.size() + tag_size);
        if (auto sealed = seal_append(key, *nonce, plain, out, entry_binding(stored)); !sealed)
            return fail("암호화 실패: " + sealed.error());
        return out;
    }

    // A fresh meta record for a key: the check text sealed under a new nonce.
    // The cipher's text goes behind `step` ("" for the bare text).
    static Result<VaultMeta> make_meta(std::vector<std::uint8_t> salt, const VaultKey& key,
                                       std::string_view step) {
        auto nonce = random_bytes(nonce_size);
        if (!nonce) return fail(nonce.error());
        VaultMeta meta{std::move(salt), std::move(*nonce), {}};
        if (auto sealed = seal_append(key, meta.verify_nonce, as_bytes(vault_check_text),
                                      meta.verify_blob);
            !sealed)
            return fail(std::string(step) + sealed.error());
        return meta;
    }

    const VaultFiles& files() const { return files_; }
    fs::path root() const { return folders_.root_path(); }

private:
    void remove_leftovers() const {
        const fs::path root = folders_.root_path();
        auto names = files_.list(root);
        if (!names) return;
        for (const auto& name : *names)
            if (is_leftover(name)) (void)files_.remove_tree(root / name);
    }

    const AppFolders& folders_;
    VaultFiles files_;
};

// Removes the staging folder when the change ends: before the swap it holds
// the unfinished copy, after it the old tree.
class RekeyGuard {
public:
    RekeyGuard(const VaultFiles& files, fs::path path) : files_(files), path_(std::move(path)) {}
    ~RekeyGuard() { (void)files_.remove_tree(path_); }
    RekeyGuard(const RekeyGuard&) = delete;
    RekeyGuard& operator=(const RekeyGuard&) = delete;

private:
    const VaultFiles& files_;
    fs::path path_;
};

// Mirrors an entry that a password change does not re-encrypt into the new
// tree: folders are recreated, everything else is hard-linked.
std::error_code mirror_entry(const VaultFiles& files, const fs::path& from, const fs::path& to) {
    // A killed write's remains are never carried into the new tree.
    if (platform::is_temp_name(from.filename().string())) return {};
    if (!files.is_dir(from)) return files.link(from, to);
    if (auto ec = files.make_dir(to)) return ec;
    auto names = files.list(from);
    if (!names) return names.error();
    for (const auto& name : *names)
        if (auto ec = mirror_entry(files, from / name, to / name)) return ec;
    return {};
}

}  // namespace

std::string write_vault_meta(const VaultMeta& meta) {
    std::string out = "{\"salt\":";
    out += json::encode_bytes(meta.salt);
    out += ",\"verify_nonce\":";
    out += json::encode_bytes(meta.verify_nonce);
    out += ",\"verify_blob\":";
    out += json::encode_bytes(meta.verify_blob);
    out += '}';
    return out;
}

Result<VaultMeta> read_vault_meta(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return fail(value.error());
    auto record = json::RecordReader::open(*value, "VaultMeta",
                                           {"salt", "verify_nonce", "verify_blob"}, true);
    if (!record) return fail(record.error());
    VaultMeta meta;
    for (auto [field, target] : {std::pair{"salt", &meta.salt},
                                 std::pair{"verify_nonce", &meta.verify_nonce},
                                 std::pair{"verify_blob", &meta.verify_blob}}) {
        auto bytes = record->bytes(field);
        if (!bytes) return fail(bytes.error());
        *target = std::move(*bytes);
    }
    return meta;
}

std::string write_vault_item(const VaultItem& item) {
    std::string out = "{\"name\":" + json::quote(item.name);
    out += ",\"stored\":" + json::quote(item.stored);
    out += ",\"ext\":" + json::quote(item.ext) + "}";
    return out;
}

std::string write_vault_items(const std::vector<VaultItem>& items) {
    std::string out = "[";
    for (const auto& item : items) {
        if (out.size() > 1) out += ',';
        out += write_vault_item(item);
    }
    return out + "]";
}

Result<bool> vault_is_initialized(const AppFolders& folders, const FileFaults& faults) {
    Vault vault(folders, faults);
    auto path = vault.meta_path();
    if (!path) return fail(path.error());
    return vault.files().exists(*path);
}

Status vault_setup(const AppFolders& folders, std::string_view password,
                   const FileFaults& faults) {
    if (char_count(password) < 4) return fail("비밀번호는 4자 이상이어야 합니다");
    Vault vault(folders, faults);
    auto path = vault.meta_path();
    if (!path) return fail(path.error());
    if (vault.files().exists(*path)) return fail(std::string(kAlreadySetUp));
    auto salt = random_bytes(salt_size);
    if (!salt) return fail(salt.error());
    auto key = derive_key_argon2id(password, *salt);
    if (!key) return fail(key.error());
    auto meta = Vault::make_meta(std::move(*salt), *key, "검증 토큰 생성 실패: ");
    if (!meta) return fail(meta.error());
    const std::string text = write_vault_meta(*meta);
    if (auto ec = vault.files().write_new(*path, as_bytes(text))) {
        if (ec == std::errc::file_exists) return fail(std::string(kAlreadySetUp));
        return fail(step_failed("메타 저장", ec));
    }
    return {};
}

Result<bool> vault_unlock(const AppFolders& folders, std::string_view password,
                          const FileFaults& faults) {
    auto key = Vault(folders, faults).open(password);
    if (!key) return fail(key.error());
    return true;
}

Status vault_change_password(const AppFolders& folders, std::string_view old_password,
                             std::string_view new_password, const FileFaults& faults) {
    Vault vault(folders, faults);
    const VaultFiles& files = vault.files();
    auto old_key = vault.open(old_password);
    if (!old_key) return fail(old_key.error());
    if (char_count(new_password) < 4) return fail("새 비밀번호는 4자 이상이어야 합니다");
    auto dir = vault.dir();
    if (!dir) return fail(dir.error());
    auto salt = random_bytes(salt_size);
    if (!salt) return fail(salt.error());
    auto new_key = derive_key_argon2id(new_password, *salt);
    if (!new_key) return fail(new_key.error());

    // The whole re-keyed vault is built beside the live one; until the swap
    // the live vault is never touched.
    const fs::path staging = vault.root() / kRekeyFolder;
    if (auto ec = files.remove_tree(staging)) return fail(os_error_text(ec));
    if (auto ec = files.make_dir(staging)) return fail(os_error_text(ec));
    RekeyGuard guard(files, staging);

    auto names = files.list(*dir);
    if (!names) return fail(os_error_text(names.error()));
    for (const auto& name : *names) {
        if (name == "vault.meta") continue;
        if (!has_enc_extension(name)) {
            if (auto ec = mirror_entry(files, *dir / name, staging / name))
                return fail(os_error_text(ec));
            continue;
        }
        auto plain = vault.decrypt_file(*dir, name, *old_key);
        if (!plain) return fail(plain.error());
        PlainBytes held{std::move(*plain)};
        auto sealed = Vault::seal_file(as_bytes(held.bytes), name, *new_key);
        if (!sealed) return fail(sealed.error());
        if (auto ec = files.write_new(staging / name, *sealed))
            return fail(step_failed("저장", ec));
    }

    auto meta = Vault::make_meta(std::move(*salt), *new_key, "");
    if (!meta) return fail(meta.error());
    const std::string text = write_vault_meta(*meta);
    if (auto ec = files.write_new(staging / "vault.meta", as_bytes(text)))
        return fail(os_error_text(ec));
    if (auto ec = files.sync_dir(staging)) return fail(os_error_text(ec));

    if (auto ec = files.exchange(staging, *dir)) {
        // Without the one-step swap there is no safe way to put the new tree in place.
        if (ec == std::errc::invalid_argument || ec == std::errc::not_supported ||
            ec == std::errc::function_not_supported)
            return fail("비밀번호 변경 실패: 이 파일 시스템은 금고 폴더의 한 번에 바꾸기를 지원하지 않습니다 (비밀번호는 그대로입니다)");
        return fail(os_error_text(ec));
    }
    // The swap is done: the new password holds. What remains is the old tree
    // under the staging name, removed now or by the next vault command.
    (void)files.sync_dir(vault.root());
    return {};
}

Status vault_reset(const AppFolders& folders, const FileFaults& faults) {
    Vault vault(folders, faults);
    const VaultFiles& files = vault.files();
    auto dir = vault.dir();
    if (!dir) return fail(dir.error());

    // Moved aside first, so old-key files never sit beside a new setup even
    // when their deletion fails.
    fs::path aside;
    for (unsigned n = 0;; ++n) {
        aside = vault.root() / (std::string(kResetFolder) + (n ? "-" + std::to_string(n) : ""));
        auto ec = files.rename_new(*dir, aside);
        if (!ec) break;
        if (ec != std::errc::file_exists && ec != std::errc::directory_not_empty)
            return fail(step_failed("초기화", ec));
    }
    if (auto ec = files.make_dir(*dir)) return fail(os_error_text(ec));
    (void)files.sync_dir(vault.root());
    if (auto ec = files.remove_tree(aside)) return fail(step_failed("초기화", ec));
    return {};
}

namespace {

// The source sealed in slices for the stored name `stored` through `sink`:
// mark, nonce, the sealed bytes and the tag. A failure of its own sets
// `failure` to the command's text.
platform::FileStatus seal_source(const platform::RegularFile& source, std::string_view stored,
                                 const VaultKey& key, const platform::WriteSink& sink,
                                 std::string& failure) {
    constexpr int kFailed = EIO;  // the sink's errno stands for a write failure
    auto nonce = random_bytes(nonce_size);
    if (!nonce) {
        failure = nonce.error();
        return std::unexpected(kFailed);
    }
    auto stream = GcmStream::start(GcmStream::Mode::Seal, key, *nonce, entry_binding(stored));
    if (!stream) {
        failure = "암호화 실패: " + stream.error();
        return std::unexpected(kFailed);
    }
    std::string head(kEntryMark);
    head.append(reinterpret_cast<const char*>(nonce->data()), nonce->size());
    if (auto wrote = sink(head); !wrote) return wrote;

    // A size of 0 is a pseudo-file made as it is read: sealed to its end,
    // under the whole-file bound.
    const bool to_end = source.size == 0;
    PlainBytes slice{std::string(static_cast<std::size_t>(to_end ? kSliceBytes : std::min<std::uint64_t>(kSliceBytes, source.size)), '\0')};
    std::uint64_t offset = 0;
    while (to_end || offset < source.size) {
        if (to_end && offset > platform::kMaxWholeFileBytes) {
            failure = step_failed("원본 읽기", std::error_code(EFBIG, std::system_category()));
            return std::unexpected(kFailed);
        }
        const std::uint64_t left = to_end ? slice.bytes.size() : source.size - offset;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(slice.bytes.size(), left));
        auto piece = PlainBytes::writable(slice.bytes).first(want);
        auto got = VaultFiles::read_at(source, offset, piece);
        if (!got) {
            failure = step_failed("원본 읽기", got.error());
            return std::unexpected(kFailed);
        }
        if (*got == 0) break;  // cut short meanwhile: what is there is sealed
        piece = piece.first(*got);
        if (auto sealed = stream->update(piece, piece.data()); !sealed) {
            failure = "암호화 실패: " + sealed.error();
            return std::unexpected(kFailed);
        }
        if (auto wrote = sink({reinterpret_cast<const char*>(piece.data()), piece.size()}); !wrote) return wrote;
        offset += *got;
    }
    std::array<std::uint8_t, tag_size> tag{};
    if (auto sealed = stream->finish_seal(tag); !sealed) {
        failure = "암호화 실패: " + sealed.error();
        return std::unexpected(kFailed);
    }
    return sink({reinterpret_cast<const char*>(tag.data()), tag.size()});
}

}  // namespace

Result<std::string> vault_add_file(const AppFolders& folders, std::string_view password,
                                   std::string_view src_path, const FileFaults& faults) {
    Vault vault(folders, faults);
    auto key = vault.open(password);
    if (!key) return fail(key.error());
    auto name = stores::last_component(src_path);
    if (!name) return fail("파일명 오류");
    auto source = vault.files().open_read(fs::path(src_path));
    if (!source) return fail(step_failed("원본 읽기", source.error()));
    auto dir = vault.dir();
    if (!dir) return fail(dir.error());
    // The name is claimed by the write itself, so an existing file is never
    // replaced; the sealed bytes carry the name, so a name taken meanwhile
    // means sealing again under the next one. The source is read and sealed
    // slice by slice straight into the new file.
    for (unsigned n = 0;; ++n) {
        std::string stored = n ? *name + " (" + std::to_string(n) + ").enc" : *name + ".enc";
        if (vault.files().exists(*dir / stored)) continue;
        std::string failure;
        auto ec = vault.files().write_new(*dir / stored, [&](const platform::WriteSink& sink) {
            return seal_source(*source, stored, *key, sink, failure);
        });
        if (!failure.empty()) return fail(failure);
        if (!ec) return stored;
        if (ec != std::errc::file_exists) return fail(step_failed("저장", ec));
    }
}

Result<std::vector<VaultItem>> vault_list(const AppFolders& folders, std::string_view password,
                                          const FileFaults& faults) {
    Vault vault(folders, faults);
    if (auto key = vault.open(password); !key) return fail(key.error());
    auto dir = vault.dir();
    if (!dir) return fail(dir.error());
    auto names = vault.files().list(*dir);
    if (!names) return fail(os_error_text(names.error()));
    std::vector<VaultItem> items;
    for (const auto& raw : *names) {
        if (!has_enc_extension(raw)) continue;
        VaultItem item;
        item.stored = json::to_utf8_lossy(raw);
        std::string_view name = item.stored;
        while (name.ends_with(".enc")) name.remove_suffix(4);
        item.name = std::string(name);
        if (auto dot = name.rfind('.'); dot != std::string_view::npos)
            item.ext = name_key_ci(name.substr(dot + 1));
        items.push_back(std::move(item));
    }
    sort_by_name_ci(items, [](const VaultItem& item) -> const std::string& { return item.name; });
    return items;
}

Result<std::string> vault_read(const AppFolders& folders,
                                             std::string_view password, std::string_view stored,
                                             const FileFaults& faults) {
    if (!valid_stored_name(stored)) return fail(std::string(kBadStoredName));
    Vault vault(folders, faults);
    auto key = vault.open(password);
    if (!key) return fail(key.error());
    auto dir = vault.dir();
    if (!dir) return fail(dir.error());
    return vault.decrypt_file(*dir, stored, *key);
}

Status vault_remove(const AppFolders& folders, std::string_view stored,
                    const FileFaults& faults) {
    if (!valid_stored_name(stored)) return fail(std::string(kBadStoredName));
    Vault vault(folders, faults);
    auto dir = vault.dir();
    if (!dir) return fail(dir.error());
    if (auto ec = vault.files().remove_file(*dir / std::string(stored)))
        return fail(step_failed("삭제", ec));
    return {};
}

}  // namespace tarnel::vault
