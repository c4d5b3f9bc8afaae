// The self-updater for the page (all off the main loop, one thread per call):
//   updater/check {} -> null, or {rid, currentVersion, version, date, body,
//       rawJson} when the release feed offers a newer version with a complete
//       "linux-x86_64" package entry; a feed that cannot be read fails.
//   updater/download {rid}, updater/install {rid}, updater/download_and_install
//       {rid} -> null; progress as "updater:progress" events {rid, event, data}:
//       "Started" {contentLength}, "Progress" {chunkLength}, "Finished" {}.
//   resources/close {rid} -> null: forgets the update and its download.
// Downloads are HTTPS only (redirects too), bounded in size, into a private
// temporary folder,
// checked against the trusted minisign key before anything is unpacked, and
// installed only into the program's own layout, never with more rights.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/ipc.h"
#include "shell/services/http.h"
#include "update/install_layout.h"

namespace tarnel::services {

// Test mode: a signing key trusted instead of the built-in one.
class UpdaterKeyOverride {
public:
    void set(std::optional<std::string> pubkey) {
        std::lock_guard lock(mutex_);
        pubkey_ = std::move(pubkey);
    }
    std::optional<std::string> get() const {
        std::lock_guard lock(mutex_);
        return pubkey_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> pubkey_;
};

struct UpdaterOptions {
    std::string endpoint;         // the release feed
    std::string pubkey;           // Base64 of the minisign public-key file
    std::string current_version;
    std::function<shell::EventSink*()> event_sink;  // where progress events go
    std::shared_ptr<HttpTestHook> test_hook;             // test mode only
    std::shared_ptr<UpdaterKeyOverride> key_override;    // test mode only
    // The running program, resolved (/proc/self/exe by default).
    std::function<std::filesystem::path()> running_program;
    update::WritableCheck writable = update::writable_by_user;
    // A package larger than this is refused: a declared length at the
    // headers, an endless body once it passes the bound.
    std::uint64_t max_package_bytes = std::uint64_t{1} << 30;
};

void register_updater_service(shell::ServiceTable& table, UpdaterOptions options);

// Removes the download folders of hosts that were killed (named with their
// owner's process id) from the temporary folder, and what a killed install
// left in versions/ of the installed copy `running_program` runs from.
void remove_update_leftovers(const std::filesystem::path& running_program);

}  // namespace tarnel::services
