/*
 * Turns the body of a service call into a checked JSON object and reads typed members from it.
 * Parsing comes first and yields either an object or nothing, and the getters then look keys up
 * through one shared lookup. A missing key or a wrong type becomes an error text that names the
 * key and the command, so callers can pass it on unchanged.
 */
#include "shell/services/service_args.h"

namespace tarnel::services {

using tarnel::json::Kind;
using tarnel::json::Value;

namespace {

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

Result<ServiceArgs> ServiceArgs::parse(const shell::Call& call, std::string_view command) {
    std::string name(command);
    // A raw body is not read as JSON: the arguments are then empty, and a required key is reported
    // as missing.
    if (call.raw_body) return ServiceArgs(nullptr, std::move(name));
    // A body that was already parsed is reused, including its parse error; otherwise the text is
    // parsed here.
    std::shared_ptr<const Result<Value>> parsed = call.parsed_body;
    if (!parsed) {
        if (blank(call.body)) return ServiceArgs(nullptr, std::move(name));
        parsed = std::make_shared<const Result<Value>>(tarnel::json::parse(call.body));
    }
    // The star reaches the Result behind the pointer, so this tests whether parsing succeeded, not
    // whether the pointer is set.
    if (!*parsed)
        return fail("invalid args for command `" + name + "`: the body is not valid JSON (" + parsed->error() + ")");
    const Value& body = **parsed;
    if (body.kind() != Kind::Object)
        return fail("invalid args for command `" + name + "`: invalid type: " + body.describe() +
                    ", expected a map");
    // Shares the parsed body; the alias keeps it alive.
    return ServiceArgs(std::shared_ptr<const Value>(parsed, &body), std::move(name));
}

// For key "rid" and command "close", the description "expected u32" gives: invalid args `rid` for
// command `close`: expected u32.
std::string ServiceArgs::invalid(std::string_view key, std::string_view description) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " +
           std::string(description);
}

// The pointer leads into the shared body, so it must not be used after the last owner of that body
// is gone.
const Value* ServiceArgs::find(std::string_view key) const { return body_ ? body_->find(key) : nullptr; }

Result<std::string> ServiceArgs::text(std::string_view key) const {
    const Value* v = find(key);
    if (!v) return fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
    // An explicit null counts as a wrong type here, while the optional getters read it as absent.
    if (v->kind() != Kind::String)
        return fail(invalid(key, "invalid type: " + v->describe() + ", expected a string"));
    return v->string();
}

Result<std::optional<std::string>> ServiceArgs::optional_text(std::string_view key) const {
    const Value* v = find(key);
    // Only an absent key or null gives an empty optional; a value of another type is still an
    // error.
    if (!v || v->kind() == Kind::Null) return std::optional<std::string>{};
    if (v->kind() != Kind::String)
        return fail(invalid(key, "invalid type: " + v->describe() + ", expected a string"));
    return std::optional<std::string>(v->string());
}

Result<bool> ServiceArgs::boolean(std::string_view key) const {
    const Value* v = find(key);
    if (!v) return fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
    if (v->kind() != Kind::Bool)
        return fail(invalid(key, "invalid type: " + v->describe() + ", expected a boolean"));
    return v->boolean();
}

Result<std::optional<bool>> ServiceArgs::optional_bool(std::string_view key) const {
    const Value* v = find(key);
    if (!v || v->kind() == Kind::Null) return std::optional<bool>{};
    if (v->kind() != Kind::Bool)
        return fail(invalid(key, "invalid type: " + v->describe() + ", expected a boolean"));
    return std::optional<bool>(v->boolean());
}

Result<std::int64_t> ServiceArgs::integer(std::string_view key) const {
    const Value* v = find(key);
    if (!v) return fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
    // Floats are refused whatever their value. An unsigned value is accepted only up to INT64_MAX,
    // so 9223372036854775808 is refused and the cast below cannot overflow.
    const bool integral = v->kind() == Kind::Number && !v->number().is_float &&
                          (v->number().i64 || (v->number().u64 && *v->number().u64 <= INT64_MAX));
    if (!integral) return fail(invalid(key, "invalid type: " + v->describe() + ", expected an integer"));
    return v->number().i64 ? *v->number().i64 : static_cast<std::int64_t>(*v->number().u64);
}

Result<double> ServiceArgs::number(std::string_view key) const {
    const Value* v = find(key);
    if (!v) return fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
    if (v->kind() != Kind::Number) return fail(invalid(key, "invalid type: " + v->describe() + ", expected a number"));
    const auto& n = v->number();
    // The integer forms are tried before `real`. Beyond 2^53 a double cannot hold every integer:
    // 9007199254740993 becomes 9007199254740992.
    if (n.i64) return static_cast<double>(*n.i64);
    if (n.u64) return static_cast<double>(*n.u64);
    return n.real;
}

std::string json_dump(const nlohmann::json& value) {
    // An indent of -1 keeps the text on one line. With the replace handler invalid UTF-8 becomes
    // U+FFFD, where the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_text(std::string_view text) { return tarnel::json::quote(text); }

}  // namespace tarnel::services
