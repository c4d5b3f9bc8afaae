#include "shell/services/service_args.h"

namespace tarnel::services {

using nlohmann::json;

namespace {

std::string type_name(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case json::value_t::string: return "string " + json_dump(v);
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace

Result<ServiceArgs> ServiceArgs::parse(const shell::Call& call, std::string_view command) {
    std::string name(command);
    if (call.raw_body) return ServiceArgs(json::object(), std::move(name));
    if (call.body.find_first_not_of(" \t\r\n") == std::string::npos)
        return ServiceArgs(json::object(), std::move(name));
    json body = json::parse(call.body, nullptr, false);
    if (body.is_discarded())
        return fail("invalid args for command `" + name + "`: the body is not valid JSON");
    if (!body.is_object())
        return fail("invalid args for command `" + name + "`: invalid type: " + type_name(body) +
                    ", expected a map");
    return ServiceArgs(std::move(body), std::move(name));
}

std::string ServiceArgs::invalid(std::string_view key, std::string_view description) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " +
           std::string(description);
}

const json* ServiceArgs::find(std::string_view key) const {
    auto it = body_.find(key);
    return it == body_.end() ? nullptr : &*it;
}

Result<std::string> ServiceArgs::text(std::string_view key) const {
    const json* v = find(key);
    if (!v) return fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
    if (!v->is_string()) return fail(invalid(key, "invalid type: " + type_name(*v) + ", expected a string"));
    return v->get<std::string>();
}

Result<std::optional<std::string>> ServiceArgs::optional_text(std::string_view key) const {
    const json* v = find(key);
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return fail(invalid(key, "invalid type: " + type_name(*v) + ", expected a string"));
    return std::optional<std::string>(v->get<std::string>());
}

Result<bool> ServiceArgs::boolean(std::string_view key) const {
    const json* v = find(key);
    if (!v) return fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
    if (!v->is_boolean()) return fail(invalid(key, "invalid type: " + type_name(*v) + ", expected a boolean"));
    return v->get<bool>();
}

Result<std::optional<bool>> ServiceArgs::optional_bool(std::string_view key) const {
    const json* v = find(key);
    if (!v || v->is_null()) return std::optional<bool>{};
    if (!v->is_boolean()) return fail(invalid(key, "invalid type: " + type_name(*v) + ", expected a boolean"));
    return std::optional<bool>(v->get<bool>());
}

Result<std::int64_t> ServiceArgs::integer(std::string_view key) const {
    const json* v = find(key);
    if (!v) return fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
    if (!v->is_number_integer())
        return fail(invalid(key, "invalid type: " + type_name(*v) + ", expected an integer"));
    return v->get<std::int64_t>();
}

Result<double> ServiceArgs::number(std::string_view key) const {
    const json* v = find(key);
    if (!v) return fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
    if (!v->is_number()) return fail(invalid(key, "invalid type: " + type_name(*v) + ", expected a number"));
    return v->get<double>();
}

std::string json_dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string json_text(std::string_view text) { return json_dump(json(std::string(text))); }

}  // namespace tarnel::services
