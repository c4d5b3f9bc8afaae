// Operating-system error texts in the form the page shows:
// "<system message> (os error N)", the message always in the C locale
// (GTK switches the process locale, plain strerror would follow it).
#pragma once

#include <string>
#include <system_error>

namespace tarnel::platform {

std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

// "<step> 실패: <system message> (os error N)"
std::string step_failed(std::string_view step, int err);
std::string step_failed(std::string_view step, const std::error_code& ec);

}  // namespace tarnel::platform
