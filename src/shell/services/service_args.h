// Argument reading shared by the host services: the body of a service call
// is one small JSON object, read by key with the framework's fault texts
// ("invalid args `path` for command `read_file`: ..."). The body is read by
// the project's JSON reader with its depth and size limits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/value.h"
#include "result.h"
#include "shell/ipc.h"

namespace tarnel::services {

class ServiceArgs {
public:
    // An empty body reads as {}. Anything but an object is refused.
    static Result<ServiceArgs> parse(const shell::Call& call, std::string_view command);

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::optional<bool>> optional_bool(std::string_view key) const;
    Result<std::int64_t> integer(std::string_view key) const;
    // Any JSON number, integer or not.
    Result<double> number(std::string_view key) const;
    // The raw member, or null when absent.
    const tarnel::json::Value* find(std::string_view key) const;
    std::string invalid(std::string_view key, std::string_view description) const;

private:
    ServiceArgs(std::shared_ptr<const tarnel::json::Value> body, std::string command)
        : body_(std::move(body)), command_(std::move(command)) {}
    std::shared_ptr<const tarnel::json::Value> body_;  // an object, or null for {}
    std::string command_;
};

// A JSON string literal; invalid UTF-8 becomes U+FFFD.
std::string json_text(std::string_view text);
std::string json_dump(const nlohmann::json& value);

}  // namespace tarnel::services
