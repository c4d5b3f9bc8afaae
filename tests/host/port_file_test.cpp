#include <fstream>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "shell/port_file.h"

namespace tarnel::shell {
namespace {

TEST(PortFile, KeepsOnePortAndRefusesJunk) {
    testing::ScratchDir dir("tarnel-port");
    EXPECT_EQ(read_saved_port(dir.path()), 0);
    save_port(dir.path(), 48123);
    EXPECT_EQ(read_saved_port(dir.path()), 48123);
    save_port(dir.path(), 50000);
    EXPECT_EQ(read_saved_port(dir.path()), 50000);
    for (const char* junk : {"", "abc", "80", "65536", "-5", "4000x", "1e4"}) {
        std::ofstream(dir.path() / "port") << junk;
        EXPECT_EQ(read_saved_port(dir.path()), 0) << junk;
    }
}

}  // namespace
}  // namespace tarnel::shell
