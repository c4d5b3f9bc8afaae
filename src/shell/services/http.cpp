/*
 * Runs the page's HTTPS requests with libcurl and hands the response back in pieces. A request is
 * first checked and entered in a table under a number, then sent, which starts a thread that
 * follows redirects itself and checks every new address. Curl's callbacks on that thread answer
 * the waiting send with the head and put body bytes in a bounded queue, which the page drains read
 * by read. Both sides meet in one shared record per request, under its mutex, and pending answers
 * are moved out under that lock and called after it is released. Finish, failure, cancellation and
 * expiry all end in the same settling step.
 */
#include "shell/services/http.h"

#include "shell/services/curl_handles.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "app_config.h"
#include "shell/services/service_args.h"

namespace tarnel::services {

namespace {
// The empty reply that ends a streamed body.
shell::Reply end_of_body() {
    shell::Reply eof = shell::Reply::bytes("");
    // Replies that carry body bytes lack this header, so the reader knows the end by it.
    eof.headers.emplace_back("x-tarnel-eof", "1");
    return eof;
}
}  // namespace

using nlohmann::json;
using shell::Reply;
using shell::ReplyResult;
using shell::Responder;

namespace {

// Counts redirects followed, not requests: the 20th is still followed, making 21 requests, and the
// 21st is an error.
constexpr int kMaxRedirects = 20;
// The transfer pauses while this much body waits for the page to read it.
constexpr std::size_t kQueueLimit = 4u << 20;
// One read answers at most this much.
constexpr std::size_t kChunkLimit = 1u << 20;
// Also the failure given to requests that expire from the table unused.
constexpr const char* kCancelled = "Request cancelled";
// The longest address a request may name (a browser's own limit is of this order).
constexpr std::size_t kMaxUrlLength = 64 * 1024;

// Owns one curl URL handle. The handle is null when curl is out of memory, so users test `h`
// first; copying is deleted because two owners would free the same handle.
struct CurlUrl {
    CURLU* h = curl_url();
    ~CurlUrl() { curl_url_cleanup(h); }
    CurlUrl(const CurlUrl&) = delete;
    CurlUrl() = default;
    // Copies the part out and frees curl's own string. A part the URL lacks gives nullopt, not an
    // empty string.
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* out = nullptr;
        if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
        std::string text(out);
        curl_free(out);
        return text;
    }
};

// Changes ASCII letters alone, whatever the locale, so header names and hosts compare the same
// everywhere.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return text;
}

// Checks methods and header names, which go into the request text as they are: a space, colon or
// line break in them would change its structure. Empty text is refused.
bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

// A header value may not carry a line break (it would become a second header).
bool is_header_value(std::string_view text) {
    // NUL is refused too, since curl takes header lines as C strings and would cut the value
    // there.
    for (unsigned char c : text)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

// Stands in when the status line has no phrase, as in HTTP/2. A status not in the map gives an
// empty string.
std::string reason_phrase(long status) {
    static const std::map<long, const char*> phrases = {
        {100, "Continue"}, {101, "Switching Protocols"}, {103, "Early Hints"}, {200, "OK"}, {201, "Created"},
        {202, "Accepted"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
        {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {408, "Request Timeout"},
        {409, "Conflict"}, {413, "Payload Too Large"}, {415, "Unsupported Media Type"},
        {422, "Unprocessable Entity"}, {429, "Too Many Requests"}, {500, "Internal Server Error"},
        {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {529, "Site Overloaded"}};
    auto it = phrases.find(status);
    return it == phrases.end() ? "" : it->second;
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request from creation to the end of its body. Shared by the page's
// calls (main thread) and its transfer thread; everything below `mutex`
// is guarded by it.
struct Fetch {
    // Zero until the table assigns a number; numbering starts at 1.
    std::uint32_t rid = 0;
    std::string method, url;
    HeaderList headers;
    // No value means no body is sent; an empty string is still a body, of length 0.
    std::optional<std::string> body;

    // Atomic because the progress callback and the transfer loop read it without the mutex.
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable room;  // the page read some of the queue
    bool started = false;
    // Set once the final head is known; body reads are refused before that.
    bool head_sent = false;
    bool body_done = false;
    // The first failure stands; later ones are ignored.
    std::optional<std::string> failure;
    std::deque<std::string> chunks;
    // The sum of the sizes in `chunks`, kept in step by on_body and take_chunk.
    std::size_t queued = 0;
    Responder on_head;   // the pending send
    Responder on_chunk;  // the pending body read
    // Drops the request from the table once the page has seen its end.
    std::function<void()> forget;
    // When the page last named this request; one it stopped naming expires.
    // Set by the table, under its lock.
    std::atomic<std::chrono::steady_clock::rep> last_used{0};
    // Counts as a use by the page (its wait was answered; its next call follows).
    std::function<void()> touch;
    void mark_used() {
        if (touch) touch();
    }
};

// Takes up to kChunkLimit from the queue. Caller holds the lock.
std::string take_chunk(Fetch& f) {
    // Joins small pieces and splits one that does not fit. With 600 KiB and 600 KiB queued, it
    // returns the first whole plus 424 KiB of the second, and 176 KiB stay at the front. A caller
    // on the page's side must then notify `room`, or a transfer paused on a full queue would not
    // wake.
    std::string out;
    while (!f.chunks.empty() && out.size() < kChunkLimit) {
        std::string& front = f.chunks.front();
        const std::size_t n = std::min(front.size(), kChunkLimit - out.size());
        out.append(front, 0, n);
        if (n == front.size())
            f.chunks.pop_front();
        else
            front.erase(0, n);
        f.queued -= n;
    }
    return out;
}

void settle(const std::shared_ptr<Fetch>& f, std::optional<std::string> failure);

// Table of live requests by number, with a second index by last use. Each request in `table_` has
// one pair in `by_use_`, holding exactly its `last_used` value; find and remove erase the pair by
// that value, so the two must change together under `mutex_`.
class Fetches {
public:
    explicit Fetches(std::chrono::milliseconds idle_limit) : idle_limit_(idle_limit) {}

    // Requests the page has not named for the idle limit are cancelled and
    // dropped first, with the bytes they hold: a page that never reads a
    // body must not keep it for ever. Only the expired are looked at: the
    // table is ordered by last use as well.
    std::shared_ptr<Fetch> add(std::shared_ptr<Fetch> f) {
        // Collected under the lock but settled after it: settle can call `forget`, which locks
        // `mutex_` again and would deadlock.
        std::vector<std::shared_ptr<Fetch>> expired;
        {
            std::lock_guard lock(mutex_);
            const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
            const auto limit =
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(idle_limit_).count();
            std::vector<std::shared_ptr<Fetch>> awaited;
            // The set is sorted by time, so the loop ends at the first request still within the
            // limit. One idle for exactly the limit is kept.
            while (!by_use_.empty() && now - by_use_.begin()->first > limit) {
                auto it = table_.find(by_use_.begin()->second);
                by_use_.erase(by_use_.begin());
                if (it == table_.end()) continue;
                // A request the page waits on (a send or a body read not yet
                // answered) is in use however long the remote end takes.
                std::unique_lock fetch_lock(it->second->mutex, std::try_to_lock);
                // A lock that is taken means another thread is busy with the request, which counts
                // as use. Waiting for it could deadlock: on_body holds the request's mutex while
                // mark_used waits for `mutex_`, the opposite order.
                if (!fetch_lock.owns_lock() || it->second->on_head || it->second->on_chunk) {
                    awaited.push_back(it->second);
                    continue;
                }
                fetch_lock.unlock();
                expired.push_back(std::move(it->second));
                table_.erase(it);
            }
            // Their pairs were erased in the loop, so they must be entered again or they could
            // never expire later.
            for (auto& kept : awaited) stamp(*kept, now);
            // The number must be set before stamp, which writes it into the index.
            f->rid = next_++;
            table_[f->rid] = f;
            stamp(*f, now);
        }
        for (auto& old : expired) {
            old->cancelled.store(true);
            settle(old, kCancelled);
        }
        return f;
    }
    // Looking a request up counts as using it. The old pair has to go before stamp overwrites
    // `last_used`, which is half of its key.
    std::shared_ptr<Fetch> find(std::uint32_t rid) {
        std::lock_guard lock(mutex_);
        auto it = table_.find(rid);
        if (it == table_.end()) return nullptr;
        by_use_.erase({it->second->last_used.load(), rid});
        stamp(*it->second, std::chrono::steady_clock::now().time_since_epoch().count());
        return it->second;
    }
    void touch(std::uint32_t rid) { (void)find(rid); }
    // An unknown number is ignored, so a request may be removed twice, as when cancel removes it
    // and settle then calls `forget`.
    void remove(std::uint32_t rid) {
        std::lock_guard lock(mutex_);
        auto it = table_.find(rid);
        if (it == table_.end()) return;
        by_use_.erase({it->second->last_used.load(), rid});
        table_.erase(it);
    }

private:
    using Tick = std::chrono::steady_clock::rep;
    // Caller holds the lock; the request is not in `by_use_`.
    void stamp(Fetch& f, Tick now) {
        f.last_used.store(now);
        by_use_.insert({now, f.rid});
    }

    const std::chrono::milliseconds idle_limit_;
    std::mutex mutex_;
    std::uint32_t next_ = 1;
    std::map<std::uint32_t, std::shared_ptr<Fetch>> table_;
    // (last use, rid), oldest first.
    std::set<std::pair<Tick, std::uint32_t>> by_use_;
};

// Answers the pending calls of a finished, failed or cancelled request.
void settle(const std::shared_ptr<Fetch>& f, std::optional<std::string> failure) {
    // Moved here under the lock and called after it, so an answer that leads straight back into
    // this service does not meet a held mutex.
    Responder head, chunk;
    {
        std::lock_guard lock(f->mutex);
        // No failure means the body ended normally. Chunks still queued stay readable in both
        // cases: a read takes them before it sees the end or the failure.
        if (failure && !f->failure) f->failure = std::move(failure);
        else if (!failure) f->body_done = true;
        if (f->failure) head = std::move(f->on_head);
        if (f->on_chunk && (f->failure || f->chunks.empty())) chunk = std::move(f->on_chunk);
        f->on_head = nullptr;
    }
    // Wakes a transfer thread waiting for queue space, which would otherwise sleep on after a
    // cancel. The flag is set before settle takes the lock, so the wake-up cannot be missed.
    f->room.notify_all();
    if (head) head(fail(*f->failure));
    if (chunk) {
        // The request leaves the table here only if a waiting read receives the end. With no read
        // waiting it stays, so that the next read can still find the outcome.
        if (f->forget) f->forget();
        if (f->failure)
            chunk(fail(*f->failure));
        else
            chunk(end_of_body());
    }
}

// One hop's transfer state, seen by curl's callbacks.
struct Hop {
    // A plain pointer: the transfer thread's shared pointer keeps the request alive longer than
    // any hop. Each hop starts a fresh object, so headers and location do not carry over.
    Fetch* fetch = nullptr;
    long status = 0;
    std::string reason;
    HeaderList headers;
    bool head_complete = false;
    bool redirect = false;
    std::string location;
    std::string url;
    // The head must have come by then; past it the transfer is aborted.
    std::chrono::steady_clock::time_point head_deadline = std::chrono::steady_clock::time_point::max();
    // Tells a timeout from a cancellation, as curl reports both as an abort by the callback.
    bool timed_out = false;
};

// Other 3xx answers, such as 304, go to the page as ordinary responses.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Answers the pending send, on the transfer thread, with the head of the last hop. The URL is
// therefore the one reached after redirects, not necessarily the one asked for.
void publish_head(Hop& hop) {
    Fetch& f = *hop.fetch;
    json headers = json::array();
    for (const auto& [name, value] : hop.headers) headers.push_back(json::array({name, value}));
    json head = json::object();
    head["status"] = hop.status;
    head["statusText"] = hop.reason.empty() ? reason_phrase(hop.status) : hop.reason;
    head["url"] = hop.url;
    head["headers"] = std::move(headers);
    head["rid"] = f.rid;
    Responder respond;
    {
        std::lock_guard lock(f.mutex);
        f.head_sent = true;
        respond = std::move(f.on_head);
        // A moved-from responder need not be empty, and the table reads a set one as the page
        // still waiting.
        f.on_head = nullptr;
    }
    // Answering the page's wait counts as use: its next read follows.
    f.mark_used();
    if (respond) respond(Reply::json(json_dump(head)));
}

// Curl calls this once per header line, and any return but the full size aborts the transfer, so
// lines that are skipped return it too.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim 1xx answer or the final one.
        hop.headers.clear();
        hop.head_complete = false;
        const std::size_t sp = line.find(' ');
        // For "HTTP/1.1 404 Not Found" the first space is at 8, the status is the three characters
        // after it, 404, and the text after the second space, at 12, is the reason. A line without
        // a second space leaves the reason empty.
        hop.status = sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
        const std::size_t sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
        hop.reason = sp2 == std::string_view::npos ? "" : std::string(line.substr(sp2 + 1));
        return size * count;
    }
    if (line.empty()) {
        // After an interim answer another status line follows, so the head is not finished. 101 is
        // final.
        if (hop.status >= 100 && hop.status < 200 && hop.status != 101) return size * count;
        hop.head_complete = true;
        // A redirect status without a location is given to the page as it is. A real redirect is
        // not published, so the send stays pending until the last hop.
        hop.redirect = is_redirect(hop.status) && !hop.location.empty();
        if (!hop.redirect) publish_head(hop);
        return size * count;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    std::string name = lower(std::string(line.substr(0, colon)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (name == "location") hop.location = std::string(value);
    hop.headers.emplace_back(std::move(name), std::string(value));
    return size * count;
}

// Holds the transfer back by blocking inside curl's callback. The limit is tested before adding,
// so the queue can pass 4 MiB by one piece.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t n = size * count;
    if (hop.redirect) return n;  // the body of a redirect is dropped
    Fetch& f = *hop.fetch;
    Responder respond;
    std::string chunk;
    {
        std::unique_lock lock(f.mutex);
        // Progress calls do not run while this waits, so cancellation has to be part of the
        // condition.
        f.room.wait(lock, [&] { return f.queued < kQueueLimit || f.cancelled.load(); });
        if (f.cancelled.load()) return 0;  // aborts the transfer
        f.chunks.emplace_back(data, n);
        f.queued += n;
        // A read is parked only when the queue is empty, so these bytes are the next in order.
        if (f.on_chunk) {
            respond = std::move(f.on_chunk);
            f.on_chunk = nullptr;
            chunk = take_chunk(f);
            f.mark_used();
        }
    }
    if (respond) respond(Reply::bytes(std::move(chunk)));
    return n;
}

// Curl calls this repeatedly, even while no data moves, which is what lets a silent connection be
// cancelled or timed out. Once the head is complete the deadline no longer applies, so a body may
// stream for any length of time.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& hop = *static_cast<Hop*>(user);
    if (!hop.head_complete && std::chrono::steady_clock::now() >= hop.head_deadline) hop.timed_out = true;
    return hop.fetch->cancelled.load() || hop.timed_out ? 1 : 0;
}

bool same_origin(std::string_view a, std::string_view b) {
    auto oa = parse_url_origin(a), ob = parse_url_origin(b);
    return oa && ob && *oa == *ob;
}

// Runs on the request's own thread until its body has ended, failed or was cancelled.
void transfer(std::shared_ptr<Fetch> fetch, std::optional<HttpTestHook::Target> route,
              std::chrono::milliseconds response_limit) {
    // Working copies, since a redirect may change the method, address, headers and body for the
    // next hop.
    std::string method = fetch->method;
    std::string url = fetch->url;
    HeaderList headers = fetch->headers;
    std::optional<std::string> body = fetch->body;
    for (int hops = 0;; ++hops) {
        if (fetch->cancelled.load()) return settle(fetch, kCancelled);
        CurlEasy easy;
        if (!easy.h) return settle(fetch, "error sending request for url (" + url + "): out of memory");
        Hop hop;
        hop.fetch = fetch.get();
        hop.url = url;
        // Starts anew at each hop and covers connecting and sending the body as well as waiting
        // for the head.
        hop.head_deadline = std::chrono::steady_clock::now() + response_limit;
        char error[CURL_ERROR_SIZE] = {};
        CurlList header_lines;
        bool has_encoding = false, has_expect = false;
        for (const auto& [name, value] : headers) {
            const std::string lname = lower(name);
            has_encoding = has_encoding || lname == "accept-encoding";
            has_expect = has_expect || lname == "expect";
            // "Name;" sends a header with an empty value; "Name:" would remove it.
            header_lines.add(value.empty() ? name + ";" : name + ": " + value);
        }
        // Without a value this removes the header curl may add by itself for larger bodies, and
        // with it the wait for an interim answer.
        if (!has_expect) header_lines.add("Expect:");
        CurlList connect_to;
        CURL* h = easy.h;
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        // Curl must not follow redirects itself: each target is checked and the headers trimmed
        // below first.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        // Transfers run on several threads, where curl's signal-based timeouts are unsuitable.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
        // Curl keeps a pointer to the list, as it does to the error buffer and body, so they must
        // all outlive the perform call.
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_lines.list);
        if (!has_encoding) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
        // Progress calls are off by default; without this neither cancellation nor the deadline
        // would reach a quiet transfer.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
        if (method == "HEAD") {
            // Setting the method name alone would leave curl waiting for a body that a HEAD answer
            // does not have. A request body is not sent here.
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else {
            if (body) {
                // The explicit size lets the body contain NUL bytes.
                curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
                curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
            }
            // Setting a body turns the request into a POST, so the name is given for all but a GET
            // without one.
            if (method != "GET" || body) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        if (route) {
            auto origin = parse_url_origin(url);
            if (origin) {
                connect_to.add(origin->host + ":" + std::to_string(origin->port) + ":127.0.0.1:" +
                               std::to_string(route->port));
                curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.list);
            }
            curl_easy_setopt(h, CURLOPT_CAINFO, route->ca_file.c_str());
        }
        const CURLcode rc = curl_easy_perform(h);
        // Cancellation and timeout are tested before the result code, because both also surface as
        // curl errors and would otherwise get curl's generic text.
        if (fetch->cancelled.load()) return settle(fetch, kCancelled);
        if (hop.timed_out)
            return settle(fetch, "error sending request for url (" + url + "): no response within " +
                                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(response_limit).count()) +
                                     " s");
        if (rc != CURLE_OK) {
            std::string detail = error[0] ? error : curl_easy_strerror(rc);
            return settle(fetch, "error sending request for url (" + url + "): " + detail);
        }
        if (!hop.head_complete) {
            return settle(fetch, "error sending request for url (" + url + "): no response");
        }
        if (!hop.redirect) return settle(fetch, std::nullopt);

        if (hops + 1 > kMaxRedirects)
            return settle(fetch, "error following redirect for url (" + url + "): too many redirects");
        auto next = resolve_location(url, hop.location);
        if (!next) return settle(fetch, "error following redirect for url (" + url + "): " + next.error());
        // The allow list applies to every hop, so an allowed host cannot lead the request to one
        // that is not.
        if (auto allowed = check_fetch_url(*next); !allowed) return settle(fetch, allowed.error());
        // A 303 turns everything but HEAD into GET; 301 and 302 do so for POST alone. A PUT
        // answered with 302 is thus repeated as PUT with its body, and 307 and 308 keep method and
        // body.
        if (hop.status == 303 ? method != "HEAD" : ((hop.status == 301 || hop.status == 302) && method == "POST")) {
            method = "GET";
            body.reset();
            // These describe the body just dropped.
            std::erase_if(headers, [](const auto& entry) {
                const std::string n = lower(entry.first);
                return n == "content-type" || n == "content-length" || n == "content-encoding";
            });
        }
        if (!same_origin(url, *next)) {
            // Credentials stay with the origin they were given for.
            std::erase_if(headers, [](const auto& entry) {
                const std::string n = lower(entry.first);
                return n == "authorization" || n == "cookie" || n == "proxy-authorization" || n == "www-authenticate";
            });
        }
        // Must come after the origin comparison, which needs the old address.
        url = std::move(*next);
    }
}

Result<std::uint32_t> rid_arg(const shell::Call& call, std::string_view command) {
    auto args = ServiceArgs::parse(call, command);
    if (!args) return fail(args.error());
    auto rid = args->integer("rid");
    if (!rid) return fail(rid.error());
    // Checked before the cast, which would wrap: 4294967297 would turn into request 1.
    if (*rid < 0 || *rid > UINT32_MAX) return fail(args->invalid("rid", "expected u32"));
    return static_cast<std::uint32_t>(*rid);
}

std::string invalid_rid(std::uint32_t rid) { return "resource id " + std::to_string(rid) + " is invalid"; }

// Checks every argument and builds the request without touching the network or the table, so a bad
// call leaves nothing behind.
Result<std::shared_ptr<Fetch>> make_fetch(const shell::Call& call) {
    auto args = ServiceArgs::parse(call, "fetch");
    if (!args) return fail(args.error());
    auto method = args->text("method");
    if (!method) return fail(method.error());
    if (!is_token(*method)) return fail(args->invalid("method", "invalid HTTP method"));
    // The length first: a huge address is neither copied, parsed nor echoed.
    if (const auto* raw = args->find("url");
        raw && raw->kind() == tarnel::json::Kind::String && raw->string().size() > kMaxUrlLength)
        return fail(args->invalid("url", "longer than " + std::to_string(kMaxUrlLength) + " bytes"));
    auto url = args->text("url");
    if (!url) return fail(url.error());
    if (auto allowed = check_fetch_url(*url); !allowed) return fail(allowed.error());
    auto f = std::make_shared<Fetch>();
    f->method = *method;
    // The transfer compares with "GET", "HEAD" and "POST" exactly, so "post" has to become "POST"
    // here.
    for (char& c : f->method)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    f->url = *url;
    using tarnel::json::Kind;
    if (const auto* headers = args->find("headers"); headers && headers->kind() != Kind::Null) {
        const std::string bad_headers = args->invalid("headers", "expected a sequence of [name, value]");
        if (headers->kind() != Kind::Array) return fail(bad_headers);
        // An array held as bytes cannot contain pairs; an empty one counts as no headers.
        if (headers->is_byte_array() && headers->array_size() > 0) return fail(bad_headers);
        if (!headers->is_byte_array()) {
            for (const auto& pair : headers->elements()) {
                if (pair.kind() != Kind::Array || pair.is_byte_array() || pair.array_size() != 2 ||
                    pair.elements()[0].kind() != Kind::String || pair.elements()[1].kind() != Kind::String)
                    return fail(bad_headers);
                std::string name = pair.elements()[0].string(), value = pair.elements()[1].string();
                if (!is_token(name)) return fail(args->invalid("headers", "invalid header name"));
                if (!is_header_value(value)) return fail(args->invalid("headers", "invalid header value"));
                f->headers.emplace_back(std::move(name), std::move(value));
            }
        }
    }
    if (const auto* body = args->find("body"); body && body->kind() != Kind::Null) {
        if (body->kind() == Kind::String) {
            f->body = body->string();
        } else if (body->kind() == Kind::Array) {
            auto bytes = body->to_bytes();
            if (!bytes) return fail(args->invalid("body", "expected a string or a sequence of u8"));
            // An empty array means no body, whereas an empty string above is kept as a body of
            // length 0.
            if (!bytes->empty()) f->body = std::string(bytes->begin(), bytes->end());
        } else {
            return fail(args->invalid("body", "expected a string or a sequence of u8"));
        }
    }
    return f;
}

// The flag is set before settle wakes the transfer thread, so that thread finds it on waking. An
// unknown number is ignored, and the thread's own pointer keeps the request alive until it
// returns.
void cancel(const std::shared_ptr<Fetches>& fetches, std::uint32_t rid) {
    auto f = fetches->find(rid);
    if (!f) return;
    f->cancelled.store(true);
    fetches->remove(rid);
    settle(f, kCancelled);
}

}  // namespace

Result<UrlOrigin> parse_url_origin(std::string_view url) {
    CurlUrl u;
    if (!u.h) return fail("out of memory");
    const std::string text(url);
    if (curl_url_set(u.h, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return fail("invalid url: " + text);
    auto scheme = u.get(CURLUPART_SCHEME);
    auto host = u.get(CURLUPART_HOST);
    auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return fail("invalid url: " + text);
    return UrlOrigin{lower(*scheme), lower(*host), std::strtol(port->c_str(), nullptr, 10)};
}

Status check_fetch_url(std::string_view url) {
    const std::string refused = "url not allowed on the configured scope: " + std::string(url);
    auto origin = parse_url_origin(url);
    if (!origin || origin->scheme != "https") return fail(refused);
    for (std::string_view pattern : config::kHttpAllowList) {
        std::string_view base = pattern;
        if (base.ends_with("*")) base.remove_suffix(1);
        auto allowed = parse_url_origin(base);
        if (allowed && *allowed == *origin) return {};
    }
    return fail(refused);
}

Result<std::string> resolve_location(std::string_view base, std::string_view location) {
    CurlUrl u;
    if (!u.h) return fail("out of memory");
    const std::string b(base), l(location);
    if (curl_url_set(u.h, CURLUPART_URL, b.c_str(), 0) != CURLUE_OK) return fail("invalid url: " + b);
    if (curl_url_set(u.h, CURLUPART_URL, l.c_str(), CURLU_URLENCODE) != CURLUE_OK)
        return fail("invalid redirect location: " + l);
    auto out = u.get(CURLUPART_URL);
    if (!out) return fail("invalid redirect location: " + l);
    return *out;
}

void register_http_service(shell::ServiceTable& table, std::shared_ptr<HttpTestHook> test_hook,
                           std::chrono::milliseconds idle_limit, std::chrono::milliseconds response_limit) {
    // Done here, before a transfer thread can exist.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto fetches = std::make_shared<Fetches>(idle_limit);
    table.add("http/fetch", [fetches](shell::Call call, shell::Responder respond) {
        auto f = make_fetch(call);
        if (!f) return respond(fail(f.error()));
        auto added = fetches->add(std::move(*f));
        // Weak, because the table owns the request and a strong pointer back would keep both alive
        // for ever. A transfer thread may also outlast the table; the call then does nothing.
        added->forget = [weak = std::weak_ptr<Fetches>(fetches), rid = added->rid] {
            if (auto table = weak.lock()) table->remove(rid);
        };
        added->touch = [weak = std::weak_ptr<Fetches>(fetches), rid = added->rid] {
            if (auto table = weak.lock()) table->touch(rid);
        };
        // The page learns the number after both callbacks are in place, so no transfer can start
        // before they are set.
        respond(Reply::json(json_dump(json{{"rid", added->rid}})));
    });
    table.add("http/fetch_send", [fetches, test_hook, response_limit](shell::Call call, shell::Responder respond) {
        auto rid = rid_arg(call, "fetch_send");
        if (!rid) return respond(fail(rid.error()));
        auto f = fetches->find(*rid);
        if (!f) return respond(fail(invalid_rid(*rid)));
        {
            std::lock_guard lock(f->mutex);
            // Test and set happen under one lock, so a request gets at most one transfer thread.
            // The responder is moved only after the test, as the refusal still needs it.
            if (f->started) return respond(fail("request " + std::to_string(*rid) + " was already sent"));
            f->started = true;
            f->on_head = std::move(respond);
        }
        auto route = test_hook ? test_hook->get() : std::nullopt;
        // Detached, so nothing joins it; its shared pointer keeps the request alive after the
        // table drops it.
        std::thread([f, route, response_limit] { transfer(f, route, response_limit); }).detach();
    });
    table.add("http/fetch_read_body", [fetches](shell::Call call, shell::Responder respond) {
        auto rid = rid_arg(call, "fetch_read_body");
        if (!rid) return respond(fail(rid.error()));
        auto f = fetches->find(*rid);
        if (!f) return respond(fail(invalid_rid(*rid)));
        ReplyResult answer = Reply::null();
        bool ended = false;
        {
            std::lock_guard lock(f->mutex);
            if (!f->head_sent) return respond(fail("request " + std::to_string(*rid) + " has no response yet"));
            if (f->on_chunk) return respond(fail("a body read of request " + std::to_string(*rid) + " is pending"));
            // Queued bytes come before a failure or the end, so data received before a break still
            // reaches the page.
            if (!f->chunks.empty()) {
                answer = Reply::bytes(take_chunk(*f));
            } else if (f->failure) {
                answer = fail(*f->failure);
                ended = true;
            } else if (f->body_done) {
                answer = end_of_body();
                ended = true;
            } else {
                // on_body or settle answers later. Both look for a parked read under this same
                // lock, so bytes or an end arriving now are not missed.
                f->on_chunk = std::move(respond);
                return;
            }
        }
        // The read may have freed queue space that the transfer thread is waiting for.
        f->room.notify_all();
        if (ended) fetches->remove(*rid);
        respond(std::move(answer));
    });
    // Both commands drop the whole request, and a number no longer in the table still gets null,
    // so a late cancel is not an error.
    for (const char* command : {"fetch_cancel", "fetch_cancel_body"}) {
        table.add(std::string("http/") + command, [fetches, command](shell::Call call, shell::Responder respond) {
            auto rid = rid_arg(call, command);
            if (!rid) return respond(fail(rid.error()));
            cancel(fetches, *rid);
            respond(Reply::null());
        });
    }
}

}  // namespace tarnel::services
