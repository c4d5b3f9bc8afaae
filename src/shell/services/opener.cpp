/*
 * Lets the page open an address in the desktop's default handler, after checking it against the
 * built-in allow-list. A call's arguments are read first, then the address is checked, and only
 * then does it reach the opener. Each failing step answers with its own error text and ends the
 * call.
 */
#include "shell/services/opener.h"

#include <gio/gio.h>

#include "app_config.h"
#include "shell/services/service_args.h"

namespace tarnel::services {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool valid_scheme(std::string_view scheme) {
    // Setting bit 32 folds ASCII capitals to small letters, so 'H' (72) becomes 'h' (104). A
    // scheme may not start with a digit or sign.
    if (scheme.empty() || !((scheme[0] | 32) >= 'a' && (scheme[0] | 32) <= 'z')) return false;
    for (char c : scheme) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// "http://*" matches what begins with "http://", the scheme in any case.
bool matches(std::string_view pattern, std::string_view url) {
    // Without a trailing star the whole address must be equal, case included. A bare "*" would
    // leave an empty prefix and match everything.
    if (pattern.empty() || pattern.back() != '*') return pattern == url;
    std::string_view prefix = pattern.substr(0, pattern.size() - 1);
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (ascii_lower(url[i]) != ascii_lower(prefix[i])) return false;
    return true;
}

class SystemOpener final : public UrlOpener {
public:
    Status open_url(const std::string& url) override {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            // The message belongs to the GError, so it is copied before the error is freed.
            std::string text = "failed to open url " + url + ": " + (error ? error->message : "unknown error");
            g_clear_error(&error);
            return fail(std::move(text));
        }
        return {};
    }
};

}  // namespace

Status check_opener_url(std::string_view url) {
    const std::string refused = "url not allowed on the configured scope: " + std::string(url);
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || !valid_scheme(url.substr(0, colon))) return fail(refused);
    // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and be
    // refused here. Refusing NUL also means c_str() later hands over the whole address.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return fail(refused);  // not one address
    for (std::string_view pattern : config::kOpenerAllowList)
        if (matches(pattern, url)) return {};
    return fail(refused);
}

std::unique_ptr<UrlOpener> make_system_opener() { return std::make_unique<SystemOpener>(); }

void register_opener_service(shell::ServiceTable& table, UrlOpener& opener) {
    table.add("opener/open_url", [&opener](shell::Call call, shell::Responder respond) {
        auto args = ServiceArgs::parse(call, "open_url");
        if (!args) return respond(fail(args.error()));
        auto url = args->text("url");
        if (!url) return respond(fail(url.error()));
        if (auto allowed = check_opener_url(*url); !allowed) return respond(fail(allowed.error()));
        if (auto opened = opener.open_url(*url); !opened) return respond(fail(opened.error()));
        respond(shell::Reply::null());
    });
}

}  // namespace tarnel::services
