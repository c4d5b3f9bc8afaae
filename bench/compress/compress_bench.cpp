// Runs the compressor on one file: compress_bench INPUT LEVEL OUTPUT [THREADS]
// (THREADS limits the worker pool; 0 or absent: all cores).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include <tbb/global_control.h>

#include "compress.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s INPUT LEVEL OUTPUT [THREADS]\n", argv[0]);
        return 2;
    }
    std::optional<tbb::global_control> limit;
    if (argc > 4 && std::atoi(argv[4]) > 0)
        limit.emplace(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(std::atoi(argv[4])));
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto out = tarnel::compress::compress_pdf(data, argv[2]);
    if (!out) {
        std::fprintf(stderr, "%s\n", out.error().c_str());
        return 1;
    }
    std::ofstream(argv[3], std::ios::binary)
        .write(reinterpret_cast<const char*>(out->data()), static_cast<std::streamsize>(out->size()));
    return 0;
}
