/*
 * Turns an IPC call into a run of the matching table row and its result into a reply. A call is
 * matched by name, then queued on the single command thread or on a pool made at the first
 * asynchronous call. There the row's function gets an argument reader that parses the JSON once
 * and hands out typed values by key. Every fault of a typed read names the key and the command, so
 * rows can pass it on unchanged. The reply helpers write the JSON text, or raw bytes where the
 * caller accepts them.
 */
#include "dispatch.h"

#include "platform/blocking_pool.h"

#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarnel::dispatch {

// ---- arguments -------------------------------------------------------------

Args::Args(const shell::Call& call, std::string_view command, std::string_view document_key)
    : call_(call), command_(command), document_key_(document_key) {}

namespace {

// Accepts both letter cases; -1 lies outside 0..15, so the caller can tell a bad character from
// the digit 0.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strict percent-decoding: every "%" starts two hex digits; NUL is refused.
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must exist before they are read: "%41" has size 3 and passes with i = 0 (2 <
        // 3), while "%4" has size 2 and is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
        // "%2C" gives 2 * 16 + 12 = 44, a comma. Values above 127 are single bytes of a longer
        // UTF-8 sequence and are appended one by one.
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own step passes the percent sign.
        i += 2;
    }
    return out;
}

}  // namespace

// Faults come back bare here, because lookup adds the key and command name to them.
Result<json::Value> Args::header_args() const {
    const std::string* raw = call_.header(kArgsHeader);
    if (!raw) return fail("missing header " + std::string(kArgsHeader));
    auto text = percent_decoded(*raw);
    if (!text) return fail("invalid percent-encoding in header " + std::string(kArgsHeader));
    return json::parse(*text);
}

std::string Args::invalid(std::string_view key, std::string_view description) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " +
           std::string(description);
}

std::string Args::record_fault(std::string_view key, std::string_view description) const {
    return invalid(key, description);
}

Result<const json::Value*> Args::lookup(std::string_view key) const {
    // Checked before any parsing: a command without a document key has no use for a bytes payload,
    // so its reads all fail with this text.
    if (call_.raw_body && document_key_.empty())
        return fail(invalid(key, "command " + command_ + " expected a value for key " +
                                     std::string(key) + " but the IPC call used a bytes payload"));
    // The outcome is kept even when it is a fault, so later reads repeat the same error without
    // parsing again. The cache has no lock, so one Args must stay on one thread.
    if (!parsed_) parsed_ = call_.raw_body ? header_args() : json::parse(call_.body);
    if (!*parsed_) return fail(invalid(key, parsed_->error()));
    const json::Value& root = **parsed_;
    if (root.kind() != json::Kind::Object) return fail(invalid(key, json::invalid_type(root, "a map")));
    // The pointer leads into the cached value and must not be used after this Args is gone.
    return root.find(key);
}

namespace {
std::string missing(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}
}  // namespace

Result<std::string> Args::text(std::string_view key) const {
    auto v = lookup(key);
    if (!v) return fail(v.error());
    if (!*v) return fail(invalid(key, missing(command_, key)));
    // A JSON null ends here as a type fault, unlike in optional_text, where it counts as absent.
    if ((*v)->kind() != json::Kind::String) return fail(invalid(key, json::invalid_type(**v, "a string")));
    return (*v)->string();
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
    auto v = lookup(key);
    if (!v) return fail(v.error());
    // The null pointer test has to come first, since the kind is read through that pointer.
    if (!*v || (*v)->kind() == json::Kind::Null) return std::optional<std::string>{};
    if ((*v)->kind() != json::Kind::String) return fail(invalid(key, json::invalid_type(**v, "a string")));
    return std::optional<std::string>((*v)->string());
}

Result<std::vector<std::uint8_t>> Args::bytes(std::string_view key) const {
    // Must precede lookup, which in a raw call searches the header's arguments and not the body.
    if (raw_document(key)) return std::vector<std::uint8_t>(call_.body.begin(), call_.body.end());
    auto v = lookup(key);
    if (!v) return fail(v.error());
    if (!*v) return fail(invalid(key, missing(command_, key)));
    auto b = (*v)->to_bytes();
    if (!b) return fail(invalid(key, b.error()));
    return std::move(*b);
}

Result<std::optional<std::vector<std::uint8_t>>> Args::optional_bytes(std::string_view key) const {
    // A raw body counts as present even when it is empty: the result is then an empty vector, not
    // an absent value.
    if (raw_document(key))
        return std::optional<std::vector<std::uint8_t>>(std::in_place, call_.body.begin(), call_.body.end());
    auto v = lookup(key);
    if (!v) return fail(v.error());
    if (!*v || (*v)->kind() == json::Kind::Null) return std::optional<std::vector<std::uint8_t>>{};
    auto b = (*v)->to_bytes();
    if (!b) return fail(invalid(key, b.error()));
    return std::optional<std::vector<std::uint8_t>>(std::move(*b));
}

namespace {
// A page number: an unsigned integer that fits 32 bits.
Result<std::uint32_t> page_number(const json::Value& v) {
    if (v.kind() != json::Kind::Number) return fail(json::invalid_type(v, "u32"));
    const auto& n = v.number();
    // A number marked as a float is refused whatever its value, before the integer field is looked
    // at.
    if (n.is_float) return fail(json::invalid_type(v, "u32"));
    // The range test keeps the cast below from truncating: 4294967295 passes, 4294967296 is
    // refused.
    if (!n.u64 || *n.u64 > std::numeric_limits<std::uint32_t>::max())
        return fail("invalid value: " + v.describe() + ", expected u32" + json::at(v.end()));
    return static_cast<std::uint32_t>(*n.u64);
}
}  // namespace

Result<std::optional<std::uint32_t>> Args::optional_page(std::string_view key) const {
    auto v = lookup(key);
    if (!v) return fail(v.error());
    if (!*v || (*v)->kind() == json::Kind::Null) return std::optional<std::uint32_t>{};
    auto n = page_number(**v);
    if (!n) return fail(invalid(key, n.error()));
    return std::optional<std::uint32_t>(*n);
}

Result<std::optional<std::vector<std::uint32_t>>> Args::optional_pages(std::string_view key) const {
    auto v = lookup(key);
    if (!v) return fail(v.error());
    if (!*v || (*v)->kind() == json::Kind::Null) return std::optional<std::vector<std::uint32_t>>{};
    const json::Value& list = **v;
    if (list.kind() != json::Kind::Array) return fail(invalid(key, json::invalid_type(list, "a sequence")));
    std::vector<std::uint32_t> pages;
    // Such an array is read through its byte elements. Each is at most 255 and fits a page number,
    // so no item check is needed.
    if (list.is_byte_array()) {
        pages.assign(list.byte_elements().begin(), list.byte_elements().end());
    } else {
        pages.reserve(list.elements().size());
        for (const auto& item : list.elements()) {
            auto n = page_number(item);
            // One bad item fails the whole list; no partial selection is returned.
            if (!n) return fail(invalid(key, n.error()));
            pages.push_back(*n);
        }
    }
    return std::optional<std::vector<std::uint32_t>>(std::move(pages));
}

Result<const json::Value*> Args::record(std::string_view key) const {
    auto v = lookup(key);
    if (!v) return fail(v.error());
    if (!*v) return fail(invalid(key, missing(command_, key)));
    return *v;
}

// ---- replies ---------------------------------------------------------------

shell::Reply text_reply(std::string_view text) { return shell::Reply::json(json::quote(text)); }

shell::Reply optional_text_reply(const std::optional<std::string>& text) {
    return text ? text_reply(*text) : shell::Reply::null();
}

shell::Reply bytes_reply(std::span<const std::uint8_t> bytes) {
    return shell::Reply::json(json::encode_bytes(bytes));
}

namespace {
bool wants_raw_bytes(const shell::Call& call) {
    const std::string* accept = call.header("accept");
    // A case-sensitive substring match, so the type is also found within a longer Accept list.
    return accept && accept->find("application/octet-stream") != std::string::npos;
}
}  // namespace

shell::Reply bytes_reply_for(const shell::Call& call, std::span<const std::uint8_t> bytes) {
    if (wants_raw_bytes(call))
        return shell::Reply::bytes(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return bytes_reply(bytes);
}

shell::Reply bytes_reply_for(const shell::Call& call, std::string&& bytes) {
    if (wants_raw_bytes(call)) return shell::Reply::bytes(std::move(bytes));
    // The bytes are only viewed here, so the JSON path leaves the caller's string unmoved.
    return bytes_reply({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

shell::Reply texts_reply(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The comma goes before every item but the first, so an empty list gives "[]".
        if (i) out.push_back(',');
        out += json::quote(texts[i]);
    }
    out.push_back(']');
    return shell::Reply::json(std::move(out));
}

// ---- threads ---------------------------------------------------------------

namespace {

// Runs one command body; an exception never crosses the command boundary.
shell::ReplyResult run_body(const Command& command, const shell::Call& call,
                            std::string_view lost_text) {
    try {
        Args args(call, command.name, command.document_key);
        return command.run(call, args);
    } catch (const std::exception& e) {
        // Synchronous commands pass an empty text and get the message built from the command's
        // name instead.
        if (!lost_text.empty()) return fail(std::string(lost_text) + e.what());
        return fail(std::string(command.name) + " 실패: " + e.what());
    }
}

}  // namespace

// The one-thread pool is what keeps synchronous commands from overlapping. The second pool stays
// null until needed, and pool_error is filled only when making it failed.
struct Dispatcher::Workers {
    explicit Workers(unsigned pool) : pool_threads(pool) {}
    platform::BlockingPool commands{1};
    unsigned pool_threads;
    std::once_flag pool_once;
    std::unique_ptr<platform::BlockingPool> pool;
    std::string pool_error;
};

// A pool size of 0 means automatic: at least 4 threads, or the hardware count if larger. That also
// covers hardware_concurrency answering 0 for unknown. An explicit 1 stays 1.
Dispatcher::Dispatcher(std::vector<Command> table, unsigned pool_threads)
    : table_(std::move(table)),
      workers_(std::make_unique<Workers>(pool_threads ? pool_threads
                                                      : std::max(4u, std::thread::hardware_concurrency()))) {}

// Defined here because unique_ptr needs the complete Workers type to delete it. Members go in
// reverse order, so the workers are destroyed before the table their jobs point into.
Dispatcher::~Dispatcher() = default;

void Dispatcher::dispatch(shell::Call call, shell::Responder respond) {
    const Command* command = nullptr;
    for (const auto& row : table_)
        if (row.name == call.name) {
            // Jobs keep this pointer after dispatch returns, so the table must not change once
            // built. If two rows share a name, the first wins.
            command = &row;
            break;
        }
    if (!command) {
        respond(fail("Command " + call.name + " not found"));
        return;
    }
    if (command->kind == Kind::Sync) {
        // The call and responder are moved into the job, as it runs after this function has
        // returned.
        workers_->commands.post([command, call = std::move(call), respond = std::move(respond)] {
            respond(run_body(*command, call, {}));
        });
        return;
    }
    // The blocking pool is made on first use, like the async runtime it stands for.
    std::call_once(workers_->pool_once, [this] {
        // Catching inside the call_once body makes the attempt count as done: a failed start is
        // remembered and not tried again. Concurrent first callers wait here, so they read the
        // pool and its error text only once these are set.
        try {
            workers_->pool = std::make_unique<platform::BlockingPool>(workers_->pool_threads);
        } catch (const std::system_error& e) {
            workers_->pool_error = e.what();
        }
    });
    if (!workers_->pool) {
        // A text ending in ": " is a step name that takes the cause after it.
        std::string text(command->could_not_start);
        if (text.ends_with(": ")) text += workers_->pool_error;
        // Answered directly on the thread that called dispatch, as there is no pool thread to do
        // it.
        respond(fail(std::move(text)));
        return;
    }
    workers_->pool->post([command, call = std::move(call), respond = std::move(respond)] {
        respond(run_body(*command, call, command->lost));
    });
}

}  // namespace tarnel::dispatch
