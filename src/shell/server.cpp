#include "shell/server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <openssl/crypto.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <libsoup/soup.h>

#include "app_config.h"
#include "json/value.h"
#include "platform/blocking_pool.h"
#include "shell/acl.h"
#include "shell/assets.h"
#include "shell/byte_ranges.h"
#include "shell/gobject_ptr.h"
#include "shell/heap_trim.h"
#include "shell/system_fonts.h"

namespace tarnel::shell {

namespace {

constexpr std::string_view kCookieName = "tarnel_key";
// A PDF sent as a JSON array of numbers takes about four text bytes per byte.
constexpr goffset kMaxBodyBytes = goffset{1280} * 1024 * 1024;
constexpr std::string_view kBodyTooLarge = "request body too large (limit 1280 MiB)";
constexpr guint kEventKeepAliveSeconds = 15;
constexpr std::string_view kFontsPrefix = "/fonts/";
constexpr std::string_view kSystemFontsPrefix = "/system-fonts/";
// Installed fonts named in one answer to the page.
constexpr std::size_t kSystemFontChoices = 8;
// Characters asked about in one request.
constexpr std::size_t kMaxFontQueryChars = 4096;
// Event text queued for one listener that has not read it; past this the
// listener is dropped (its page reconnects and drains the launch files).
constexpr std::size_t kMaxListenerBacklog = std::size_t{4} << 20;
// The same for all listeners together: past it the listener furthest behind
// goes first, so many that never read cannot hold a listener's worth each.
constexpr std::size_t kMaxTotalListenerBacklog = std::size_t{32} << 20;
// After a failed accept (descriptors or memory exhausted) the listener waits
// this long and listens again.
constexpr guint kAcceptRetryMs = 100;
// Connections shut down to make room whose descriptors libsoup has not yet
// let go of; past this many, accepting waits for them.
constexpr int kMaxClosingConnections = 64;

// Open connections allowed: below the descriptor limit, with room left for
// the files, pipes and children the commands open meanwhile.
int connection_cap() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
    const rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_cur;
    const rlim_t reserve = std::max<rlim_t>(32, soft / 4);
    const rlim_t cap = soft > reserve * 2 ? soft - reserve : soft / 2;
    return static_cast<int>(std::clamp<rlim_t>(cap, 4, 4096));
}

// A Content-Length the server takes: 1 to 19 decimal digits, nothing else
// (no sign, no list of repeated headers, no white space inside).
std::optional<goffset> plain_length(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty() || text.size() > 18) return std::nullopt;
    goffset value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string json_error(std::string_view text) { return json::quote(text); }

void set_body(SoupServerMessage* msg, int status, std::string_view content_type, std::string body) {
    soup_server_message_set_status(msg, status, nullptr);
    auto* holder = new std::string(std::move(body));  // owned by the GBytes below
    GBytes* bytes = g_bytes_new_with_free_func(holder->data(), holder->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); },
                                               holder);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Content-Type", std::string(content_type).c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    if (g_bytes_get_size(bytes) > 0) soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
    g_bytes_unref(bytes);
}

void refuse(SoupServerMessage* msg, int status, std::string_view text) {
    set_body(msg, status, "application/json", json_error(text));
}

std::map<std::string, std::string> request_headers(SoupServerMessage* msg) {
    std::map<std::string, std::string> out;
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(msg),
        [](const char* name, const char* value, gpointer data) {
            std::string lower(name);
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            auto& map = *static_cast<std::map<std::string, std::string>*>(data);
            auto [it, inserted] = map.emplace(lower, value);
            if (!inserted) it->second += std::string(", ") + value;
        },
        &out);
    return out;
}

// The body copied chunk by chunk into one string of its length: flattening
// it first would hold a third copy of a large document.
std::string request_body(SoupServerMessage* msg) {
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    std::string out;
    out.reserve(static_cast<std::size_t>(std::max<goffset>(body->length, 0)));
    for (goffset offset = 0;;) {
        GBytes* chunk = soup_message_body_get_chunk(body, offset);
        if (!chunk) break;
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
        if (size > 0) out.append(data, size);
        g_bytes_unref(chunk);
        if (size == 0) break;
        offset += static_cast<goffset>(size);
    }
    return out;
}

bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string cookie_value(const std::string& cookie_header, std::string_view name) {
    std::string_view rest = cookie_header;
    while (!rest.empty()) {
        auto end = rest.find(';');
        std::string_view part = rest.substr(0, end);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
            return std::string(part.substr(name.size() + 1));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------

class SoupHost final : public Server, public EventSink {
public:
    SoupHost(ServerOptions options, CommandDispatcher commands, const ServiceTable& services)
        : options_(std::move(options)), commands_(std::move(commands)), services_(services),
          context_(g_main_context_ref_thread_default()) {}

    ~SoupHost() override {
        for (GSource** source : {&keepalive_, &accept_source_, &accept_retry_, &head_sweep_}) {
            if (!*source) continue;
            g_source_destroy(*source);
            g_source_unref(*source);
            *source = nullptr;
        }
        *alive_ = false;
        for (Listener& l : listeners_) {
            g_signal_handlers_disconnect_by_data(l.msg, this);
            g_object_unref(l.msg);
        }
        listeners_.clear();
        if (server_) {
            g_signal_handlers_disconnect_by_data(server_.get(), this);
            soup_server_disconnect(server_.get());
        }
        if (listener_) g_socket_close(listener_.get(), nullptr);
        g_main_context_unref(context_);
    }

    Status listen() {
        server_ = adopt(soup_server_new("server-header", "Tarnel", nullptr));
        soup_server_add_handler(server_.get(), nullptr, &SoupHost::on_request, this, nullptr);
        soup_server_add_early_handler(server_.get(), nullptr, &SoupHost::on_headers, this, nullptr);
        g_signal_connect(server_.get(), "request-finished", G_CALLBACK(&SoupHost::on_request_done), this);
        g_signal_connect(server_.get(), "request-aborted", G_CALLBACK(&SoupHost::on_request_done), this);
        g_signal_connect(server_.get(), "request-started", G_CALLBACK(&SoupHost::on_request_started), this);

        // The accept loop is our own: libsoup's listener gives up for good
        // when one accept fails (descriptors exhausted), and has no cap.
        GError* error = nullptr;
        auto failed = [&error](std::string_view what) {
            std::string text = std::string(what) + ": " + (error ? error->message : "unknown error");
            g_clear_error(&error);
            return fail(text);
        };
        listener_ = adopt(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
        if (!listener_) return failed("socket");
        g_socket_set_blocking(listener_.get(), FALSE);
        auto loopback = adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        auto address = adopt(g_inet_socket_address_new(loopback.get(), static_cast<guint16>(options_.port)));
        if (!g_socket_bind(listener_.get(), address.get(), TRUE, &error)) return failed("bind");
        // A burst of connections waits in the kernel instead of being dropped
        // (a dropped SYN costs the client a second).
        g_socket_set_listen_backlog(listener_.get(), SOMAXCONN);
        if (!g_socket_listen(listener_.get(), &error)) return failed("listen");
        auto local = adopt(g_socket_get_local_address(listener_.get(), &error));
        if (!local) return failed("listen");
        port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get()));
        origin_ = "http://127.0.0.1:" + std::to_string(port_);
        max_connections_ = connection_cap();
        watch_accept();

        head_sweep_ = g_timeout_source_new_seconds(1);
        g_source_set_callback(head_sweep_, &SoupHost::on_head_sweep, this, nullptr);
        g_source_attach(head_sweep_, context_);

        GSource* keepalive = g_timeout_source_new_seconds(kEventKeepAliveSeconds);
        g_source_set_callback(keepalive, &SoupHost::on_keepalive, this, nullptr);
        g_source_attach(keepalive, context_);
        keepalive_ = keepalive;
        return {};
    }

    int port() const override { return port_; }
    std::string origin() const override { return origin_; }
    EventSink& events() override { return *this; }
    void add_test_route(std::string path, RouteHandler handler) override {
        test_routes_[std::move(path)] = std::move(handler);
    }

    void emit(std::string_view event, std::string payload_json) override {
        std::string message = "data: {\"event\":" + json::quote(event) + ",\"payload\":" + payload_json + "}\n\n";
        run_on(context_ref(), [this, alive = alive_, message = std::move(message)] {
            if (*alive) broadcast(message);
        });
    }

private:
    // ---- plumbing ----------------------------------------------------------

    // A reference on the server's context that outlives the server, for
    // replies that arrive from other threads after it is gone.
    using ContextRef = std::shared_ptr<GMainContext>;
    ContextRef context_ref() const {
        return ContextRef(g_main_context_ref(context_), g_main_context_unref);
    }

    static void run_on(const ContextRef& context, std::function<void()> fn) {
        auto* boxed = new std::function<void()>(std::move(fn));
        g_main_context_invoke_full(
            context.get(), G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }

    // A reply that may arrive later from any thread: the message is paused
    // until then and answered on the server's own context.
    std::function<void(HttpResponse)> deferred(SoupServerMessage* msg) {
        soup_server_message_pause(msg);
        auto ref = adopt(static_cast<SoupServerMessage*>(g_object_ref(msg)));
        auto answered = std::make_shared<std::atomic<bool>>(false);
        return [this, context = context_ref(), alive = alive_, ref, answered](HttpResponse response) mutable {
            if (answered->exchange(true)) return;
            // The message is released on the main thread only: libsoup's
            // objects are not thread-safe.
            run_on(context, [this, alive, ref = std::move(ref), response = std::move(response)]() mutable {
                if (!*alive) return;
                SoupServerMessage* m = ref.get();
                if (response.body.size() >= kLargeBodyBytes) heap_trim_.after_message(m);
                for (const auto& [name, value] : response.headers)
                    soup_message_headers_replace(soup_server_message_get_response_headers(m), name.c_str(),
                                                 value.c_str());
                set_body(m, response.status, response.content_type, std::move(response.body));
                soup_server_message_unpause(m);
            });
        };
    }

    static Responder responder_for(std::function<void(HttpResponse)> respond) {
        return [respond = std::move(respond)](ReplyResult result) {
            if (!result) return respond(HttpResponse::json(json_error(result.error()), 400));
            const bool raw = result->type == Reply::Type::Bytes;
            respond({200, raw ? "application/octet-stream" : "application/json", std::move(result->body),
                     std::move(result->headers)});
        };
    }

    // ---- connections -------------------------------------------------------

    // One accepted connection, oldest first in OpenConnections::list.
    struct Connection {
        GSocket* socket = nullptr;  // borrowed: lives as long as the entry
        // While a request head is awaited: the moment it must be complete.
        std::optional<std::chrono::steady_clock::time_point> head_deadline;
        // A request that presented the key is being read or answered; such a
        // connection is never closed to make room.
        bool keyed = false;
        // Shut down to make room or for a late head; it goes when libsoup
        // lets go of it.
        bool closing = false;
    };

    struct OpenConnections {
        std::list<Connection> list;
        std::unordered_map<GSocket*, std::list<Connection>::iterator> by_socket;
        int closing = 0;
        int live() const { return static_cast<int>(list.size()) - closing; }
        Connection* find(GSocket* socket) {
            auto it = by_socket.find(socket);
            return it == by_socket.end() ? nullptr : &*it->second;
        }
    };

    std::chrono::steady_clock::time_point next_head_deadline() const {
        return std::chrono::steady_clock::now() + std::chrono::seconds(options_.head_seconds);
    }

    void close_connection(Connection& c) {
        if (c.closing) return;
        c.closing = true;
        ++open_->closing;
        // libsoup sees the end of the stream and drops the connection itself.
        g_socket_shutdown(c.socket, TRUE, TRUE, nullptr);
    }

    // At the cap the oldest connection that is not serving a keyed request
    // makes room: the newest may be the page's own request.
    bool make_room() {
        for (Connection& c : open_->list) {
            if (c.closing || c.keyed) continue;
            close_connection(c);
            return true;
        }
        return false;
    }

    // A request head must be complete within its total time however slowly
    // it trickles in (the stall limit alone restarts with every byte).
    static gboolean on_head_sweep(gpointer p) {
        auto* self = static_cast<SoupHost*>(p);
        const auto now = std::chrono::steady_clock::now();
        for (Connection& c : self->open_->list)
            if (!c.closing && c.head_deadline && *c.head_deadline <= now) self->close_connection(c);
        return G_SOURCE_CONTINUE;
    }

    void watch_accept() {
        if (accept_source_ || accept_retry_) return;
        accept_source_ = g_socket_create_source(listener_.get(), G_IO_IN, nullptr);
        GSocketSourceFunc ready = [](GSocket*, GIOCondition, gpointer self) -> gboolean {
            return static_cast<SoupHost*>(self)->accept_ready();
        };
        g_source_set_callback(accept_source_, G_SOURCE_FUNC(ready), this, nullptr);
        g_source_attach(accept_source_, context_);
    }

    void stop_watching_accept() {
        if (!accept_source_) return;
        g_source_destroy(accept_source_);
        g_source_unref(accept_source_);
        accept_source_ = nullptr;
    }

    gboolean accept_ready() {
        for (int batch = 0; batch < 64; ++batch) {
            // Connections shut down to make room still hold descriptors until
            // libsoup drops them; past a few, new ones wait in the kernel.
            if (open_->closing >= kMaxClosingConnections ||
                (open_->live() >= max_connections_ && !make_room())) {
                stop_watching_accept();
                return G_SOURCE_REMOVE;
            }
            GError* error = nullptr;
            GSocket* socket = g_socket_accept(listener_.get(), nullptr, &error);
            if (!socket) {
                const bool empty = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
                g_clear_error(&error);
                if (empty) return G_SOURCE_CONTINUE;
                // Out of descriptors or memory: wait a moment and listen again.
                stop_watching_accept();
                accept_retry_ = g_timeout_source_new(kAcceptRetryMs);
                g_source_set_callback(accept_retry_, &SoupHost::on_accept_retry, this, nullptr);
                g_source_attach(accept_retry_, context_);
                return G_SOURCE_REMOVE;
            }
            adopt_connection(socket);
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_accept_retry(gpointer p) {
        auto* self = static_cast<SoupHost*>(p);
        g_source_unref(self->accept_retry_);
        self->accept_retry_ = nullptr;
        self->watch_accept();
        return G_SOURCE_REMOVE;
    }

    void adopt_connection(GSocket* socket) {
        auto owned = adopt(socket);
        // Waiting for a request head or body is bounded; see on_request_done.
        g_socket_set_timeout(socket, options_.stall_seconds);
        auto connection = adopt(g_socket_connection_factory_create_connection(socket));
        auto entry = open_->list.insert(open_->list.end(), Connection{socket, next_head_deadline(), false, false});
        open_->by_socket.emplace(socket, entry);
        struct Watch {
            std::shared_ptr<OpenConnections> open;
            std::list<Connection>::iterator entry;
            std::shared_ptr<bool> alive;
            SoupHost* host;
        };
        g_object_weak_ref(G_OBJECT(connection.get()),
                          [](gpointer data, GObject*) {
                              std::unique_ptr<Watch> watch(static_cast<Watch*>(data));
                              if (watch->entry->closing) --watch->open->closing;
                              watch->open->by_socket.erase(watch->entry->socket);
                              watch->open->list.erase(watch->entry);
                              if (*watch->alive) watch->host->watch_accept();
                          },
                          new Watch{open_, entry, alive_, this});
        GError* error = nullptr;
        auto local = adopt(g_socket_get_local_address(socket, nullptr));
        auto remote = adopt(g_socket_get_remote_address(socket, nullptr));
        if (!soup_server_accept_iostream(server_.get(), G_IO_STREAM(connection.get()), local.get(), remote.get(),
                                         &error))
            g_clear_error(&error);
    }

    // Every answer closes its connection (libsoup keeps none it did not
    // accept itself), and says so: a client must not send a second request
    // on it.
    static void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer) {
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
    }

    // A request that has been read is being answered: no limit on how long
    // the answer takes (a long command) or how slowly it is read (a video).
    static void stop_stall_timer(SoupServerMessage* msg) {
        if (GSocket* socket = soup_server_message_get_socket(msg)) g_socket_set_timeout(socket, 0);
    }

    // The answer is out: the connection waits for the next request under
    // the stall limit and the head's total time again.
    static void on_request_done(SoupServer*, SoupServerMessage* msg, gpointer self) {
        auto* host = static_cast<SoupHost*>(self);
        GSocket* socket = soup_server_message_get_socket(msg);
        if (!socket) return;
        g_socket_set_timeout(socket, host->options_.stall_seconds);
        if (Connection* c = host->open_->find(socket)) {
            c->keyed = false;
            c->head_deadline = host->next_head_deadline();
        }
    }

    // The head is in: its total time no longer runs, and a keyed request's
    // connection is kept whatever the cap.
    void head_complete(SoupServerMessage* msg, bool keyed) {
        GSocket* socket = soup_server_message_get_socket(msg);
        Connection* c = socket ? open_->find(socket) : nullptr;
        if (!c) return;
        c->head_deadline.reset();
        c->keyed = keyed;
    }

    // ---- checks ------------------------------------------------------------

    // Runs before the body is read: a request that will be refused is
    // refused here, so no body is buffered for it. libsoup would still read a
    // refused body, so the connection is taken over, answered and closed.
    static void on_headers(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self) {
        auto* host = static_cast<SoupHost*>(self);
        const auto headers = request_headers(msg);
        const char* query_key = query ? static_cast<const char*>(g_hash_table_lookup(query, "key")) : nullptr;
        const bool page_load = path && (std::string_view(path) == "/" || std::string_view(path) == "/index.html");
        host->head_complete(msg, host->key_presented(headers) ||
                                     (page_load && query_key && same_secret(query_key, host->options_.key)));
        host->check_before_body(msg, headers);
    }

    void check_before_body(SoupServerMessage* msg, const std::map<std::string, std::string>& headers) const {
        SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
        const SoupEncoding encoding = soup_message_headers_get_encoding(h);
        if (!host_allowed(headers) || !origin_allowed(headers)) return refuse_unread(msg, 403, "Forbidden", "forbidden");
        const char* length_text = soup_message_headers_get_list(h, "Content-Length");
        if (soup_message_headers_get_list(h, "Transfer-Encoding") || encoding == SOUP_ENCODING_CHUNKED ||
            (!length_text && encoding == SOUP_ENCODING_EOF))
            return refuse_unread(msg, 411, "Length Required", "a request body needs a Content-Length");
        if (!length_text) return;
        // The raw header, not libsoup's reading of it: libsoup takes -1 or an
        // overflowing value as "read until the peer closes".
        const auto length = plain_length(length_text);
        if (!length) return refuse_unread(msg, 400, "Bad Request", "invalid Content-Length");
        if (*length > kMaxBodyBytes) return refuse_unread(msg, 413, "Payload Too Large", kBodyTooLarge);
        // Only the page load may come without the key, and it has no body.
        if (*length > 0 && !key_presented(headers)) return refuse_unread(msg, 403, "Forbidden", "forbidden");
    }

    static void refuse_unread(SoupServerMessage* msg, int status, std::string_view reason, std::string_view text) {
        const std::string body = json_error(text);
        const std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        GIOStream* stream = soup_server_message_steal_connection(msg);
        if (!stream) return;
        g_output_stream_write_all(g_io_stream_get_output_stream(stream), reply.data(), reply.size(), nullptr,
                                  nullptr, nullptr);
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
    }

    bool host_allowed(const std::map<std::string, std::string>& headers) const {
        auto it = headers.find("host");
        const std::string port = ":" + std::to_string(port_);
        return it != headers.end() && (it->second == "127.0.0.1" + port || it->second == "localhost" + port);
    }

    // Cross-site requests and foreign pages are refused before the key is
    // even looked at (no DNS rebinding, no CSRF through a user's browser).
    bool origin_allowed(const std::map<std::string, std::string>& headers) const {
        if (auto it = headers.find("origin"); it != headers.end() && it->second != origin_ &&
                                              it->second != "http://localhost:" + std::to_string(port_))
            return false;
        // Another local port is "same-site" to a browser, so only the page's
        // own origin (or a request with no fetch metadata) passes.
        if (auto it = headers.find("sec-fetch-site");
            it != headers.end() && it->second != "same-origin" && it->second != "none")
            return false;
        return true;
    }

    bool key_presented(const std::map<std::string, std::string>& headers) const {
        if (auto it = headers.find("x-tarnel-key"); it != headers.end() && same_secret(it->second, options_.key))
            return true;
        if (auto it = headers.find("cookie"); it != headers.end())
            return same_secret(cookie_value(it->second, kCookieName), options_.key);
        return false;
    }

    // ---- routes ------------------------------------------------------------

    static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                           gpointer self) {
        static_cast<SoupHost*>(self)->route(msg, path ? path : "/", query);
    }

    void route(SoupServerMessage* msg, std::string path, GHashTable* query) {
        stop_stall_timer(msg);
        const std::string method = soup_server_message_get_method(msg);
        auto headers = request_headers(msg);
        // Ranges are answered by serve_local_file alone; libsoup would build
        // a multipart body in memory for any 200 answer to a Range request.
        soup_message_headers_remove(soup_server_message_get_request_headers(msg), "Range");
        if (!host_allowed(headers) || !origin_allowed(headers)) return refuse(msg, 403, "forbidden");

        const char* query_key = query ? static_cast<const char*>(g_hash_table_lookup(query, "key")) : nullptr;
        const bool page_load = method == "GET" && (path == "/" || path == "/index.html");
        bool authorised = key_presented(headers);
        if (!authorised && page_load && query_key && same_secret(query_key, options_.key)) {
            authorised = true;
            const std::string cookie = std::string(kCookieName) + "=" + options_.key +
                                       "; Path=/; HttpOnly; SameSite=Strict";
            soup_message_headers_append(soup_server_message_get_response_headers(msg), "Set-Cookie",
                                        cookie.c_str());
        }
        if (!authorised) return refuse(msg, 403, "forbidden");

        if (path.rfind("/ipc/", 0) == 0) {
            if (post_only(msg, method)) serve_command(msg, path.substr(5), std::move(headers));
            return;
        }
        if (path.rfind("/svc/", 0) == 0) {
            if (post_only(msg, method)) serve_service(msg, path.substr(5), std::move(headers));
            return;
        }
        if (path == "/events") return serve_events(msg, method);
        if (path == "/asset") return serve_local_file(msg, method, query, headers);
        if (path.rfind("/test/", 0) == 0) return serve_test_route(msg, method, path, query, headers);
        if (path.rfind(kFontsPrefix, 0) == 0 && serve_user_font(msg, method, path.substr(kFontsPrefix.size()), headers))
            return;
        if (path.rfind(kSystemFontsPrefix, 0) == 0)
            return serve_system_font(msg, method, path.substr(kSystemFontsPrefix.size()), query, headers);
        serve_asset(msg, method, path, headers);
    }

    static bool post_only(SoupServerMessage* msg, const std::string& method) {
        if (method == "POST") return true;
        refuse(msg, 405, "method not allowed");
        return false;
    }

    Call make_call(SoupServerMessage* msg, std::string name, std::map<std::string, std::string> headers) {
        Call call;
        call.name = std::move(name);
        call.body = request_body(msg);
        if (call.body.size() >= kLargeBodyBytes) {
            // The call holds its own copy: libsoup's chunks go now, and the
            // heap is given back once the answer is out.
            soup_message_body_truncate(soup_server_message_get_request_body(msg));
            heap_trim_.after_message(msg);
        }
        auto ct = headers.find("content-type");
        call.raw_body = ct != headers.end() && ct->second.rfind("application/octet-stream", 0) == 0;
        call.headers = std::move(headers);
        return call;
    }

    void serve_command(SoupServerMessage* msg, std::string name, std::map<std::string, std::string> headers) {
        Call call = make_call(msg, std::move(name), std::move(headers));
        commands_(std::move(call), responder_for(deferred(msg)));
    }

    void serve_service(SoupServerMessage* msg, const std::string& full, std::map<std::string, std::string> headers) {
        if (!acl::allowed(full)) {
            return refuse(msg, 400, acl::not_allowed_text(full));
        }
        const ServiceHandler* handler = services_.find(full);
        if (!handler) {
            return refuse(msg, 400, "Command " + full + " not found");
        }
        Call call = make_call(msg, full, std::move(headers));
        Responder respond = responder_for(deferred(msg));
        if (call.raw_body || call.body.find_first_not_of(" \t\r\n") == std::string::npos)
            return (*handler)(std::move(call), std::move(respond));
        // A JSON body is read on a worker: a huge or deeply nested one must
        // not hold the main loop. The handler itself runs here again.
        parse_pool_.post([context = context_ref(), alive = alive_, handler, call = std::move(call),
                          respond = std::move(respond)]() mutable {
            call.parsed_body = std::make_shared<const Result<json::Value>>(json::parse(call.body));
            call.body.clear();
            call.body.shrink_to_fit();
            run_on(context, [alive, handler, call = std::move(call), respond = std::move(respond)]() mutable {
                if (*alive) (*handler)(std::move(call), std::move(respond));
            });
        });
    }

    void serve_test_route(SoupServerMessage* msg, const std::string& method, const std::string& path,
                          GHashTable* query, std::map<std::string, std::string> headers) {
        auto it = test_routes_.find(path);
        if (!options_.test_mode || it == test_routes_.end()) return refuse(msg, 404, "not found");
        HttpRequest request{method, path, {}, std::move(headers), request_body(msg)};
        if (query) {
            GHashTableIter iter;
            gpointer k, v;
            g_hash_table_iter_init(&iter, query);
            while (g_hash_table_iter_next(&iter, &k, &v))
                request.query[static_cast<const char*>(k)] = v ? static_cast<const char*>(v) : "";
        }
        it->second(std::move(request), deferred(msg));
    }

    void serve_asset(SoupServerMessage* msg, const std::string& method, const std::string& path,
                     const std::map<std::string, std::string>& headers) {
        if (method != "GET" && method != "HEAD") return refuse(msg, 405, "method not allowed");
        const Asset* asset = find_asset(path == "/" ? "/index.html" : path);
        if (!asset) return refuse(msg, 404, "not found");
        auto enc = headers.find("accept-encoding");
        const bool br = enc != headers.end() && enc->second.find("br") != std::string::npos;
        std::string body;
        if (br) {
            body.assign(reinterpret_cast<const char*>(asset->brotli.data()), asset->brotli.size());
            soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Content-Encoding", "br");
        } else {
            auto plain = decompress(*asset);
            if (!plain) return refuse(msg, 500, plain.error());
            body = std::move(*plain);
        }
        SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
        soup_message_headers_replace(out, "Vary", "Accept-Encoding");
        // The page's address carries the key: no request from it may pass it on.
        soup_message_headers_replace(out, "Referrer-Policy", "no-referrer");
        set_body(msg, 200, asset->mime, std::move(body));
    }

    void serve_local_file(SoupServerMessage* msg, const std::string& method, GHashTable* query,
                          const std::map<std::string, std::string>& headers) {
        if (method != "GET" && method != "HEAD") return refuse(msg, 405, "method not allowed");
        const char* raw = query ? static_cast<const char*>(g_hash_table_lookup(query, "path")) : nullptr;
        if (!raw || raw[0] != '/') return refuse(msg, 400, "path must be absolute");
        const std::string path = raw;
        const int fd = open_regular_file(path);
        if (fd < 0) return refuse(msg, 404, "not found");
        serve_open_file(msg, method, fd, path, headers);
    }

    // Non-blocking: opening a named pipe must never stall the main loop.
    // Answers the descriptor of a regular file, else -1.
    static int open_regular_file(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return -1;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // A font from the user's fonts folder: one plain name, a regular file.
    // Answers false when the folder has no such file, so the embedded fonts
    // are asked next.
    bool serve_user_font(SoupServerMessage* msg, const std::string& method, const std::string& name,
                         const std::map<std::string, std::string>& headers) {
        if (options_.fonts_dir.empty() || !is_plain_font_name(name)) return false;
        if (method != "GET" && method != "HEAD") return false;
        const std::string path = (options_.fonts_dir / name).string();
        const int fd = open_regular_file(path);
        if (fd < 0) return false;
        serve_open_file(msg, method, fd, path, headers);
        return true;
    }

    // "/system-fonts/?text=..." names the installed fonts holding every
    // character of the text (and the characters none holds), as JSON;
    // "/system-fonts/<name>" serves one of them.
    void serve_system_font(SoupServerMessage* msg, const std::string& method, const std::string& name,
                           GHashTable* query, const std::map<std::string, std::string>& headers) {
        if (method != "GET" && method != "HEAD") return refuse(msg, 405, "method not allowed");
        if (name.empty()) {
            const char* text = query ? static_cast<const char*>(g_hash_table_lookup(query, "text")) : nullptr;
            auto chars = system_fonts::code_points(text ? text : "");
            if (!chars) return refuse(msg, 400, "text must be UTF-8");
            if (chars->size() > kMaxFontQueryChars) return refuse(msg, 400, "text too long");
            auto respond = deferred(msg);
            parse_pool_.post([chars = std::move(*chars), respond = std::move(respond)]() mutable {
                respond(HttpResponse::json(holding_json(system_fonts::holding(chars, kSystemFontChoices))));
            });
            return;
        }
        if (!is_plain_font_name(name)) return refuse(msg, 404, "not found");
        const auto path = system_fonts::find(name);
        const int fd = path ? open_regular_file(path->string()) : -1;
        if (fd < 0) return refuse(msg, 404, "not found");
        serve_open_file(msg, method, fd, path->string(), headers);
    }

    static std::string holding_json(const system_fonts::Holding& found) {
        std::string out = "{\"fonts\":[";
        for (std::size_t i = 0; i < found.fonts.size(); ++i) {
            if (i > 0) out += ',';
            out += json::quote(found.fonts[i].name);
        }
        std::string missing;
        for (char32_t c : found.missing) {
            gchar utf8[8] = {};
            const gint length = g_unichar_to_utf8(static_cast<gunichar>(c), utf8);
            missing.append(utf8, static_cast<std::size_t>(length));
        }
        out += "],\"missing\":" + json::quote(missing) + "}";
        return out;
    }

    static bool is_plain_font_name(std::string_view name) {
        return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
               name.find('\0') == std::string_view::npos;
    }

    // Answers an open regular file (taking the descriptor), with Range and HEAD.
    static void serve_open_file(SoupServerMessage* msg, const std::string& method, int fd, const std::string& path,
                                const std::map<std::string, std::string>& headers) {
        struct stat st {};
        ::fstat(fd, &st);
        GError* error = nullptr;
        GMappedFile* mapped = st.st_size > 0 ? g_mapped_file_new_from_fd(fd, FALSE, &error) : nullptr;
        ::close(fd);
        if (st.st_size > 0 && !mapped) {
            const std::string text = std::string("cannot read the file: ") + (error ? error->message : "");
            g_clear_error(&error);
            return refuse(msg, 500, text);
        }
        GBytes* all = mapped ? g_mapped_file_get_bytes(mapped) : g_bytes_new(nullptr, 0);
        if (mapped) g_mapped_file_unref(mapped);
        const goffset size = static_cast<goffset>(g_bytes_get_size(all));

        SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
        soup_message_headers_replace(out, "Content-Type", std::string(mime_for_name(path)).c_str());
        soup_message_headers_replace(out, "Accept-Ranges", "bytes");
        soup_message_headers_replace(out, "Cache-Control", "no-store");
        // A local page or drawing shown by address must not run in the app's origin.
        soup_message_headers_replace(out, "X-Content-Type-Options", "nosniff");
        soup_message_headers_replace(out, "Content-Security-Policy", "sandbox; default-src 'none'; style-src 'unsafe-inline'");
        int status = 200;
        GBytes* part = g_bytes_ref(all);
        if (auto it = headers.find("range"); it != headers.end()) {
            const RangeAnswer answer = answer_range(it->second, static_cast<std::uint64_t>(size));
            if (answer.kind == RangeAnswer::Kind::Unsatisfiable) {
                const std::string cr = "bytes */" + std::to_string(size);
                soup_message_headers_replace(out, "Content-Range", cr.c_str());
                g_bytes_unref(part);
                g_bytes_unref(all);
                soup_server_message_set_status(msg, 416, nullptr);
                return;
            }
            if (answer.kind == RangeAnswer::Kind::Partial) {
                const ByteRange r = answer.range;
                g_bytes_unref(part);
                part = g_bytes_new_from_bytes(all, static_cast<gsize>(r.start), static_cast<gsize>(r.end - r.start + 1));
                const std::string cr = "bytes " + std::to_string(r.start) + "-" + std::to_string(r.end) + "/" +
                                       std::to_string(size);
                soup_message_headers_replace(out, "Content-Range", cr.c_str());
                status = 206;
            }
        }
        soup_server_message_set_status(msg, status, nullptr);
        if (method == "HEAD")
            soup_message_headers_set_content_length(out, static_cast<goffset>(g_bytes_get_size(part)));
        else if (g_bytes_get_size(part) > 0)
            soup_message_body_append_bytes(soup_server_message_get_response_body(msg), part);
        g_bytes_unref(part);
        g_bytes_unref(all);
    }

    // ---- events ------------------------------------------------------------

    void serve_events(SoupServerMessage* msg, const std::string& method) {
        if (method != "GET") return refuse(msg, 405, "method not allowed");
        SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
        soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
        soup_message_headers_replace(out, "Content-Type", "text/event-stream");
        soup_message_headers_replace(out, "Cache-Control", "no-store");
        soup_server_message_set_status(msg, 200, nullptr);
        // Sent chunks are dropped, or hours of events would pile up in memory.
        soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
        static constexpr std::string_view kOpening = ": open\n\n";
        soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC, kOpening.data(),
                                 kOpening.size());
        g_object_ref(msg);
        listeners_.push_back({msg, 0});
        g_signal_connect(msg, "finished", G_CALLBACK(&SoupHost::on_listener_finished), this);
        g_signal_connect(msg, "wrote-body-data", G_CALLBACK(&SoupHost::on_listener_wrote), this);
    }

    struct Listener {
        SoupServerMessage* msg;
        std::size_t unread;  // bytes queued and not yet written to the socket
    };

    std::list<Listener>::iterator find_listener(SoupServerMessage* msg) {
        return std::find_if(listeners_.begin(), listeners_.end(), [msg](const Listener& l) { return l.msg == msg; });
    }

    static void on_listener_finished(SoupServerMessage* msg, gpointer self) {
        auto* host = static_cast<SoupHost*>(self);
        if (auto it = host->find_listener(msg); it != host->listeners_.end()) {
            host->listeners_unread_ -= it->unread;
            host->listeners_.erase(it);
            g_signal_handlers_disconnect_by_data(msg, self);
            g_object_unref(msg);
        }
    }

    static void on_listener_wrote(SoupServerMessage* msg, guint size, gpointer self) {
        auto* host = static_cast<SoupHost*>(self);
        if (auto it = host->find_listener(msg); it != host->listeners_.end()) {
            const std::size_t written = std::min<std::size_t>(it->unread, size);
            it->unread -= written;
            host->listeners_unread_ -= written;
        }
    }

    // A listener that stopped reading: its stream is ended and the socket's
    // writes get the stall limit, so the connection goes too.
    void drop_listener(std::list<Listener>::iterator it) {
        SoupServerMessage* msg = it->msg;
        listeners_unread_ -= it->unread;
        listeners_.erase(it);
        g_signal_handlers_disconnect_by_data(msg, this);
        if (GSocket* socket = soup_server_message_get_socket(msg)) g_socket_set_timeout(socket, options_.stall_seconds);
        soup_message_body_complete(soup_server_message_get_response_body(msg));
        soup_server_message_unpause(msg);
        g_object_unref(msg);
    }

    void broadcast(const std::string& message) {
        while (!listeners_.empty() && listeners_unread_ + message.size() * listeners_.size() > kMaxTotalListenerBacklog) {
            auto furthest = std::max_element(listeners_.begin(), listeners_.end(),
                                             [](const Listener& a, const Listener& b) { return a.unread < b.unread; });
            if (furthest->unread == 0) break;
            drop_listener(furthest);
        }
        for (auto it = listeners_.begin(); it != listeners_.end();) {
            auto current = it++;
            if (current->unread + message.size() > kMaxListenerBacklog) {
                drop_listener(current);
                continue;
            }
            current->unread += message.size();
            listeners_unread_ += message.size();
            soup_message_body_append(soup_server_message_get_response_body(current->msg), SOUP_MEMORY_COPY,
                                     message.data(), message.size());
            soup_server_message_unpause(current->msg);
        }
    }

    static gboolean on_keepalive(gpointer self) {
        static_cast<SoupHost*>(self)->broadcast(": ping\n\n");
        return G_SOURCE_CONTINUE;
    }

    ServerOptions options_;
    CommandDispatcher commands_;
    const ServiceTable& services_;
    GMainContext* context_;
    GObjectPtr<SoupServer> server_;
    int port_ = 0;
    std::string origin_;
    GSource* keepalive_ = nullptr;
    GObjectPtr<GSocket> listener_;
    GSource* accept_source_ = nullptr;
    GSource* accept_retry_ = nullptr;
    GSource* head_sweep_ = nullptr;
    int max_connections_ = 0;
    std::shared_ptr<OpenConnections> open_ = std::make_shared<OpenConnections>();
    std::map<std::string, RouteHandler> test_routes_;
    std::list<Listener> listeners_;
    std::size_t listeners_unread_ = 0;  // the sum of their `unread`
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    HeapTrim heap_trim_{context_};
    // Last, so that it is joined before anything its jobs might reach.
    platform::BlockingPool parse_pool_{2};
};

Result<std::unique_ptr<Server>> Server::start(ServerOptions options, CommandDispatcher commands,
                                              const ServiceTable& services) {
    auto host = std::make_unique<SoupHost>(std::move(options), std::move(commands), services);
    if (auto ok = host->listen(); !ok) return fail(ok.error());
    return std::unique_ptr<Server>(std::move(host));
}

}  // namespace tarnel::shell
