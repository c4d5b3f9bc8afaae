// The permission table of the page's service calls, fixed at build time.
#pragma once

#include <string>
#include <string_view>

namespace tarnel::shell::acl {

// "<service>/<command>" is in the built table.
bool allowed(std::string_view full_name);
// "Command <full name> not allowed by ACL"
std::string not_allowed_text(std::string_view full_name);

// A URL the HTTP service may fetch: https, an allowed host and port, any path.
bool http_url_allowed(std::string_view url);
// "url not allowed on the configured scope: <url>"
std::string http_not_allowed_text(std::string_view url);

// A URL the opener may open: mailto:, tel:, http:, https:.
bool opener_url_allowed(std::string_view url);

}  // namespace tarnel::shell::acl
