/*
 * Drives the /test routes and the dialog, opener and window services over one shared TestDoubles,
 * with no server, window or network. A route call changes the doubles and a service call then
 * shows the effect, or a service call is made and the /test/calls route shows what was recorded.
 * RouteTable stands in for the server and EventLog for the event channel. Handlers are expected to
 * answer before they return, so the helpers need no waiting.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/services/dialog.h"
#include "shell/services/opener.h"
#include "shell/services/window.h"
#include "shell/testing/test_doubles.h"

namespace tarnel::testing {
namespace {

using nlohmann::json;

// The routes a server would serve, called directly.
class RouteTable final : public shell::Server {
public:
    int port() const override { return 0; }
    std::string origin() const override { return "http://127.0.0.1:0"; }
    // register_test_routes gets its event sink as a separate argument, so asking the server for
    // one is a mistake that ends the run at once.
    shell::EventSink& events() override { std::abort(); }
    void add_test_route(std::string path, shell::RouteHandler handler) override { routes[path] = std::move(handler); }

    // The callback writes to a local, which works because the answer comes during the call. A
    // status of 0 means the handler did not answer, and an unknown path throws from at(). The
    // method is passed on without being matched.
    shell::HttpResponse call(const std::string& method, const std::string& path, std::string body = "") {
        shell::HttpResponse out{0, "", "", {}};
        shell::HttpRequest req{method, path, {}, {}, std::move(body)};
        routes.at(path)(req, [&](shell::HttpResponse r) { out = std::move(r); });
        return out;
    }
    std::map<std::string, shell::RouteHandler> routes;
};

class EventLog final : public shell::EventSink {
public:
    void emit(std::string_view event, std::string payload) override {
        // The payload is parsed on arrival, so a malformed one throws at the emit and not at some
        // later comparison.
        events.push_back({{"event", std::string(event)}, {"payload", json::parse(payload)}});
    }
    json events = json::array();
};

shell::ReplyResult svc(const shell::ServiceTable& table, const std::string& name, const json& args) {
    // Holds a failure from the start, so a handler that does not answer inside the call shows up
    // as "no answer".
    shell::ReplyResult out = fail("no answer");
    (*table.find(name))(shell::Call{name, args.dump(), false, {}}, [&](shell::ReplyResult r) { out = std::move(r); });
    return out;
}

// The table is declared last and so destroyed first, while the doubles its services use still
// exist. The window callback captures this, so a Fixture must stay where it was built and not be
// copied or moved.
struct Fixture {
    TestDoubles doubles;
    EventLog events;
    RouteTable server;
    shell::ServiceTable table;
    Fixture() {
        register_test_routes(server, doubles, events);
        services::register_dialog_service(table, doubles.dialogs);
        services::register_opener_service(table, doubles.opener);
        services::register_window_service(table, [this] { return &doubles.window; });
    }
};

TEST(TestRoutes, QueuedDialogAnswersComeInOrderThenCancel) {
    Fixture f;
    // One queue serves open and save alike: a string is a single choice, null a cancelled dialog
    // and a list a multiple choice. Each dialog call takes the next entry.
    EXPECT_EQ(f.server.call("POST", "/test/dialog", R"(["/a/one.pdf", null, ["/a/x.png", "/a/y.png"], "/a/out"])").status, 200);
    const json pdfs = {{"filters", {{{"name", "PDF"}, {"extensions", {"pdf"}}}}}};
    EXPECT_EQ(svc(f.table, "dialog/open", pdfs)->body, R"("/a/one.pdf")");
    EXPECT_EQ(svc(f.table, "dialog/open", pdfs)->body, "null");
    EXPECT_EQ(svc(f.table, "dialog/open", {{"multiple", true}})->body, R"(["/a/x.png","/a/y.png"])");
    // The queued name has no extension, so the one from the filter is added: "/a/out" with "pdf"
    // gives "/a/out.pdf".
    EXPECT_EQ(svc(f.table, "dialog/save", pdfs)->body, R"("/a/out.pdf")");
    EXPECT_EQ(svc(f.table, "dialog/open", json::object())->body, "null");  // nothing queued
    // The body is valid JSON, but a number is no dialog answer; the next one is not JSON at all.
    // Both get 400.
    EXPECT_EQ(f.server.call("POST", "/test/dialog", R"([3])").status, 400);
    EXPECT_EQ(f.server.call("POST", "/test/dialog", "nope").status, 400);
}

TEST(TestRoutes, DropEmitsEnterThenDrop) {
    Fixture f;
    EXPECT_EQ(f.server.call("POST", "/test/drop", R"({"paths":["/a/b.pdf","/a/c.png"]})").status, 200);
    // One drop posts exactly two events, and the refused request at the end is a path list holding
    // a number.
    ASSERT_EQ(f.events.events.size(), 2u);
    EXPECT_EQ(f.events.events[0]["event"], "window:drag-enter");
    EXPECT_EQ(f.events.events[1]["event"], "window:drag-drop");
    EXPECT_EQ(f.events.events[1]["payload"]["paths"], json({"/a/b.pdf", "/a/c.png"}));
    EXPECT_TRUE(f.events.events[1]["payload"]["position"].contains("x"));
    EXPECT_EQ(f.server.call("POST", "/test/drop", R"({"paths":[1]})").status, 400);
}

TEST(TestRoutes, WindowAndOpenerCallsAreRecorded) {
    Fixture f;
    ASSERT_TRUE(svc(f.table, "window/set_title", {{"title", "a.pdf - Tarnel"}}));
    ASSERT_TRUE(svc(f.table, "window/toggle_maximize", json::object()));
    // Toggling from the starting state gives true, so the double remembers its state between calls
    // and does not just log them.
    EXPECT_EQ(svc(f.table, "window/is_maximized", json::object())->body, "true");
    ASSERT_TRUE(svc(f.table, "window/set_fullscreen", {{"fullscreen", true}}));
    EXPECT_EQ(svc(f.table, "window/is_fullscreen", json::object())->body, "true");
    // Without its argument the command fails instead of falling back to a default.
    EXPECT_FALSE(svc(f.table, "window/set_fullscreen", json::object()));
    ASSERT_TRUE(svc(f.table, "opener/open_url", {{"url", "https://example.org/help"}}));
    auto refused = svc(f.table, "opener/open_url", {{"url", "file:///etc/passwd"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "url not allowed on the configured scope: file:///etc/passwd");
    EXPECT_FALSE(svc(f.table, "opener/open_url", {{"url", "javascript:alert(1)"}}));

    auto calls = json::parse(f.server.call("GET", "/test/calls").body);
    // Six calls are recorded: set_title, toggle_maximize, is_maximized, set_fullscreen,
    // is_fullscreen and open_url. Queries count too, while the set_fullscreen without argument and
    // the two refused addresses leave no entry, which is why open_url sits at index 5.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0], json({{"service", "window"}, {"command", "set_title"}, {"args", {{"title", "a.pdf - Tarnel"}}}}));
    EXPECT_EQ(calls[3]["args"], json({{"fullscreen", true}}));
    EXPECT_EQ(calls[5], json({{"service", "opener"}, {"command", "open_url"}, {"args", {{"url", "https://example.org/help"}}}}));
}

TEST(TestRoutes, HttpsFakeSetsAndClearsTheHook) {
    Fixture f;
    EXPECT_EQ(f.server.call("POST", "/test/https-fake", R"({"port": 4443, "ca": "/tmp/ca.pem"})").status, 200);
    ASSERT_TRUE(f.doubles.https_fake->get());
    EXPECT_EQ(f.doubles.https_fake->get()->port, 4443);
    // Port 0 is refused even though a ca is given.
    EXPECT_EQ(f.server.call("POST", "/test/https-fake", R"({"port": 0, "ca": "x"})").status, 400);
    // A null port clears the hook and needs no ca.
    EXPECT_EQ(f.server.call("POST", "/test/https-fake", R"({"port": null})").status, 200);
    EXPECT_FALSE(f.doubles.https_fake->get());
}

}  // namespace
}  // namespace tarnel::testing
