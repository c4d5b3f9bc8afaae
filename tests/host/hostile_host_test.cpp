// The real program under hostile local input, as a separate process: a
// flood of idle connections past its descriptor limit, reads of files that
// are not regular files, a kill -9 while an engine runs and what a killed
// update leaves, and a quit while an engine runs.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "program_child.h"

namespace {

using namespace std::chrono_literals;
using tarnel::testing::Child;
using tarnel::testing::ChildOptions;
using tarnel::testing::http;
using tarnel::testing::post;
using tarnel::testing::start;
namespace fs = std::filesystem;

class HostileHost : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = fs::temp_directory_path() / ("tarnel-hostile-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_ / "run");
        fs::permissions(home_ / "run", fs::perms::owner_all);
        fs::create_directories(home_ / "work");
        fs::create_directories(home_ / "tmp");
    }
    void TearDown() override {
        host_.reset();
        fs::remove_all(home_);
    }

    void start_host(ChildOptions options = {}) {
        options.env.push_back("TMPDIR=" + (home_ / "tmp").string());
        host_ = start({"--test-mode"}, home_, home_ / "work", options);
        const std::string line = host_->read_line();
        ASSERT_EQ(line.rfind("TARNEL_URL http://127.0.0.1:", 0), 0u) << line;
        const std::string url = line.substr(11);
        base_ = url.substr(0, url.find("/?key="));
        key_ = url.substr(url.find("key=") + 4);
        port_ = std::stoi(base_.substr(base_.rfind(':') + 1));
    }
    std::string call(const std::string& route, const std::string& body) { return post(base_ + route, key_, body); }

    fs::path home_;
    std::unique_ptr<Child> host_;
    std::string base_, key_;
    int port_ = 0;
};

// Connections opened and left silent; closed when dropped.
struct IdleFlood {
    std::vector<int> fds;
    IdleFlood(int port, int count) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fds.push_back(fd);
        }
    }
    ~IdleFlood() {
        for (int fd : fds) ::close(fd);
    }
};

TEST_F(HostileHost, IdleConnectionsPastTheDescriptorLimitNeverStopTheServer) {
    // Soft and hard limit both low: the cap and the accept back-off hold.
    start_host({{"/usr/bin/prlimit", "--nofile=128:128", "--"}, {}});
    {
        IdleFlood flood(port_, 300);
        std::this_thread::sleep_for(1500ms);
    }
    const auto start_time = std::chrono::steady_clock::now();
    EXPECT_EQ(call("/ipc/take_launch_files", "{}"), "[]");
    EXPECT_LT(std::chrono::steady_clock::now() - start_time, 3s);
    // And it keeps serving request after request.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(call("/ipc/take_launch_files", "{}"), "[]") << i;
}

// Connections that send a request head a byte at a time and never end it,
// each byte within the stall limit; closed when dropped.
struct TrickleFlood {
    std::vector<int> fds;
    std::atomic<bool> stop{false};
    std::thread feeder;
    TrickleFlood(int port, int count) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nx-a: ";
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fds.push_back(fd);
        }
        std::this_thread::sleep_for(200ms);
        for (int fd : fds) (void)!::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        feeder = std::thread([this] {
            while (!stop) {
                for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(100ms);
                for (int fd : fds) (void)!::send(fd, "a", 1, MSG_NOSIGNAL);
            }
        });
    }
    // How many the host has closed (their reads end).
    int closed() const {
        int n = 0;
        char buf[4096];
        for (int fd : fds) {
            ssize_t got;
            while ((got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            }
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++n;
        }
        return n;
    }
    ~TrickleFlood() {
        stop = true;
        feeder.join();
        for (int fd : fds) ::close(fd);
    }
};

TEST_F(HostileHost, TricklingHeadsNeverLockOutAKeyedRequest) {
    // 128 descriptors: a cap of 96, and more tricklers than that.
    start_host({{"/usr/bin/prlimit", "--nofile=128:128", "--"}, {}});
    TrickleFlood flood(port_, 110);
    std::this_thread::sleep_for(1500ms);
    // At the cap the oldest trickler makes room for the new request.
    auto answer = [&] {
        return tarnel::testing::http("POST", base_ + "/ipc/take_launch_files", {"x-tarnel-key: " + key_}, "{}", 3000);
    };
    for (int i = 0; i < 5; ++i) {
        const auto keyed = answer();
        EXPECT_EQ(keyed.status, 200) << i;
        EXPECT_EQ(keyed.body, "[]") << i;
    }
    EXPECT_GT(flood.closed(), 0);
    // However slowly they come, no head lives past its total time.
    std::this_thread::sleep_for(11s);
    EXPECT_EQ(flood.closed(), static_cast<int>(flood.fds.size()));
    EXPECT_EQ(answer().body, "[]");
}

TEST_F(HostileHost, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
    start_host({{"/usr/bin/prlimit", "--nofile=128:4096", "--"}, {}});
    IdleFlood flood(port_, 300);
    std::this_thread::sleep_for(500ms);
    // All 300 are held, and still a request answers at once.
    const auto start_time = std::chrono::steady_clock::now();
    EXPECT_EQ(call("/ipc/take_launch_files", "{}"), "[]");
    EXPECT_LT(std::chrono::steady_clock::now() - start_time, 2s);
}

TEST_F(HostileHost, FilesThatAreNotRegularFilesAreRefusedAndBlockNothing) {
    start_host();
    const fs::path fifo = home_ / "pipe.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = home_ / "folder.pdf";
    fs::create_directories(folder);
    ASSERT_EQ(call("/ipc/vault_setup", R"({"password":"열쇠1234"})"), "null");
    const std::string space = (home_ / "space").string();
    struct Case {
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {fifo, "Invalid argument (os error 22)"},
        {"/dev/zero", "Invalid argument (os error 22)"},
        {folder, "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        const std::string path = c.path.string();
        const auto start_time = std::chrono::steady_clock::now();
        const std::string read = call("/svc/fs/read_file", R"({"path":")" + path + R"("})");
        EXPECT_NE(read.find("failed to read file at path: " + path + " with error: " + c.error), std::string::npos)
            << read;
        EXPECT_EQ(call("/ipc/vault_add_file", R"({"password":"열쇠1234","srcPath":")" + path + R"("})"),
                  "\"원본 읽기 실패: " + c.error + "\"");
        EXPECT_EQ(call("/ipc/add_to_space",
                       R"({"spaceId":"s","spaceKind":"folder","spacePath":")" + space + R"(","srcPath":")" + path +
                           R"("})"),
                  "\"복사 실패: " + c.error + "\"");
        EXPECT_LT(std::chrono::steady_clock::now() - start_time, 2s) << path;
    }
    // Every later command and read still runs, and quitting does not wait.
    EXPECT_EQ(call("/ipc/vault_list", R"({"password":"열쇠1234"})"), "[]");
    const fs::path plain = home_ / "plain.txt";
    std::ofstream(plain) << "fine";
    EXPECT_EQ(call("/svc/fs/read_file", R"({"path":")" + plain.string() + R"("})"), "fine");
    ::close(host_->in);
    host_->in = -1;
    const auto start_time = std::chrono::steady_clock::now();
    EXPECT_EQ(host_->wait(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start_time, 3s);
}

// A size of 0 in fstat, and bytes when read: stored whole, not empty.
TEST_F(HostileHost, PseudoFilesAreStoredWithTheirContent) {
    start_host();
    ASSERT_EQ(call("/ipc/vault_setup", R"({"password":"열쇠1234"})"), "null");
    const std::string stored = call("/ipc/vault_add_file", R"({"password":"열쇠1234","srcPath":"/proc/self/environ"})");
    ASSERT_EQ(stored.front(), '"') << stored;
    const std::string read =
        call("/ipc/vault_read", R"({"password":"열쇠1234","stored":)" + stored + "}");
    // HOME=, as bytes (72 79 77 69 61) however the reply spells them.
    EXPECT_TRUE(read.find("HOME=") != std::string::npos || read.find("72,79,77,69,61") != std::string::npos)
        << read.substr(0, 200);
    const std::string space = (home_ / "space").string();
    fs::create_directories(space);
    const std::string copied = call("/ipc/add_to_space", R"({"spaceId":"s","spaceKind":"folder","spacePath":")" +
                                                              space + R"(","srcPath":"/proc/self/environ"})");
    ASSERT_EQ(copied.front(), '"') << copied;
    const fs::path dest = copied.substr(1, copied.size() - 2);
    std::ifstream in(dest, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(bytes.find("HOME=" + home_.string()), std::string::npos) << dest;
    const std::string status = call("/svc/fs/read_file", R"({"path":"/proc/self/status"})");
    EXPECT_NE(status.find("Pid:"), std::string::npos) << status;
}

std::string json_bytes(const std::string& bytes) {
    std::string out = "[";
    for (unsigned char c : bytes) {
        if (out.size() > 1) out += ',';
        out += std::to_string(c);
    }
    return out + "]";
}

std::size_t peak_rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

TEST_F(HostileHost, HostilePdfsFailOrPassQuicklyAndTheHostStaysSmall) {
    start_host();
    const std::string generator = std::string(TARNEL_SOURCE_DIR) + "/tests/fixtures/hostile_pdfs.py";
    const fs::path bomb = home_ / "bomb.pdf", jpegs = home_ / "jpegs.pdf";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + generator + " bomb " + bomb.string() + " 4").c_str()), 0);
    ASSERT_EQ(std::system(("/usr/bin/python3 " + generator + " jpegs " + jpegs.string() + " 200").c_str()), 0);
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    // An object stream that inflates to 4 GiB: the compressor's child hits
    // its bound, the host answers the error.
    auto start_time = std::chrono::steady_clock::now();
    const std::string refused =
        call("/ipc/compress_pdf_cmd", R"({"level":"high","data":)" + json_bytes(slurp(bomb)) + "}");
    EXPECT_EQ(refused, "\"PDF 압축 실패: out of memory\"");
    EXPECT_LT(std::chrono::steady_clock::now() - start_time, 20s);
    // 200 header-only JPEGs declaring 13000 x 13000: left as they are, quickly.
    start_time = std::chrono::steady_clock::now();
    const std::string kept =
        call("/ipc/compress_pdf_cmd", R"({"level":"high","data":)" + json_bytes(slurp(jpegs)) + "}");
    EXPECT_EQ(kept.rfind("[37,80,68,70", 0), 0u) << kept.substr(0, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start_time, 5s);
    EXPECT_EQ(call("/ipc/take_launch_files", "{}"), "[]");
    EXPECT_LT(peak_rss_kib(host_->pid), std::size_t{400} * 1024);
}

int thread_count(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return 0;
}

// Jobs beyond the engines that run at once wait in a queue, not each on a
// thread of its own.
TEST_F(HostileHost, WaitingJobsHoldNoThreadEach) {
    const fs::path engine = home_ / "engine.sh";
    {
        std::ofstream out(engine);
        out << "#!/bin/sh\nexec sleep 30\n";
    }
    fs::permissions(engine, fs::perms::owner_all);
    start_host({{}, {"TARNEL_ENGINE_PYTHON=" + engine.string()}});
    const int before = thread_count(host_->pid);
    constexpr int kJobs = 200;
    std::string last;
    for (int i = 0; i < kJobs; ++i) {
        last = call("/ipc/start_pdf_excel_job", R"({"data":[37,80,68,70],"outputPath":")" +
                                                    (home_ / ("o" + std::to_string(i) + ".xlsx")).string() + R"("})");
        ASSERT_NE(last.find("job_id"), std::string::npos) << last;
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(thread_count(host_->pid), before + 10);
    const std::string id = last.substr(last.find(":\"") + 2, last.rfind('"') - last.find(":\"") - 2);
    const std::string waiting = call("/ipc/get_pdf_excel_job_status", R"({"jobId":")" + id + R"("})");
    EXPECT_NE(waiting.find(R"("state":"running")"), std::string::npos) << waiting;
    EXPECT_EQ(call("/ipc/take_launch_files", "{}"), "[]");
}

bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    // A zombie waiting for its new parent counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST_F(HostileHost, TheEngineDiesWithAKilledHostAndItsWorkFolderGoesAtTheNextStart) {
    // An engine that says where it runs and then waits.
    const fs::path engine = home_ / "engine.sh";
    const fs::path pid_file = home_ / "engine.pid";
    {
        std::ofstream out(engine);
        out << "#!/bin/sh\npwd > /dev/null\necho $$ > " << pid_file.string() << ".tmp\nmv " << pid_file.string()
            << ".tmp " << pid_file.string() << "\nexec sleep 30\n";
    }
    fs::permissions(engine, fs::perms::owner_all);
    start_host({{}, {"TARNEL_ENGINE_PYTHON=" + engine.string()}});
    const std::string started = call("/ipc/start_pdf_excel_job",
                                     R"({"data":[37,80,68,70],"outputPath":")" + (home_ / "o.xlsx").string() + R"("})");
    ASSERT_NE(started.find("job_id"), std::string::npos) << started;
    for (int i = 0; i < 100 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(pid_file));
    pid_t engine_pid = 0;
    std::ifstream(pid_file) >> engine_pid;
    ASSERT_GT(engine_pid, 0);
    auto work_dirs = [&] {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(home_ / "tmp"))
            if (e.path().filename().string().starts_with("tarnel_pdf_excel_")) found.push_back(e.path());
        return found;
    };
    EXPECT_FALSE(work_dirs().empty());

    ::kill(host_->pid, SIGKILL);
    host_->wait();
    bool gone = false;
    for (int i = 0; i < 20 && !gone; ++i) {
        gone = process_gone(engine_pid);
        if (!gone) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone) << "engine " << engine_pid << " outlived its host by a second";
    if (!gone) ::kill(engine_pid, SIGKILL);

    // The killed host's work folders are left; the next start removes them.
    EXPECT_FALSE(work_dirs().empty());
    start_host();
    EXPECT_TRUE(work_dirs().empty());
}

// Whether the child ended within `limit` (it is reaped then).
bool ends_within(Child& child, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(child.pid, nullptr, WNOHANG) == child.pid) {
            child.pid = -1;
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST_F(HostileHost, QuittingEndsARunningExtraction) {
    // An engine that says where it runs, waits, and then would write the workbook.
    const fs::path engine = home_ / "engine.sh";
    const fs::path pid_file = home_ / "engine.pid";
    const fs::path workbook = home_ / "o.xlsx";
    {
        std::ofstream out(engine);
        out << "#!/bin/sh\necho $$ > " << pid_file.string() << ".tmp\nmv " << pid_file.string() << ".tmp "
            << pid_file.string() << "\nsleep 30\necho late > " << workbook.string() << "\n";
    }
    fs::permissions(engine, fs::perms::owner_all);
    start_host({{}, {"TARNEL_ENGINE_PYTHON=" + engine.string()}});
    // The synchronous command holds the command thread while the engine runs.
    auto extraction = std::async(std::launch::async, [&] {
        return post(base_ + "/ipc/extract_pdf_tables_to_excel", key_,
                    R"({"data":[37,80,68,70],"outputPath":")" + workbook.string() + R"("})");
    });
    for (int i = 0; i < 100 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(pid_file));
    pid_t engine_pid = 0;
    std::ifstream(pid_file) >> engine_pid;
    ASSERT_GT(engine_pid, 0);

    ::close(host_->in);  // test mode's quit, the path a closed window takes
    host_->in = -1;
    EXPECT_TRUE(ends_within(*host_, 10s)) << "the host waited for its engine";
    EXPECT_TRUE(process_gone(engine_pid));
    if (!process_gone(engine_pid)) ::kill(engine_pid, SIGKILL);
    extraction.wait();
    EXPECT_FALSE(fs::exists(workbook));
}

TEST_F(HostileHost, AStartRemovesWhatAKilledUpdateLeft) {
    // An installed copy: versions/1.9.2 runs, `current` names 2.0.0, and a
    // killed install left an unpacked folder and an older version.
    const fs::path prefix = home_ / "tarnel";
    fs::create_directories(prefix / "versions/1.9.2/bin");
    const fs::path program = prefix / "versions/1.9.2/bin/tarnel";
    fs::copy_file(tarnel::testing::kProgram, program);
    for (const char* left : {"2.0.0/bin", ".partial-2.0.1-4242-77/bin", "1.0.0/bin"})
        fs::create_directories(prefix / "versions" / left);
    fs::create_directory_symlink("versions/2.0.0", prefix / "current");

    // Download folders: one of a host that is gone, one of a process that runs (this test).
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const fs::path dead = home_ / "tmp" / ("tarnel-update-" + std::to_string(gone) + "-AbC123");
    const fs::path alive = home_ / "tmp" / ("tarnel-update-" + std::to_string(::getpid()) + "-DeF456");
    for (const fs::path& folder : {dead, alive}) {
        fs::create_directories(folder);
        std::ofstream(folder / "package.tar.gz") << "partial download";
    }

    ChildOptions options;
    options.program = program.string();
    start_host(options);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(alive));
    std::set<std::string> kept;
    for (const auto& e : fs::directory_iterator(prefix / "versions")) kept.insert(e.path().filename().string());
    EXPECT_EQ(kept, (std::set<std::string>{"1.9.2", "2.0.0"}));
}

}  // namespace
