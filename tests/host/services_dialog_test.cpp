/*
 * Checks the dialog service from the bottom up: first the two helpers that build glob patterns and
 * complete save names, driven by tables of inputs and expected strings, then the registered
 * handlers, called through a service table with JSON bodies. A fake presenter stands in for real
 * dialogs, replying with a preset choice and recording the last open request, so each reply body
 * can be compared as exact text.
 */
#include <gtest/gtest.h>

#include "shell/services/dialog.h"

namespace tarnel::services {
namespace {

struct GlobCase {
    const char* extension;
    const char* pattern;
};
// Only letters become two-case classes; digits and dots stay as they are. Brackets in an extension
// are wrapped in classes of their own so they match literally: "[" becomes "[[]".
const GlobCase kGlobCases[] = {
    {"pdf", "*.[pP][dD][fF]"},
    {"JPG", "*.[jJ][pP][gG]"},
    {"mp4", "*.[mM][pP]4"},
    {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
    {"*", "*"},
    {"a[1]", "*.[aA][[]1[]]"},
};

TEST(DialogFilters, PatternsMatchEveryLetterCase) {
    for (const auto& c : kGlobCases) EXPECT_EQ(case_insensitive_glob(c.extension), c.pattern) << c.extension;
}

struct ExtensionCase {
    const char* picked;
    int filter_index;
    const char* saved;
};
const std::vector<DialogFilter> kFilters = {{"PDF", {"pdf"}}, {"Images", {"png", "jpg"}}, {"All", {"*"}}};
// Index -1 falls back to the first filter, and a filter with several extensions contributes its
// first, so "photo" with index 1 gains ".png", not ".jpg".
const ExtensionCase kExtensionCases[] = {
    {"/home/u/report", 0, "/home/u/report.pdf"},
    {"/home/u/report", -1, "/home/u/report.pdf"},
    {"/home/u/photo", 1, "/home/u/photo.png"},
    {"/home/u/report.PDF", 0, "/home/u/report.PDF"},  // has one already
    {"/home/u/archive.tar", 0, "/home/u/archive.tar"},
    {"/home/u/.pdf", 0, "/home/u/.pdf.pdf"},           // a leading dot is no extension
    {"/home/u.v/report", 0, "/home/u.v/report.pdf"},   // a dot in a folder name does not count
    {"/home/u/anything", 2, "/home/u/anything"},       // "*" adds nothing
};

TEST(DialogFilters, SaveNameWithoutExtensionGetsTheFiltersOwn) {
    for (const auto& c : kExtensionCases)
        EXPECT_EQ(with_filter_extension(c.picked, kFilters, c.filter_index), c.saved) << c.picked;
    // With no filters there is no extension to take, so the path comes back unchanged.
    EXPECT_EQ(with_filter_extension("/home/u/report", {}, -1), "/home/u/report");
}

// A presenter that answers at once, to test the service's reply shapes.
class FixedDialogs final : public DialogPresenter {
public:
    std::optional<DialogChoice> next;
    OpenDialogRequest last_open;
    void open(const OpenDialogRequest& r, DialogAnswer answer) override {
        last_open = r;
        answer(next);
    }
    void save(const SaveDialogRequest&, DialogAnswer answer) override { answer(next); }
    void message(const MessageDialogRequest&, std::function<void()> closed) override { closed(); }
};

shell::ReplyResult call(shell::ServiceTable& table, const std::string& name, const std::string& body) {
    // Starts as a failure so a handler that never answers fails the test. The callback writes to
    // this local by reference, so the answer must arrive before call() returns, as FixedDialogs
    // ensures.
    shell::ReplyResult out = fail("no answer");
    (*table.find(name))(shell::Call{name, body, false, {}}, [&](shell::ReplyResult r) { out = std::move(r); });
    return out;
}

TEST(DialogService, RepliesNullPathOrList) {
    FixedDialogs dialogs;
    shell::ServiceTable table;
    register_dialog_service(table, dialogs);
    const std::string filters = R"("filters":[{"name":"PDF","extensions":["pdf"]}])";

    dialogs.next = std::nullopt;
    EXPECT_EQ(call(table, "dialog/open", "{" + filters + "}")->body, "null");
    dialogs.next = DialogChoice{{"/a/x.pdf", "/a/y.pdf"}, 0};
    EXPECT_EQ(call(table, "dialog/open", R"({"multiple":true,)" + filters + "}")->body, R"(["/a/x.pdf","/a/y.pdf"])");
    EXPECT_EQ(dialogs.last_open.filters.at(0).extensions.at(0), "pdf");
    // The same two-path choice without "multiple" yields just the first path, as a string rather
    // than a list.
    EXPECT_EQ(call(table, "dialog/open", "{" + filters + "}")->body, R"("/a/x.pdf")");
    dialogs.next = DialogChoice{{"/a/out"}, -1};
    EXPECT_EQ(call(table, "dialog/save", "{" + filters + "}")->body, R"("/a/out.pdf")");
    EXPECT_EQ(call(table, "dialog/message", R"({"message":"hi"})")->body, "null");
    // A missing message text or a filter name of the wrong type must give an error, not a null
    // reply.
    EXPECT_FALSE(call(table, "dialog/message", "{}"));
    EXPECT_FALSE(call(table, "dialog/open", R"({"filters":[{"name":1}]})"));
}

}  // namespace
}  // namespace tarnel::services
