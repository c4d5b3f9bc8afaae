#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/temp_dir.h"

namespace tarnel::platform {
namespace {

ProcessOutput run_ok(ProcessRequest request) {
    auto r = run_process(request);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? *r : ProcessOutput{};
}

TEST(Process, ArgumentsReachTheChildLiterallyWithoutAShell) {
    const std::vector<std::string> args = {"a b", "$HOME", "; echo hacked", "", "'\"", "\xED\x95\x9C"};
    std::vector<std::string> printf_args = {"%s|"};
    printf_args.insert(printf_args.end(), args.begin(), args.end());
    auto out = run_ok({"printf", printf_args, std::nullopt});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.out, "a b|$HOME|; echo hacked||'\"|\xED\x95\x9C|");
}

struct ExitCase {
    std::string script;
    int code;
};
const ExitCase kExitCases[] = {
    {"exit 0", 0},
    {"exit 1", 1},
    {"exit 255", 255},
    {"kill -KILL $$", 128 + SIGKILL},
    {"kill -TERM $$", 128 + SIGTERM},
};

TEST(Process, ExitStatusIsReported) {
    for (const auto& c : kExitCases) {
        auto out = run_ok({"/bin/sh", {"-c", c.script}, std::nullopt});
        EXPECT_EQ(out.exit_code, c.code) << c.script;
    }
}

// The memory bound counts what a child fills, not what it reserves: 32
// threads that each take a little from malloc (each thread its own arena,
// 64 MiB of reserved address space apiece) run under 1 GiB, while one large
// allocation past the bound fails and is reported as such.
TEST(Process, TheMemoryBoundCountsFilledMemoryNotReservations) {
    const std::string threads = R"(
import ctypes, threading
libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
took = []
gate = threading.Barrier(33, timeout=10)
def work():
    took.append(bool(libc.malloc(64)))
    gate.wait()
ts = [threading.Thread(target=work) for _ in range(32)]
for t in ts: t.start()
gate.wait()
for t in ts: t.join()
print(sum(took))
)";
    ProcessRequest many{"/usr/bin/python3", {"-c", threads}, std::nullopt};
    many.max_memory = std::uint64_t{1} << 30;
    auto out = run_ok(many);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out, "32\n");
    EXPECT_EQ(out.limit, ProcessOutput::Limit::None);

    ProcessRequest big{"/usr/bin/python3", {"-c", "x = bytearray(2 << 30)"}, std::nullopt};
    big.max_memory = std::uint64_t{1} << 30;
    auto failed = run_ok(big);
    EXPECT_NE(failed.exit_code, 0);
    EXPECT_EQ(failed.limit, ProcessOutput::Limit::Memory) << failed.err;
}

TEST(Process, MissingProgramIsAnErrorWithTheSystemText) {
    for (std::string program : {"tarnel-no-such-program", "/nonexistent/tarnel-no-such-program"}) {
        auto r = run_process({program, {}, std::nullopt});
        ASSERT_FALSE(r.has_value()) << program;
        EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    }
}

TEST(Process, WithoutInputTheChildReadsTheNullDevice) {
    auto out = run_ok({"readlink", {"/proc/self/fd/0"}, std::nullopt});
    EXPECT_EQ(out.out, "/dev/null\n");
}

TEST(Process, InputIsWrittenAndClosedWhileOutputIsRead) {
    // Larger than any pipe buffer in both directions: writing all input
    // before reading would deadlock against cat.
    std::string input(16 << 20, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 131 + (i >> 12));
    auto out = run_ok({"cat", {}, input});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_TRUE(out.out == input);

    auto empty = run_ok({"/bin/sh", {"-c", "wc -c"}, std::string()});
    EXPECT_EQ(empty.out, "0\n");
}

TEST(Process, ChildThatIgnoresItsInputDoesNotHurtTheHost) {
    auto out = run_ok({"true", {}, std::string(8 << 20, 'x')});
    EXPECT_EQ(out.exit_code, 0);
}

TEST(Process, BothStreamsAreDrainedTogether) {
    // Standard error fills first: a reader that waited on standard output
    // alone would stall the child forever.
    auto out = run_ok({"/bin/sh",
                       {"-c", "head -c 6000000 /dev/zero >&2; head -c 20000000 /dev/zero; "
                              "head -c 3000000 /dev/zero >&2; exit 4"},
                       std::nullopt});
    EXPECT_EQ(out.exit_code, 4);
    EXPECT_EQ(out.out.size(), 20000000u);
    EXPECT_EQ(out.err.size(), 9000000u);
}

TEST(Process, ChildStartsWithDefaultSignalsAndNoInheritedPipes) {
    // The host ignores SIGPIPE; the child must not inherit that.
    auto out = run_ok({"sed", {"-n", "s/^SigIgn:\t//p", "/proc/self/status"}, std::nullopt});
    const auto ignored = std::stoull(out.out, nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << out.out;

    // Beyond its three standard streams the child holds no pipe of ours:
    // any other pipe it has was already open in the test process itself.
    std::set<std::string> ours;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = fs::read_symlink(e.path(), ec);
        if (!ec) ours.insert(target.string());
    }
    auto fds = run_ok({"find", {"/proc/self/fd", "-mindepth", "1", "-printf", "%f %l\n"}, std::string("x")});
    std::istringstream lines(fds.out);
    std::string fd, target;
    int standard = 0;
    while (lines >> fd >> target) {
        if (fd == "0" || fd == "1" || fd == "2") {
            ++standard;
            EXPECT_EQ(target.rfind("pipe:", 0), 0u) << fd << " " << target;
            EXPECT_FALSE(ours.contains(target)) << fd << " " << target;
        } else if (target.rfind("pipe:", 0) == 0) {
            EXPECT_TRUE(ours.contains(target)) << "leaked " << fd << " " << target;
        }
    }
    EXPECT_EQ(standard, 3);
}

TEST(Process, ParallelRunsNeverHoldEachOthersPipes) {
    // Were the pipes inherited, one cat would keep another's input open and
    // it would never see the end of its input.
    constexpr int runs = 16;
    std::vector<std::string> outs(runs);
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i)
        threads.emplace_back([i, &outs] {
            auto r = run_process({"cat", {}, std::string(1 << 20, static_cast<char>('a' + i))});
            if (r) outs[i] = std::move(r->out);
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < runs; ++i) EXPECT_EQ(outs[i], std::string(1 << 20, static_cast<char>('a' + i)));
}

// ---- private work folders ---------------------------------------------------

TEST(TempDir, FoldersAreExclusivePrivateAndRemoved) {
    auto root = temp_root() / ("tarnel_temp_dir_test_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::path first_path, second_path;
    {
        auto first = TempDir::create(root, "work");
        ASSERT_TRUE(first.has_value()) << first.error();
        auto second = TempDir::create(root, "work");
        ASSERT_TRUE(second.has_value()) << second.error();
        first_path = first->path();
        second_path = second->path();
        EXPECT_EQ(first_path, root / "work");
        EXPECT_EQ(second_path, root / "work_1");
        EXPECT_EQ(fs::status(first_path).permissions(), fs::perms::owner_all);

        auto file = first_path / "input.pdf";
        ASSERT_TRUE(write_private_file(file, std::string_view("%PDF-1.4")).has_value());
        EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        // An existing file, or a link planted at the name, is never written through.
        EXPECT_FALSE(write_private_file(file, std::string_view("x")).has_value());
        auto target = second_path / "target";
        fs::create_symlink(target, first_path / "link");
        auto through = write_private_file(first_path / "link", std::string_view("x"));
        ASSERT_FALSE(through.has_value());
        EXPECT_EQ(through.error(), "File exists (os error 17)");
        EXPECT_FALSE(fs::exists(target));

        TempDir moved = std::move(*second);
        EXPECT_TRUE(fs::exists(second_path));
    }
    EXPECT_FALSE(fs::exists(first_path));
    EXPECT_FALSE(fs::exists(second_path));
    fs::remove_all(root);
}

TEST(TempDir, UnwritableRootIsAnErrorWithTheSystemText) {
    auto r = TempDir::create("/proc/tarnel_nowhere", "work");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
}

}  // namespace
}  // namespace tarnel::platform
