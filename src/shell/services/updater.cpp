/*
 * Finds, downloads, verifies and installs program updates for the page. A check reads the release
 * feed and stores an offered update under a numeric id; download and install calls then name that
 * id, and closing it drops the record. Network and install work runs on detached threads, which
 * hold shared ownership of the state they use. One mutex guards the table of records, and each
 * record has its own that keeps work on it in sequence. A package must pass signature verification
 * before it counts as downloaded, and again before it is installed.
 */
#include "shell/services/updater.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "shell/services/curl_handles.h"
#include "platform/temp_dir.h"
#include "shell/services/service_args.h"
#include "update/signature.h"
#include "update/version_order.h"

namespace tarnel::services {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

// The member of the feed's "platforms" object that is read; a feed without it offers no update.
constexpr const char* kPlatformKey = "linux-x86_64";
// An eleventh redirect makes the transfer fail.
constexpr long kMaxRedirects = 10;


constexpr std::string_view kFolderPrefix = "tarnel-update-";

// A private folder for one download: 0700, removed with everything in it.
// Its name carries the host's process id, so that a later start can tell a
// killed host's folder from a running one's.
struct PrivateFolder {
    fs::path path;
    PrivateFolder() {
        // For process 4242 the pattern ends in "tarnel-update-4242-XXXXXX". mkdtemp overwrites the
        // six X in place, so `pattern` then holds the real name.
        std::string pattern =
            (platform::temp_root() / (std::string(kFolderPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
        // On failure `path` stays empty. Callers must test for that, and the destructor then
        // removes nothing.
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~PrivateFolder() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
};

// What one check offered, plus the state of its download. `version`, `url` and `signature` are set
// before the record is shared and stay as they are; `folder`, `hash` and `downloaded` change only
// under `mutex`. `folder` is set together with `downloaded`, so a folder held here contains a
// package that passed verification.
struct Update {
    std::string version, url, signature;
    std::mutex mutex;  // one download or install at a time
    std::unique_ptr<PrivateFolder> folder;
    std::optional<update::Blake2b512> hash;
    bool downloaded = false;
};

// State common to the service's handlers and their threads. `mutex` covers `updates` and
// `next_rid` and is held only for short table operations, never during a transfer or an install.
// `options` is filled in before the handlers are registered and is only read afterwards, so it
// needs no lock.
struct Shared {
    UpdaterOptions options;
    std::mutex mutex;
    std::map<std::uint32_t, std::shared_ptr<Update>> updates;
    std::uint32_t next_rid = 1;

    // Returns an owning copy, so a record found here stays usable even if it is closed a moment
    // later.
    std::shared_ptr<Update> find(std::uint32_t rid) {
        std::lock_guard lock(mutex);
        auto it = updates.find(rid);
        return it == updates.end() ? nullptr : it->second;
    }
    void emit(std::uint32_t rid, const char* event, ordered_json data) {
        // The sink is asked for anew at each event. Without one the event is dropped and the work
        // goes on.
        shell::EventSink* sink = options.event_sink ? options.event_sink() : nullptr;
        if (!sink) return;
        ordered_json payload;
        payload["rid"] = rid;
        payload["event"] = event;
        payload["data"] = std::move(data);
        sink->emit("updater:progress", payload.dump());
    }
    // A value from `key_override` wins over the configured key. It is read at each verification,
    // so download and install each ask for it again.
    std::string trusted_key() const {
        if (options.key_override)
            if (auto key = options.key_override->get()) return *key;
        return options.pubkey;
    }
};

// Every transfer: HTTPS only, redirects followed on HTTPS only, the test
// fake's address and CA in test mode.
void common_setup(CURL* h, const std::string& url, const std::optional<HttpTestHook::Target>& route,
                  CurlList& connect_to, char* error) {
    // curl copies the URL, but keeps only pointers to `error` and to the `connect_to` list. Both
    // must stay alive until the transfer is over.
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Transfers run on several threads, where curl's signal-based timeouts must not be used.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled transfer ends: under 1 byte/s for 60 s.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 0L);
    if (route) {
        connect_to.add("::127.0.0.1:" + std::to_string(route->port));
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.list);
        curl_easy_setopt(h, CURLOPT_CAINFO, route->ca_file.c_str());
    }
}

std::optional<HttpTestHook::Target> route_of(const Shared& shared) {
    return shared.options.test_hook ? shared.options.test_hook->get() : std::nullopt;
}

// Fetches the feed into memory and returns its text. HTTP error statuses do not fail the transfer
// here, since common_setup leaves FAILONERROR off; the status is tested afterwards so that the
// message can name it.
Result<std::string> fetch_feed(const Shared& shared) {
    const std::string& url = shared.options.endpoint;
    CurlEasy easy;
    if (!easy.h) return fail("out of memory");
    CurlList connect_to, headers;
    char error[CURL_ERROR_SIZE] = {};
    std::string body;
    common_setup(easy.h, url, route_of(shared), connect_to, error);
    headers.add("Cache-Control: no-cache");
    headers.add("Accept: application/json");
    curl_easy_setopt(easy.h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(easy.h, CURLOPT_ACCEPT_ENCODING, "");
    // A limit on the whole transfer, which suits a small feed. The package download sets none and
    // relies on the stall limit.
    curl_easy_setopt(easy.h, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) -> size_t {
        auto* text = static_cast<std::string*>(out);
        // The cap is 8 MiB (8388608 bytes). Returning 0 for a non-empty block makes curl stop with
        // a write error.
        if (text->size() + size * n > (8u << 20)) return 0;  // a feed is small
        text->append(data, size * n);
        return size * n;
    });
    const CURLcode rc = curl_easy_perform(easy.h);
    // The error buffer is more specific but may be empty, so curl's general text for the code
    // stands in.
    if (rc != CURLE_OK)
        return fail("could not fetch the release feed " + url + ": " + (error[0] ? error : curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &status);
    // Redirects have been followed by now, so this is the status of the last answer.
    if (status < 200 || status > 299)
        return fail("the release feed " + url + " answered status " + std::to_string(status));
    return body;
}

// The pointer leads into `object` and is valid only while that lives unchanged.
const json* member(const json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A missing member and one that is not a string both read as empty, so callers need only one test.
std::string text_member(const json& object, const char* name) {
    const json* value = member(object, name);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// check: null, or the offered update's record.
Result<std::string> check(Shared& shared) {
    auto body = fetch_feed(shared);
    if (!body) return fail(body.error());
    // Parsing without exceptions: broken JSON gives a discarded value, which is tested next. A
    // throw here would leave a detached thread and end the process.
    const json feed = json::parse(*body, nullptr, false);
    if (feed.is_discarded() || !feed.is_object()) return fail("the release feed is not a JSON object");
    const json* version = member(feed, "version");
    if (!version || !version->is_string() || version->get<std::string>().empty())
        return fail("the release feed names no version");
    std::string latest = version->get<std::string>();
    // An equal or lower version is no error: the page gets null and no record is made.
    if (update::compare_versions(latest, shared.options.current_version) <= 0) return std::string("null");

    const json* platforms = member(feed, "platforms");
    const json* entry = platforms && platforms->is_object() ? member(*platforms, kPlatformKey) : nullptr;
    // A newer version without a complete entry for this platform also answers null, so a record
    // always has both an address and a signature.
    if (!entry || !entry->is_object()) return std::string("null");
    const std::string url = text_member(*entry, "url"), signature = text_member(*entry, "signature");
    if (url.empty() || signature.empty()) return std::string("null");

    auto record = std::make_shared<Update>();
    record->version = latest;
    record->url = url;
    record->signature = signature;
    std::uint32_t rid;
    {
        // Taking the id and storing the record under one lock keeps two parallel checks from
        // sharing an id. Each check that finds an update makes a new record, even for the same
        // version, and it stays until closed.
        std::lock_guard lock(shared.mutex);
        rid = shared.next_rid++;
        shared.updates[rid] = record;
    }
    ordered_json out;
    out["rid"] = rid;
    out["currentVersion"] = shared.options.current_version;
    out["version"] = latest;
    const std::string date = text_member(feed, "pub_date"), notes = text_member(feed, "notes");
    // A default-constructed value is JSON null, so the page sees null instead of an empty date or
    // body.
    out["date"] = date.empty() ? ordered_json() : ordered_json(date);
    out["body"] = notes.empty() ? ordered_json() : ordered_json(notes);
    out["rawJson"] = ordered_json::parse(*body, nullptr, false);
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Works out where the running program is installed and whether that place can be replaced.
// Download asks first, so a hopeless install costs no transfer; install asks again because things
// may have changed since.
Result<update::InstallLayout> install_target(const Shared& shared) {
    std::error_code ec;
    const fs::path exe = shared.options.running_program ? shared.options.running_program()
                                                        : fs::read_symlink("/proc/self/exe", ec);
    auto layout = update::detect_layout(exe);
    if (!layout) return fail(layout.error());
    if (auto writable = update::check_install_target(*layout, shared.options.writable); !writable)
        return fail(writable.error());
    return layout;
}

// The state of one transfer, reached from curl's callbacks through a raw pointer. It lives on the
// stack of `download`, which waits in curl_easy_perform while the callbacks run. The two failure
// flags record why a callback stopped the transfer, since curl itself reports only a write error.
struct Download {
    Shared* shared = nullptr;
    std::uint32_t rid = 0;
    int fd = -1;
    update::Blake2bStream hash;
    bool started = false;
    bool write_failed = false;
    bool too_large = false;
    std::uint64_t received = 0;
    curl_off_t pending = 0;  // received but not yet reported
    std::chrono::steady_clock::time_point last_report{};

    void report(bool force) {
        const auto now = std::chrono::steady_clock::now();
        // Progress is held back while less than 256 KiB waits and the last report is under 50 ms
        // old. So 100 KiB after 10 ms waits, while 300 KiB goes out at once. `force` skips both
        // limits, but nothing is sent when nothing is pending.
        if (pending == 0 || (!force && pending < (256 << 10) && now - last_report < std::chrono::milliseconds(50)))
            return;
        ordered_json data;
        data["chunkLength"] = pending;
        shared->emit(rid, "Progress", std::move(data));
        pending = 0;
        last_report = now;
    }
};

size_t on_package_bytes(char* data, size_t size, size_t n, void* user) {
    auto* d = static_cast<Download*>(user);
    const size_t len = size * n;
    // Counted before writing, so the block that crosses the limit never reaches the disk. This
    // also covers answers that state no length.
    d->received += len;
    if (d->received > d->shared->options.max_package_bytes) {
        d->too_large = true;
        return 0;
    }
    // write may take only part of the block. If 10000 of 16384 bytes are taken, the next round
    // writes the remaining 6384; an interrupted call is simply repeated.
    for (size_t done = 0; done < len;) {
        const ssize_t w = ::write(d->fd, data + done, len - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            d->write_failed = true;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    // Hashed only once the block is fully written, so the digest covers the same bytes as the
    // file.
    d->hash.update(data, len);
    d->pending += static_cast<curl_off_t>(len);
    d->report(false);
    return len;
}

// Fetches the package into a private folder and verifies it. The folder belongs to a local
// variable until the end, so any earlier return deletes the partial file. The caller must hold the
// record's mutex.
Status download(Shared& shared, std::uint32_t rid, Update& u) {
    // A second call that waited for the first finds the package ready and succeeds without new
    // events.
    if (u.downloaded) return {};
    auto target = install_target(shared);
    if (!target) return fail(target.error());
    auto folder = std::make_unique<PrivateFolder>();
    if (folder->path.empty()) return fail("cannot create a private folder for the download");
    const fs::path file = folder->path / "package.tar.gz";
    Download d;
    d.shared = &shared;
    d.rid = rid;
    d.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (d.fd < 0) return fail("cannot create the download file");

    CurlEasy easy;
    CurlList connect_to;
    char error[CURL_ERROR_SIZE] = {};
    common_setup(easy.h, u.url, route_of(shared), connect_to, error);
    // Overrides common_setup: a status of 400 or above fails the transfer, so an error page is not
    // stored as a package.
    curl_easy_setopt(easy.h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, on_package_bytes);
    curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &d);
    // "Started" once the final answer's headers are in, with its length.
    struct HeaderState { Download* d; CURL* h; } hs{&d, easy.h};
    curl_easy_setopt(easy.h, CURLOPT_HEADERDATA, &hs);
    curl_easy_setopt(easy.h, CURLOPT_HEADERFUNCTION, +[](char*, size_t size, size_t n, void* user) -> size_t {
        auto* s = static_cast<HeaderState*>(user);
        if (size * n == 2 && !s->d->started) {  // the blank line ending a header block
            long status = 0;
            curl_easy_getinfo(s->h, CURLINFO_RESPONSE_CODE, &status);
            // Redirect answers also end in a blank line, but their 3xx status keeps them from
            // being announced.
            if (status >= 200 && status < 300) {
                curl_off_t length = -1;
                curl_easy_getinfo(s->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                // A stated length over the limit stops the transfer before any of the body is
                // written.
                if (length > 0 && static_cast<std::uint64_t>(length) > s->d->shared->options.max_package_bytes) {
                    s->d->too_large = true;
                    return 0;
                }
                ordered_json data;
                // An unknown length (-1) is announced as 0.
                data["contentLength"] = length > 0 ? length : 0;
                s->d->shared->emit(s->d->rid, "Started", std::move(data));
                s->d->started = true;
            }
        }
        return size * n;
    });
    const CURLcode rc = curl_easy_perform(easy.h);
    // Closed before any result is tested, so no path leaks the descriptor. Some write errors show
    // up only at close, hence the check.
    const bool closed = ::close(d.fd) == 0;
    // The flags come before `rc`: a callback that stops the transfer also makes curl fail, and its
    // general text would hide the real cause. The limit is shown in whole MiB, so 209715200 bytes
    // reads as 200.
    if (d.too_large)
        return fail("the update package is larger than " +
                    std::to_string(shared.options.max_package_bytes >> 20) + " MiB");
    if (d.write_failed || !closed) return fail("cannot write the download: the disk may be full");
    if (rc != CURLE_OK)
        return fail("the update download from " + u.url + " failed: " + (error[0] ? error : curl_easy_strerror(rc)));
    curl_off_t expected = -1, received = 0;
    curl_easy_getinfo(easy.h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    curl_easy_getinfo(easy.h, CURLINFO_SIZE_DOWNLOAD_T, &received);
    // The comparison is skipped when the server stated no length, as `expected` is then -1.
    if (expected >= 0 && received != expected) return fail("the update download ended early");
    // Sends what the throttle still held back, so the reported chunks add up to the whole package
    // before "Finished".
    d.report(true);

    auto key = update::parse_public_key(shared.trusted_key());
    if (!key) return fail(key.error());
    const auto digest = d.hash.finish();
    if (auto verified = update::verify_file(*key, u.signature, file, u.version, digest); !verified) return fail(verified.error());
    shared.emit(rid, "Finished", ordered_json::object());
    // The record changes only now, after verification. Moving the folder in keeps the file on disk
    // for install.
    u.folder = std::move(folder);
    u.hash = digest;
    u.downloaded = true;
    return {};
}

// Installs the package kept by a successful download. The caller must hold the record's mutex.
Status install(Shared& shared, Update& u) {
    if (!u.downloaded || !u.folder) return fail("the update has not been downloaded");
    auto target = install_target(shared);
    if (!target) return fail(target.error());
    const fs::path file = u.folder->path / "package.tar.gz";
    // The file sits in a folder only this user can reach; check it again
    // all the same, since install may come long after download.
    auto key = update::parse_public_key(shared.trusted_key());
    if (!key) return fail(key.error());
    if (auto verified = update::verify_file(*key, u.signature, file, u.version); !verified) return fail(verified.error());
    auto installed = update::install_package(*target, file, u.version);
    // Done whether or not the install succeeded, and only after it, since the package lies in this
    // folder. Another attempt therefore needs a new download.
    u.folder.reset();
    u.downloaded = false;
    return installed;
}

Result<std::uint32_t> rid_arg(const shell::Call& call, std::string_view command) {
    auto args = ServiceArgs::parse(call, command);
    if (!args) return fail(args.error());
    auto rid = args->integer("rid");
    if (!rid) return fail(rid.error());
    // Checked before narrowing: 4294967296 would otherwise wrap to 0 and name another id.
    if (*rid < 0 || *rid > UINT32_MAX) return fail(args->invalid("rid", "expected u32"));
    return static_cast<std::uint32_t>(*rid);
}

// Runs `work` for the update named by the call's rid on a thread of its own.
void with_update(const std::shared_ptr<Shared>& shared, shell::Call call, std::string_view command,
                 shell::Responder respond, std::function<Status(Shared&, std::uint32_t, Update&)> work) {
    // Bad arguments and unknown ids are answered at once, without starting a thread.
    auto rid = rid_arg(call, command);
    if (!rid) return respond(fail(rid.error()));
    auto u = shared->find(*rid);
    if (!u) return respond(fail("resource id " + std::to_string(*rid) + " is invalid"));
    // The thread owns the record through `u`, so closing the id meanwhile does not free it. Calls
    // for the same record wait at the lock, while different records proceed side by side.
    std::thread([shared, rid = *rid, u, respond = std::move(respond), work = std::move(work)] {
        std::lock_guard lock(u->mutex);
        auto done = work(*shared, rid, *u);
        respond(done ? shell::ReplyResult(shell::Reply::null()) : shell::ReplyResult(fail(done.error())));
    }).detach();
}

}  // namespace

void remove_update_leftovers(const fs::path& running_program) {
    // The dash is the character that follows the process id in the folder names made above.
    platform::remove_orphaned_dirs(platform::temp_root(), kFolderPrefix, '-');
    if (auto layout = update::detect_layout(running_program)) update::remove_leftover_versions(*layout);
}

void register_updater_service(shell::ServiceTable& table, UpdaterOptions options) {
    // Done at registration, before the threads started here make their first curl handle.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto shared = std::make_shared<Shared>();
    shared->options = std::move(options);
    table.add("updater/check", [shared](shell::Call call, shell::Responder respond) {
        // This command takes no values, but a malformed body is still refused.
        if (auto args = ServiceArgs::parse(call, "check"); !args) return respond(fail(args.error()));
        std::thread([shared, respond = std::move(respond)] {
            auto found = check(*shared);
            respond(found ? shell::ReplyResult(shell::Reply::json(std::move(*found)))
                          : shell::ReplyResult(fail(found.error())));
        }).detach();
    });
    table.add("updater/download", [shared](shell::Call call, shell::Responder respond) {
        with_update(shared, std::move(call), "download", std::move(respond), download);
    });
    table.add("updater/install", [shared](shell::Call call, shell::Responder respond) {
        with_update(shared, std::move(call), "install", std::move(respond),
                    [](Shared& s, std::uint32_t, Update& u) { return install(s, u); });
    });
    table.add("updater/download_and_install", [shared](shell::Call call, shell::Responder respond) {
        with_update(shared, std::move(call), "download_and_install", std::move(respond),
                    [](Shared& s, std::uint32_t rid, Update& u) -> Status {
                        // Both steps run under the one lock taken by with_update, so no other call
                        // for this record can come between them. A failed download skips the
                        // install.
                        if (auto got = download(s, rid, u); !got) return got;
                        return install(s, u);
                    });
    });
    table.add("resources/close", [shared](shell::Call call, shell::Responder respond) {
        auto rid = rid_arg(call, "close");
        if (!rid) return respond(fail(rid.error()));
        // Declared outside the locked block so that the record, if this was its last owner, is
        // destroyed after the lock is released. Deleting its folder then does not hold up other
        // calls.
        std::shared_ptr<Update> dropped;
        {
            std::lock_guard lock(shared->mutex);
            auto it = shared->updates.find(*rid);
            if (it != shared->updates.end()) {
                dropped = it->second;
                shared->updates.erase(it);
            }
        }
        // An id that is unknown or already closed also gets null, so closing twice is harmless.
        respond(shell::Reply::null());
        // A download still running keeps its record; its folder goes with it.
    });
}

}  // namespace tarnel::services
