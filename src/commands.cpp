#include "commands.h"

#include "media.h"
#include "print.h"

namespace tarnel {

using dispatch::Args;
using dispatch::Command;
using dispatch::Kind;
using shell::Call;
using shell::Reply;
using shell::ReplyResult;

namespace {

// The runtime's description of a folder job that failed, before its cause.
constexpr std::string_view kMediaTaskLost = "task ended without producing a result: ";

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
    table.push_back({"list_image_files_for_path", Kind::Async,
                     [](const Call&, const Args& args) -> ReplyResult {
                         auto path = args.text("path");
                         if (!path) return fail(path.error());
                         auto images = media::list_image_files_for_path(*path);
                         if (!images) return fail(images.error());
                         return Reply::json(media::to_json(*images));
                     },
                     media::kCouldNotStart, kMediaTaskLost});
    table.push_back({"find_video_subtitle", Kind::Async,
                     [](const Call&, const Args& args) -> ReplyResult {
                         auto path = args.text("path");
                         if (!path) return fail(path.error());
                         auto subtitle = media::find_video_subtitle(*path);
                         if (!subtitle) return fail(subtitle.error());
                         return dispatch::optional_text_reply(*subtitle);
                     },
                     media::kCouldNotStart, kMediaTaskLost});
    return table;
}

}  // namespace tarnel
