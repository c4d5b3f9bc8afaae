// The frame of the host's own commands: names matched byte for byte,
// arguments read by key with the framework's fault texts, synchronous
// commands run one at a time on the command thread, asynchronous ones on a
// blocking pool. The rows themselves live in commands.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "result.h"
#include "shell/ipc.h"

namespace tarnel::dispatch {

// The header that carries a raw call's other arguments: one JSON object,
// percent-encoded UTF-8.
inline constexpr std::string_view kArgsHeader = "x-tarnel-args";

// The arguments of one call. The JSON body is parsed on the first read, so a
// command that reads nothing never fails on its body. A command that takes a
// document (`document_key`) may also be called raw: the body is the
// document, the other arguments come from the `x-tarnel-args` header.
class Args {
public:
    Args(const shell::Call& call, std::string_view command, std::string_view document_key = {});

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<std::vector<std::uint8_t>> bytes(std::string_view key) const;
    Result<std::optional<std::vector<std::uint8_t>>> optional_bytes(std::string_view key) const;
    // An integer 0..4294967295.
    Result<std::optional<std::uint32_t>> optional_page(std::string_view key) const;
    Result<std::optional<std::vector<std::uint32_t>>> optional_pages(std::string_view key) const;
    // A record: the value itself, read by its owner's rules. Absent and null
    // are faults here; `record_fault` wraps the owner's description.
    Result<const json::Value*> record(std::string_view key) const;
    std::string record_fault(std::string_view key, std::string_view description) const;

private:
    // Null when the key is absent; an error for a bytes payload or a bad body.
    Result<const json::Value*> lookup(std::string_view key) const;
    std::string invalid(std::string_view key, std::string_view description) const;

    // The arguments of `x-tarnel-args`, or the description of its fault.
    Result<json::Value> header_args() const;
    bool raw_document(std::string_view key) const {
        return call_.raw_body && !document_key_.empty() && key == document_key_;
    }

    const shell::Call& call_;
    std::string command_;
    std::string_view document_key_;
    mutable std::optional<Result<json::Value>> parsed_;
};

enum class Kind { Sync, Async };

struct Command {
    std::string_view name;
    Kind kind;
    std::function<shell::ReplyResult(const shell::Call&, const Args&)> run;
    // Asynchronous commands: the texts when the blocking job cannot be
    // started or is lost. A text ending in ": " is followed by the cause.
    std::string_view could_not_start = {};
    std::string_view lost = {};
    // The bytes argument a raw call's body stands for (see Args).
    std::string_view document_key = {};
};

// Reply helpers shared by the rows.
shell::Reply text_reply(std::string_view text);
shell::Reply optional_text_reply(const std::optional<std::string>& text);
shell::Reply bytes_reply(std::span<const std::uint8_t> bytes);
// A byte reply as the caller asks for it: the bytes themselves when its
// Accept header names application/octet-stream (a large file then skips the
// four-fold JSON text), else the JSON array of numbers.
shell::Reply bytes_reply_for(const shell::Call& call, std::span<const std::uint8_t> bytes);
// The same for bytes already held as text: answered raw, they are moved.
shell::Reply bytes_reply_for(const shell::Call& call, std::string&& bytes);
shell::Reply texts_reply(const std::vector<std::string>& texts);

// Runs calls against a fixed table. Thread-safe; owns its command thread and pool.
class Dispatcher {
public:
    explicit Dispatcher(std::vector<Command> table, unsigned pool_threads = 0);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Answers through `respond` (from the command thread or a pool thread);
    // an unknown name answers "Command <name> not found".
    void dispatch(shell::Call call, shell::Responder respond);

private:
    struct Workers;
    std::vector<Command> table_;
    std::unique_ptr<Workers> workers_;
};

}  // namespace tarnel::dispatch
