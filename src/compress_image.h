// The pixel side of the PDF compressor: JPEG header reading, decoding and
// encoding on libjpeg-turbo, our own triangle resize filter and the sample
// conversions to 8-bit RGB. Everything here is pure and thread-safe: it works
// on byte buffers and knows nothing of PDF objects.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnel::compress {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    auto operator<=>(const Size&) const = default;
};

// The size an image gets under a longest-side limit. Images whose longer
// side is within the limit keep their size; larger ones are fitted into the
// box (w x s, h x s) with s = limit / longer side, both sides truncated and
// then raised to at least 1, keeping the proportions of the source.
Size target_size(Size image, std::uint32_t longest_side);

// Decoded images larger than this are left alone (counted as 1 byte per pixel
// for grey data and 3 for colour data).
inline constexpr std::uint64_t kMaxDecodedBytes = 512ull << 20;

// What a JPEG header tells before any pixel is allocated.
struct JpegInfo {
    Size size;
    int components = 0;            // 1 (grey), 3 (RGB/YCbCr) or 4 (CMYK/YCCK)
    bool color_transform = false;  // YCbCr or YCCK data (the decoder converts)
    // Bytes of the decode buffer (one per component), counted against kMaxDecodedBytes.
    std::uint64_t decoded_bytes() const;
};

// Answers nothing for data that is not a JPEG the library can read.
std::optional<JpegInfo> read_jpeg_header(std::span<const std::uint8_t> data);

// Whether `compressed` bytes can hold the image the header declares. A header
// that promises far more pixels than its data could code (a few hundred
// bytes declaring 13000 x 13000) would cost a huge zero-filled buffer before
// the decode fails; such an image is left as it is.
bool plausible_jpeg_size(std::size_t compressed, const JpegInfo& info);

// Interleaved 8-bit samples: 1 (grey), 3 (RGB) or 4 (CMYK) channels.
struct Pixels {
    Size size;
    int channels = 0;
    std::vector<std::uint8_t> samples;
};

// Decodes the JPEG as stored: grey, RGB or CMYK samples (no CMYK inversion).
// Stops on any warning of the library (damaged data) and on progressive files
// with an unreasonable number of scans.
std::optional<Pixels> decode_jpeg(std::span<const std::uint8_t> data, const JpegInfo& info);

// Maps each channel's samples through a PDF Decode array (pairs of Dmin,
// Dmax in 0..1 units), so the samples mean what a viewer would show. The
// array must hold two numbers per channel.
void apply_decode(Pixels& image, std::span<const double> decode);

// Converts grey and CMYK samples to 8-bit RGB; RGB passes through.
Pixels to_rgb(Pixels image);

// Scales to exactly `size` with the triangle (linear) filter, widened by the
// scale factor when shrinking.
Pixels resize_triangle(Pixels image, Size size);

// Baseline JPEG of 3 components, 1x1 sampling, the standard tables scaled by
// the quality (1..100). Needs 3-channel pixels.
std::optional<std::vector<std::uint8_t>> encode_jpeg_rgb(const Pixels& image, int quality);

}  // namespace tarnel::compress
