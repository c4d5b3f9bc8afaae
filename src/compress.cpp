#include "compress.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include "compress_image.h"

namespace tarnel::compress {

namespace {

// Pixel buffers of all images being worked on at once stay below this (an
// image larger than the room left still goes through alone).
constexpr std::uint64_t kPixelBytesInFlight = 1ull << 30;

class ByteBudget {
public:
    explicit ByteBudget(std::uint64_t capacity) : capacity_(capacity) {}

    void acquire(std::uint64_t bytes) {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return used_ == 0 || used_ + bytes <= capacity_; });
        used_ += bytes;
    }

    void release(std::uint64_t bytes) {
        {
            std::lock_guard lock(mutex_);
            used_ -= bytes;
        }
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t used_ = 0;
    const std::uint64_t capacity_;
};

bool is_direct_name(QPDFObjectHandle value, const char* name) {
    return !value.isIndirect() && value.isName() && value.getName() == name;
}

// The choice looks at Subtype and Filter as written, never through references.
bool is_candidate(QPDFObjectHandle& object) {
    if (!object.isStream()) return false;
    QPDFObjectHandle dict = object.getDict();
    if (!is_direct_name(dict.getKey("/Subtype"), "/Image")) return false;
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (is_direct_name(filter, "/DCTDecode")) return true;
    return !filter.isIndirect() && filter.isArray() && filter.getArrayNItems() > 0 &&
           is_direct_name(filter.getArrayItem(0), "/DCTDecode");
}

bool is_image_stream(QPDFObjectHandle& object) {
    return object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals("/Image");
}

// What a candidate's dictionary says about reading its samples; nothing when
// the image cannot be re-encoded as RGB without changing how it looks.
struct ImageFacts {
    std::vector<double> decode;  // empty: no Decode entry
    std::optional<bool> color_transform;
    bool matte = false;
};

std::optional<ImageFacts> image_facts(QPDFObjectHandle dict) {
    QPDFObjectHandle image_mask = dict.getKey("/ImageMask");
    if (image_mask.isBool() && image_mask.getBoolValue()) return std::nullopt;
    // A colour-key mask matches exact sample values, which lossy coding moves.
    if (dict.getKey("/Mask").isArray()) return std::nullopt;

    QPDFObjectHandle space = dict.getKey("/ColorSpace");
    QPDFObjectHandle family = space;
    if (space.isArray()) family = space.getArrayNItems() > 0 ? space.getArrayItem(0) : QPDFObjectHandle::newNull();
    if (family.isName()) {
        const std::string name = family.getName();
        if (name == "/Lab" || name == "/Separation" || name == "/DeviceN" || name == "/Indexed" ||
            name == "/Pattern")
            return std::nullopt;
    }

    ImageFacts facts;
    if (dict.hasKey("/Decode")) {
        QPDFObjectHandle decode = dict.getKey("/Decode");
        if (!decode.isArray()) return std::nullopt;
        for (QPDFObjectHandle item : decode.aitems()) {
            if (!item.isNumber()) return std::nullopt;
            facts.decode.push_back(item.getNumericValue());
        }
        if (facts.decode.empty()) return std::nullopt;
    }

    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    if (parms.isArray()) parms = parms.getArrayNItems() > 0 ? parms.getArrayItem(0) : QPDFObjectHandle::newNull();
    if (parms.isDictionary()) {
        QPDFObjectHandle transform = parms.getKey("/ColorTransform");
        if (transform.isInteger()) facts.color_transform = transform.getIntValue() != 0;
    }

    QPDFObjectHandle soft_mask = dict.getKey("/SMask");
    facts.matte = soft_mask.isStream() && soft_mask.getDict().hasKey("/Matte");
    return facts;
}

struct Candidate {
    QPDFObjectHandle stream;
    ImageFacts facts;
};

struct Work {
    std::size_t index = 0;
    std::vector<std::uint8_t> raw;
    JpegInfo info;
    std::uint64_t pixel_bytes = 0;
    std::optional<std::vector<std::uint8_t>> jpeg;
    Size size;
};

// Reads the stored data and its JPEG header; nothing when the image is to
// stay as it is.
std::shared_ptr<Work> read_candidate(Candidate& candidate, std::size_t index, std::uint32_t longest_side) {
    std::shared_ptr<Buffer> raw = candidate.stream.getRawStreamData();
    auto work = std::make_shared<Work>();
    work->index = index;
    work->raw.assign(raw->getBuffer(), raw->getBuffer() + raw->getSize());
    raw.reset();
    std::optional<JpegInfo> info = read_jpeg_header(work->raw);
    if (!info || info->decoded_bytes() > kMaxDecodedBytes || !plausible_jpeg_size(work->raw.size(), *info))
        return nullptr;
    const ImageFacts& facts = candidate.facts;
    if (!facts.decode.empty() && facts.decode.size() != static_cast<std::size_t>(info->components) * 2)
        return nullptr;
    // The decoder picks the colour transform from the JPEG markers; a
    // DecodeParms entry that says otherwise would make viewers show other colours.
    if (facts.color_transform && info->components > 1 && *facts.color_transform != info->color_transform)
        return nullptr;
    // Matte colours are given in the image's own colour space.
    if (facts.matte && info->components != 3) return nullptr;
    work->info = *info;
    // The decoded samples, the rows pass of the resize and the RGB result;
    // a CMYK image also has its RGB copy alive next to the decoded samples.
    const Size target = target_size(info->size, longest_side);
    const std::uint64_t source_pixels = std::uint64_t{info->size.width} * info->size.height;
    work->pixel_bytes = (source_pixels + std::uint64_t{info->size.width} * target.height) * info->components +
                        std::uint64_t{target.width} * target.height * 3;
    if (info->components == 4) work->pixel_bytes += source_pixels * 3;
    return work;
}

void reencode(Work& work, const std::vector<double>& decode, std::uint32_t longest_side, std::uint8_t quality) {
    std::optional<Pixels> decoded = decode_jpeg(work.raw, work.info);
    if (!decoded) return;
    Pixels image = std::move(*decoded);
    if (!decode.empty()) apply_decode(image, decode);
    if (image.channels == 4) image = to_rgb(std::move(image));
    image = resize_triangle(std::move(image), target_size(work.info.size, longest_side));
    image = to_rgb(std::move(image));
    std::optional<std::vector<std::uint8_t>> jpeg = encode_jpeg_rgb(image, quality);
    if (!jpeg || jpeg->size() >= work.raw.size()) return;
    work.jpeg = std::move(jpeg);
    work.size = image.size;
}

void replace_image(Candidate& candidate, const Work& work) {
    QPDFObjectHandle& stream = candidate.stream;
    stream.replaceStreamData(std::string(work.jpeg->begin(), work.jpeg->end()),
                             QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
    QPDFObjectHandle dict = stream.getDict();
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(work.size.width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(work.size.height));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    dict.removeKey("/DecodeParms");
    // The Decode array is already applied to the new samples.
    dict.removeKey("/Decode");
}

std::vector<Candidate> find_candidates(std::vector<QPDFObjectHandle>& objects) {
    // Masks of other images must stay greyscale images of their own.
    std::set<QPDFObjGen> masks;
    for (QPDFObjectHandle& object : objects) {
        try {
            if (!is_image_stream(object)) continue;
            QPDFObjectHandle dict = object.getDict();
            for (const char* key : {"/SMask", "/Mask"}) {
                QPDFObjectHandle mask = dict.getKey(key);
                if (mask.isIndirect() && mask.isStream()) masks.insert(mask.getObjGen());
            }
        } catch (const std::exception&) {
        }
    }
    std::vector<Candidate> candidates;
    for (QPDFObjectHandle& object : objects) {
        try {
            if (!is_candidate(object) || masks.contains(object.getObjGen())) continue;
            if (std::optional<ImageFacts> facts = image_facts(object.getDict()))
                candidates.push_back({object, std::move(*facts)});
        } catch (const std::exception&) {
            // A damaged object is left as it is.
        }
    }
    return candidates;
}

void reencode_all(std::vector<Candidate>& candidates, std::uint32_t longest_side, std::uint8_t quality) {
    if (candidates.empty()) return;
    std::mutex pdf_lock;  // the document is read in the first stage and changed in the last
    ByteBudget budget(kPixelBytesInFlight);
    std::size_t next = 0;
    const auto tokens = static_cast<std::size_t>(2 * std::max(1, tbb::this_task_arena::max_concurrency()));

    auto read = [&](tbb::flow_control& control) -> std::shared_ptr<Work> {
        while (next < candidates.size()) {
            const std::size_t index = next++;
            std::shared_ptr<Work> work;
            {
                std::lock_guard lock(pdf_lock);
                try {
                    work = read_candidate(candidates[index], index, longest_side);
                } catch (const std::exception&) {
                }
            }
            if (work) {
                budget.acquire(work->pixel_bytes);
                return work;
            }
        }
        control.stop();
        return nullptr;
    };
    auto encode = [&](std::shared_ptr<Work> work) {
        try {
            // The resize runs nested parallel loops. Isolated, a thread waiting in
            // them cannot pick up the next read, which may block in the budget
            // for bytes only this unfinished image would release.
            tbb::this_task_arena::isolate(
                [&] { reencode(*work, candidates[work->index].facts.decode, longest_side, quality); });
        } catch (const std::exception&) {
            work->jpeg.reset();
        }
        budget.release(work->pixel_bytes);
        work->raw = {};
        return work;
    };
    auto write = [&](std::shared_ptr<Work> work) {
        if (!work->jpeg) return;
        std::lock_guard lock(pdf_lock);
        try {
            replace_image(candidates[work->index], *work);
        } catch (const std::exception&) {
        }
    };

    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, std::shared_ptr<Work>>(tbb::filter_mode::serial_in_order, read) &
            tbb::make_filter<std::shared_ptr<Work>, std::shared_ptr<Work>>(tbb::filter_mode::parallel, encode) &
            tbb::make_filter<std::shared_ptr<Work>, void>(tbb::filter_mode::serial_in_order, write));
}

}  // namespace

LevelSettings level_settings(std::string_view level) {
    if (level == "low") return {75, 2000};
    if (level == "high") return {40, 1000};
    return {60, 1500};
}

namespace {

// Why the loaded file cannot be trusted to give the document the user sees,
// from qpdf's warnings (read once: reading them clears them). qpdf turns a
// failed allocation while decoding a stream into a warning and drops the
// object; under the child's memory bound that is a failed load, not a
// smaller file. A damaged file loads through a rebuilt cross-reference
// table, which may take a stray copy of an object for the real one: its
// output could lose pages the input shows, so the user keeps the original.
constexpr std::string_view kOutOfMemory = "std::bad_alloc";

std::optional<std::string> load_fault(QPDF& pdf) {
    std::optional<std::string> damage;
    for (const QPDFExc& warning : pdf.getWarnings()) {
        const std::string_view text = warning.what();
        if (text.find("bad_alloc") != std::string_view::npos) return std::string(kOutOfMemory);
        if (!damage && (text.find("damaged") != std::string_view::npos ||
                        text.find("reconstruct") != std::string_view::npos))
            damage = std::string(text);
    }
    return damage;
}

}  // namespace

Result<std::vector<std::uint8_t>> compress_pdf(std::span<const std::uint8_t> data, std::uint32_t longest_side,
                                               std::uint8_t quality) {
    // qpdf reads from the caller's buffer until the writer is done.
    QPDF pdf;
    std::vector<QPDFObjectHandle> objects;
    try {
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("input", reinterpret_cast<const char*>(data.data()), data.size());
        objects = pdf.getAllObjects();
    } catch (const std::exception& e) {
        return fail(std::string("PDF 로드 실패: ") + e.what());
    }

    if (auto fault = load_fault(pdf)) return fail("PDF 로드 실패: " + *fault);

    std::vector<Candidate> candidates = find_candidates(objects);
    reencode_all(candidates, longest_side, quality);
    candidates.clear();
    objects.clear();

    try {
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setObjectStreamMode(qpdf_o_disable);
        // A content-derived ID keeps runs reproducible; encrypted files keep
        // their own (their key depends on it).
        if (!pdf.isEncrypted()) writer.setDeterministicID(true);
        writer.write();
        // Damage was answered at the load; only a failed allocation shows here.
        if (auto fault = load_fault(pdf); fault && *fault == kOutOfMemory)
            return fail("PDF 저장 실패: std::bad_alloc");
        std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
        return std::vector<std::uint8_t>(out->getBuffer(), out->getBuffer() + out->getSize());
    } catch (const std::exception& e) {
        return fail(std::string("PDF 저장 실패: ") + e.what());
    }
}

Result<std::vector<std::uint8_t>> compress_pdf(std::span<const std::uint8_t> data, std::string_view level) {
    const LevelSettings settings = level_settings(level);
    return compress_pdf(data, settings.longest_side, settings.quality);
}

}  // namespace tarnel::compress
