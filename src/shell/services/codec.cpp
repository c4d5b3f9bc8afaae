/*
 * Checks a raw RGBA request on the thread that calls the handler and compresses it to WebP on the
 * blocking pool. read_encode_request turns the headers and the body's length into an EncodeRequest
 * or the first error it meets, so a bad request is answered without a pool job. encode_webp checks
 * the dimensions once more, since it can be called directly, and then takes libwebp through a
 * fixed order: config, picture, import, writer, encode. The pixels stay in the call's body, which
 * moves into the job and lives until the reply is given.
 */
#include "shell/services/codec.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include <webp/encode.h>

namespace tarnel::services {

namespace {

constexpr std::string_view kWebpType = "image/webp";
// A canvas encoder's quality when none or a nonsense one is given.
constexpr double kDefaultQuality = 0.8;

// Narrows the view without copying, so the result is valid only as long as the text behind it. A
// text of blanks alone ends up empty.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// from_chars stops at the first character it cannot use, so the end pointer is compared too:
// "640px" parses as 640 but is refused. A number too long for long long sets ec, and the range
// check comes before the cast, so the int never loses digits.
Result<int> side_header(const shell::Call& call, std::string_view name) {
    const std::string* raw = call.header(name);
    if (!raw) return fail("missing header " + std::string(name));
    const std::string_view text = trimmed(*raw);
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kWebpMaxSide)
        return fail(std::string(name) + " must be a whole number from 1 to " + std::to_string(kWebpMaxSide) +
                    ", got \"" + std::string(text) + "\"");
    return static_cast<int>(value);
}

// Unlike a side, a bad quality is no error: a missing, unreadable or out of range value such as
// "1.5" becomes kDefaultQuality, while 0 and 1 themselves are kept. isfinite is needed because NaN
// passes both range comparisons.
double quality_header(const shell::Call& call) {
    const std::string* raw = call.header("x-image-quality");
    if (!raw) return kDefaultQuality;
    const std::string_view text = trimmed(*raw);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0 || value > 1)
        return kDefaultQuality;
    return value;
}

// Frees the picture and the writer's buffer on every path out.
struct WebpJob {
    WebPPicture picture;
    WebPMemoryWriter writer;
    // Both structs are made valid before anything can fail, so the destructor may run after an
    // early return with nothing imported or written.
    WebpJob() {
        WebPPictureInit(&picture);
        WebPMemoryWriterInit(&writer);
    }
    ~WebpJob() {
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&writer);
    }
    // A copy would free the same buffers a second time.
    WebpJob(const WebpJob&) = delete;
    WebpJob& operator=(const WebpJob&) = delete;
};

std::string webp_error_text(WebPEncodingError code) {
    switch (code) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
        case VP8_ENC_ERROR_BAD_DIMENSION: return "bad picture dimensions";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "partition overflow";
        case VP8_ENC_ERROR_FILE_TOO_BIG: return "file too big";
        default: return "error " + std::to_string(static_cast<int>(code));
    }
}

}  // namespace

Result<EncodeRequest> read_encode_request(const shell::Call& call) {
    EncodeRequest request;
    const std::string* type = call.header("x-image-type");
    // A missing header leaves the type empty, which the comparison below refuses like any unknown
    // type.
    request.type = type ? std::string(trimmed(*type)) : std::string();
    if (request.type != kWebpType)
        return fail("unsupported image type \"" + request.type + "\" (only image/webp is encoded here)");
    auto width = side_header(call, "x-image-width");
    if (!width) return fail(width.error());
    auto height = side_header(call, "x-image-height");
    if (!height) return fail(height.error());
    request.width = *width;
    request.height = *height;
    // Each side can be within its limit and the product still too large: 16383 x 16383 is
    // 268402689 pixels, against 67108864 allowed.
    if (static_cast<long long>(*width) * *height > kWebpMaxPixels)
        return fail("the image is too large to encode: " + std::to_string(*width) + " x " + std::to_string(*height) +
                    " pixels, at most " + std::to_string(kWebpMaxPixels) + " (8192 x 8192)");
    // Four bytes a pixel: 640 x 480 needs exactly 1228800. With a shorter body libwebp would read
    // past its end.
    const auto expected = static_cast<unsigned long long>(*width) * static_cast<unsigned long long>(*height) * 4;
    if (call.body.size() != expected)
        return fail("the body holds " + std::to_string(call.body.size()) + " bytes, expected " +
                    std::to_string(expected) + " (width x height x 4)");
    request.quality = quality_header(call);
    return request;
}

Result<std::string> encode_webp(std::span<const std::uint8_t> rgba, int width, int height, double quality) {
    if (width < 1 || height < 1 || width > kWebpMaxSide || height > kWebpMaxSide ||
        static_cast<long long>(width) * height > kWebpMaxPixels)
        return fail("WebP encode failed: bad picture dimensions");
    if (rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return fail("WebP encode failed: pixel buffer size does not match");
    WebPConfig config;
    // Also fills in defaults for the fields that are not set below.
    if (!WebPConfigInit(&config)) return fail("WebP encode failed: library version mismatch");
    // As a browser's canvas encoder: quality 1 asks for lossless.
    if (quality >= 1.0) {
        // For lossless, libwebp reads quality as effort, not as loss; method 0 is its fastest.
        config.lossless = 1;
        config.quality = 75;
        config.method = 0;
    } else {
        // libwebp counts from 0 to 100, so 0.8 becomes 80.
        config.quality = static_cast<float>(quality * 100.0);
        config.method = 4;
    }
    // A second thread for the analysis pass; the bytes come out the same.
    config.thread_level = 1;
    WebpJob job;
    // The import lays out its planes by these three fields, so they must be set before it: ARGB
    // for lossless, YUV for lossy.
    job.picture.use_argb = config.lossless;
    job.picture.width = width;
    job.picture.height = height;
    // The rows are packed without padding, hence a stride of width x 4.
    if (!WebPPictureImportRGBA(&job.picture, rgba.data(), width * 4))
        return fail("WebP encode failed: " + webp_error_text(job.picture.error_code));
    job.picture.writer = WebPMemoryWrite;
    job.picture.custom_ptr = &job.writer;
    if (!WebPEncode(&config, &job.picture))
        return fail("WebP encode failed: " + webp_error_text(job.picture.error_code));
    // Copies the bytes out before the job's destructor frees the writer's buffer.
    return std::string(reinterpret_cast<const char*>(job.writer.mem), job.writer.size);
}

void register_codec_service(shell::ServiceTable& table, std::shared_ptr<platform::BlockingPool> pool) {
    table.add("codec/encode", [pool](shell::Call call, shell::Responder respond) {
        auto request = read_encode_request(call);
        if (!request) return respond(fail(request.error()));
        // The request was checked against the body above, so the body may only be moved away now.
        // The span below points into the lambda's own copy and stays valid through the encode.
        pool->post([request = std::move(*request), body = std::move(call.body), respond = std::move(respond)] {
            const std::span<const std::uint8_t> pixels(reinterpret_cast<const std::uint8_t*>(body.data()),
                                                       body.size());
            auto encoded = encode_webp(pixels, request.width, request.height, request.quality);
            if (!encoded) return respond(fail(encoded.error()));
            respond(shell::Reply::bytes(std::move(*encoded)));
        });
    });
}

}  // namespace tarnel::services
