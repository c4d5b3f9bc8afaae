// Opens addresses in the user's programs: opener/open_url {"url"} -> null.
// Only the allowed schemes (mailto:, tel:, http:, https:) pass; the address
// goes to the desktop's default handler as one argument, never a shell.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "result.h"
#include "shell/ipc.h"

namespace tarnel::services {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Called only with addresses that passed `check_opener_url`.
    virtual Status open_url(const std::string& url) = 0;
};

// Against the built-in opener allow-list; the refusal names the address.
Status check_opener_url(std::string_view url);

// GIO's default handler for the address's scheme.
std::unique_ptr<UrlOpener> make_system_opener();

// `opener` must outlive the table.
void register_opener_service(shell::ServiceTable& table, UrlOpener& opener);

}  // namespace tarnel::services
