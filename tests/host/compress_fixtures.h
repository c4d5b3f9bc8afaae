// Small helpers of the compressor's tests: generated JPEGs, a temporary
// folder, renders through pdftoppm and their PSNR.
#pragma once

#include <turbojpeg.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnel::compress::testing {

namespace fs = std::filesystem;

// A smooth picture with fine grain, so that a high-quality JPEG of it is
// large and a lower quality or a smaller size makes it clearly shorter.
inline std::vector<std::uint8_t> pattern_pixels(std::uint32_t w, std::uint32_t h, int channels) {
    std::vector<std::uint8_t> pixels(std::size_t{w} * h * channels);
    // The waves depend on a column or a row alone, so they are worked out once for each and the
    // pixel loop only multiplies and adds.
    std::vector<double> sx(std::size_t{w} * channels), cy(h), cy2(std::size_t{h} * channels);
    for (std::uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < channels; ++c) sx[x * channels + c] = std::sin(x * 6.0 * (c + 1) / w + c);
    for (std::uint32_t y = 0; y < h; ++y) {
        cy[y] = std::cos(y * 5.0 / h);
        for (int c = 0; c < channels; ++c) cy2[y * channels + c] = std::cos(y * 4.0 * (c + 2) / h + 2 * c);
    }
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c, ++i) {
                // Unsigned arithmetic wraps, so the grain depends on position and channel alone
                // and a given size yields the same pixels on every run.
                std::uint32_t hash = (x * 73856093u) ^ (y * 19349663u) ^ (c * 83492791u);
                hash = (hash * 2654435761u) >> 27;  // 0..31
                // The cast to int matters: an unsigned hash below 16 would wrap when 16 is taken
                // off. The sum stays between 128 - 60 - 40 - 16 = 12 and 128 + 60 + 40 + 15 = 243,
                // so the clamp is only a backstop.
                const double v = 128 + 60 * sx[x * channels + c] * cy[y] + 40 * cy2[y * channels + c] +
                                 (static_cast<int>(hash) - 16);
                pixels[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
            }
    return pixels;
}

// channels: 1 grey, 3 RGB (4:2:0), 4 CMYK (stored as YCCK).
inline std::vector<std::uint8_t> encode_fixture_jpeg(const std::vector<std::uint8_t>& pixels, std::uint32_t w,
                                                     std::uint32_t h, int channels, int quality) {
    tjhandle handle = tjInitCompress();
    // Any count other than 1 or 3 is taken as CMYK, so pixels must then hold four bytes for each
    // of the w * h pixels.
    const int format = channels == 1 ? TJPF_GRAY : channels == 3 ? TJPF_RGB : TJPF_CMYK;
    const int sampling = channels == 1 ? TJSAMP_GRAY : channels == 3 ? TJSAMP_420 : TJSAMP_444;
    // A null pointer with size 0 makes TurboJPEG allocate the output itself, which is why it is
    // released with tjFree after the copy. The pitch of 0 in the call means rows without padding.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(handle, pixels.data(), static_cast<int>(w), 0, static_cast<int>(h), format, &out,
                               &size, sampling, quality, 0);
    tjDestroy(handle);
    if (rc != 0) throw std::runtime_error("fixture JPEG failed");
    std::vector<std::uint8_t> jpeg(out, out + size);
    tjFree(out);
    return jpeg;
}

// Inverted: samples stored as 255 - v (as CMYK files of some editors are).
inline std::vector<std::uint8_t> make_jpeg(std::uint32_t w, std::uint32_t h, int channels, int quality = 95,
                                           bool inverted = false) {
    std::vector<std::uint8_t> pixels = pattern_pixels(w, h, channels);
    if (channels == 4)  // keep black light so the inks carry the picture
        for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = pixels[i] / 4;
    // Inversion comes after the black is lightened. A black sample of 243 becomes 60 and is then
    // stored as 195; the other order would darken the wrong end.
    if (inverted)
        for (auto& v : pixels) v = static_cast<std::uint8_t>(255 - v);
    return encode_fixture_jpeg(pixels, w, h, channels, quality);
}

// Owns one folder for its lifetime. Copying is deleted because two owners would remove the same
// path, and that also rules out moving, so pass it by reference.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "compress-test-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs the writable buffer, and
        // pattern holds the real name afterwards.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // With an error_code remove_all reports a filesystem failure there instead of throwing out
        // of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Exit status of a shell command made only of our own temporary paths.
inline int run_command(const std::string& command) {
    // system() returns a wait status, not the exit code: an exit with 1 typically arrives as 256.
    // A command ended by a signal, or one that could not be started, yields -1, so 0 alone means
    // success.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Raster {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

inline Raster read_ppm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    Raster r;
    in >> magic >> r.width >> r.height >> maxval;
    // Exactly one whitespace byte separates the header from the samples, and >> leaves it unread.
    // Without this every sample would shift by one byte.
    in.get();
    // A file that cannot be opened or parsed leaves magic empty or maxval at 0, so it ends here
    // too.
    if (magic != "P6" || maxval != 255) throw std::runtime_error("not a PPM: " + path.string());
    r.rgb.resize(std::size_t(r.width) * r.height * 3);
    in.read(reinterpret_cast<char*>(r.rgb.data()), static_cast<std::streamsize>(r.rgb.size()));
    return r;
}

// Every page of the PDF at the given resolution, in page order.
inline std::vector<Raster> render_pages(const fs::path& pdf, int dpi) {
    // For a.pdf the pages land beside it as a-page-1.ppm and so on. Pages left there by an earlier
    // render under the same name are collected as well, so give each document its own name or
    // folder.
    const fs::path prefix = pdf.parent_path() / (pdf.stem().string() + "-page");
    if (run_command("pdftoppm -r " + std::to_string(dpi) + " '" + pdf.string() + "' '" + prefix.string() +
                    "' 2>/dev/null") != 0)
        throw std::runtime_error("pdftoppm failed on " + pdf.string());
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(pdf.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix.filename().string() + "-") && entry.path().extension() == ".ppm")
            files.push_back(entry.path());
    }
    // Directory order is unspecified. pdftoppm pads page numbers with zeros to equal width, so
    // sorting by name puts 02 before 10 and gives page order.
    std::sort(files.begin(), files.end());
    std::vector<Raster> pages;
    for (const auto& file : files) pages.push_back(read_ppm(file));
    return pages;
}

// Different sizes score 0, which fails any positive floor, and equal pictures score infinity. If
// every sample is off by one, the mean squared error is 1 and the result about 48.1 dB.
inline double psnr(const Raster& a, const Raster& b) {
    if (a.width != b.width || a.height != b.height) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = double(a.rgb[i]) - double(b.rgb[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.rgb.size());
    return mse == 0.0 ? std::numeric_limits<double>::infinity() : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace tarnel::compress::testing
