#include <gtest/gtest.h>

#include "shell/window/main_window.h"

namespace tarnel::shell {
namespace {

TEST(DroppedFiles, OnlyFileUrisBecomePaths) {
    const std::vector<std::string> uris = {
        "file:///home/u/%EC%83%88%20%EB%AC%B8%EC%84%9C.pdf",  // percent-encoded Hangul and a space
        "https://example.org/page.html",                      // a link, not a file
        "FILE:///tmp/upper.png",
        "file://remotehost/share/x.pdf",                      // another host: not a local path
        "file:///tmp/a%2Fb.jpg",                              // an encoded slash is refused
    };
    const std::vector<std::string> expected = {"/home/u/새 문서.pdf", "/tmp/upper.png"};
    EXPECT_EQ(paths_from_uri_list(uris), expected);
}

TEST(WindowIcon, OpaqueCentreAndTransparentCorners) {
    const int size = 64;
    auto px = window_icon_rgba(size);
    ASSERT_EQ(px.size(), static_cast<std::size_t>(size * size * 4));
    auto alpha = [&](int x, int y) { return px[(static_cast<std::size_t>(y) * size + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(size - 1, size - 1), 0);
    EXPECT_EQ(alpha(size / 2, size / 2), 255);
}

}  // namespace
}  // namespace tarnel::shell
