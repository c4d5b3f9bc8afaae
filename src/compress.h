// The PDF compressor: re-encodes the JPEG images of a PDF held in memory and
// answers the rewritten document. Nothing but those images is re-encoded:
// every other stream is written back byte for byte.
//
// A candidate image is a stream whose Subtype is directly (not through a
// reference) the name Image and whose Filter is directly the name DCTDecode
// or directly an array starting with it. It is decoded, shrunk to fit the
// level's longest side, converted to 8-bit RGB and encoded again at the
// level's quality; the new data replaces the old only when it is shorter.
// The rewritten dictionary says DCTDecode, the new Width and Height,
// DeviceRGB and 8 bits, without DecodeParms or Decode (a Decode array is
// applied to the samples first); SMask and every other entry stay.
//
// Left alone: images that do not decode (damaged, unsupported, over 512 MiB
// of pixels), images with a colour-key Mask, ImageMask images, Lab,
// Separation, DeviceN and Indexed images, images whose DecodeParms
// ColorTransform contradicts the JPEG data, images that serve as another
// image's mask, and images whose soft mask has a Matte that a colour change
// would break.
//
// The document is written without object streams and without unreachable
// objects; an encrypted file (opened with the empty user password) keeps its
// encryption. The images are re-encoded across all cores; the output is the
// same as a run on one thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "result.h"

namespace tarnel::compress {

struct LevelSettings {
    std::uint8_t quality = 60;
    std::uint32_t longest_side = 1500;
    bool operator==(const LevelSettings&) const = default;
};

// "low" (75, 2000) and "high" (40, 1000), compared exactly; any other text,
// "medium" from the page and the empty text included, is (60, 1500).
LevelSettings level_settings(std::string_view level);

// Errors: "PDF 로드 실패: " or "PDF 저장 실패: " followed by the PDF library's
// message. A document where nothing shrank is still answered, rewritten.
Result<std::vector<std::uint8_t>> compress_pdf(std::span<const std::uint8_t> data,
                                               std::uint32_t longest_side, std::uint8_t quality);

// The body of `compress_pdf_cmd`: the level text as the page sends it.
Result<std::vector<std::uint8_t>> compress_pdf(std::span<const std::uint8_t> data, std::string_view level);

}  // namespace tarnel::compress
