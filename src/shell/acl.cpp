/*
 * Answers whether a service call's full name is permitted by binary search, which works only while
 * the built table stays in ascending order.
 */
#include "shell/acl.h"

#include <algorithm>

#include "app_config.h"

namespace tarnel::shell::acl {

bool allowed(std::string_view full_name) {
    const auto& table = config::kAllowedServiceCommands;
    return std::binary_search(table.begin(), table.end(), full_name);
}

std::string not_allowed_text(std::string_view full_name) {
    return "Command " + std::string(full_name) + " not allowed by ACL";
}

}  // namespace tarnel::shell::acl
