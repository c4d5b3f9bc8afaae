/*
 * Builds one message form from an errno value or a std::error_code, and step_failed puts the
 * failed step's name in front.
 */
#include "platform/os_error.h"

#include <clocale>
#include <cstring>
#include <locale.h>

namespace tarnel::platform {

std::string os_error_text(int err) {
    // strerror_l with a C locale object ignores whatever locale GTK set.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const char* message = c_locale ? strerror_l(err, c_locale) : "Unknown error";
    return std::string(message) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_text(const std::error_code& ec) {
    // Both categories carry errno values on this platform, so their numbers suit strerror_l;
    // another category's number would get an unrelated text.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

std::string step_failed(std::string_view step, int err) {
    return std::string(step) + " 실패: " + os_error_text(err);
}

std::string step_failed(std::string_view step, const std::error_code& ec) {
    return std::string(step) + " 실패: " + os_error_text(ec);
}

}  // namespace tarnel::platform
