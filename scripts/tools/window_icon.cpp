// Writes the built-in window icon as raw RGBA rows to standard output, for
// the release package's icon files: window_icon <size>.
#include <cstdio>
#include <cstdlib>

#include "shell/window/main_window.h"

int main(int argc, char** argv) {
    const int size = argc == 2 ? std::atoi(argv[1]) : 0;
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "usage: window_icon <size 16..1024>\n");
        return 2;
    }
    const auto pixels = tarnel::shell::window_icon_rgba(size);
    return std::fwrite(pixels.data(), 1, pixels.size(), stdout) == pixels.size() ? 0 : 1;
}
