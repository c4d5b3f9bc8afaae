#include "shell/acl.h"

#include <algorithm>
#include <curl/curl.h>
#include <memory>
#include <optional>

#include "app_config.h"

namespace tarnel::shell::acl {

bool allowed(std::string_view full_name) {
    const auto& table = config::kAllowedServiceCommands;
    return std::binary_search(table.begin(), table.end(), full_name);
}

std::string not_allowed_text(std::string_view full_name) {
    return "Command " + std::string(full_name) + " not allowed by ACL";
}

std::string http_not_allowed_text(std::string_view url) {
    return "url not allowed on the configured scope: " + std::string(url);
}

namespace {

struct Origin {
    std::string scheme, host, port;
};

struct CurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Scheme, host and port of an absolute URL as libcurl parses it; nullopt for
// anything unparsable or carrying user information.
std::optional<Origin> parse_origin(std::string_view url) {
    std::unique_ptr<CURLU, CurlUrlFree> handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
        std::string out(value);
        curl_free(value);
        return out;
    };
    if (part(CURLUPART_USER, 0) || part(CURLUPART_PASSWORD, 0)) return std::nullopt;
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return Origin{lower(*scheme), lower(*host), *port};
}

}  // namespace

bool http_url_allowed(std::string_view url) {
    const auto target = parse_origin(url);
    if (!target || target->scheme != "https") return false;
    for (std::string_view pattern : config::kHttpAllowList) {
        // Patterns are "<origin>/*": every path of one origin.
        std::string_view base = pattern.substr(0, pattern.size() - 2);
        const auto allowed_origin = parse_origin(base);
        if (allowed_origin && allowed_origin->scheme == target->scheme && allowed_origin->host == target->host &&
            allowed_origin->port == target->port)
            return true;
    }
    return false;
}

bool opener_url_allowed(std::string_view url) {
    std::string head = lower(std::string(url.substr(0, std::min<std::size_t>(url.size(), 8))));
    return head.rfind("mailto:", 0) == 0 || head.rfind("tel:", 0) == 0 || head.rfind("http://", 0) == 0 ||
           head.rfind("https://", 0) == 0;
}

}  // namespace tarnel::shell::acl
