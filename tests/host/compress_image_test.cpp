/*
 * Checks the image half of the compressor on small worked cases: target sizes, JPEG reading and
 * writing, sample conversion and resizing. The codec tests keep to the order the functions need:
 * read the header first, then pass the JpegInfo it returned to the decoder. Encoder output is
 * taken apart marker by marker, so a change of encoder settings fails here even if the picture
 * still decodes. Expected numbers are written out, which makes a change in rounding visible.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "compress_fixtures.h"
#include "compress_image.h"

namespace tarnel::compress {
namespace {

using testing::make_jpeg;

// libturbojpeg reads encoder options from the environment; the tests pin
// the defaults the program is written for.
class ClearJpegEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        for (const char* name : {"TJ_OPTIMIZE", "TJ_ARITHMETIC", "TJ_RESTART", "TJ_PROGRESSIVE"}) unsetenv(name);
    }
};
// Registration happens during static initialisation, ahead of RUN_ALL_TESTS, and googletest then
// owns and deletes the object.
const auto* const kClearJpegEnvironment = ::testing::AddGlobalTestEnvironment(new ClearJpegEnvironment);

struct SizeCase {
    Size image;
    std::uint32_t limit;
    Size expected;
};
const SizeCase kSizeCases[] = {
    {{4000, 3000}, 1500, {1500, 1125}},
    {{2500, 1001}, 1000, {999, 400}},  // the box is 1000 x 400; the height sets the ratio
    {{3001, 2000}, 2000, {1999, 1332}},
    {{2480, 3508}, 1500, {1060, 1499}},
    {{2001, 10}, 2000, {1801, 9}},
    {{2000, 2000}, 2000, {2000, 2000}},
    {{1200, 800}, 2000, {1200, 800}},
    {{4000, 3000}, 1000, {1000, 750}},
    // A side that truncates to 0 counts as 1 before the ratio is taken.
    {{1, 5000}, 2000, {1, 2000}},
    {{5000, 1}, 1000, {1000, 1}},
    {{3, 9000}, 1000, {1, 1000}},
};

TEST(TargetSize, WorkedSizes) {
    for (const SizeCase& c : kSizeCases) {
        EXPECT_EQ(target_size(c.image, c.limit), c.expected)
            << c.image.width << "x" << c.image.height << " at " << c.limit;
    }
}

TEST(JpegCodec, HeaderTellsComponentsAndTransform) {
    struct Case {
        int channels;
        bool transform;
    };
    for (const Case c : {Case{1, false}, Case{3, true}, Case{4, true}}) {
        const auto jpeg = make_jpeg(64, 48, c.channels);
        const auto info = read_jpeg_header(jpeg);
        ASSERT_TRUE(info) << c.channels;
        EXPECT_EQ(info->size, (Size{64, 48}));
        EXPECT_EQ(info->components, c.channels);
        EXPECT_EQ(info->color_transform, c.transform);
        const auto pixels = decode_jpeg(jpeg, *info);
        ASSERT_TRUE(pixels);
        EXPECT_EQ(pixels->channels, c.channels);
        EXPECT_EQ(pixels->samples.size(), std::size_t{64} * 48 * c.channels);
    }
}

TEST(JpegCodec, RefusesJunkDamageAndHugeImages) {
    // The start-of-image bytes sit at offset 4, so a reader that searched ahead for them would
    // wrongly accept this.
    const std::vector<std::uint8_t> junk = {'%', 'P', 'D', 'F', 0xFF, 0xD8, 0xFF, 0, 1, 2};
    EXPECT_FALSE(read_jpeg_header(junk));
    EXPECT_FALSE(read_jpeg_header({}));

    auto jpeg = make_jpeg(256, 256, 3);
    const auto info = read_jpeg_header(jpeg);
    ASSERT_TRUE(info);
    // Cut in the middle of the entropy-coded data: a warning, so refused.
    std::vector<std::uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
    EXPECT_FALSE(decode_jpeg(cut, *info));

    // A frame header claiming 40000 x 40000 is refused before allocating.
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        // FF C0 opens the baseline frame header: two marker bytes, two of length, one of
        // precision, then height at i + 5 and width at i + 7, high byte first. 40000 is 0x9C40,
        // stored as 0x9C, 0x40.
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = 40000 >> 8, jpeg[i + 6] = 40000 & 0xFF;
            jpeg[i + 7] = 40000 >> 8, jpeg[i + 8] = 40000 & 0xFF;
            break;
        }
    }
    const auto huge = read_jpeg_header(jpeg);
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->size, (Size{40000, 40000}));
    // 40000 * 40000 * 3 is 4,800,000,000. In 32 bits that would wrap to 505,032,704, which is
    // below the limit of 536,870,912, so the product has to be computed in a wider type.
    EXPECT_GT(huge->decoded_bytes(), kMaxDecodedBytes);
    EXPECT_FALSE(decode_jpeg(jpeg, *huge));

    // The limit counts the bytes of the decode buffer: one per component.
    EXPECT_EQ((JpegInfo{{16384, 32768}, 1, false}.decoded_bytes()), kMaxDecodedBytes);
    EXPECT_EQ((JpegInfo{{16384, 32768}, 3, true}.decoded_bytes()), 3 * kMaxDecodedBytes);
    EXPECT_EQ((JpegInfo{{16384, 32768}, 4, true}.decoded_bytes()), 4 * kMaxDecodedBytes);
}

// Marker segments of a JPEG, by marker code.
std::vector<std::span<const std::uint8_t>> segments(std::span<const std::uint8_t> jpeg, std::uint8_t marker) {
    // The spans point into the caller's bytes, so the JPEG must outlive the result.
    std::vector<std::span<const std::uint8_t>> found;
    // Offset 2 skips the start-of-image marker, which has no length field.
    std::size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const std::uint8_t code = jpeg[i + 1];
        // The length counts its own two bytes but not the marker. The payload is therefore length
        // - 2 bytes from i + 4, and the next marker is at i + 2 + length.
        const std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
        if (code == marker) found.push_back(jpeg.subspan(i + 4, length - 2));
        if (code == 0xDA) break;  // entropy-coded data follows
        i += 2 + length;
    }
    return found;
}

TEST(JpegCodec, EncodesBaselineFullResolutionStandardTables) {
    Pixels image{{40, 24}, 3, testing::pattern_pixels(40, 24, 3)};
    const auto jpeg = encode_jpeg_rgb(image, 60);
    ASSERT_TRUE(jpeg);
    ASSERT_FALSE(segments(*jpeg, 0xE0).empty());  // JFIF
    EXPECT_EQ(segments(*jpeg, 0xE0)[0][0], 'J');
    EXPECT_TRUE(segments(*jpeg, 0xE2).empty());  // no ICC profile
    EXPECT_TRUE(segments(*jpeg, 0xE1).empty());  // no Exif
    EXPECT_TRUE(segments(*jpeg, 0xC2).empty());  // not progressive
    const auto frames = segments(*jpeg, 0xC0);
    ASSERT_EQ(frames.size(), 1u);
    const auto sof = frames[0];
    EXPECT_EQ(sof[0], 8);
    EXPECT_EQ((sof[1] << 8) | sof[2], 24);
    EXPECT_EQ((sof[3] << 8) | sof[4], 40);
    ASSERT_EQ(sof[5], 3);
    // Each component takes three bytes: id, sampling factors, table number. 0x11 means 1 x 1
    // sampling, so chroma keeps full resolution.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(sof[6 + 3 * c + 1], 0x11) << c;
    // Quality 60 scales the standard tables by 80 %: 16 -> 13, 17 -> 14.
    std::vector<std::uint8_t> first_entries;
    // One segment may hold several tables of 65 bytes, an id byte and then 64 entries, hence the
    // inner step and the + 1.
    for (const auto dqt : segments(*jpeg, 0xDB))
        for (std::size_t i = 0; i + 65 <= dqt.size(); i += 65) first_entries.push_back(dqt[i + 1]);
    EXPECT_EQ(first_entries, (std::vector<std::uint8_t>{13, 14}));
    // The standard DC luminance code lengths.
    const auto dht = segments(*jpeg, 0xC4);
    ASSERT_FALSE(dht.empty());
    const std::vector<std::uint8_t> dc_counts(dht[0].begin() + 1, dht[0].begin() + 17);
    EXPECT_EQ(dc_counts, (std::vector<std::uint8_t>{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));

    const auto back = read_jpeg_header(*jpeg);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->components, 3);
    // The encoder takes three channels only; a grey buffer of the right length is still refused.
    EXPECT_FALSE(encode_jpeg_rgb(Pixels{{4, 4}, 1, std::vector<std::uint8_t>(16)}, 60));
}

TEST(Samples, DecodeArrayAndConversionToRgb) {
    Pixels grey{{3, 1}, 1, {0, 100, 255}};
    // [1 0] maps v to 255 - v in place, so 100 becomes 155. The [0 1] call below is the identity
    // and must leave that result as it is.
    apply_decode(grey, std::vector<double>{1, 0});
    EXPECT_EQ(grey.samples, (std::vector<std::uint8_t>{255, 155, 0}));
    apply_decode(grey, std::vector<double>{0, 1});
    EXPECT_EQ(grey.samples, (std::vector<std::uint8_t>{255, 155, 0}));
    EXPECT_EQ(to_rgb(grey).samples, (std::vector<std::uint8_t>{255, 255, 255, 155, 155, 155, 0, 0, 0}));

    Pixels cmyk{{4, 1}, 4, {255, 255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 0, 255, 255, 255, 127}};
    // After the inversion the last pixel has K = 255 - 127 = 128, about half. Its expected red
    // lies halfway between white and the black corner: 255 * 0.498 + 35 * 0.502 is about 145.
    apply_decode(cmyk, std::vector<double>{1, 0, 1, 0, 1, 0, 1, 0});  // stored inverted
    const Pixels rgb = to_rgb(cmyk);
    EXPECT_EQ(rgb.channels, 3);
    // White paper, full cyan, full black, half black.
    EXPECT_EQ(rgb.samples, (std::vector<std::uint8_t>{255, 255, 255, 0, 173, 239, 35, 31, 32, 145, 143, 143}));
}

TEST(Resize, TriangleFilterWeights) {
    // 4 -> 2: centres at 1 and 3, support 2 source pixels.
    Pixels row{{4, 1}, 1, {0, 100, 200, 255}};
    // Pixel centres 0.5, 1.5 and 2.5 lie 0.5, 0.5 and 1.5 from centre 1, giving weights 0.75, 0.75
    // and 0.25. The sum (0 + 75 + 50) / 1.75 is 71.4, hence 71. Dividing by the weights present
    // keeps the edges from darkening.
    EXPECT_EQ(resize_triangle(row, {2, 1}).samples, (std::vector<std::uint8_t>{71, 209}));
    Pixels column{{1, 4}, 1, {0, 100, 200, 255}};
    EXPECT_EQ(resize_triangle(column, {1, 2}).samples, (std::vector<std::uint8_t>{71, 209}));

    // A flat picture stays flat at every size.
    const Size sizes[] = {{1, 1}, {7, 3}, {333, 200}, {1000, 1}};
    // The sizes cover a single pixel, uneven ratios and an unchanged width. Weights that did not
    // sum to one would move some sample off 77.
    for (const Size size : sizes) {
        Pixels flat{{1000, 600}, 3, std::vector<std::uint8_t>(std::size_t{1000} * 600 * 3, 77)};
        const Pixels out = resize_triangle(flat, size);
        EXPECT_EQ(out.size, size);
        ASSERT_EQ(out.samples.size(), std::size_t{size.width} * size.height * 3);
        EXPECT_TRUE(std::all_of(out.samples.begin(), out.samples.end(), [](auto v) { return v == 77; }))
            << size.width << "x" << size.height;
    }
}

}  // namespace
}  // namespace tarnel::compress
