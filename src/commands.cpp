#include "commands.h"

#include "print.h"

namespace tarnel {

using dispatch::Args;
using dispatch::Command;
using dispatch::Kind;
using shell::Call;
using shell::Reply;
using shell::ReplyResult;

namespace {

// Runs a body that answers nothing.
ReplyResult null_or_error(const Status& status) {
    if (!status) return fail(status.error());
    return Reply::null();
}

}  // namespace

std::vector<Command> command_table(CommandContext& ctx) {
    std::vector<Command> table;
    table.push_back({"take_launch_files", Kind::Sync, [&ctx](const Call&, const Args&) -> ReplyResult {
                         return dispatch::texts_reply(ctx.launch_files.take());
                     }});
    table.push_back({"print_file", Kind::Sync, [](const Call&, const Args& args) -> ReplyResult {
                         auto path = args.text("path");
                         if (!path) return fail(path.error());
                         return null_or_error(print::print_file(*path));
                     }});
    return table;
}

}  // namespace tarnel
