// Outgoing HTTPS for the page (libcurl), limited to the built-in allow-list:
//   http/fetch {"method","url","headers":[[n,v],...],"body":string|bytes|null}
//       -> {"rid"}            checked, nothing sent yet
//   http/fetch_send {"rid"}  -> {"status","statusText","url","headers","rid"}
//   http/fetch_read_body {"rid"} -> raw bytes, the next part of the body;
//       an empty raw reply marks the end (the server adds x-tarnel-eof: 1)
//   http/fetch_cancel, http/fetch_cancel_body {"rid"} -> null; a pending
//       send or read then fails with "Request cancelled"
// Redirects are followed here, one hop at a time, each hop checked against
// the allow-list. Headers and bodies are never logged.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"
#include "shell/ipc.h"

namespace tarnel::services {

struct UrlOrigin {
    std::string scheme, host;  // lower-cased
    long port = 0;             // the scheme's default when not written
    bool operator==(const UrlOrigin&) const = default;
};

// Parsed with curl's URL parser (so "https://allowed@evil/" is evil's).
Result<UrlOrigin> parse_url_origin(std::string_view url);

// Answers "url not allowed on the configured scope: <url>" unless the URL's
// scheme, host and port are those of an allow-list entry.
Status check_fetch_url(std::string_view url);

// The absolute address a Location header leads to from `base`.
Result<std::string> resolve_location(std::string_view base, std::string_view location);

// Test mode only: sends every request to a loopback TLS server instead of
// the real host (same name, same TLS checks), trusting a per-run test CA.
// The allow-list is checked before, unchanged.
class HttpTestHook {
public:
    struct Target {
        int port = 0;
        std::string ca_file;
    };
    void set(std::optional<Target> target) {
        std::lock_guard lock(mutex_);
        target_ = std::move(target);
    }
    std::optional<Target> get() const {
        std::lock_guard lock(mutex_);
        return target_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<Target> target_;
};

// `test_hook` is null outside test mode. Transfers run on threads of their own.
// A request the page has not named for `idle_limit` (never sent, or its body
// never read to the end) is cancelled and dropped at the next new request.
// A send whose response head has not come within `response_limit` (each
// redirect hop anew) fails. A `url` longer than 64 KiB is refused unread.
void register_http_service(shell::ServiceTable& table, std::shared_ptr<HttpTestHook> test_hook = nullptr,
                           std::chrono::milliseconds idle_limit = std::chrono::minutes(5),
                           std::chrono::milliseconds response_limit = std::chrono::minutes(5));

}  // namespace tarnel::services
