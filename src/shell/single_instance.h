// One running instance per application data folder. The first process holds
// a lock file and listens on a Unix socket; a later launch sends its argv and
// working folder there and exits.
//
// The socket lives in a 0700 folder under $XDG_RUNTIME_DIR (else /tmp),
// named by a hash of the data folder, so hosts with different data folders
// never hand over to each other; peers of another uid are refused
// (SO_PEERCRED); messages are length-prefixed and bounded.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "result.h"

namespace tarnel::shell {

struct SecondLaunch {
    std::vector<std::string> argv;
    std::string cwd;
};

// Called on the thread that runs the GLib main context of `claim`.
using SecondLaunchHandler = std::function<void(SecondLaunch)>;

class SingleInstance {
public:
    virtual ~SingleInstance() = default;
    // Releases the lock and the socket early (before a restart's exec).
    virtual void release() = 0;
};

struct ClaimOutcome {
    // Set when this process is the primary; null when it handed over.
    std::unique_ptr<SingleInstance> primary;
};

// Becomes the primary for `data_dir`, or hands `launch` to the running one.
Result<ClaimOutcome> claim_single_instance(const std::filesystem::path& data_dir, const SecondLaunch& launch,
                                           SecondLaunchHandler on_second_launch);

// Encoding of one hand-over message (exposed for tests).
std::string encode_launch(const SecondLaunch& launch);
Result<SecondLaunch> decode_launch(std::string_view message);

}  // namespace tarnel::shell
