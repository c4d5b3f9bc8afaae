// The real program in test mode, as separate processes: start-up output,
// launch files, and the single-instance hand-over of a second launch.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <curl/curl.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "program_child.h"

namespace {

using tarnel::testing::Child;
using tarnel::testing::post;
using tarnel::testing::start;
namespace fs = std::filesystem;

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = fs::temp_directory_path() / ("tarnel-program-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_ / "run");
        fs::permissions(home_ / "run", fs::perms::owner_all);
        fs::create_directories(home_ / "work");
    }
    void TearDown() override { fs::remove_all(home_); }

    // Starts the primary and reads its URL line.
    void start_primary(const std::vector<std::string>& files) {
        std::vector<std::string> args = {"--test-mode"};
        args.insert(args.end(), files.begin(), files.end());
        primary_ = start(args, home_, home_ / "work");
        const std::string line = primary_->read_line();
        ASSERT_EQ(line.rfind("TARNEL_URL http://127.0.0.1:", 0), 0u) << line;
        const std::string url = line.substr(11);
        base_ = url.substr(0, url.find("/?key="));
        key_ = url.substr(url.find("key=") + 4);
        ASSERT_EQ(key_.size(), 32u);
    }

    fs::path home_;
    std::unique_ptr<Child> primary_;
    std::string base_, key_;
};

TEST_F(ProgramTest, LaunchFilesAreFilteredAndTakenOnce) {
    start_primary({"-x", "report.PDF", "/a/My Photo.JPG", "notes.txt", "movie.mkv"});
    const std::string work = (home_ / "work").string();
    EXPECT_EQ(post(base_ + "/ipc/take_launch_files", key_, "{}"),
              "[\"" + work + "/report.PDF\",\"/a/My Photo.JPG\",\"" + work + "/movie.mkv\"]");
    EXPECT_EQ(post(base_ + "/ipc/take_launch_files", key_, "{}"), "[]");
}

TEST_F(ProgramTest, SecondLaunchHandsOverToTheRunningInstanceAndEnds) {
    start_primary({});
    // A second process with the same data folder hands over and exits 0.
    auto second = start({"--test-mode", "b.pdf", "c.txt"}, home_, home_ / "work");
    ::close(second->in);
    second->in = -1;
    EXPECT_EQ(second->wait(), 0);
    // One with only unsupported arguments changes nothing.
    auto third = start({"--test-mode", "c.txt"}, home_, home_ / "work");
    EXPECT_EQ(third->wait(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(post(base_ + "/ipc/take_launch_files", key_, "{}"), "[\"" + (home_ / "work").string() + "/b.pdf\"]");
}

// The road of one request through every layer: HTTP, dispatcher, vault.
TEST_F(ProgramTest, VaultUnlockRoad) {
    start_primary({});
    const std::string ipc = base_ + "/ipc/";
    EXPECT_EQ(post(ipc + "vault_is_initialized", key_, "{}"), "false");
    EXPECT_EQ(post(ipc + "vault_unlock", key_, "{}"),
              "\"invalid args `password` for command `vault_unlock`: command vault_unlock missing required key "
              "password\"");
    EXPECT_EQ(post(ipc + "vault_setup", key_, "{\"password\":\"열쇠1234\"}"), "null");
    EXPECT_EQ(post(ipc + "vault_unlock", key_, "{\"password\":\"wrong\"}"), "\"비밀번호가 올바르지 않습니다\"");
    EXPECT_EQ(post(ipc + "vault_unlock", key_, "{\"password\":\"열쇠1234\"}"), "true");
    EXPECT_EQ(post(ipc + "vault_list", key_, "{\"password\":\"열쇠1234\"}"), "[]");
}

// The host's WebP encoder over the wire, behind its own permission row.
TEST_F(ProgramTest, ImageEncoderServiceAnswersWebpBytes) {
    start_primary({});
    const std::vector<std::string> headers = {"x-tarnel-key: " + key_, "content-type: application/octet-stream",
                                              "x-image-type: image/webp", "x-image-width: 2",
                                              "x-image-height: 1", "x-image-quality: 1"};
    const std::string pixels("\xff\x00\x00\xff\x00\x00\xff\x80", 8);
    auto encoded = tarnel::testing::http("POST", base_ + "/svc/codec/encode", headers, pixels);
    EXPECT_EQ(encoded.status, 200);
    ASSERT_GT(encoded.body.size(), 12u);
    EXPECT_EQ(encoded.body.substr(0, 4), "RIFF");
    EXPECT_EQ(encoded.body.substr(8, 4), "WEBP");
    auto refused = tarnel::testing::http("POST", base_ + "/svc/codec/encode", headers, pixels.substr(0, 7));
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("expected 8"), std::string::npos) << refused.body;
    auto framework = tarnel::testing::http("POST", base_ + "/svc/image/encode", headers, pixels);
    EXPECT_EQ(framework.status, 400);
    EXPECT_NE(framework.body.find("not allowed by ACL"), std::string::npos) << framework.body;
}

// A stored file reads back as the JSON array of its bytes, or, when the
// caller's Accept asks for them, as the bytes themselves.
TEST_F(ProgramTest, VaultReadAnswersRawBytesWhenAsked) {
    start_primary({});
    const std::string ipc = base_ + "/ipc/";
    const std::string plain = std::string("%PDF\0\xff\n", 7) + std::string(70000, 'x');
    {
        std::ofstream out(home_ / "work" / "a.pdf", std::ios::binary);
        out << plain;
    }
    const std::string pw = "{\"password\":\"열쇠1234\"";
    ASSERT_EQ(post(ipc + "vault_setup", key_, pw + "}"), "null");
    ASSERT_EQ(post(ipc + "vault_add_file", key_, pw + ",\"srcPath\":\"" + (home_ / "work" / "a.pdf").string() + "\"}"),
              "\"a.pdf.enc\"");
    const std::string read_args = pw + ",\"stored\":\"a.pdf.enc\"}";

    struct Case { std::vector<std::string> headers; std::string type; };
    const Case cases[] = {
        {{}, "application/json"},
        {{"accept: application/json"}, "application/json"},
        {{"accept: application/octet-stream"}, "application/octet-stream"},
        {{"accept: application/octet-stream, */*"}, "application/octet-stream"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> headers = {"x-tarnel-key: " + key_, "content-type: application/json"};
        headers.insert(headers.end(), c.headers.begin(), c.headers.end());
        auto r = tarnel::testing::http("POST", ipc + "vault_read", headers, read_args);
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.headers.find("Content-Type: " + c.type), std::string::npos) << r.headers;
        if (c.type == "application/octet-stream") {
            EXPECT_EQ(r.body, plain);
        } else {
            EXPECT_EQ(r.body.substr(0, 22), "[37,80,68,70,0,255,10,");
            EXPECT_EQ(r.body.size(), std::string("[37,80,68,70,0,255,10]").size() + 70000 * 4);
        }
    }
    // A failure is the JSON text either way.
    auto refused = tarnel::testing::http("POST", ipc + "vault_read",
                                         {"x-tarnel-key: " + key_, "accept: application/octet-stream"},
                                         "{\"password\":\"wrong\",\"stored\":\"a.pdf.enc\"}");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "\"비밀번호가 올바르지 않습니다\"");
}

TEST_F(ProgramTest, ClosingStandardInputEndsTestMode) {
    start_primary({});
    ::close(primary_->in);
    primary_->in = -1;
    EXPECT_EQ(primary_->wait(), 0);
}

TEST_F(ProgramTest, DataFoldersDoNotShareAnInstance) {
    start_primary({});
    // Another data folder: its own primary, which serves its own URL.
    const fs::path other = home_ / "other";
    fs::create_directories(other / "run");
    fs::permissions(other / "run", fs::perms::owner_all);
    auto second = start({"--test-mode"}, other, home_ / "work");
    EXPECT_EQ(second->read_line().rfind("TARNEL_URL ", 0), 0u);
}

}  // namespace
