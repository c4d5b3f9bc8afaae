// Errors are values at module edges: a command body answers its value or the
// text the page shows.
#pragma once

#include <expected>
#include <string>

namespace tarnel {

template <typename T>
using Result = std::expected<T, std::string>;

// A body that answers nothing (JSON null) on success.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

}  // namespace tarnel
