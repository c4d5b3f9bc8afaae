#include "name_order.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tarnel {

std::string name_key_ci(std::string_view name) {
    // The root locale gives the default (language-neutral) full mapping,
    // including the final form of sigma.
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool name_less_ci(std::string_view a, std::string_view b) {
    // std::string compares as unsigned bytes, which is code point order for UTF-8.
    return name_key_ci(a) < name_key_ci(b);
}

}  // namespace tarnel
