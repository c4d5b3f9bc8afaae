// list_image_files_for_path over folders of 10,000 and 100,000 files, against
// `ls -f` (unsorted listing, no stat) on the same folder in the same run.
//
//   listing_bench [work-folder]   (default: a fresh folder under $TMPDIR or /tmp)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "media.h"

namespace fs = std::filesystem;

namespace {

double seconds_of(auto&& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = argc > 1 ? fs::path(argv[1]) : fs::path(tmp && *tmp ? tmp : "/tmp") / "tarnel-listing-bench";
    for (std::size_t count : {std::size_t{10000}, std::size_t{100000}}) {
        const fs::path dir = base / std::to_string(count);
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Mostly images, some others, mixed case.
        static const char* kExt[] = {"png", "JPG", "webp", "txt", "Jpeg", "gif"};
        for (std::size_t i = 0; i < count; ++i) {
            std::string name = (i % 3 ? "Photo_" : "scan-") + std::to_string(i * 7919 % count) + "." + kExt[i % 6];
            std::FILE* f = std::fopen((dir / name).c_str(), "w");
            if (f) std::fclose(f);
        }
        std::size_t listed = 0;
        const double ours = seconds_of([&] {
            auto r = tarnel::media::list_image_files_for_path((dir / "x.png").string());
            listed = r ? r->size() : 0;
        });
        const std::string cmd = "ls -f '" + dir.string() + "' > /dev/null";
        const double peer = seconds_of([&] { (void)!std::system(cmd.c_str()); });
        std::printf("%7zu files (%zu images): list_image_files_for_path %.3f s, ls -f %.3f s, ratio %.1fx\n", count,
                    listed, ours, peer, ours / peer);
        fs::remove_all(dir);
    }
    fs::remove(base);
    return 0;
}
