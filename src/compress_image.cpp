/*
 * Takes one JPEG from compressed bytes to samples and back. The header is read first, because its
 * size and component count decide whether decoding is tried and how large each buffer becomes.
 * Samples are then kept interleaved and without row padding through Decode mapping, resizing and
 * RGB conversion, and the encoder accepts three channels only. Codec failures come back as an
 * empty optional, so the caller can keep its old data. The two resize passes share read-only
 * weights between threads, and each thread writes rows of its own.
 */
#include "compress_image.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace tarnel::compress {

namespace {

struct TjDestroy {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

// The encoder's output buffer comes from TurboJPEG's own allocator, so tjFree has to release it.
struct TjFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// RGB of each combination of full cyan, magenta, yellow and black, indexed
// by the bits C M Y K (C the highest).
constexpr float kInkCombinations[16][3] = {
    {255, 255, 255}, {35, 31, 32}, {255, 242, 0}, {28, 26, 0},  //
    {236, 0, 140},   {36, 0, 0},   {237, 28, 36}, {34, 0, 0},   //
    {0, 173, 239},   {0, 15, 36},  {0, 166, 80},  {0, 19, 0},   //
    {46, 49, 146},   {0, 0, 2},    {54, 54, 57},  {0, 0, 0},
};

// The negated test also sends NaN to 0. Both limits are handled before the cast, since converting
// a float outside the target's range is undefined. 254.4 becomes 254 and 254.5 becomes 255.
std::uint8_t clamp_round(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return static_cast<std::uint8_t>(value + 0.5f);
}

// For each destination coordinate: the first source index and the normalised
// weights of the triangle filter around the destination pixel's centre.
struct Taps {
    std::vector<std::uint32_t> first;
    // The weights of destination x lie from offset[x] up to, not including, offset[x + 1]; the
    // extra entry closes the last range.
    std::vector<std::uint32_t> offset;  // into weights; one more entry than first
    std::vector<float> weights;
};

// Shrinking 4 pixels to 2 gives scale 2 and support 2. Destination 0 has its centre at 1.0, so
// sources 0, 1 and 2 weigh 0.75, 0.75 and 0.25; divided by their sum 1.75 they become 3/7, 3/7 and
// 1/7.
Taps make_taps(std::uint32_t source, std::uint32_t destination) {
    Taps taps;
    taps.first.reserve(destination);
    taps.offset.reserve(destination + 1);
    const double scale = static_cast<double>(source) / destination;
    // When shrinking, the filter widens with the scale so that no source pixel is skipped; when
    // enlarging, it stays one source pixel wide on each side to blend neighbours.
    const double support = std::max(scale, 1.0);
    taps.offset.push_back(0);
    for (std::uint32_t x = 0; x < destination; ++x) {
        const double centre = (x + 0.5) * scale;
        const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
        const auto hi = std::min<std::int64_t>(source, static_cast<std::int64_t>(std::ceil(centre + support)));
        std::vector<double> w;
        std::int64_t start = -1;
        double sum = 0.0;
        for (std::int64_t i = lo; i < hi; ++i) {
            const double weight = 1.0 - std::abs((i + 0.5 - centre) / support);
            if (weight <= 0.0) {
                // The positive weights form one unbroken run, so the first one at or below zero
                // after it ends the search. That is why a first index and a count are enough to
                // describe it.
                if (start >= 0) break;
                continue;
            }
            if (start < 0) start = i;
            w.push_back(weight);
            sum += weight;
        }
        if (start < 0) {  // cannot happen for source >= 1, kept for safety of indexing
            start = std::min<std::int64_t>(static_cast<std::int64_t>(centre), source - 1);
            w.assign(1, 1.0);
            sum = 1.0;
        }
        taps.first.push_back(static_cast<std::uint32_t>(start));
        // Dividing by the sum keeps a flat area at its value even at the borders, where part of
        // the triangle falls outside the image.
        for (double weight : w) taps.weights.push_back(static_cast<float>(weight / sum));
        taps.offset.push_back(static_cast<std::uint32_t>(taps.weights.size()));
    }
    return taps;
}

// The channel count is a template argument so that the inner loops have a fixed length. An output
// row depends only on the input row of the same index, so blocks of rows can run in parallel.
template <int C>
void resize_rows(const Pixels& in, Pixels& out, const Taps& taps) {
    const std::size_t in_stride = std::size_t{in.size.width} * C;
    const std::size_t out_stride = std::size_t{out.size.width} * C;
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, in.size.height, 64), [&](const auto& rows) {
        for (std::uint32_t y = rows.begin(); y != rows.end(); ++y) {
            const std::uint8_t* src = in.samples.data() + y * in_stride;
            std::uint8_t* dst = out.samples.data() + y * out_stride;
            for (std::uint32_t x = 0; x < out.size.width; ++x) {
                std::array<float, C> acc{};
                const std::uint8_t* s = src + std::size_t{taps.first[x]} * C;
                for (std::uint32_t k = taps.offset[x]; k < taps.offset[x + 1]; ++k, s += C) {
                    const float w = taps.weights[k];
                    for (int c = 0; c < C; ++c) acc[c] += w * s[c];
                }
                for (int c = 0; c < C; ++c) dst[std::size_t{x} * C + c] = clamp_round(acc[c]);
            }
        }
    });
}

// Builds each output row by adding whole weighted source rows, which reads memory in order instead
// of jumping down every column. Width and channels are equal in both images, so one stride serves
// both.
void resize_columns(const Pixels& in, Pixels& out, const Taps& taps) {
    const std::size_t stride = std::size_t{in.size.width} * in.channels;
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, out.size.height, 16), [&](const auto& rows) {
        // Created inside the loop body so that each block of rows has its own sums; a shared
        // buffer would be a data race.
        std::vector<float> acc(stride);
        for (std::uint32_t y = rows.begin(); y != rows.end(); ++y) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const std::uint8_t* src = in.samples.data() + taps.first[y] * stride;
            for (std::uint32_t k = taps.offset[y]; k < taps.offset[y + 1]; ++k, src += stride) {
                const float w = taps.weights[k];
                for (std::size_t i = 0; i < stride; ++i) acc[i] += w * src[i];
            }
            std::uint8_t* dst = out.samples.data() + y * stride;
            for (std::size_t i = 0; i < stride; ++i) dst[i] = clamp_round(acc[i]);
        }
    });
}

Pixels resize_width(const Pixels& in, std::uint32_t width) {
    Pixels out{{width, in.size.height}, in.channels, {}};
    out.samples.resize(std::size_t{width} * in.size.height * in.channels);
    const Taps taps = make_taps(in.size.width, width);
    switch (in.channels) {
        case 1: resize_rows<1>(in, out, taps); break;
        case 3: resize_rows<3>(in, out, taps); break;
        default: resize_rows<4>(in, out, taps); break;
    }
    return out;
}

Pixels resize_height(const Pixels& in, std::uint32_t height) {
    Pixels out{{in.size.width, height}, in.channels, {}};
    out.samples.resize(std::size_t{in.size.width} * height * in.channels);
    resize_columns(in, out, make_taps(in.size.height, height));
    return out;
}

}  // namespace

// Fits the image into a box, then scales both sides by the smaller ratio. With a longest side of
// 1500, 3000x2001 gives the box 1500x1000; the ratio is 1000/2001, and the result is 1499x1000.
// The longer side can therefore end just below the limit.
Size target_size(Size image, std::uint32_t longest_side) {
    const std::uint32_t w = image.width;
    const std::uint32_t h = image.height;
    const std::uint32_t longer = std::max(w, h);
    if (longer <= longest_side || w == 0 || h == 0) return image;
    // The box is computed in single precision and truncated, as sizes have
    // always been; a side that truncates to 0 becomes 1.
    const float s = static_cast<float>(longest_side) / static_cast<float>(longer);
    const float box_w = static_cast<float>(w) * s;
    const float box_h = static_cast<float>(h) * s;
    const auto tw = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(box_w));
    const auto th = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(box_h));
    if (tw == w && th == h) return image;
    const double r = std::min(static_cast<double>(tw) / w, static_cast<double>(th) / h);
    const auto nw = static_cast<std::uint32_t>(std::max(1.0, std::round(w * r)));
    // Rounding can reach 0 again although the box side was at least 1: 4000x1 with a limit of 1000
    // has ratio 0.25, so the height would round to 0.
    const auto nh = static_cast<std::uint32_t>(std::max(1.0, std::round(h * r)));
    return {nw, nh};
}

std::uint64_t JpegInfo::decoded_bytes() const {
    // Widening the first factor makes the whole product 64-bit; 40000 x 40000 x 3 is 4.8 billion
    // and would wrap in 32 bits.
    return std::uint64_t{size.width} * size.height * components;
}

// Parses the header without decoding samples, so the size limits can be checked before any pixel
// memory is taken. The colour transform flag is set for YCbCr and YCCK, and read_candidate
// compares it with the PDF's own entry.
std::optional<JpegInfo> read_jpeg_header(std::span<const std::uint8_t> data) {
    // Only JPEG data is recognised (SOI followed by a marker).
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) return std::nullopt;
    TjHandle handle(tjInitDecompress());
    if (!handle) return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data.data(), data.size(), &width, &height, &subsampling,
                            &colorspace) != 0 ||
        width <= 0 || height <= 0)
        return std::nullopt;
    JpegInfo info;
    info.size = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    switch (colorspace) {
        case TJCS_GRAY: info.components = 1; break;
        case TJCS_RGB: info.components = 3; break;
        case TJCS_YCbCr: info.components = 3; info.color_transform = true; break;
        case TJCS_CMYK: info.components = 4; break;
        case TJCS_YCCK: info.components = 4; info.color_transform = true; break;
        default: return std::nullopt;
    }
    return info;
}

// Weighs the size a header claims against the data behind it. An 8000x8000 RGB image decodes to
// 192 million bytes, above the 16 MiB that always pass, so its 64 million pixels need at least
// 15625 compressed bytes.
bool plausible_jpeg_size(std::size_t compressed, const JpegInfo& info) {
    // Small images are cheap whatever their data says.
    constexpr std::uint64_t kAlwaysTried = 16ull << 20;
    // Even a flat image codes each 8x8 block in a few bits; progressive end-
    // of-band runs go further, but never near this many pixels per byte.
    constexpr std::uint64_t kMaxPixelsPerByte = 4096;
    const std::uint64_t pixels = std::uint64_t{info.size.width} * info.size.height;
    return info.decoded_bytes() <= kAlwaysTried || pixels <= std::uint64_t{compressed} * kMaxPixelsPerByte;
}

std::optional<Pixels> decode_jpeg(std::span<const std::uint8_t> data, const JpegInfo& info) {
    // Checked here as well as in read_candidate, because this function makes the allocation and
    // must hold for any caller.
    if (info.decoded_bytes() > kMaxDecodedBytes || !plausible_jpeg_size(data.size(), info)) return std::nullopt;
    TjHandle handle(tjInitDecompress());
    if (!handle) return std::nullopt;
    const int format = info.components == 1 ? TJPF_GRAY : info.components == 3 ? TJPF_RGB : TJPF_CMYK;
    Pixels image{info.size, info.components, {}};
    image.samples.resize(std::size_t{info.size.width} * info.size.height * info.components);
    // Stopping on warnings turns damaged data into a failure instead of a partly decoded picture;
    // the scan limit rejects progressive files with an excessive number of scans.
    const int flags = TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    // The pitch of 0 asks for rows without padding, which the stride arithmetic of the later steps
    // relies on.
    if (tjDecompress2(handle.get(), data.data(), data.size(), image.samples.data(),
                      static_cast<int>(info.size.width), 0, static_cast<int>(info.size.height), format,
                      flags) != 0)
        return std::nullopt;
    return image;
}

// Maps samples through one 256-entry table per channel. The pair 1 0 inverts a channel: 0 becomes
// 255 and 255 becomes 0. An array that does not hold two numbers per channel changes nothing.
void apply_decode(Pixels& image, std::span<const double> decode) {
    if (decode.size() != static_cast<std::size_t>(image.channels) * 2) return;
    std::vector<std::array<std::uint8_t, 256>> tables(image.channels);
    bool identity = true;
    for (int c = 0; c < image.channels; ++c) {
        const double lo = decode[2 * c];
        const double hi = decode[2 * c + 1];
        for (int v = 0; v < 256; ++v) {
            // Decode values may lie outside 0 to 1; the clamp keeps the rounded result within a
            // byte.
            const double mapped = std::clamp(lo + v * (hi - lo) / 255.0, 0.0, 1.0);
            tables[c][v] = static_cast<std::uint8_t>(std::lround(mapped * 255.0));
            identity = identity && tables[c][v] == v;
        }
    }
    // Pairs of 0 1 in every channel reproduce each value, so the pass over the samples is skipped.
    if (identity) return;
    const std::size_t n = image.samples.size();
    const auto channels = static_cast<std::size_t>(image.channels);
    for (std::size_t i = 0; i < n; ++i) image.samples[i] = tables[i % channels][image.samples[i]];
}

// The caller converts CMYK before resizing and grey after it, so grey is resized with one channel
// instead of three. RGB input is returned as it came.
Pixels to_rgb(Pixels image) {
    if (image.channels == 3) return image;
    const std::size_t pixels = std::size_t{image.size.width} * image.size.height;
    Pixels out{image.size, 3, std::vector<std::uint8_t>(pixels * 3)};
    const std::uint8_t* s = image.samples.data();
    std::uint8_t* d = out.samples.data();
    if (image.channels == 1) {
        for (std::size_t i = 0; i < pixels; ++i, d += 3) d[0] = d[1] = d[2] = s[i];
    } else {
        // DeviceCMYK as viewers show it: between the colours of the 16 ink
        // combinations on coated paper, not the naive 1 - ink (far too bright
        // and saturated beside the original).
        for (std::size_t i = 0; i < pixels; ++i, s += 4, d += 3) {
            float rgb[3] = {0, 0, 0};
            const float ink[4] = {s[0] / 255.0f, s[1] / 255.0f, s[2] / 255.0f, s[3] / 255.0f};
            for (int corner = 0; corner < 16; ++corner) {
                float weight = 1.0f;
                // Each corner weighs the product of its inks, or of 1 - ink where its bit is
                // clear. The 16 weights add up to 1, so the result stays between the table's
                // colours. Black at 51 alone is 0.2: white weighs 0.8 and black 0.2, giving 211,
                // 210, 210.
                for (int k = 0; k < 4; ++k) weight *= (corner >> (3 - k) & 1) ? ink[k] : 1.0f - ink[k];
                if (weight == 0.0f) continue;
                for (int c = 0; c < 3; ++c) rgb[c] += weight * kInkCombinations[corner][c];
            }
            for (int c = 0; c < 3; ++c) d[c] = clamp_round(rgb[c]);
        }
    }
    return out;
}

// The image in between has the old width and the new height, and read_candidate counts exactly
// that buffer in its memory estimate. Changing the order of the passes means changing the estimate
// too.
Pixels resize_triangle(Pixels image, Size size) {
    if (image.size == size) return image;
    // Rows first: that pass runs over whole contiguous rows (vectorised) on
    // the large image, the gathering column pass then over fewer rows.
    if (size.height != image.size.height) image = resize_height(image, size.height);
    if (size.width != image.size.width) image = resize_width(image, size.width);
    return image;
}

std::optional<std::vector<std::uint8_t>> encode_jpeg_rgb(const Pixels& image, int quality) {
    if (image.channels != 3 || image.size.width == 0 || image.size.height == 0) return std::nullopt;
    TjHandle handle(tjInitCompress());
    if (!handle) return std::nullopt;
    // A null pointer makes tjCompress2 allocate the output buffer itself.
    unsigned char* raw = nullptr;
    unsigned long length = 0;
    // 4:4:4 sampling keeps colour at full resolution, so only the quality setting decides the
    // loss. The clamp keeps quality in the 1 to 100 that the library accepts.
    const int rc = tjCompress2(handle.get(), image.samples.data(), static_cast<int>(image.size.width), 0,
                               static_cast<int>(image.size.height), TJPF_RGB, &raw, &length, TJSAMP_444,
                               std::clamp(quality, 1, 100), TJFLAG_ACCURATEDCT);
    // Ownership is taken before the result code is looked at, so the buffer is also freed when
    // encoding fails or the copy below throws.
    std::unique_ptr<unsigned char, TjFree> owned(raw);
    if (rc != 0 || !raw) return std::nullopt;
    return std::vector<std::uint8_t>(raw, raw + length);
}

}  // namespace tarnel::compress
