#include "commands.h"

#include <array>
#include <filesystem>

#include "compress_child.h"
#include "favorites.h"
#include "media.h"
#include "pdf_excel.h"
#include "print.h"
#include "settings.h"
#include "vault.h"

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

// This program's own file, which runs the compressor as a bounded child.
std::filesystem::path program_path() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path("/proc/self/exe") : exe;
}

ReplyResult null_or_error(const Status& status) {
    if (!status) return fail(status.error());
    return Reply::null();
}

ReplyResult text_or_error(const Result<std::string>& text) {
    if (!text) return fail(text.error());
    return dispatch::text_reply(*text);
}

ReplyResult bytes_or_error(const Call& call, const Result<std::vector<std::uint8_t>>& bytes) {
    if (!bytes) return fail(bytes.error());
    return dispatch::bytes_reply_for(call, *bytes);
}

ReplyResult bytes_or_error(const Call& call, Result<std::string>&& bytes) {
    if (!bytes) return fail(bytes.error());
    return dispatch::bytes_reply_for(call, std::move(*bytes));
}

ReplyResult boolean_or_error(const Result<bool>& value) {
    if (!value) return fail(value.error());
    return Reply::boolean(*value);
}

// Reads the text arguments named, in order; the first fault ends the call.
template <std::size_t N>
Result<std::array<std::string, N>> texts(const Args& args, const std::array<std::string_view, N>& keys) {
    std::array<std::string, N> out;
    for (std::size_t i = 0; i < N; ++i) {
        auto value = args.text(keys[i]);
        if (!value) return fail(value.error());
        out[i] = std::move(*value);
    }
    return out;
}

// The arguments of the two extraction commands, in their table order;
// `extract_pdf_tables_to_excel` requires the bytes and takes no input path.
Result<pdf_excel::PdfExcelRequest> read_pdf_excel_request(const Args& args, bool job) {
    pdf_excel::PdfExcelRequest r;
    if (job) {
        auto data = args.optional_bytes("data");
        if (!data) return fail(data.error());
        r.data = std::move(*data);
        auto input = args.optional_text("inputPath");
        if (!input) return fail(input.error());
        r.input_path = std::move(*input);
    } else {
        auto data = args.bytes("data");
        if (!data) return fail(data.error());
        r.data = std::move(*data);
    }
    auto output = args.text("outputPath");
    if (!output) return fail(output.error());
    r.output_path = std::move(*output);
    auto start = args.optional_page("startPage");
    if (!start) return fail(start.error());
    r.first_page = *start;
    auto end = args.optional_page("endPage");
    if (!end) return fail(end.error());
    r.last_page = *end;
    auto pages = args.optional_pages("pages");
    if (!pages) return fail(pages.error());
    r.pages = std::move(*pages);
    auto engine = args.optional_text("engine");
    if (!engine) return fail(engine.error());
    r.engine = std::move(*engine);
    auto password = args.optional_text("password");
    if (!password) return fail(password.error());
    r.password = std::move(*password);
    return r;
}

}  // namespace

std::vector<Command> command_table(CommandContext& ctx) {
    const platform::AppFolders& folders = ctx.folders;
    settings::StoreOptions settings_options;
    settings_options.protect.force_key_file = ctx.test_mode;

    std::vector<Command> t;
    t.push_back({"compress_pdf_cmd", Kind::Sync,
                 [](const Call& call, const Args& args) -> ReplyResult {
                     auto data = args.bytes("data");
                     if (!data) return fail(data.error());
                     auto level = args.text("level");
                     if (!level) return fail(level.error());
                     return bytes_or_error(call, compress::compress_pdf_in_child(program_path(), *data, *level));
                 },
                 {}, {}, "data"});
    t.push_back({"take_launch_files", Kind::Sync, [&ctx](const Call&, const Args&) -> ReplyResult {
                     return dispatch::texts_reply(ctx.launch_files.take());
                 }});
    t.push_back({"print_file", Kind::Sync, [](const Call&, const Args& args) -> ReplyResult {
                     auto path = args.text("path");
                     if (!path) return fail(path.error());
                     return null_or_error(print::print_file(*path));
                 }});

    // AI settings
    t.push_back({"load_settings", Kind::Sync, [&folders, settings_options](const Call&, const Args&) -> ReplyResult {
                     auto loaded = settings::load_settings(folders, settings_options);
                     if (!loaded) return fail(loaded.error());
                     return Reply::json(settings::to_json(*loaded));
                 }});
    t.push_back({"save_settings", Kind::Sync,
                 [&folders, settings_options](const Call&, const Args& args) -> ReplyResult {
                     auto value = args.record("settings");
                     if (!value) return fail(value.error());
                     auto record = settings::ai_settings_from_json(**value);
                     if (!record) return fail(args.record_fault("settings", record.error()));
                     return null_or_error(settings::save_settings(folders, *record, settings_options));
                 }});

    // Favorite spaces
    t.push_back({"load_favorites", Kind::Sync, [&folders](const Call&, const Args&) -> ReplyResult {
                     auto config = favorites::load_favorites(folders);
                     if (!config) return fail(config.error());
                     return Reply::json(favorites::write_fav_config(*config));
                 }});
    t.push_back({"save_favorites", Kind::Sync, [&folders](const Call&, const Args& args) -> ReplyResult {
                     auto value = args.record("config");
                     if (!value) return fail(value.error());
                     auto config = favorites::read_fav_config(**value);
                     if (!config) return fail(args.record_fault("config", config.error()));
                     return null_or_error(favorites::save_favorites(folders, *config));
                 }});
    t.push_back({"add_to_space", Kind::Sync, [&folders](const Call&, const Args& args) -> ReplyResult {
                     auto a = texts<4>(args, {"spaceId", "spaceKind", "spacePath", "srcPath"});
                     if (!a) return fail(a.error());
                     return text_or_error(favorites::add_to_space(folders, (*a)[0], (*a)[1], (*a)[2], (*a)[3]));
                 }});
    t.push_back({"list_space", Kind::Sync, [&folders](const Call&, const Args& args) -> ReplyResult {
                     auto a = texts<3>(args, {"spaceId", "spaceKind", "spacePath"});
                     if (!a) return fail(a.error());
                     auto items = favorites::list_space(folders, (*a)[0], (*a)[1], (*a)[2]);
                     if (!items) return fail(items.error());
                     return Reply::json(favorites::write_fav_items(*items));
                 }});
    t.push_back({"remove_from_space", Kind::Sync, [&folders](const Call&, const Args& args) -> ReplyResult {
                     auto path = args.text("itemPath");
                     if (!path) return fail(path.error());
                     return null_or_error(favorites::remove_from_space(folders, *path));
                 }});
    t.push_back({"read_private_file", Kind::Sync, [&folders](const Call& call, const Args& args) -> ReplyResult {
                     auto path = args.text("itemPath");
                     if (!path) return fail(path.error());
                     return bytes_or_error(call, favorites::read_private_file(folders, *path));
                 }});

    // Private vault
    t.push_back({"vault_is_initialized", Kind::Sync, [&folders](const Call&, const Args&) -> ReplyResult {
                     return boolean_or_error(vault::vault_is_initialized(folders));
                 }});
    t.push_back({"vault_setup", Kind::Sync, [&folders](const Call&, const Args& args) -> ReplyResult {
                     auto pw = args.text("password");
                     if (!pw) return fail(pw.error());
                     return null_or_error(vault::vault_setup(folders, *pw));
                 }});
    t.push_back({"vault_unlock", Kind::Sync, [&folders](const Call&, const Args& args) -> ReplyResult {
                     auto pw = args.text("password");
                     if (!pw) return fail(pw.error());
                     return boolean_or_error(vault::vault_unlock(folders, *pw));
                 }});
    t.push_back({"vault_change_password", Kind::Sync, [&folders](const Call&, const Args& args) -> ReplyResult {
                     auto a = texts<2>(args, {"oldPassword", "newPassword"});
                     if (!a) return fail(a.error());
                     return null_or_error(vault::vault_change_password(folders, (*a)[0], (*a)[1]));
                 }});
    t.push_back({"vault_reset", Kind::Sync, [&folders](const Call&, const Args&) -> ReplyResult {
                     return null_or_error(vault::vault_reset(folders));
                 }});
    t.push_back({"vault_add_file", Kind::Sync, [&folders](const Call&, const Args& args) -> ReplyResult {
                     auto a = texts<2>(args, {"password", "srcPath"});
                     if (!a) return fail(a.error());
                     return text_or_error(vault::vault_add_file(folders, (*a)[0], (*a)[1]));
                 }});
    t.push_back({"vault_list", Kind::Sync, [&folders](const Call&, const Args& args) -> ReplyResult {
                     auto pw = args.text("password");
                     if (!pw) return fail(pw.error());
                     auto items = vault::vault_list(folders, *pw);
                     if (!items) return fail(items.error());
                     return Reply::json(vault::write_vault_items(*items));
                 }});
    t.push_back({"vault_read", Kind::Sync, [&folders](const Call& call, const Args& args) -> ReplyResult {
                     auto a = texts<2>(args, {"password", "stored"});
                     if (!a) return fail(a.error());
                     return bytes_or_error(call, vault::vault_read(folders, (*a)[0], (*a)[1]));
                 }});
    t.push_back({"vault_remove", Kind::Sync, [&folders](const Call&, const Args& args) -> ReplyResult {
                     auto stored = args.text("stored");
                     if (!stored) return fail(stored.error());
                     return null_or_error(vault::vault_remove(folders, *stored));
                 }});

    // Tables to Excel and unlocking
    t.push_back({"extract_pdf_tables_to_excel", Kind::Sync, [](const Call&, const Args& args) -> ReplyResult {
                     auto request = read_pdf_excel_request(args, false);
                     if (!request) return fail(request.error());
                     auto result = pdf_excel::extract_pdf_tables_to_excel(std::move(*request));
                     if (!result) return fail(result.error());
                     return Reply::json(result->to_json());
                 },
                 {}, {}, "data"});
    t.push_back({"start_pdf_excel_job", Kind::Sync, [](const Call&, const Args& args) -> ReplyResult {
                     auto request = read_pdf_excel_request(args, true);
                     if (!request) return fail(request.error());
                     auto job = pdf_excel::start_pdf_excel_job(std::move(*request));
                     if (!job) return fail(job.error());
                     return Reply::json(job->to_json());
                 },
                 {}, {}, "data"});
    t.push_back({"get_pdf_excel_job_status", Kind::Sync, [](const Call&, const Args& args) -> ReplyResult {
                     auto id = args.text("jobId");
                     if (!id) return fail(id.error());
                     auto status = pdf_excel::get_pdf_excel_job_status(*id);
                     if (!status) return fail(status.error());
                     return Reply::json(status->to_json());
                 }});
    t.push_back({"unlock_pdf", Kind::Async,
                 [](const Call& call, const Args&) -> ReplyResult {
                     auto bytes = pdf_excel::unlock_pdf(call);
                     if (!bytes) return fail(bytes.error());
                     return Reply::bytes(std::move(*bytes));
                 },
                 pdf_excel::unlock_task_could_not_start, pdf_excel::unlock_task_lost});

    // Image folders and subtitles, on the blocking pool
    t.push_back({"list_image_files_for_path", Kind::Async,
                 [](const Call&, const Args& args) -> ReplyResult {
                     auto path = args.text("path");
                     if (!path) return fail(path.error());
                     auto images = media::list_image_files_for_path(*path);
                     if (!images) return fail(images.error());
                     return Reply::json(media::to_json(*images));
                 },
                 media::kCouldNotStart, kMediaTaskLost});
    t.push_back({"find_video_subtitle", Kind::Async,
                 [](const Call&, const Args& args) -> ReplyResult {
                     auto path = args.text("path");
                     if (!path) return fail(path.error());
                     auto subtitle = media::find_video_subtitle(*path);
                     if (!subtitle) return fail(subtitle.error());
                     return dispatch::optional_text_reply(*subtitle);
                 },
                 media::kCouldNotStart, kMediaTaskLost});
    return t;
}

}  // namespace tarnel
