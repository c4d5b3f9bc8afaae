// The table of the host's 26 commands: name, kind, argument readers, body.
#pragma once

#include <vector>

#include "dispatch.h"
#include "launch.h"
#include "platform/app_folders.h"

namespace tarnel {

struct CommandContext {
    platform::AppFolders folders;
    launch::LaunchFiles& launch_files;
    bool test_mode = false;  // the API key's wrapping key then lives in a key file only
};

std::vector<dispatch::Command> command_table(CommandContext& context);

}  // namespace tarnel
