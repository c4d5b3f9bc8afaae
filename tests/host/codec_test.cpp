// The WebP encoder service: its refusals, and round trips through libwebp's
// own decoder (lossless exact with alpha, lossy close by PSNR).
#include <cmath>
#include <cstdint>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <webp/decode.h>

#include "shell/services/codec.h"

namespace tarnel::services {
namespace {

// A picture with smooth gradients, a hard edge and a graded alpha channel.
std::string test_pixels(int width, int height, bool opaque) {
    // The cast makes the whole product a std::size_t, so large sides don't overflow int. Four
    // bytes per pixel: a 2 x 2 picture holds 16 bytes, the figure the body-length refusals count
    // on.
    std::string rgba(static_cast<std::size_t>(width) * height * 4, '\0');
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto* p = reinterpret_cast<std::uint8_t*>(&rgba[(static_cast<std::size_t>(y) * width + x) * 4]);
            // max(1, ...) keeps a picture one pixel wide from dividing by zero. At width 37 the
            // last column gives 36 * 255 / 36 = 255, so the gradient spans the full range.
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
            p[2] = x < width / 2 ? 40 : 210;
            // Graded alpha runs from 255 down to 56 and never reaches 0. libwebp may rewrite the
            // colour under fully transparent pixels, which would upset an exact comparison of all
            // four channels.
            p[3] = opaque ? 255 : static_cast<std::uint8_t>(255 - (x + y) % 200);
        }
    }
    return rgba;
}

shell::Call encode_call(std::string body, std::map<std::string, std::string> headers) {
    shell::Call call{"codec/encode", std::move(body), true, std::move(headers)};
    return call;
}

// A complete, valid set unless the caller passes odd numbers. The sides are written out unchecked,
// so 0, -2 or 16384 reach the service as text.
std::map<std::string, std::string> webp_headers(int width, int height, std::string quality = "0.9") {
    return {{"x-image-type", "image/webp"},
            {"x-image-width", std::to_string(width)},
            {"x-image-height", std::to_string(height)},
            {"x-image-quality", std::move(quality)}};
}

// Runs the registered service and waits for its answer from the pool.
shell::ReplyResult run_service(shell::Call call) {
    // Table and pool are built anew for each call, so one request leaves no registration behind
    // for the next.
    shell::ServiceTable table;
    register_codec_service(table, std::make_shared<platform::BlockingPool>(1));
    // The callback holds this local by reference; get() blocks here until a value has been stored.
    // A service that never answers would therefore hang the test instead of failing it.
    std::promise<shell::ReplyResult> answer;
    (*table.find("codec/encode"))(std::move(call), [&](shell::ReplyResult r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
}

struct Decoded {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

Decoded decode(const std::string& webp) {
    Decoded out;
    // libwebp allocates the pixel buffer and returns null when it cannot decode. The bytes are
    // copied into the vector and the buffer goes back through WebPFree.
    std::uint8_t* pixels = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(webp.data()), webp.size(),
                                          &out.width, &out.height);
    if (!pixels) return out;
    out.rgba.assign(pixels, pixels + static_cast<std::size_t>(out.width) * out.height * 4);
    WebPFree(pixels);
    return out;
}

// Walks the decoded bytes, so source must be at least as long. With nothing decoded the mean is 0
// / 0, a NaN, and a "greater than" check on the result fails.
double psnr_rgb(const std::string& source, const std::vector<std::uint8_t>& decoded) {
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        if (i % 4 == 3) continue;
        // char may be signed: without the inner cast a sample of 210 would read as -46 and swamp
        // the sum.
        const double d = static_cast<double>(static_cast<std::uint8_t>(source[i])) - decoded[i];
        sum += d * d;
        ++count;
    }
    const double mse = sum / static_cast<double>(count);
    // Identical colours would divide by zero, so 99 stands for a perfect match. A mean squared
    // error of about 65 gives 30 dB, the floor the lossy test sets.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Bytes 4 to 7 hold the RIFF chunk size, which varies with the picture, so only the two tags
// around them are compared.
bool is_webp(const std::string& bytes) {
    return bytes.size() > 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WEBP") == 0;
}

struct RefusalCase {
    const char* name;
    std::string body;
    std::map<std::string, std::string> headers;
    const char* error_part;
};

TEST(CodecEncode, RefusesWhatItCannotEncode) {
    const std::string four = test_pixels(2, 2, true);
    // Takes the map by value, so each case edits its own copy. An empty value removes the header
    // altogether; it does not send a blank one.
    auto with = [](std::map<std::string, std::string> h, const std::string& key, const std::string& value) {
        if (value.empty()) h.erase(key); else h[key] = value;
        return h;
    };
    // Several cases also carry a body that disagrees with their headers, so the expected text
    // shows which check answers first. For width 0 the body is empty and would match 0 x 2 pixels,
    // leaving only the range check to refuse it. 8193 x 8192 is 67117056 pixels, one column over
    // the limit, with both sides within theirs.
    const RefusalCase cases[] = {
        {"png asked", four, with(webp_headers(2, 2), "x-image-type", "image/png"), "unsupported image type \"image/png\""},
        {"no type", four, with(webp_headers(2, 2), "x-image-type", ""), "unsupported image type \"\""},
        {"width 0", "", webp_headers(0, 2), "x-image-width must be a whole number from 1 to 16383"},
        {"height 16384", four, webp_headers(2, 16384), "x-image-height must be a whole number from 1 to 16383"},
        {"width not a number", four, with(webp_headers(2, 2), "x-image-width", "2px"), "got \"2px\""},
        {"width negative", four, webp_headers(-2, 2), "x-image-width"},
        {"no height", four, with(webp_headers(2, 2), "x-image-height", ""), "missing header x-image-height"},
        {"body short", four.substr(0, 15), webp_headers(2, 2), "the body holds 15 bytes, expected 16"},
        {"body long", four + "x", webp_headers(2, 2), "the body holds 17 bytes, expected 16"},
        // Past 8192 x 8192 pixels, refused before the body is looked at.
        {"16383 x 16383", four, webp_headers(16383, 16383), "too large to encode: 16383 x 16383 pixels"},
        {"8193 x 8192", four, webp_headers(8193, 8192), "at most 67108864"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = run_service(encode_call(c.body, c.headers));
        // error() on the next line needs a refused reply. A failure here also ends the test, so
        // the remaining cases don't run.
        ASSERT_FALSE(reply.has_value());
        EXPECT_NE(reply.error().find(c.error_part), std::string::npos) << reply.error();
    }
}

TEST(CodecEncode, LosslessAtQualityOneKeepsEveryPixelAndAlpha) {
    // The sides are odd and unequal, so swapped dimensions or rounding to even sizes would show.
    const std::string pixels = test_pixels(37, 23, false);
    auto reply = run_service(encode_call(pixels, webp_headers(37, 23, "1")));
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->type, shell::Reply::Type::Bytes);
    ASSERT_TRUE(is_webp(reply->body));
    const Decoded decoded = decode(reply->body);
    // The sizes are asserted before the pixels because std::equal reads as many source bytes as
    // were decoded, here 37 * 23 * 4 = 3404.
    ASSERT_EQ(decoded.width, 37);
    ASSERT_EQ(decoded.height, 23);
    EXPECT_TRUE(std::equal(decoded.rgba.begin(), decoded.rgba.end(),
                           reinterpret_cast<const std::uint8_t*>(pixels.data())));
}

TEST(CodecEncode, LossyFollowsTheQualityAndKeepsAlpha) {
    const std::string pixels = test_pixels(64, 48, false);
    auto high = run_service(encode_call(pixels, webp_headers(64, 48, "0.9")));
    auto low = run_service(encode_call(pixels, webp_headers(64, 48, "0.1")));
    ASSERT_TRUE(high.has_value()) << high.error();
    ASSERT_TRUE(low.has_value()) << low.error();
    ASSERT_TRUE(is_webp(high->body));
    // Both requests differ only in the quality header, so a smaller body shows that its value
    // reaches the encoder.
    EXPECT_LT(low->body.size(), high->body.size());
    const Decoded decoded = decode(high->body);
    ASSERT_EQ(decoded.width, 64);
    ASSERT_EQ(decoded.height, 48);
    EXPECT_GT(psnr_rgb(pixels, decoded.rgba), 30.0);
    // Alpha survives the lossy road too (libwebp keeps it lossless by default).
    int alpha_off = 0;
    // Starts at the first alpha byte and steps a whole pixel. The uint8_t operands are promoted to
    // int, so the difference can go negative before abs.
    for (std::size_t i = 3; i < decoded.rgba.size(); i += 4)
        alpha_off = std::max(alpha_off, std::abs(decoded.rgba[i] - static_cast<std::uint8_t>(pixels[i])));
    EXPECT_LE(alpha_off, 2);
}

TEST(CodecEncode, TheLargestSideAndOnePixelEncode) {
    // A height of 1 keeps the widest picture far below the limit on total pixels, so only the
    // limit on a side is tried.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{kWebpMaxSide, 1}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        auto reply = run_service(encode_call(test_pixels(w, h, true), webp_headers(w, h, "0.5")));
        ASSERT_TRUE(reply.has_value()) << reply.error();
        const Decoded decoded = decode(reply->body);
        EXPECT_EQ(decoded.width, w);
        EXPECT_EQ(decoded.height, h);
    }
}

TEST(CodecEncode, AQualityOutsideTheRangeUsesTheDefault) {
    const std::string pixels = test_pixels(16, 16, true);
    auto nonsense = run_service(encode_call(pixels, webp_headers(16, 16, "abc")));
    auto above = run_service(encode_call(pixels, webp_headers(16, 16, "7")));
    auto fallback = run_service(encode_call(pixels, webp_headers(16, 16, "0.8")));
    // All three replies must hold a body before they are compared. Equal bytes show that "7" is
    // replaced by the default and not clamped to 1, which would take the lossless road.
    ASSERT_TRUE(nonsense && above && fallback);
    EXPECT_EQ(nonsense->body, fallback->body);
    EXPECT_EQ(above->body, fallback->body);
}

}  // namespace
}  // namespace tarnel::services
