// print_file against fake `lp` programs on a private PATH.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "print.h"
#include "scratch_dir.h"

namespace tarnel::print {
namespace {

namespace fs = std::filesystem;

class PrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", dir_.path().c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

    // An `lp` that records its arguments one per line and exits with `code`.
    void fake_lp(int code) {
        const fs::path lp = dir_.path() / "lp";
        std::ofstream(lp) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                          << (dir_.path() / "args").string() << "'\nexit " << code << "\n";
        fs::permissions(lp, fs::perms::owner_all);
    }
    std::string recorded() {
        std::ifstream in(dir_.path() / "args");
        return {std::istreambuf_iterator<char>(in), {}};
    }

    testing::ScratchDir dir_{"tarnel-print"};
    std::string old_path_;
};

TEST_F(PrintTest, PassesThePathAsOneArgumentAfterTheOptionEnd) {
    fake_lp(0);
    // Quotes, a leading dash and shell characters stay one literal argument.
    const std::string path = "/w/it's -n; $(rm -rf x) `y`.pdf";
    EXPECT_TRUE(print_file(path).has_value());
    EXPECT_EQ(recorded(), "--\n" + path + "\n");
}

TEST_F(PrintTest, ANonZeroExitIsThePrintFailure) {
    fake_lp(1);
    auto result = print_file("/w/a.pdf");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "인쇄 명령이 실패했습니다");
}

TEST_F(PrintTest, AMissingSpoolerCannotBeStarted) {
    auto result = print_file("/w/a.pdf");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "인쇄 실행 실패: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tarnel::print
