// The command frame with a fake table: names, argument faults, replies and threads.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "dispatch.h"
#include "shell/acl.h"

namespace tarnel::dispatch {
namespace {

using shell::Call;
using shell::Reply;
using shell::ReplyResult;

// Turns the callback reply into a return value by blocking on a future. The callback holds done by
// reference, so this function must not return before the reply comes. A call that is never
// answered hangs the test, and a second answer would make set_value throw.
ReplyResult call_and_wait(Dispatcher& d, std::string name, std::string body, bool raw = false) {
    std::promise<ReplyResult> done;
    Call call;
    call.name = std::move(name);
    call.body = std::move(body);
    call.raw_body = raw;
    d.dispatch(std::move(call), [&](ReplyResult r) { done.set_value(std::move(r)); });
    return done.get_future().get();
}

// Reads each argument kind in turn, as a row of the real table would.
std::vector<Command> fake_table() {
    std::vector<Command> t;
    t.push_back({"vault_unlock", Kind::Sync, [](const Call&, const Args& a) -> ReplyResult {
                     auto pw = a.text("password");
                     if (!pw) return fail(pw.error());
                     return Reply::boolean(true);
                 }});
    // Data is read before level and a failed read returns at once. That order is why the case with
    // data missing and level 5 reports data and says nothing about level.
    t.push_back({"compress_pdf_cmd", Kind::Sync, [](const Call&, const Args& a) -> ReplyResult {
                     auto data = a.bytes("data");
                     if (!data) return fail(data.error());
                     auto level = a.text("level");
                     if (!level) return fail(level.error());
                     return bytes_reply(*data);
                 }});
    // Packs four optional arguments into one text: 0 or 1 for whether data was given, the same for
    // inputPath, then the page number or a dash, then the count of pages or a dash. A null counts
    // as not given, so {"inputPath":null} yields 00--, while an empty data array counts as given
    // and yields a leading 1.
    t.push_back({"start_pdf_excel_job", Kind::Sync, [](const Call&, const Args& a) -> ReplyResult {
                     auto data = a.optional_bytes("data");
                     if (!data) return fail(data.error());
                     auto input = a.optional_text("inputPath");
                     if (!input) return fail(input.error());
                     // The result has two layers: the outer one carries a read fault, the inner
                     // one says whether the argument was there. The fault must be ruled out before
                     // *start is used as the optional and **start as the number.
                     auto start = a.optional_page("startPage");
                     if (!start) return fail(start.error());
                     auto pages = a.optional_pages("pages");
                     if (!pages) return fail(pages.error());
                     std::string out = std::to_string(data->has_value()) + std::to_string(input->has_value()) +
                                       (*start ? std::to_string(**start) : "-") +
                                       (*pages ? std::to_string((*pages)->size()) : "-");
                     return text_reply(out);
                 }});
    t.push_back({"take_launch_files", Kind::Sync, [](const Call&, const Args&) -> ReplyResult {
                     // The quotes in the second name make the reply show that text is escaped
                     // inside the JSON array.
                     return texts_reply({"/a.pdf", "/\"q\".png"});
                 }});
    t.push_back({"find_video_subtitle", Kind::Async,
                 [](const Call&, const Args& a) -> ReplyResult {
                     auto p = a.text("path");
                     if (!p) return fail(p.error());
                     // An exception must still end in a reply. The expected error is the second of
                     // the two texts below followed by what(), here 작업 실패: boom.
                     if (*p == "throw") throw std::runtime_error("boom");
                     return optional_text_reply(std::nullopt);
                 },
                 "시작 실패: ", "작업 실패: "});
    return t;
}

struct FaultCase {
    std::string name, body;
    bool raw;
    // Holds the reply body on success or the error text on failure. An empty value marks a message
    // whose exact wording is not pinned down.
    std::string reply_or_error;
};

// Columns count from 1 and point at the last character of the offending value: in
// {"password":null} the null fills columns 13 to 16, hence column 16. The largest startPage
// accepted is 4294967295. Names must match exactly, so a capital letter or a trailing space ends
// in "not found".
const FaultCase kFaultCases[] = {
    {"vault_unlock", "{}", false,
     "invalid args `password` for command `vault_unlock`: command vault_unlock missing required key password"},
    {"vault_unlock", "{\"password\":null}", false,
     "invalid args `password` for command `vault_unlock`: invalid type: null, expected a string at line 1 column 16"},
    {"vault_unlock", "{\"password\":\"x\"}", false, "true"},
    {"vault_unlock", "[1]", false,
     "invalid args `password` for command `vault_unlock`: invalid type: sequence, expected a map at line 1 column 3"},
    {"vault_unlock", "{\"password\":", false, ""},  // the JSON reader's own description, checked by prefix
    {"vault_unlock", "abc", true,
     "invalid args `password` for command `vault_unlock`: command vault_unlock expected a value for key password "
     "but the IPC call used a bytes payload"},
    {"compress_pdf_cmd", "{\"data\":[1,300],\"level\":\"low\"}", false,
     "invalid args `data` for command `compress_pdf_cmd`: invalid value: integer `300`, expected u8 at line 1 "
     "column 14"},
    // the first failing argument wins; later ones are not read
    {"compress_pdf_cmd", "{\"level\":5}", false,
     "invalid args `data` for command `compress_pdf_cmd`: command compress_pdf_cmd missing required key data"},
    {"compress_pdf_cmd", "{\"data\":[0,255],\"level\":\"high\",\"extra\":1}", false, "[0,255]"},
    {"start_pdf_excel_job", "{\"inputPath\":null}", false, "\"00--\""},
    {"start_pdf_excel_job", "{\"data\":[],\"startPage\":4294967295,\"pages\":[1,2,300]}", false, "\"104294967295" "3\""},
    {"start_pdf_excel_job", "{\"startPage\":-1}", false,
     "invalid args `startPage` for command `start_pdf_excel_job`: invalid value: integer `-1`, expected u32 at line 1 "
     "column 15"},
    {"start_pdf_excel_job", "{\"startPage\":4294967296}", false,
     "invalid args `startPage` for command `start_pdf_excel_job`: invalid value: integer `4294967296`, expected u32 "
     "at line 1 column 23"},
    {"start_pdf_excel_job", "{\"startPage\":1.5}", false,
     "invalid args `startPage` for command `start_pdf_excel_job`: invalid type: floating point `1.5`, expected u32 "
     "at line 1 column 16"},
    {"take_launch_files", "not json at all", false, "[\"/a.pdf\",\"/\\\"q\\\".png\"]"},  // reads nothing
    {"Take_launch_files", "{}", false, "Command Take_launch_files not found"},
    {"take_launch_files ", "{}", false, "Command take_launch_files  not found"},
    {"find_video_subtitle", "{\"path\":\"/v.mp4\"}", false, "null"},
    {"find_video_subtitle", "{\"path\":\"throw\"}", false, "작업 실패: boom"},
};

TEST(Dispatcher, ArgumentFaultsAndRepliesAsThePageSeesThem) {
    Dispatcher d(fake_table(), 2);
    for (const auto& c : kFaultCases) {
        auto r = call_and_wait(d, c.name, c.body, c.raw);
        const std::string got = r ? r->body : r.error();
        if (c.reply_or_error.empty()) {
            EXPECT_FALSE(r);
            EXPECT_EQ(got.rfind("invalid args `password` for command `vault_unlock`: ", 0), 0u) << got;
            EXPECT_NE(got.find("line 1 column"), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, c.reply_or_error) << c.name << " " << c.body;
        }
    }
}

TEST(Dispatcher, SyncCommandsRunOneAtATimeInArrivalOrder) {
    std::vector<int> order;
    std::mutex m;
    std::vector<Command> t;
    // The first call sleeps 60 ms and the others 1 ms, so if calls ran side by side a later number
    // would be pushed before 0. The lock keeps the vector intact even in that failing case.
    t.push_back({"slow", Kind::Sync, [&](const Call& c, const Args&) -> ReplyResult {
                     std::this_thread::sleep_for(std::chrono::milliseconds(c.body == "0" ? 60 : 1));
                     std::lock_guard lock(m);
                     order.push_back(std::stoi(c.body));
                     return Reply::null();
                 }});
    Dispatcher d(std::move(t), 2);
    std::vector<std::future<ReplyResult>> replies;
    std::vector<std::shared_ptr<std::promise<ReplyResult>>> promises;
    for (int i = 0; i < 5; ++i) {
        // The callback shares ownership of the promise, which therefore outlives this turn of the
        // loop. The loop does not wait, so later calls are handed over while the first may still
        // be asleep.
        auto p = std::make_shared<std::promise<ReplyResult>>();
        replies.push_back(p->get_future());
        d.dispatch({"slow", std::to_string(i), false, {}}, [p](ReplyResult r) { p->set_value(std::move(r)); });
    }
    // A reply carries the handler's result, so once all five are in, no handler is still pushing
    // and order can be read without the lock.
    for (auto& f : replies) f.wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Dispatcher, AsyncCommandsRunBesideEachOther) {
    std::atomic<int> running{0}, peak{0};
    std::vector<Command> t;
    t.push_back({"list_image_files_for_path", Kind::Async, [&](const Call&, const Args&) -> ReplyResult {
                     const int now = ++running;
                     int seen = peak.load();
                     // Raises peak to now without overwriting a higher value from another thread.
                     // A failed exchange loads the current peak into seen: with now 3 and seen 1,
                     // a 2 stored meanwhile makes the loop try again, while a 4 ends it.
                     while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                     }
                     std::this_thread::sleep_for(std::chrono::milliseconds(80));
                     --running;
                     return Reply::json("[]");
                 }});
    Dispatcher d(std::move(t), 4);
    std::vector<std::future<ReplyResult>> replies;
    for (int i = 0; i < 4; ++i) {
        auto p = std::make_shared<std::promise<ReplyResult>>();
        replies.push_back(p->get_future());
        d.dispatch({"list_image_files_for_path", "{}", false, {}}, [p](ReplyResult r) { p->set_value(std::move(r)); });
    }
    for (auto& f : replies) EXPECT_EQ(f.get()->body, "[]");
    // Two at once already proves overlap. Asking for four would tie the result to how fast the
    // system starts threads within the 80 ms sleep.
    EXPECT_GE(peak.load(), 2);
}

TEST(Acl, ServiceTableIsTheBuiltGrant) {
    for (auto name : {"fs/read_file", "fs/write_file", "dialog/open", "dialog/save", "http/fetch", "window/set_title",
                      "window/start_dragging", "process/restart", "updater/check", "opener/open_url", "app/version"})
        EXPECT_TRUE(shell::acl::allowed(name)) << name;
    // Permission goes by the full name, not by the part before the slash: window/set_title is
    // granted above while window/set_size is refused here. An empty name is refused as well.
    for (auto name : {"fs/remove", "fs/rename", "fs/copy_file", "fs/stat", "fs/truncate", "window/set_size",
                      "window/hide", "window/set_always_on_top", "window/set_decorations", "app/show", "app/set_theme",
                      "shell/execute", ""})
        EXPECT_FALSE(shell::acl::allowed(name)) << name;
    EXPECT_EQ(shell::acl::not_allowed_text("window/hide"), "Command window/hide not allowed by ACL");
}

}  // namespace
}  // namespace tarnel::dispatch
