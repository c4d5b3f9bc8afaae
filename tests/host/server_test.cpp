// The loopback server over real HTTP: key, Host and Origin checks, the IPC
// and service routes, events, local files with ranges, refusals.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <curl/curl.h>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include "http_client.h"
#include "scratch_dir.h"
#include "shell/assets.h"
#include "shell/server.h"

namespace tarnel::shell {
namespace {

using testing::http;

constexpr unsigned kStallSeconds = 1;
constexpr unsigned kHeadSeconds = 3;

// A server on its own thread and main context, with a fake command table:
// "echo" answers its body, "bytes" answers raw bytes, "later" answers from
// another thread after a moment, anything else is unknown.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        services_.add("app/version", [](Call, Responder respond) { respond(Reply::json("\"1.9.2\"")); });
        // Reports how the server read the body: "parsed", the reader's
        // fault, or "text" when the handler got it unread.
        services_.add("fs/exists", [](Call call, Responder respond) {
            if (!call.parsed_body) return respond(Reply::json("\"text\""));
            if (!*call.parsed_body) return respond(fail(call.parsed_body->error()));
            respond(Reply::json("\"parsed\""));
        });
        std::promise<void> ready;
        thread_ = std::thread([this, &ready] {
            GMainContext* ctx = g_main_context_new();
            g_main_context_push_thread_default(ctx);
            loop_ = g_main_loop_new(ctx, FALSE);
            auto commands = [](Call call, Responder respond) {
                if (call.name == "echo") return respond(Reply::json(call.body));
                if (call.name == "bytes") return respond(Reply::bytes(std::string("\0\1\2", 3)));
                if (call.name == "header")
                    return respond(Reply::json("\"" + (call.header("x-pdf-password") ? *call.header("x-pdf-password") : "") + "\""));
                if (call.name == "slow") {
                    std::thread([respond] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(kStallSeconds * 1000 + 1500));
                        respond(Reply::null());
                    }).detach();
                    return;
                }
                if (call.name == "later") {
                    std::thread([respond] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        respond(fail("늦은 실패"));
                    }).detach();
                    return;
                }
                respond(fail("Command " + call.name + " not found"));
            };
            std::filesystem::create_directory(fonts_dir());
            auto started = Server::start({"k3y", 0, true, kStallSeconds, fonts_dir(), kHeadSeconds}, commands, services_);
            ASSERT_TRUE(started.has_value());
            server_ = std::move(*started);
            server_->add_test_route("/test/ping", [](HttpRequest req, auto respond) {
                respond(HttpResponse::json("\"" + req.method + "\""));
            });
            ready.set_value();
            g_main_loop_run(loop_);
            server_.reset();
            g_main_loop_unref(loop_);
            g_main_context_pop_thread_default(ctx);
            g_main_context_unref(ctx);
        });
        ready.get_future().wait();
        base_ = server_->origin();
        host_ = "Host: 127.0.0.1:" + std::to_string(server_->port());
    }
    void TearDown() override {
        g_main_loop_quit(loop_);
        thread_.join();
    }

    std::vector<std::string> keyed(std::vector<std::string> extra = {}) {
        extra.push_back("x-tarnel-key: k3y");
        return extra;
    }

    // The user's fonts folder, inside a scratch folder that holds other files too.
    std::filesystem::path fonts_dir() const { return scratch_.path() / "fonts"; }

    testing::ScratchDir scratch_{"tarnel-server"};
    ServiceTable services_;
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::unique_ptr<Server> server_;
    std::string base_, host_;
};

TEST_F(ServerFixture, RefusesRequestsWithoutTheKeyOrFromElsewhere) {
    struct Case {
        std::vector<std::string> headers;
        long status;
    };
    const Case cases[] = {
        {{}, 403},
        {{"x-tarnel-key: wrong"}, 403},
        {{"x-tarnel-key: k3y", "Host: evil.example:80"}, 403},
        {{"x-tarnel-key: k3y", "Origin: http://evil.example"}, 403},
        {{"x-tarnel-key: k3y", "Sec-Fetch-Site: cross-site"}, 403},
        {{"x-tarnel-key: k3y", "Sec-Fetch-Site: same-site"}, 403},  // another local port
        {{"x-tarnel-key: k3y", "Sec-Fetch-Site: same-origin"}, 200},
        {{"Cookie: other=1; tarnel_key=k3y"}, 200},
        {{"x-tarnel-key: k3y", "Origin: " + base_}, 200},
    };
    for (const auto& c : cases) {
        auto r = http("POST", base_ + "/ipc/echo", c.headers, "{}");
        EXPECT_EQ(r.status, c.status) << (c.headers.empty() ? "no headers" : c.headers.back());
        if (c.status == 200) {
            EXPECT_EQ(r.body, "{}");
        }
    }
}

TEST_F(ServerFixture, PageLoadWithKeySetsAStrictHttpOnlyCookie) {
    auto r = http("GET", base_ + "/?key=k3y", {});
    EXPECT_NE(r.headers.find("Set-Cookie: tarnel_key=k3y; Path=/; HttpOnly; SameSite=Strict"), std::string::npos);
    // The query key opens only the page, never a command.
    EXPECT_EQ(http("POST", base_ + "/ipc/echo?key=k3y", {}, "{}").status, 403);
}

TEST_F(ServerFixture, CommandRepliesAndFailures) {
    auto ok = http("POST", base_ + "/ipc/echo", keyed(), "{\"a\":1}");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "{\"a\":1}");
    EXPECT_NE(ok.headers.find("application/json"), std::string::npos);

    auto raw = http("POST", base_ + "/ipc/bytes", keyed(), "{}");
    EXPECT_EQ(raw.body, std::string("\0\1\2", 3));
    EXPECT_NE(raw.headers.find("application/octet-stream"), std::string::npos);

    auto late = http("POST", base_ + "/ipc/later", keyed(), "{}");
    EXPECT_EQ(late.status, 400);
    EXPECT_EQ(late.body, "\"늦은 실패\"");

    auto hdr = http("POST", base_ + "/ipc/header", keyed({"x-pdf-password: %ED%95%9C"}), "");
    EXPECT_EQ(hdr.body, "\"%ED%95%9C\"");

    EXPECT_EQ(http("GET", base_ + "/ipc/echo", keyed()).status, 405);
    EXPECT_EQ(http("POST", base_ + "/ipc/nope", keyed(), "{}").body, "\"Command nope not found\"");
}

TEST_F(ServerFixture, ServicesPassTheAclFirst) {
    EXPECT_EQ(http("POST", base_ + "/svc/app/version", keyed(), "{}").body, "\"1.9.2\"");
    struct Case {
        std::string name, text;
    };
    const Case cases[] = {
        {"window/set_size", "\"Command window/set_size not allowed by ACL\""},
        {"fs/remove", "\"Command fs/remove not allowed by ACL\""},
        {"window/hide", "\"Command window/hide not allowed by ACL\""},
        {"app/name", "\"Command app/name not found\""},  // allowed, but no handler in this fixture
    };
    for (const auto& c : cases) {
        auto r = http("POST", base_ + "/svc/" + c.name, keyed(), "{}");
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, c.text);
    }
}

TEST_F(ServerFixture, TestRoutesAndUnknownRoutes) {
    EXPECT_EQ(http("POST", base_ + "/test/ping", keyed(), "").body, "\"POST\"");
    EXPECT_EQ(http("POST", base_ + "/test/other", keyed(), "").status, 404);
    EXPECT_EQ(http("GET", base_ + "/no/such/asset.js", keyed()).status, 404);
}

TEST_F(ServerFixture, LocalFilesWithRangesAndHead) {
    const std::string path = ::testing::TempDir() + "/tarnel-range.bin";
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 1000; ++i) out.put(static_cast<char>(i % 256));
    }
    char* escaped = g_uri_escape_string(path.c_str(), nullptr, TRUE);
    const std::string url = base_ + "/asset?path=" + escaped;
    g_free(escaped);

    struct Case {
        std::string range;
        long status;
        std::string content_range;
        std::size_t size;
    };
    const Case cases[] = {
        {"", 200, "", 1000},
        {"bytes=10-19", 206, "bytes 10-19/1000", 10},
        {"bytes=990-", 206, "bytes 990-999/1000", 10},
        {"bytes=-5", 206, "bytes 995-999/1000", 5},
        {"bytes=900-5000", 206, "bytes 900-999/1000", 100},
        {"bytes=1000-", 416, "bytes */1000", 0},
        {"bytes=0-1,5-6", 200, "", 1000},  // disjoint ranges: the whole file, never multipart
        {"bytes=0-1,2-3", 206, "bytes 0-3/1000", 4},  // adjacent ranges merge
        {"bytes=5-9, 0-7", 206, "bytes 0-9/1000", 10},
        {"bytes=99999999999999999999-", 416, "bytes */1000", 0},
        {"bytes=-99999999999999999999", 206, "bytes 0-999/1000", 1000},
        {"bytes=-0", 416, "bytes */1000", 0},
        {"bytes=10-5", 200, "", 1000},  // unparsable: ignored
        {"bytes=abc", 200, "", 1000},
        {"bytes=1-2-3", 200, "", 1000},
        {"lines=1-2", 200, "", 1000},
        {"bytes=", 200, "", 1000},
    };
    for (const auto& c : cases) {
        auto r = http("GET", url, keyed(c.range.empty() ? std::vector<std::string>{} : std::vector<std::string>{"Range: " + c.range}));
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.body.size(), c.size) << c.range;
        if (!c.content_range.empty()) {
            EXPECT_NE(r.headers.find("Content-Range: " + c.content_range), std::string::npos) << c.range;
        }
    }
    // Forty overlapping ranges: one range, never forty copies of the file.
    std::string many = "bytes=0-";
    for (int i = 0; i < 39; ++i) many += ",0-";
    auto merged = http("GET", url, keyed({"Range: " + many}));
    EXPECT_EQ(merged.status, 206);
    EXPECT_EQ(merged.body.size(), 1000u);
    EXPECT_EQ(merged.headers.find("multipart"), std::string::npos);

    auto range = http("GET", url, keyed({"Range: bytes=10-12"}));
    EXPECT_EQ(range.body, std::string("\x0a\x0b\x0c", 3));

    auto head = http("HEAD", url, keyed());
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.headers.find("Content-Length: 1000"), std::string::npos);

    // Relative paths, folders and missing files are refused.
    EXPECT_EQ(http("GET", base_ + "/asset?path=etc/passwd", keyed()).status, 400);
    EXPECT_EQ(http("GET", base_ + "/asset?path=%2Ftmp", keyed()).status, 404);
    EXPECT_EQ(http("GET", base_ + "/asset?path=%2Fno%2Fsuch", keyed()).status, 404);
    EXPECT_EQ(http("GET", base_ + "/asset", keyed()).status, 400);
}

TEST_F(ServerFixture, EventsReachEveryListener) {
    std::string received;
    std::atomic<bool> done{false};
    std::thread listener([&] {
        received = http("GET", base_ + "/events", {"x-tarnel-key: k3y"}, {}, 1500).body;
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::thread([this] { server_->events().emit("open-files-available", "null"); }).join();
    listener.join();
    EXPECT_NE(received.find("data: {\"event\":\"open-files-available\",\"payload\":null}\n\n"), std::string::npos)
        << received;
    // A stray byte between messages makes browsers drop the next one.
    EXPECT_EQ(received.find('\0'), std::string::npos);
}

TEST_F(ServerFixture, EmbeddedAssetsPlainOrBrotliWithTheirTypes) {
    auto plain = http("GET", base_ + "/", keyed());
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body.rfind("<!doctype html>", 0), 0u);
    EXPECT_NE(plain.headers.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    // The page's address holds the key; nothing it loads may carry it on.
    EXPECT_NE(plain.headers.find("Referrer-Policy: no-referrer"), std::string::npos);
    EXPECT_EQ(plain.headers.find("Content-Encoding"), std::string::npos);

    // A client that takes Brotli gets the stored stream as it is.
    auto br = http("GET", base_ + "/index.html", keyed({"Accept-Encoding: br"}));
    EXPECT_NE(br.headers.find("Content-Encoding: br"), std::string::npos);
    const Asset* page = find_asset("/index.html");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(br.body, std::string(reinterpret_cast<const char*>(page->brotli.data()), page->brotli.size()));
    EXPECT_EQ(decompress(*page).value(), plain.body);

    auto module = http("HEAD", base_ + "/vendor/pdfjs-dist/build/pdf.worker.min.mjs", keyed());
    EXPECT_EQ(module.status, 200);
    EXPECT_NE(module.headers.find("Content-Type: text/javascript"), std::string::npos);
}

// Sends a request head (and the start of a body that is never finished) on a
// raw connection; answers what the server said within five seconds.
std::string raw_exchange(int port, const std::string& head) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "connect failed";
    ::send(fd, head.data(), head.size(), 0);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buf[512] = {};
    const ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "no answer";
}

TEST_F(ServerFixture, FontsComeFromTheUserFolderFirstThenTheEmbeddedOnes) {
    const std::string list = R"([{"name": "Mine", "file": "mine.ttf"}])";
    std::ofstream(fonts_dir() / "fonts.json") << list;
    std::ofstream(fonts_dir() / "mine.ttf", std::ios::binary) << std::string("\0\1\0\0font", 8);
    std::filesystem::create_directory(fonts_dir() / "cjk.ttf");
    std::ofstream(scratch_.path() / "secret.txt") << "not a font";

    auto own = http("GET", base_ + "/fonts/fonts.json", keyed());
    EXPECT_EQ(own.status, 200);
    EXPECT_EQ(own.body, list);
    EXPECT_NE(own.headers.find("Content-Type: application/json"), std::string::npos);

    auto head = http("HEAD", base_ + "/fonts/mine.ttf", keyed());
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.headers.find("Content-Type: font/ttf"), std::string::npos);
    EXPECT_NE(head.headers.find("Content-Length: 8"), std::string::npos);
    EXPECT_EQ(http("GET", base_ + "/fonts/mine.ttf", keyed()).body, std::string("\0\1\0\0font", 8));

    // Not in the folder: the embedded guide.
    auto guide = http("GET", base_ + "/fonts/README.txt", keyed());
    EXPECT_EQ(guide.status, 200);
    const Asset* embedded = find_asset("/fonts/README.txt");
    ASSERT_NE(embedded, nullptr);
    EXPECT_EQ(guide.body, decompress(*embedded).value());

    struct Missing {
        std::string path;
    };
    const Missing missing[] = {
        {"/fonts/cjk.ttf"},          // a folder
        {"/fonts/none.ttf"},         // absent from both
        {"/fonts/mine.ttf/x"},       // more than one segment
        {"/fonts/..%2Fsecret.txt"},  // an encoded separator
        {"/fonts/"},
    };
    for (const auto& m : missing) {
        auto r = http("GET", base_ + m.path, keyed());
        EXPECT_TRUE(r.status == 404 || r.status == 400) << m.path << " " << r.status;
        EXPECT_EQ(r.body.find("not a font"), std::string::npos) << m.path;
    }
    // Dot segments sent as they are never leave the folder either.
    const std::string raw = raw_exchange(server_->port(), "GET /fonts/../secret.txt HTTP/1.1\r\n" + host_ +
                                                              "\r\nx-tarnel-key: k3y\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(raw.find("200 OK"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("not a font"), std::string::npos);
}

// The whole of a file, for comparing a served font with the installed one.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ServerFixture, InstalledFontsHoldingATextAreNamedAndServedSingleFaceOnly) {
    // "안녕" percent-encoded: the Korean fonts the set-up installs hold it.
    auto korean = http("GET", base_ + "/system-fonts/?text=%EC%95%88%EB%85%95", keyed());
    ASSERT_EQ(korean.status, 200) << korean.body;
    EXPECT_NE(korean.headers.find("Content-Type: application/json"), std::string::npos);
    EXPECT_NE(korean.body.find(R"("missing":"")"), std::string::npos) << korean.body;
    EXPECT_NE(korean.body.find(R"("Nanum)"), std::string::npos) << korean.body;
    // Collections are never offered: the writer embeds one face of one file.
    EXPECT_EQ(korean.body.find(".ttc"), std::string::npos) << korean.body;
    EXPECT_EQ(korean.body.find(".otc"), std::string::npos) << korean.body;

    // The first one named is served as the installed file is.
    const auto start = korean.body.find("[\"") + 2;
    const std::string first = korean.body.substr(start, korean.body.find('"', start) - start);
    auto font = http("GET", base_ + "/system-fonts/" + first, keyed());
    ASSERT_EQ(font.status, 200) << first;
    EXPECT_NE(font.headers.find("Content-Type: font/ttf"), std::string::npos);
    const std::filesystem::path nanum = "/usr/share/fonts/truetype/nanum";
    if (std::filesystem::exists(nanum / first)) EXPECT_EQ(font.body, file_bytes(nanum / first));

    // A character of a private plane no font holds, beside a held one.
    auto none = http("GET", base_ + "/system-fonts/?text=a%F4%8F%BF%BD", keyed());
    ASSERT_EQ(none.status, 200);
    EXPECT_EQ(none.body, "{\"fonts\":[],\"missing\":\"\xF4\x8F\xBF\xBD\"}");

    const std::string refused[] = {
        "/system-fonts/NotoSansCJK-Regular.ttc",  // a collection
        "/system-fonts/passwd",                   // no installed font
        "/system-fonts/..%2F..%2Fetc%2Fpasswd",   // an encoded separator
        "/system-fonts/?text=%FF",                // not UTF-8
    };
    for (const auto& path : refused) {
        auto r = http("GET", base_ + path, keyed());
        EXPECT_TRUE(r.status == 404 || r.status == 400) << path << " " << r.status;
        EXPECT_EQ(r.body.find("root:"), std::string::npos) << path;
    }
    EXPECT_EQ(http("GET", base_ + "/system-fonts/" + first, {}).status, 403);  // no key
    EXPECT_EQ(http("POST", base_ + "/system-fonts/" + first, keyed()).status, 405);
}

TEST_F(ServerFixture, BodiesThatWillBeRefusedAreRefusedUnread) {
    struct Case {
        std::string headers, status, text;
    };
    const Case cases[] = {
        {"x-tarnel-key: k3y\r\nContent-Length: 4000000000", "413", "request body too large"},
        {"Content-Length: 300000000", "403", "forbidden"},  // no key: nothing is buffered
        {"x-tarnel-key: k3y\r\nTransfer-Encoding: chunked", "411", "Content-Length"},
        {"x-tarnel-key: k3y\r\nOrigin: http://127.0.0.1:1\r\nContent-Length: 300000000", "403", "forbidden"},
        // Lengths that are not one plain decimal are refused before any body.
        {"x-tarnel-key: k3y\r\nContent-Length: -1", "400", "invalid Content-Length"},
        {"Content-Length: -1", "400", "invalid Content-Length"},
        {"x-tarnel-key: k3y\r\nContent-Length: 99999999999999999999", "400", "invalid Content-Length"},
        {"x-tarnel-key: k3y\r\nContent-Length: +10", "400", "invalid Content-Length"},
        {"x-tarnel-key: k3y\r\nContent-Length: 0x10", "400", ""},  // libsoup's own refusal
        {"x-tarnel-key: k3y\r\nContent-Length: 10\r\nContent-Length: 10", "400", "invalid Content-Length"},
        {"x-tarnel-key: k3y\r\nContent-Length: 1e3", "400", ""},
        {"x-tarnel-key: k3y\r\nContent-Length: 10", "200", ""},
    };
    for (const auto& c : cases) {
        const std::string answer = raw_exchange(
            server_->port(), "POST /ipc/echo HTTP/1.1\r\n" + host_ + "\r\n" + c.headers + "\r\n\r\n0123456789");
        EXPECT_EQ(answer.rfind("HTTP/1.1 " + c.status, 0), 0u) << c.headers << "\n" << answer;
        if (!c.text.empty()) {
            EXPECT_NE(answer.find(c.text), std::string::npos) << c.headers << "\n" << answer;
        }
    }
}

TEST_F(ServerFixture, ANamedPipeNeverStallsTheServer) {
    const std::string fifo = ::testing::TempDir() + "/tarnel-fifo";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    char* escaped = g_uri_escape_string(fifo.c_str(), nullptr, TRUE);
    EXPECT_EQ(http("GET", base_ + "/asset?path=" + escaped, keyed()).status, 404);
    g_free(escaped);
    EXPECT_EQ(http("POST", base_ + "/ipc/echo", keyed(), "{}").status, 200);
    ::unlink(fifo.c_str());
}

// Every connection that a refusal took over (answered before its body and
// closed) is given back: far more of them than the connection cap can hold,
// one after another, and the server still accepts.
TEST_F(ServerFixture, RefusedConnectionsAreGivenBackToTheCap) {
    const std::string heads[] = {
        "POST /ipc/echo HTTP/1.1\r\n" + host_ + "\r\nContent-Length: 10\r\n\r\n",           // no key
        "POST /ipc/echo HTTP/1.1\r\n" + host_ + "\r\nContent-Length: -1\r\n\r\n",           // bad length
        "POST /ipc/echo HTTP/1.1\r\n" + host_ + "\r\nTransfer-Encoding: chunked\r\n\r\n",  // no length
    };
    constexpr int kConnections = 4200;  // past the largest cap (4096)
    for (int i = 0; i < kConnections; ++i) {
        const std::string answer = raw_exchange(server_->port(), heads[i % 3]);
        ASSERT_EQ(answer.rfind("HTTP/1.1 4", 0), 0u) << "connection " << i << ": " << answer;
    }
    EXPECT_EQ(http("POST", base_ + "/ipc/echo", keyed(), "{}").status, 200);
}

// A raw connection to the server; closed when dropped.
struct RawConnection {
    int fd = -1;
    explicit RawConnection(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~RawConnection() {
        if (fd >= 0) ::close(fd);
    }
    void send(const std::string& text) const { (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
    // Reads until the server closes (true) or `seconds` pass (false).
    bool closed_within(double seconds, std::string* received = nullptr) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        char buf[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            timeval timeout{0, 100000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
            if (n > 0 && received) received->append(buf, static_cast<std::size_t>(n));
        }
        return false;
    }
};

TEST_F(ServerFixture, StalledConnectionsAreClosedAndProgressingOnesKept) {
    RawConnection silent(server_->port());
    RawConnection half_head(server_->port());
    half_head.send("POST /ipc/echo HTTP/1.1\r\n" + host_ + "\r\n");
    RawConnection half_body(server_->port());
    half_body.send("POST /ipc/echo HTTP/1.1\r\n" + host_ + "\r\nx-tarnel-key: k3y\r\nContent-Length: 100\r\n\r\n{");
    for (const RawConnection* c : {&silent, &half_head, &half_body})
        EXPECT_TRUE(c->closed_within(kStallSeconds + 3.0));

    // A body that keeps coming, slower than the stall limit in all but
    // its pace, is read to its end and answered.
    RawConnection slow(server_->port());
    const std::string body = "{\"s\":1}";
    slow.send("POST /ipc/echo HTTP/1.1\r\n" + host_ + "\r\nx-tarnel-key: k3y\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
    for (char c : body) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kStallSeconds * 1000 / 3));
        slow.send(std::string(1, c));
    }
    std::string answer;
    EXPECT_TRUE(slow.closed_within(5.0, &answer));
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find(body), std::string::npos);

    // A command that takes longer than the stall limit is still answered.
    auto later = http("POST", base_ + "/ipc/slow", keyed(), "{}");
    EXPECT_EQ(later.status, 200);
}

TEST_F(ServerFixture, HugeOrDeepServiceBodiesAreReadOffTheMainLoopAndRefused) {
    std::string deep(20'000'000, '[');
    std::string wide = "[";
    for (int i = 0; i < 3'000'000; ++i) wide += "\"\",";
    wide += "\"\"]";
    for (const std::string* body : {&deep, &wide}) {
        std::atomic<bool> done{false};
        testing::HttpResult refused;
        std::thread big([&] {
            refused = http("POST", base_ + "/svc/fs/exists", keyed(), *body, 20000);
            done = true;
        });
        // The main loop keeps answering meanwhile.
        const auto start = std::chrono::steady_clock::now();
        auto other = http("POST", base_ + "/ipc/echo", keyed(), "{}");
        EXPECT_EQ(other.status, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        big.join();
        EXPECT_EQ(refused.status, 400);
        EXPECT_TRUE(refused.body.find("recursion limit") != std::string::npos ||
                    refused.body.find("too many values") != std::string::npos ||
                    refused.body.find("depth") != std::string::npos)
            << refused.body.substr(0, 200);
    }
    EXPECT_EQ(http("POST", base_ + "/svc/fs/exists", keyed(), "{\"path\":\"/\"}").body, "\"parsed\"");
    EXPECT_EQ(http("POST", base_ + "/svc/fs/exists", keyed(), "").body, "\"text\"");
}

TEST_F(ServerFixture, AListenerThatStopsReadingIsDropped) {
    RawConnection stalled(server_->port());
    stalled.send("GET /events HTTP/1.1\r\n" + host_ + "\r\nx-tarnel-key: k3y\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string payload = "\"" + std::string(64 * 1024, 'x') + "\"";
    constexpr int kEvents = 800;  // about 52 MB in all, far past the socket buffers
    for (int i = 0; i < kEvents; ++i) server_->events().emit("big", payload);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Everything that still reaches the reader is far less than was sent,
    // and the stream ends.
    std::string received;
    EXPECT_TRUE(stalled.closed_within(kStallSeconds + 5.0, &received)) << received.size();
    EXPECT_LT(received.size(), payload.size() * kEvents / 2);
    // Other listeners and requests are unaffected.
    EXPECT_EQ(http("POST", base_ + "/ipc/echo", keyed(), "{}").status, 200);
}

TEST_F(ServerFixture, ARequestHeadHasATotalTimeHoweverSlowlyItComes) {
    // A byte every half stall limit: the stall limit alone would never fire.
    RawConnection trickle(server_->port());
    trickle.send("GET / HTTP/1.1\r\n" + host_ + "\r\nx-a: ");
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(kHeadSeconds + 4)) {
        trickle.send("a");
        closed = trickle.closed_within(kStallSeconds / 2.0);
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(kHeadSeconds - 1));
    // A head that is complete has no such bound on its answer or its body.
    EXPECT_EQ(http("POST", base_ + "/ipc/slow", keyed(), "{}").status, 200);
}

TEST_F(ServerFixture, EveryAnswerSaysItClosesItsConnection) {
    // A client that would send a second request on the connection is told not to.
    const std::string heads[] = {
        "POST /ipc/echo HTTP/1.1\r\n" + host_ + "\r\nx-tarnel-key: k3y\r\nContent-Length: 2\r\n\r\n{}",
        "GET /test/ping HTTP/1.1\r\n" + host_ + "\r\nx-tarnel-key: k3y\r\n\r\n",
        "GET / HTTP/1.1\r\n" + host_ + "\r\n\r\n",  // no key: 403
    };
    for (const std::string& head : heads) {
        RawConnection c(server_->port());
        c.send(head);
        std::string answer;
        EXPECT_TRUE(c.closed_within(5.0, &answer)) << head;
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    }
    // Two requests through one client handle: each is answered, on a
    // connection of its own.
    CURL* curl = curl_easy_init();
    curl_slist* list = curl_slist_append(nullptr, "x-tarnel-key: k3y");
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, (base_ + "/ipc/echo").c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, testing::append_to_string);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
    for (int i = 0; i < 2; ++i) {
        body.clear();
        EXPECT_EQ(curl_easy_perform(curl), CURLE_OK) << i;
        long status = 0, connects = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
        EXPECT_EQ(status, 200) << i;
        EXPECT_EQ(body, "{}") << i;
        EXPECT_EQ(connects, 1) << i;
    }
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
}

TEST_F(ServerFixture, ListenersThatNeverReadHoldABoundedTotal) {
    // Each stays below its own backlog bound; together they pass the total.
    constexpr int kListeners = 40;
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < kListeners; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(server_->port()));
        stalled.back()->send("GET /events HTTP/1.1\r\n" + host_ + "\r\nx-tarnel-key: k3y\r\n\r\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string payload = "\"" + std::string(64 * 1024, 'x') + "\"";
    for (int i = 0; i < 48; ++i) server_->events().emit("big", payload);  // 3 MiB each
    // A dropped stream ends; its unread rest is cut after the stall limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(kStallSeconds * 1000 + 500));
    int dropped = 0;
    for (auto& c : stalled) dropped += c->closed_within(0.5) ? 1 : 0;
    EXPECT_GE(dropped, kListeners / 2);
    // A listener that reads gets the events that follow.
    auto reader = http("GET", base_ + "/events", keyed(), {}, 1000);
    EXPECT_EQ(reader.status, 200);
    EXPECT_EQ(http("POST", base_ + "/ipc/echo", keyed(), "{}").status, 200);
}

}  // namespace
}  // namespace tarnel::shell
