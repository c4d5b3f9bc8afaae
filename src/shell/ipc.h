// The call and reply shapes shared by the server, the command dispatcher and
// the host services.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "result.h"

namespace tarnel::shell {

// One successful answer: JSON text, or raw bytes (application/octet-stream).
struct Reply {
    enum class Type { Json, Bytes };
    Type type = Type::Json;
    std::string body;
    // Extra response headers ("x-tarnel-eof" on the end of a streamed body).
    std::vector<std::pair<std::string, std::string>> headers = {};

    static Reply json(std::string text) { return {Type::Json, std::move(text)}; }
    static Reply null() { return {Type::Json, "null"}; }
    static Reply boolean(bool b) { return {Type::Json, b ? "true" : "false"}; }
    static Reply bytes(std::string raw) { return {Type::Bytes, std::move(raw)}; }
};

// A failure is the text the page's promise is rejected with.
using ReplyResult = Result<Reply>;

// One-shot; may be called from any thread (the server hands the answer back
// to its own main context).
using Responder = std::function<void(ReplyResult)>;

struct Call {
    std::string name;      // "take_launch_files", or "<service>/<command>" for services
    std::string body;      // the request body as sent
    bool raw_body = false; // sent as application/octet-stream
    // Request headers, names lower-cased.
    std::map<std::string, std::string> headers;
    // A service call's JSON body as the server already read it off the main
    // loop (the body text is then dropped); null when it was not read.
    std::shared_ptr<const Result<json::Value>> parsed_body = nullptr;

    const std::string* header(std::string_view lower_name) const {
        auto it = headers.find(std::string(lower_name));
        return it == headers.end() ? nullptr : &it->second;
    }
};

// A host service command: called on the main (GLib) thread after the ACL
// check. Work that blocks must move off that thread and answer later.
using ServiceHandler = std::function<void(Call, Responder)>;

// "<service>/<command>" -> handler. Filled at start-up, read-only after.
class ServiceTable {
public:
    void add(std::string full_name, ServiceHandler handler) {
        handlers_[std::move(full_name)] = std::move(handler);
    }
    const ServiceHandler* find(const std::string& full_name) const {
        auto it = handlers_.find(full_name);
        return it == handlers_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, ServiceHandler> handlers_;
};

// Host -> page events ("open-files-available", window events). Thread-safe.
class EventSink {
public:
    virtual ~EventSink() = default;
    // payload_json is a JSON text ("null" for none).
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace tarnel::shell
