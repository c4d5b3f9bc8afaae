// The permission table of the page's service calls, fixed at build time.
#pragma once

#include <string>
#include <string_view>

namespace tarnel::shell::acl {

// "<service>/<command>" is in the built table.
bool allowed(std::string_view full_name);
// "Command <full name> not allowed by ACL"
std::string not_allowed_text(std::string_view full_name);

// The URL scopes of the HTTP service and the opener are checked by those
// services themselves (services/http.h, services/opener.h).

}  // namespace tarnel::shell::acl
