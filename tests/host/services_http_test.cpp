/*
 * Tests the http commands from the address rules up to whole exchanges over TLS with a local fake.
 * A request starts with fetch, which checks the address and answers a rid; fetch_send brings the
 * response head, repeated fetch_read_body calls bring the body until an empty part, and
 * fetch_cancel drops the request. An HttpTestHook sends connections to the fake's port while the
 * addresses keep their public host names. The tests of time limits build their own table with
 * short limits, some against a listener that stays silent.
 */
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/services/http.h"
#include "tls_fake.h"

namespace tarnel::services {
namespace {

using nlohmann::json;

// A refused address must come back word for word in the error, so the expected text is built from
// url.
struct UrlCase {
    const char* url;
    bool allowed;
};
// The host is compared without regard to case, and an explicit :443 equals the default port. The
// lookalikes carry the allowed name before an @, as a prefix of a longer host or in the query,
// where a search for the name in the text would be fooled.
const UrlCase kUrlCases[] = {
    {"https://api.openai.com/v1/chat/completions", true},
    {"https://API.OpenAI.com/v1/models", true},
    {"https://api.openai.com:443/v1", true},
    {"https://updates.tarnel.app/releases/tarnel/latest.json", true},
    {"https://api.openai.com:8443/v1", false},       // another port
    {"http://api.openai.com/v1", false},             // plain HTTP
    {"https://api.openai.com@evil.example/v1", false},  // userinfo, the host is evil's
    {"https://api.openai.com.evil.example/", false},
    {"https://evil.example/?u=https://api.openai.com/", false},
    {"https://images.example.org/cat.png", false},
    {"file:///etc/passwd", false},
    {"not a url", false},
};

TEST(HttpAllowList, SchemeHostAndPortMustMatchExactly) {
    for (const auto& c : kUrlCases) {
        auto checked = check_fetch_url(c.url);
        EXPECT_EQ(checked.has_value(), c.allowed) << c.url;
        if (!c.allowed) {
            EXPECT_EQ(checked.error(), std::string("url not allowed on the configured scope: ") + c.url);
        }
    }
}

struct LocationCase {
    const char* base;
    const char* location;
    const char* resolved;
};
// "/v2/b" replaces the whole path, "c?d=1" replaces just the last segment "a", and
// "//evil.example/x" keeps nothing but the scheme of the base.
const LocationCase kLocationCases[] = {
    {"https://api.x.ai/v1/a", "/v2/b", "https://api.x.ai/v2/b"},
    {"https://api.x.ai/v1/a", "c?d=1", "https://api.x.ai/v1/c?d=1"},
    {"https://api.x.ai/v1/a", "https://evil.example/x", "https://evil.example/x"},
    {"https://api.x.ai/v1/a", "//evil.example/x", "https://evil.example/x"},
};

// Resolving does not apply the allow list: a foreign host is a correct result here. The refusal
// comes later, when fetch_send is about to follow the hop.
TEST(HttpRedirects, LocationsResolveAgainstTheCurrentHop) {
    for (const auto& c : kLocationCases) {
        auto r = resolve_location(c.base, c.location);
        ASSERT_TRUE(r) << c.location;
        EXPECT_EQ(*r, c.resolved);
    }
}

// Starts a call on `table` whose answer comes later.
std::future<shell::ReplyResult> start_call(shell::ServiceTable& table, const std::string& name, const json& args) {
    // The function returns before the answer arrives, so the promise cannot live on its stack. The
    // callback's copy of the pointer keeps it alive until the service lets the callback go.
    auto answer = std::make_shared<std::promise<shell::ReplyResult>>();
    auto future = answer->get_future();
    (*table.find("http/" + name))(shell::Call{"http/" + name, args.dump(), false, {}},
                                  [answer](shell::ReplyResult r) { answer->set_value(std::move(r)); });
    return future;
}

// The fake server is started once for the suite, while each test gets a fresh hook and table, so
// no rid or changed target passes from one test to the next.
class HttpService : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fake_ = std::make_unique<TlsFake>(); }
    static void TearDownTestSuite() { fake_.reset(); }
    void SetUp() override {
        // The hook is shared with the service, so a test can still point it elsewhere after
        // registration, as the untrusted-certificate test does.
        hook_->set(fake_->target());
        register_http_service(table_, hook_);
    }

    shell::ReplyResult call(const std::string& name, const json& args) {
        std::promise<shell::ReplyResult> answer;
        (*table_.find("http/" + name))(shell::Call{"http/" + name, args.dump(), false, {}},
                                       [&](shell::ReplyResult r) { answer.set_value(std::move(r)); });
        auto future = answer.get_future();
        // The limit turns a stalled exchange into an ordinary failed reply instead of a test run
        // that hangs.
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return fail("no answer in time");
        return future.get();
    }
    // Starts a call whose answer comes later.
    std::future<shell::ReplyResult> start(const std::string& name, const json& args) {
        return start_call(table_, name, args);
    }
    // A loopback listener that takes connections and never answers, with a
    // hook that sends the service there.
    void listen_silently(int& fd, std::shared_ptr<HttpTestHook>& hook) {
        // Results go out through references because the ASSERT macros need a void function. A
        // failed ASSERT leaves just this helper, so callers check HasFatalFailure() before going
        // on.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which lets the system choose a free one; getsockname then tells
        // which.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // The kernel completes connections into the backlog without any accept call. The client
        // therefore connects and then waits for a TLS answer that does not come.
        ASSERT_EQ(::listen(fd, 4), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        hook = std::make_shared<HttpTestHook>();
        // ntohs turns the port from network to host byte order.
        hook->set(HttpTestHook::Target{ntohs(addr.sin_port), fake_->target().ca_file});
    }

    // Registers the request and returns its rid without sending it, so a success here says nothing
    // about the network. A null body stands for no body, and an error from fetch is passed on
    // unchanged.
    Result<std::uint32_t> open(const std::string& method, const std::string& url, json headers = json::array(),
                               json body = nullptr) {
        auto r = call("fetch", {{"method", method}, {"url", url}, {"headers", headers}, {"body", body}});
        if (!r) return fail(r.error());
        return json::parse(r->body)["rid"].get<std::uint32_t>();
    }
    // Collects parts until an empty one, which marks the end of the body. A failed read is
    // recorded as a test failure and ends the loop with what came so far; the fixed number of
    // rounds stops a body that has no end.
    std::string read_all(std::uint32_t rid) {
        std::string all;
        for (int i = 0; i < 10000; ++i) {
            auto part = call("fetch_read_body", {{"rid", rid}});
            EXPECT_TRUE(part) << (part ? "" : part.error());
            if (!part) break;
            EXPECT_EQ(part->type, shell::Reply::Type::Bytes);
            if (part->body.empty()) break;  // the end
            all += part->body;
        }
        return all;
    }

    // Static because SetUpTestSuite runs before any fixture object exists.
    static std::unique_ptr<TlsFake> fake_;
    std::shared_ptr<HttpTestHook> hook_ = std::make_shared<HttpTestHook>();
    shell::ServiceTable table_;
};
std::unique_ptr<TlsFake> HttpService::fake_;

TEST_F(HttpService, RequestHeadAndBodyOverTls) {
    // The method is given in lower case and must reach the server as POST. json::array is spelled
    // out because nlohmann turns a braced list of string pairs into an object, while the command
    // takes a list of [name, value] pairs.
    auto rid = open("post", "https://api.openai.com/echo", json::array({json::array({"Authorization", "Bearer k"}),
                                                                       json::array({"Content-Type", "application/json"})}),
                    R"({"q":"안녕"})");
    ASSERT_TRUE(rid) << rid.error();
    auto head = call("fetch_send", {{"rid", *rid}});
    ASSERT_TRUE(head) << head.error();
    auto h = json::parse(head->body);
    EXPECT_EQ(h["status"], 200);
    EXPECT_EQ(h["statusText"], "OK");
    EXPECT_EQ(h["url"], "https://api.openai.com/echo");
    // The head carries the same rid, so the body is read under the number the request was opened
    // with.
    EXPECT_EQ(h["rid"], *rid);
    EXPECT_NE(std::find(h["headers"].begin(), h["headers"].end(), json::array({"x-fake", "yes"})), h["headers"].end());
    auto echo = json::parse(read_all(*rid));
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["body"], R"({"q":"안녕"})");
    EXPECT_EQ(echo["headers"]["authorization"], "Bearer k");
    // The Host header comes from the address, without the local port that the connection really
    // uses.
    EXPECT_EQ(echo["headers"]["host"], "api.openai.com");
}

TEST_F(HttpService, LargeBodiesStreamInParts) {
    auto rid = open("GET", "https://api.x.ai/stream?chunks=40&size=100000");
    ASSERT_TRUE(rid);
    ASSERT_TRUE(call("fetch_send", {{"rid", *rid}}));
    const std::string body = read_all(*rid);
    // 40 chunks of 100000 bytes make 4000000.
    ASSERT_EQ(body.size(), 4000000u);
    EXPECT_EQ(body[0], 'a');
    // The last chunk has index 39, and 39 % 26 = 13, so the body must end in 'n'. A lost or
    // reordered end would show here even if the length were right.
    EXPECT_EQ(body.back(), 'a' + 39 % 26);
}

TEST_F(HttpService, RedirectsAreFollowedOnlyToAllowedHosts) {
    auto rid = open("GET", "https://api.x.ai/redirect?to=https://updates.tarnel.app/echo");
    ASSERT_TRUE(rid);
    auto head = call("fetch_send", {{"rid", *rid}});
    ASSERT_TRUE(head) << head.error();
    // The head reports the address of the last hop, not the one that was opened.
    EXPECT_EQ(json::parse(head->body)["url"], "https://updates.tarnel.app/echo");

    // Opening succeeds because the first address is allowed; the foreign one is known only once
    // the redirect arrives, so the send is what fails.
    auto refused = open("GET", "https://api.x.ai/redirect?to=https://evil.example/steal");
    ASSERT_TRUE(refused);
    auto sent = call("fetch_send", {{"rid", *refused}});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "url not allowed on the configured scope: https://evil.example/steal");

    // 303 turns a POST into a GET without its body; credentials stay behind
    // when the hop changes host.
    auto see_other = open("POST", "https://api.x.ai/redirect?status=303&to=https://api.openai.com/echo",
                          json::array({json::array({"Authorization", "Bearer k"})}), "payload");
    ASSERT_TRUE(see_other);
    ASSERT_TRUE(call("fetch_send", {{"rid", *see_other}}));
    auto echo = json::parse(read_all(*see_other));
    EXPECT_EQ(echo["method"], "GET");
    EXPECT_EQ(echo["body"], "");
    // The header was given for api.x.ai and must not reach api.openai.com, although both hosts are
    // on the allow list.
    EXPECT_FALSE(echo["headers"].contains("authorization"));
}

TEST_F(HttpService, CancelFailsThePendingRead) {
    auto rid = open("GET", "https://api.anthropic.com/hang");
    ASSERT_TRUE(rid);
    ASSERT_TRUE(call("fetch_send", {{"rid", *rid}}));
    auto first = call("fetch_read_body", {{"rid", *rid}});
    ASSERT_TRUE(first);
    // A read may bring more than the first chunk, so just the start is compared.
    EXPECT_EQ(first->body.substr(0, 5), "first");
    // Drain what has arrived, then leave one read waiting.
    std::future<shell::ReplyResult> pending;
    // A read with no answer after 50 ms is taken to be waiting for data. One that does answer is
    // collected and another started, so the loop ends with one read outstanding for the cancel to
    // hit.
    for (;;) {
        pending = start("fetch_read_body", {{"rid", *rid}});
        if (pending.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout) break;
        ASSERT_TRUE(pending.get());
    }
    ASSERT_TRUE(call("fetch_cancel", {{"rid", *rid}}));
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto read = pending.get();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Request cancelled");
    // The request is gone; a second cancel is harmless.
    EXPECT_FALSE(call("fetch_read_body", {{"rid", *rid}}));
    EXPECT_TRUE(call("fetch_cancel", {{"rid", *rid}}));
}

TEST_F(HttpService, BadInputAndTlsFailuresAnswerTheirTexts) {
    auto refused = open("GET", "https://images.example.org/cat.png");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "url not allowed on the configured scope: https://images.example.org/cat.png");
    // The line break inside the value would start a second header if it were sent as given.
    EXPECT_FALSE(open("GET", "https://api.x.ai/echo", json::array({json::array({"X-A", "1\r\nX-Injected: 2"})})));
    // A space in the method would split the request line in the wrong place.
    EXPECT_FALSE(open("G T", "https://api.x.ai/echo"));

    // The address stays allowed and the request still opens, since no connection is made until the
    // send; the certificate is what fails.
    hook_->set(fake_->untrusted());
    auto rid = open("GET", "https://api.x.ai/echo");
    ASSERT_TRUE(rid);
    auto sent = call("fetch_send", {{"rid", *rid}});
    ASSERT_FALSE(sent);
    // rfind with position 0 tests for a prefix. The rest of the text comes from the failed
    // connection and is left open.
    EXPECT_EQ(sent.error().rfind("error sending request for url (https://api.x.ai/echo): ", 0), 0u) << sent.error();
}

// A request the page waits on is in use, however long the remote end stays
// silent: a new request after the idle limit does not cancel it.
TEST_F(HttpService, AnAwaitedRequestNeverExpires) {
    int silent = -1;
    std::shared_ptr<HttpTestHook> hook;
    listen_silently(silent, hook);
    if (HasFatalFailure()) return;
    shell::ServiceTable table;
    // The idle limit is 200 ms, so the 400 ms sleep below takes the waiting request well past it.
    // The new request after the sleep is what triggers the sweep.
    register_http_service(table, hook, std::chrono::milliseconds(200));
    auto run = [&](const std::string& name, const json& args) { return start_call(table, name, args); };
    auto open = [&] {
        auto r = run("fetch", {{"method", "GET"}, {"url", "https://api.openai.com/x"}}).get();
        return json::parse(r.value().body)["rid"].get<std::uint32_t>();
    };
    const std::uint32_t waiting = open();
    auto head = run("fetch_send", {{"rid", waiting}});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    (void)open();
    // A timeout is the wanted result: the send is still waiting. Had the sweep dropped the
    // request, its answer would be ready by now.
    EXPECT_EQ(head.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    (void)run("fetch_cancel", {{"rid", waiting}}).get();
    // The cancel has to release the send before the listener is closed, otherwise the closed
    // socket could be what ended it.
    ASSERT_EQ(head.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(head.get());
    ::close(silent);
}

}  // namespace
}  // namespace tarnel::services

namespace tarnel::services {
namespace {

// A request the page stopped naming goes at the next new request, with what
// it holds; one in use stays.
TEST(HttpServiceRecords, UnusedRequestsExpire) {
    shell::ServiceTable table;
    // No hook is needed, because these requests are opened but not sent.
    register_http_service(table, nullptr, std::chrono::milliseconds(200));
    auto call = [&](const std::string& name, const nlohmann::json& args) {
        std::promise<shell::ReplyResult> answer;
        (*table.find("http/" + name))(shell::Call{"http/" + name, args.dump(), false, {}},
                                      [&](shell::ReplyResult r) { answer.set_value(std::move(r)); });
        return answer.get_future().get();
    };
    auto open = [&] {
        auto r = call("fetch", {{"method", "GET"}, {"url", "https://api.openai.com/x"}});
        return nlohmann::json::parse(r.value().body)["rid"].get<std::uint32_t>();
    };
    const std::uint32_t forgotten = open();
    const std::uint32_t used = open();
    // The four rounds take at least 400 ms, twice the idle limit, while "used" is named about
    // every 100 ms and so starts its idle time again. "forgotten" is not named at all.
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)call("fetch_read_body", {{"rid", used}});  // named: kept ("no response yet")
    }
    (void)open();
    auto gone = call("fetch_read_body", {{"rid", forgotten}});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "resource id " + std::to_string(forgotten) + " is invalid");
    auto kept = call("fetch_read_body", {{"rid", used}});
    // Both reads fail, so the text makes the difference: "has no response yet" comes from a record
    // that still exists, "is invalid" from one that is gone.
    ASSERT_FALSE(kept);
    EXPECT_NE(kept.error().find("has no response yet"), std::string::npos) << kept.error();
}

// A remote end that takes the connection and never answers: the send fails
// after the response limit instead of waiting for ever.
TEST_F(HttpService, ASendWithoutAResponseFailsAfterTheResponseLimit) {
    int silent = -1;
    std::shared_ptr<HttpTestHook> hook;
    listen_silently(silent, hook);
    if (HasFatalFailure()) return;
    shell::ServiceTable table;
    // The idle limit of five minutes is far out of reach, so the failure can come only from the
    // response limit of one second.
    register_http_service(table, hook, std::chrono::minutes(5), std::chrono::seconds(1));
    auto run = [&](const std::string& name, const json& args) { return start_call(table, name, args); };
    auto opened = run("fetch", {{"method", "GET"}, {"url", "https://api.openai.com/x"}}).get();
    ASSERT_TRUE(opened);
    auto head = run("fetch_send", {{"rid", nlohmann::json::parse(opened->body)["rid"]}});
    // Much longer than the one second limit, to leave room for a slow machine; the exact limit is
    // checked through the error text.
    ASSERT_EQ(head.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    auto sent = head.get();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "error sending request for url (https://api.openai.com/x): no response within 1 s");
    ::close(silent);
}

// The address's length is bounded before it is parsed or echoed.
TEST(HttpServiceRecords, AnOverlongUrlIsRefusedUnread) {
    shell::ServiceTable table;
    register_http_service(table, nullptr);
    auto call = [&](const std::string& url) {
        std::promise<shell::ReplyResult> answer;
        const nlohmann::json args = {{"method", "GET"}, {"url", url}};
        (*table.find("http/fetch"))(shell::Call{"http/fetch", args.dump(), false, {}},
                                    [&](shell::ReplyResult r) { answer.set_value(std::move(r)); });
        return answer.get_future().get();
    };
    const std::string base = "https://api.openai.com/v1/";
    // 8 << 20 is 8388608 characters. The error names the limit and does not repeat the address, so
    // a huge input does not produce a huge answer.
    auto refused = call(base + std::string(8 << 20, 'a'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid args `url` for command `fetch`: longer than 65536 bytes");
    // The base has 26 bytes, so 65510 letters bring the address to exactly 65536, the longest that
    // is accepted.
    auto longest = call(base + std::string(65536 - base.size(), 'a'));
    EXPECT_TRUE(longest) << longest.error().substr(0, 200);
    // Short enough to pass the length check, so here the allow list refuses and echoes the
    // address.
    auto foreign = call("https://example.com/" + std::string(1000, 'a'));
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().rfind("url not allowed on the configured scope: https://example.com/", 0), 0u);
}

}  // namespace
}  // namespace tarnel::services
