// Image encoding the web view cannot do itself (WebKitGTK's canvas answers
// PNG when asked for WebP), done by the host for both engines alike:
//   codec/encode raw body: RGBA, straight alpha, top row first
//     headers x-image-type: image/webp, x-image-width, x-image-height,
//     x-image-quality (0.1-1)                   -> the encoded bytes
// A quality below 1 encodes lossy at quality x 100, 1 lossless, as a
// browser's canvas encoder does. Encoding runs on the blocking pool.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/blocking_pool.h"
#include "result.h"
#include "shell/ipc.h"

namespace tarnel::services {

// libwebp's limit on either side.
inline constexpr int kWebpMaxSide = 16383;
// The most pixels one encode takes (8192 x 8192): the pixels, the picture
// libwebp converts them into and its output are all in the host's memory.
inline constexpr long long kWebpMaxPixels = 8192LL * 8192;

struct EncodeRequest {
    std::string type;
    int width = 0;
    int height = 0;
    double quality = 0.8;
};

// The request's headers and body size checked: a known type, sides within
// 1..kWebpMaxSide, at most kWebpMaxPixels, a body of exactly width x height x 4
// bytes.
Result<EncodeRequest> read_encode_request(const shell::Call& call);

// WebP of straight RGBA pixels; the alpha channel is kept.
Result<std::string> encode_webp(std::span<const std::uint8_t> rgba, int width, int height, double quality);

void register_codec_service(shell::ServiceTable& table, std::shared_ptr<platform::BlockingPool> pool);

}  // namespace tarnel::services
