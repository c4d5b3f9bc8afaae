// The private vault: files kept under `.vault` in the application data
// folder, each encrypted with AES-256-GCM under a key that Argon2id derives
// from the password and the salt in `vault.meta`. Nothing is kept between
// commands: every command that needs the key takes the password again.
//
// On disk: `.vault/vault.meta` (compact JSON, byte strings as number arrays)
// and `<name>.enc` files (12-byte nonce, ciphertext, 16-byte tag). Every
// file is created exclusively through a synced temporary file. A password
// change builds a complete re-keyed copy in `.vault-rekey` beside `.vault`
// and swaps the two folders in one step, so an interruption leaves either
// the old or the new password working; a reset moves `.vault` aside before
// deleting it. Such leftovers are removed by the next vault command.
//
// Error texts carry no password or key byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/app_folders.h"
#include "result.h"

namespace tarnel::vault {

namespace fs = std::filesystem;

struct VaultMeta {
    std::vector<std::uint8_t> salt;          // 16 bytes
    std::vector<std::uint8_t> verify_nonce;  // 12 bytes
    std::vector<std::uint8_t> verify_blob;   // the check text sealed: 22 + 16 bytes
};

struct VaultItem {
    std::string name;    // `stored` without every trailing ".enc"
    std::string stored;  // the name in `.vault`
    std::string ext;     // after the last dot of `name`, lower-cased; "" without a dot
};

// {"salt":[..],"verify_nonce":[..],"verify_blob":[..]}, no white space.
std::string write_vault_meta(const VaultMeta& meta);
// The object (members in any order, others ignored, none repeated) or the
// array of the three fields; the JSON reader's description on failure.
Result<VaultMeta> read_vault_meta(std::string_view text);

std::string write_vault_item(const VaultItem& item);
std::string write_vault_items(const std::vector<VaultItem>& items);

// The file operations of the vault, each of which consults this seam first:
// an error it answers fails that operation as the system would have. Tests
// inject faults through it; commands run without one.
enum class FileOp { Read, Write, List, MakeDir, Link, Rename, Exchange, Remove, Sync };
using FileFaults = std::function<std::error_code(FileOp op, const fs::path& path)>;

using platform::AppFolders;

// The commands. Each answers its value or the text the page shows.
Result<bool> vault_is_initialized(const AppFolders& folders, const FileFaults& faults = {});
Status vault_setup(const AppFolders& folders, std::string_view password,
                   const FileFaults& faults = {});
Result<bool> vault_unlock(const AppFolders& folders, std::string_view password,
                          const FileFaults& faults = {});
Status vault_change_password(const AppFolders& folders, std::string_view old_password,
                             std::string_view new_password, const FileFaults& faults = {});
Status vault_reset(const AppFolders& folders, const FileFaults& faults = {});
// Answers the stored name ("a.pdf.enc", "a.pdf (1).enc", ...).
Result<std::string> vault_add_file(const AppFolders& folders, std::string_view password,
                                   std::string_view src_path, const FileFaults& faults = {});
Result<std::vector<VaultItem>> vault_list(const AppFolders& folders, std::string_view password,
                                          const FileFaults& faults = {});
// The plain bytes, in the one buffer a reply can take as it is.
Result<std::string> vault_read(const AppFolders& folders, std::string_view password,
                               std::string_view stored, const FileFaults& faults = {});
Status vault_remove(const AppFolders& folders, std::string_view stored,
                    const FileFaults& faults = {});

}  // namespace tarnel::vault
