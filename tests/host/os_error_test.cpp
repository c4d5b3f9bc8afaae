#include <cerrno>
#include <clocale>

#include <gtest/gtest.h>

#include "platform/os_error.h"

namespace tarnel::platform {

TEST(OsErrorText, SystemMessageInCLocaleWithNumber) {
    // Whatever locale the process runs in, the message is the C locale's.
    std::setlocale(LC_ALL, "");
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(step_failed("파일 읽기", EACCES), "파일 읽기 실패: Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(std::make_error_code(std::errc::is_a_directory)),
              "Is a directory (os error 21)");
}

}  // namespace tarnel::platform
