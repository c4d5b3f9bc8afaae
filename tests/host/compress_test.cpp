/*
 * Runs compress_pdf on PDFs built in memory and compares each result with its input. Fixture
 * assembles pages and serialises them, and make_main_fixture records next to the bytes which
 * images must be rewritten and which must stay. check_main_output then judges the output by qpdf's
 * own check, by an object-by-object Comparison, by the rewritten image dictionaries and by
 * rendered pages. The unprotected main document is built once and shared by tests, so it stays
 * const. Further tests cover levels, encryption, damaged images and files that must be refused.
 */
#include "compress.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <functional>
#include <map>
#include <set>

#include <chrono>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "compress_fixtures.h"
#include "compress_image.h"

namespace tarnel::compress {
namespace {

using testing::make_jpeg;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// finish() flushes the last compressed bytes into the buffer, so it has to come before the result
// is fetched.
Bytes flate(const Bytes& data) {
    Pl_Buffer buffer("flate");
    Pl_Flate deflate("deflate", &buffer, Pl_Flate::a_deflate);
    deflate.write(data.data(), data.size());
    deflate.finish();
    auto out = buffer.getBufferSharedPointer();
    return Bytes(out->getBuffer(), out->getBuffer() + out->getSize());
}

// An alpha channel: opaque inside a centred ellipse, clear outside.
Bytes ellipse_alpha(std::uint32_t w, std::uint32_t h) {
    Bytes alpha(std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Adding 0.5 samples at pixel centres, and dividing by the size makes the test
            // independent of it. The bound 0.16 is 0.4 squared, so at 1200 x 800 the half-axes are
            // 480 and 320 pixels.
            const double dx = (x + 0.5) / w - 0.5, dy = (y + 0.5) / h - 0.5;
            alpha[std::size_t{y} * w + x] = dx * dx + dy * dy < 0.16 ? 255 : 0;
        }
    return alpha;
}

// The owner-only kinds have an empty user password, so they open without one; user_password files
// do not.
enum class Protection { none, owner_only_r6, owner_only_r4, user_password };

// Builds small PDFs of image pages with qpdf.
class Fixture {
public:
    // The title serves as a marker: Comparison walks Info to see that it survives, and the
    // encryption test searches the raw output to see that it is not readable there.
    Fixture() {
        pdf_.emptyPDF();
        pdf_.getTrailer().replaceKey("/Info", pdf_.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (kept-title) >>")));
    }

    QPDF& pdf() { return pdf_; }

    // A stream whose data is written as given, with the entries of `dict`.
    QPDFObjectHandle stream(const Bytes& data, const std::string& dict) {
        QPDFObjectHandle s = pdf_.newStream(text_of(data));
        QPDFObjectHandle entries = QPDFObjectHandle::parse(dict);
        // Entries are merged one by one into the dictionary qpdf made for the stream, which leaves
        // its other entries in place. A /Filter given here only describes the data, which must
        // already be encoded that way.
        for (const std::string& key : entries.getKeys()) s.getDict().replaceKey(key, entries.getKey(key));
        return s;
    }

    // Size and colour space come from the JPEG's own header, so dictionary and data agree. The
    // bytes must therefore be a JPEG that read_jpeg_header accepts; damaged ones go through
    // stream() with a hand-written dictionary.
    QPDFObjectHandle jpeg_image(const Bytes& jpeg, const std::string& extra = "") {
        const auto info = read_jpeg_header(jpeg);
        const char* space = info->components == 1 ? "/DeviceGray" : info->components == 3 ? "/DeviceRGB" : "/DeviceCMYK";
        return stream(jpeg, "<< /Type /XObject /Subtype /Image /Width " + std::to_string(info->size.width) +
                                " /Height " + std::to_string(info->size.height) + " /ColorSpace " + space +
                                " /BitsPerComponent 8 /Filter /DCTDecode " + extra + " >>");
    }

    // One page of 300 x 200 points; the images side by side, each stretched to its cell.
    void page(const std::vector<std::pair<std::string, QPDFObjectHandle>>& images) {
        std::string content = "0.9 0.9 0.8 rg 0 0 300 8 re f\n";
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        // Four images get cells 75 points wide. An empty list is allowed: the division then gives
        // infinity, but the loop that would use it never runs.
        const double cell = 300.0 / images.size();
        for (std::size_t i = 0; i < images.size(); ++i) {
            // The matrix stretches the unit square to the cell, 180 points high and 10 above the
            // page's bottom edge, clear of the coloured bar. With four images the third starts at
            // x = 150.
            content += "q " + std::to_string(cell) + " 0 0 180 " + std::to_string(cell * i) + " 10 cm " +
                       images[i].first + " Do Q\n";
            xobjects.replaceKey(images[i].first, images[i].second);
        }
        // A second content stream kept in ASCIIHex, which must come back as it is.
        QPDFObjectHandle hex = pdf_.newStream("7120510a>");
        hex.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/ASCIIHexDecode"));
        QPDFObjectHandle contents = QPDFObjectHandle::newArray();
        contents.appendItem(hex);
        contents.appendItem(pdf_.newStream(content));
        QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 300 200] >>");
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", contents);
        // The page is appended at the end, so page numbers in the expectations follow the order of
        // page() calls.
        QPDFPageDocumentHelper(pdf_).addPage(QPDFPageObjectHelper(pdf_.makeIndirectObject(page)), false);
    }

    // Object streams, unreferenced objects kept, other streams Flate-compressed.
    Bytes bytes(Protection protection = Protection::none) {
        // Preserving unreferenced objects is what carries the orphan into the input, and a decode
        // level of none keeps filtered streams, such as the ASCIIHex one, in their stored form.
        // The static ID does not change from run to run.
        QPDFWriter writer(pdf_);
        writer.setOutputMemory();
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.setPreserveUnreferencedObjects(true);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setStaticID(true);
        switch (protection) {
            case Protection::none: break;
            case Protection::owner_only_r6:
                // Text extraction and general modification are denied while the rest is allowed,
                // so the permission bits are not simply all set and a lost or reset value shows up
                // in the test.
                writer.setR6EncryptionParameters("", "owner", true, false, true, true, true, false, qpdf_r3p_full, true);
                break;
            case Protection::owner_only_r4:
                // Same permissions as the R6 case, but the last argument turns AES off, so this
                // file is encrypted with RC4.
                writer.setR4EncryptionParametersInsecure("", "owner", true, false, true, true, true, false,
                                                         qpdf_r3p_full, true, false);
                break;
            case Protection::user_password:
                writer.setR6EncryptionParameters("user", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
                break;
        }
        writer.write();
        auto out = writer.getBufferSharedPointer();
        return Bytes(out->getBuffer(), out->getBuffer() + out->getSize());
    }

private:
    QPDF pdf_;
};

// qpdf reads from the caller's memory as objects are needed and does not copy it, so the bytes
// must stay alive and unchanged for as long as the returned QPDF is used. No password is passed,
// which is enough for owner-only files.
std::unique_ptr<QPDF> open(const Bytes& bytes) {
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->processMemoryFile("test", reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return pdf;
}

// Pages count from 0, and at() throws for a page that does not exist. The handle belongs to pdf,
// which must stay open while it is used.
QPDFObjectHandle xobject(QPDF& pdf, std::size_t page, const std::string& name) {
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    return pages.at(page).getObjectHandle().getKey("/Resources").getKey("/XObject").getKey(name);
}

// Walks input and output side by side from Root and Info: the same structure,
// equal values, and stream data byte for byte, except in the streams whose
// data changed (the rewritten images), where only the image entries may differ.
class Comparison {
public:
    // Starting at Root and Info leaves out the trailer's own entries, such as /ID and /Encrypt.
    // Unreachable objects are not visited either, so a dropped orphan is not reported here.
    Comparison(QPDF& in, QPDF& out) {
        walk(in.getTrailer().getKey("/Root"), out.getTrailer().getKey("/Root"), "Root");
        walk(in.getTrailer().getKey("/Info"), out.getTrailer().getKey("/Info"), "Info");
    }
    std::vector<std::string> failures;
    std::set<QPDFObjGen> rewritten;             // input ids
    std::map<QPDFObjGen, QPDFObjGen> mapping;  // input id -> output id

private:
    void walk(QPDFObjectHandle a, QPDFObjectHandle b, const std::string& path) {
        if (a.isIndirect()) {
            if (!b.isIndirect()) return failures.push_back(path + ": no longer indirect");
            // Remembering visited objects ends the cycles in a PDF, such as a page's /Parent
            // leading back to /Kids. It also checks sharing: an input object met again must lead
            // to the same output object as the first time.
            auto [it, fresh] = mapping.emplace(a.getObjGen(), b.getObjGen());
            if (!fresh) {
                if (it->second != b.getObjGen()) failures.push_back(path + ": one object became two");
                return;
            }
        }
        if (a.getTypeCode() != b.getTypeCode()) return failures.push_back(path + ": type changed");
        if (a.isStream()) {
            // Raw data keeps its filters, but qpdf has already removed the encryption. Encrypted
            // files can thus be compared byte for byte even when their stored bytes differ.
            auto ra = a.getRawStreamData();
            auto rb = b.getRawStreamData();
            const bool same = ra->getSize() == rb->getSize() &&
                              std::equal(ra->getBuffer(), ra->getBuffer() + ra->getSize(), rb->getBuffer());
            // /SMask, /Intent and /Interpolate are not in this list, so a rewritten image must
            // still carry them unchanged.
            static const std::set<std::string> image_keys = {"/Width",  "/Height",      "/ColorSpace", "/BitsPerComponent",
                                                             "/Filter", "/DecodeParms", "/Decode"};
            if (!same) rewritten.insert(a.getObjGen());
            // A stream whose data is unchanged gets an empty set, so its dictionary may not change
            // at all, apart from /Length.
            walk_dict(a.getDict(), b.getDict(), path, same ? std::set<std::string>{} : image_keys);
        } else if (a.isDictionary()) {
            walk_dict(a, b, path, {});
        } else if (a.isArray()) {
            if (a.getArrayNItems() != b.getArrayNItems()) return failures.push_back(path + ": array length");
            for (int i = 0; i < a.getArrayNItems(); ++i)
                walk(a.getArrayItem(i), b.getArrayItem(i), path + "[" + std::to_string(i) + "]");
        } else if (a.unparseResolved() != b.unparseResolved()) {
            failures.push_back(path + ": " + a.unparseResolved() + " became " + b.unparseResolved());
        }
    }

    // Checks both directions, so lost and added keys are both reported. /Length is skipped because
    // it follows the stored data, which rewriting or encryption can change.
    void walk_dict(QPDFObjectHandle a, QPDFObjectHandle b, const std::string& path, const std::set<std::string>& free) {
        for (const std::string& key : a.getKeys()) {
            if (key == "/Length" || free.contains(key)) continue;
            if (!b.hasKey(key)) {
                failures.push_back(path + key + ": lost");
                continue;
            }
            walk(a.getKey(key), b.getKey(key), path + key);
        }
        for (const std::string& key : b.getKeys())
            if (!a.hasKey(key) && key != "/Length" && !free.contains(key)) failures.push_back(path + key + ": added");
    }
};

// qpdf --check's report when it finds anything, else the empty text.
std::string qpdf_check(const Bytes& pdf) {
    TempDir dir;
    const auto path = dir.path() / "check.pdf";
    const auto log = dir.path() / "check.log";
    testing::write_file(path, pdf);
    // qpdf also exits with a non-zero status for mere warnings, so those count as findings too.
    // Both output streams go to the log to make the failure message complete.
    const int status = testing::run_command("qpdf --check '" + path.string() + "' >'" + log.string() + "' 2>&1");
    if (status == 0) return {};
    std::ifstream in(log);
    return "status " + std::to_string(status) + ": " + std::string(std::istreambuf_iterator<char>(in), {});
}

// PSNR of each page rendered at 36 dpi, output against input.
std::vector<double> page_psnr(const Bytes& input, const Bytes& output) {
    TempDir dir;
    testing::write_file(dir.path() / "in.pdf", input);
    testing::write_file(dir.path() / "out.pdf", output);
    // At 36 dpi a 300 x 200 point page becomes about 150 x 100 pixels, far fewer than the images
    // hold even after shrinking. The comparison therefore sees wrong colours, masks or placement
    // rather than lost fine detail.
    const auto a = testing::render_pages(dir.path() / "in.pdf", 36);
    const auto b = testing::render_pages(dir.path() / "out.pdf", 36);
    std::vector<double> values;
    // Differing page counts give an empty list, which the caller's check on the number of values
    // turns into a failure.
    if (a.size() != b.size()) return values;
    for (std::size_t i = 0; i < a.size(); ++i) values.push_back(testing::psnr(a[i], b[i]));
    return values;
}

struct Expect {
    std::size_t page;
    std::string name;
    bool rewritten;
};

// The document of most cases: pages of images that must be rewritten and of
// images that must be left alone.
struct MainFixture {
    Bytes bytes;
    std::vector<Expect> expected;
    // Holds the input size of each image that must be rewritten, keyed by resource name, so those
    // names must be unique across pages. Images left alone need no entry.
    std::map<std::string, Size> sizes;
};

// Each add() names the page by its index, so inserting a page in the middle means renumbering
// later calls, the shared-image check and the expected page count in check_main_output.
MainFixture make_main_fixture(Protection protection = Protection::none) {
    Fixture f;
    MainFixture m;
    auto add = [&](std::size_t page, const std::string& name, bool rewritten) {
        m.expected.push_back({page, name, rewritten});
    };
    // /Interpolate and /Intent are there to be preserved: Comparison reports them if they vanish
    // from the rewritten image.
    const Bytes rgb = make_jpeg(2400, 1600, 3);
    m.sizes["/RGB"] = {2400, 1600};
    f.page({{"/RGB", f.jpeg_image(rgb, "/Interpolate true /Intent /Perceptual")}});
    add(0, "/RGB", true);

    // One component goes in and three come out, as every rewritten image must end up as
    // /DeviceRGB.
    m.sizes["/Grey"] = {1600, 1200};
    f.page({{"/Grey", f.jpeg_image(make_jpeg(1600, 1200, 1))}});
    add(1, "/Grey", true);

    // Inverted CMYK samples that the Decode array turns back.
    m.sizes["/CMYK"] = {1200, 1200};
    // The rewritten image must have no /Decode left, so the inversion has to be applied to the
    // samples before conversion. Otherwise the render of this page would come out with wrong
    // colours.
    f.page({{"/CMYK", f.jpeg_image(make_jpeg(1200, 1200, 4, 95, true), "/Decode [1 0 1 0 1 0 1 0]")}});
    add(2, "/CMYK", true);

    // The mask keeps its 1200 x 800 samples while the image shrinks, to 999 x 666 at a limit of
    // 1000. That is valid because a PDF stretches both over the same unit square.
    QPDFObjectHandle mask = f.stream(ellipse_alpha(1200, 800),
                                     "<< /Type /XObject /Subtype /Image /Width 1200 /Height 800 "
                                     "/ColorSpace /DeviceGray /BitsPerComponent 8 >>");
    QPDFObjectHandle masked = f.jpeg_image(make_jpeg(1200, 800, 3));
    masked.getDict().replaceKey("/SMask", mask);
    m.sizes["/Masked"] = {1200, 800};
    f.page({{"/Masked", masked}});
    add(3, "/Masked", true);

    // At 1100 x 300 this exceeds only the limit of 1000; at 1500 it is re-encoded without
    // resizing.
    const Bytes small = make_jpeg(1100, 300, 3);
    m.sizes["/Array"] = {1100, 300};
    // The array forms of /Filter and /DecodeParms with one entry mean the same as the plain forms,
    // so this image must be rewritten. Its /ColorTransform 1 agrees with the three-component data.
    QPDFObjectHandle array = f.jpeg_image(small, "/DecodeParms [<< /ColorTransform 1 >>]");
    array.getDict().replaceKey("/Filter", QPDFObjectHandle::parse("[/DCTDecode]"));
    // A JPEG wrapped in a second filter is left alone, as are the images below whose /Filter or
    // /Subtype is an indirect reference. All three render normally, so only the comparison shows
    // whether they were touched.
    QPDFObjectHandle flate_dct = f.stream(flate(small), "<< /Type /XObject /Subtype /Image /Width 1100 /Height 300 "
                                                        "/ColorSpace /DeviceRGB /BitsPerComponent 8 "
                                                        "/Filter [/FlateDecode /DCTDecode] >>");
    QPDFObjectHandle indirect_filter = f.jpeg_image(small);
    indirect_filter.getDict().replaceKey("/Filter", f.pdf().makeIndirectObject(QPDFObjectHandle::newName("/DCTDecode")));
    QPDFObjectHandle indirect_subtype = f.jpeg_image(small);
    indirect_subtype.getDict().replaceKey("/Subtype", f.pdf().makeIndirectObject(QPDFObjectHandle::newName("/Image")));
    f.page({{"/Array", array}, {"/FlateDct", flate_dct}, {"/IndirectFilter", indirect_filter},
            {"/IndirectSubtype", indirect_subtype}});
    add(4, "/Array", true);
    add(4, "/FlateDct", false);
    add(4, "/IndirectFilter", false);
    add(4, "/IndirectSubtype", false);

    const Bytes small_grey = make_jpeg(1100, 300, 1);
    // The single component is an amount of spot ink, not a grey level, so treating it as
    // /DeviceGray would change the colours.
    QPDFObjectHandle spot = f.jpeg_image(small_grey);
    spot.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::parse(
        "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0.5 0] /N 1 >>]"));
    QPDFObjectHandle lab = f.jpeg_image(small);
    lab.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::parse("[/Lab << /WhitePoint [0.9505 1 1.089] >>]"));
    // Matte colours of a grey image would not fit an RGB one.
    QPDFObjectHandle matte_mask = f.stream(ellipse_alpha(1100, 300),
                                           "<< /Type /XObject /Subtype /Image /Width 1100 /Height 300 "
                                           "/ColorSpace /DeviceGray /BitsPerComponent 8 /Matte [0] >>");
    QPDFObjectHandle matte = f.jpeg_image(small_grey);
    matte.getDict().replaceKey("/SMask", matte_mask);
    // A colour-key mask compares exact sample values, which lossy re-encoding would shift.
    // /ColorTransform 0 contradicts the transform that the header of a three-component test JPEG
    // reports. The tiny image is there because a rewrite must make the data smaller.
    f.page({{"/ColorKey", f.jpeg_image(small, "/Mask [0 60 0 60 0 60]")},
            {"/BadTransform", f.jpeg_image(small, "/DecodeParms << /ColorTransform 0 >>")},
            {"/Tiny", f.jpeg_image(make_jpeg(16, 16, 3, 30))},
            {"/Spot", spot},
            {"/Lab", lab},
            {"/Matte", matte}});
    add(5, "/ColorKey", false);
    add(5, "/BadTransform", false);
    add(5, "/Tiny", false);
    add(5, "/Spot", false);
    add(5, "/Lab", false);
    add(5, "/Matte", false);

    // One image on two pages.
    QPDFObjectHandle shared = f.jpeg_image(make_jpeg(1300, 900, 3));
    m.sizes["/Shared"] = {1300, 900};
    f.page({{"/Shared", shared}});
    f.page({{"/Shared", shared}});
    add(6, "/Shared", true);
    add(7, "/Shared", true);

    // A soft mask that is itself a JPEG stays a grey image.
    QPDFObjectHandle parent = f.jpeg_image(make_jpeg(1200, 800, 3));
    // The mask is not listed through add(), yet it is still guarded: if it were rewritten, its id
    // would be an extra one in the comparison's set. A soft mask has to stay /DeviceGray.
    QPDFObjectHandle jpeg_mask = f.jpeg_image(make_jpeg(1200, 800, 1));
    parent.getDict().replaceKey("/SMask", jpeg_mask);
    m.sizes["/JpegMasked"] = {1200, 800};
    f.page({{"/JpegMasked", parent}});
    add(8, "/JpegMasked", true);

    // Nothing refers to this object, so it reaches the input only because bytes() keeps
    // unreferenced objects. The output must not contain it.
    f.pdf().makeIndirectObject(QPDFObjectHandle::parse("<< /Orphan (orphan-marker) >>"));
    m.bytes = f.bytes(protection);
    return m;
}

// Built on first use and then reused, because encoding the large test pictures is slow work.
const MainFixture& main_fixture() {
    static const MainFixture fixture = make_main_fixture();
    return fixture;
}

// Checks the output's validity, its untouched streams, the rewritten images
// and the renders.
void check_main_output(const MainFixture& m, const Bytes& output, std::uint32_t limit, double min_psnr) {
    EXPECT_EQ(qpdf_check(output), "");
    auto in = open(m.bytes);
    auto out = open(output);
    Comparison cmp(*in, *out);
    EXPECT_TRUE(cmp.failures.empty()) << ::testing::PrintToString(cmp.failures);

    std::set<QPDFObjGen> expected_rewritten;
    for (const Expect& e : m.expected) {
        QPDFObjectHandle image = xobject(*in, e.page, e.name);
        if (e.rewritten) expected_rewritten.insert(image.getObjGen());
        EXPECT_EQ(cmp.rewritten.contains(image.getObjGen()), e.rewritten) << e.name << " on page " << e.page;
        if (!e.rewritten) continue;
        QPDFObjectHandle now = xobject(*out, e.page, e.name);
        QPDFObjectHandle dict = now.getDict();
        // The expected size comes from target_size itself, whose results the image tests pin to
        // fixed numbers.
        const Size size = target_size(m.sizes.at(e.name), limit);
        EXPECT_TRUE(dict.getKey("/Filter").isNameAndEquals("/DCTDecode")) << e.name;
        EXPECT_EQ(dict.getKey("/Width").getIntValue(), size.width) << e.name;
        EXPECT_EQ(dict.getKey("/Height").getIntValue(), size.height) << e.name;
        EXPECT_TRUE(dict.getKey("/ColorSpace").isNameAndEquals("/DeviceRGB")) << e.name;
        EXPECT_EQ(dict.getKey("/BitsPerComponent").getIntValue(), 8) << e.name;
        EXPECT_FALSE(dict.hasKey("/DecodeParms")) << e.name;
        EXPECT_FALSE(dict.hasKey("/Decode")) << e.name;
        EXPECT_EQ(dict.hasKey("/SMask"), image.getDict().hasKey("/SMask")) << e.name;
        auto data = now.getRawStreamData();
        const auto info = read_jpeg_header(std::span(data->getBuffer(), data->getSize()));
        ASSERT_TRUE(info) << e.name;
        EXPECT_EQ(info->components, 3);
        EXPECT_EQ(info->size, size);
        // A rewrite is worthwhile only if the stored data shrinks, so equal size fails too.
        EXPECT_LT(data->getSize(), image.getRawStreamData()->getSize());
    }
    // Comparing whole sets also catches streams that no expectation names, such as masks or page
    // contents.
    EXPECT_EQ(cmp.rewritten, expected_rewritten);
    // The shared image is still one object.
    EXPECT_EQ(xobject(*out, 6, "/Shared").getObjGen(), xobject(*out, 7, "/Shared").getObjGen());

    // No object streams remain, the orphan is gone, the rest is there.
    const std::string text = text_of(output);
    // Stream dictionary keys stay readable even in an encrypted file, so searching the raw bytes
    // works for protected output too.
    EXPECT_EQ(text.find("/ObjStm"), std::string::npos);
    EXPECT_NE(text.find("\nxref\n"), std::string::npos);
    for (QPDFObjectHandle object : out->getAllObjects())
        EXPECT_FALSE(object.isDictionary() && object.hasKey("/Orphan"));

    const std::vector<double> psnr = page_psnr(m.bytes, output);
    ASSERT_EQ(psnr.size(), 9u);
    for (std::size_t page = 0; page < psnr.size(); ++page) EXPECT_GE(psnr[page], min_psnr) << "page " << page;
}

TEST(CompressPdf, Levels) {
    // Each pair is the JPEG quality and then the pixel limit. Names match exactly: other case, a
    // trailing space or an empty string all fall back to the medium values.
    const std::pair<std::string, LevelSettings> cases[] = {
        {"low", {75, 2000}}, {"high", {40, 1000}}, {"medium", {60, 1500}},
        {"", {60, 1500}},    {"LOW", {60, 1500}},  {"high ", {60, 1500}},
    };
    for (const auto& [level, settings] : cases) EXPECT_EQ(level_settings(level), settings) << '"' << level << '"';
}

TEST(CompressPdf, RewritesJpegImagesAndKeepsEverythingElse) {
    const MainFixture& m = main_fixture();
    {
        // The input really has object streams and the orphan.
        auto in = open(m.bytes);
        // Without this check, the later tests for a missing orphan and missing object streams
        // would pass even on an input that never had them.
        bool orphan = false;
        for (QPDFObjectHandle object : in->getAllObjects()) orphan = orphan || (object.isDictionary() && object.hasKey("/Orphan"));
        EXPECT_TRUE(orphan);
        EXPECT_NE(text_of(m.bytes).find("/ObjStm"), std::string::npos);
    }
    const auto output = compress_pdf(m.bytes, "high");
    ASSERT_TRUE(output) << output.error();
    check_main_output(m, *output, 1000, 30.0);
}

TEST(CompressPdf, AllCoresGiveTheSameBytesAsOne) {
    const MainFixture& m = main_fixture();
    const auto parallel = compress_pdf(m.bytes, "medium");
    // Parallel work started inside an arena of concurrency 1 runs on one thread. Equal bytes then
    // mean that the output does not depend on the order in which threads finish, and also that
    // nothing in it, the file ID included, varies between runs.
    tbb::task_arena one(1);
    const auto sequential = one.execute([&] { return compress_pdf(m.bytes, "medium"); });
    ASSERT_TRUE(parallel && sequential);
    EXPECT_TRUE(*parallel == *sequential);
}

TEST(CompressPdf, OwnerPasswordFilesStayEncrypted) {
    for (const Protection protection : {Protection::owner_only_r6, Protection::owner_only_r4}) {
        // The shared fixture is unprotected, so each kind of encryption needs its own document.
        const MainFixture m = make_main_fixture(protection);
        const auto output = compress_pdf(m.bytes, "medium");
        ASSERT_TRUE(output) << output.error();
        auto in = open(m.bytes);
        auto out = open(*output);
        int r_in = 0, p_in = 0, r_out = 0, p_out = 0;
        ASSERT_TRUE(in->isEncrypted(r_in, p_in));
        ASSERT_TRUE(out->isEncrypted(r_out, p_out));
        EXPECT_EQ(r_out, r_in);
        // The permission bits deny extraction and modification, so equal values show that the
        // output did not loosen them.
        EXPECT_EQ(p_out, p_in);
        // The output has no object streams, so an unencrypted title would stand in the file as
        // plain text.
        EXPECT_EQ(text_of(*output).find("kept-title"), std::string::npos);  // strings still encrypted
        check_main_output(m, *output, 1500, 30.0);
    }
}

TEST(CompressPdf, LevelsGiveTheirSizes) {
    struct Case {
        Size image;
        std::string level;
        Size expected;
    };
    const Case cases[] = {
        {{4000, 3000}, "high", {1000, 750}},  {{4000, 3000}, "medium", {1500, 1125}},
        {{4000, 3000}, "LOW", {1500, 1125}},  {{4000, 3000}, "", {1500, 1125}},
        {{4000, 3000}, "low", {2000, 1500}},  {{1200, 800}, "low", {1200, 800}},
        {{1, 5000}, "low", {1, 2000}},        {{2480, 3508}, "medium", {1060, 1499}},
    };
    // Keyed by image size, so the 4000 x 3000 document, used at several levels, is built and
    // encoded once.
    std::map<std::pair<std::uint32_t, std::uint32_t>, Bytes> pdfs;
    for (const Case& c : cases) {
        // The reference stays valid because the map does not move its elements. An empty value
        // marks a size not built yet.
        Bytes& pdf = pdfs[{c.image.width, c.image.height}];
        if (pdf.empty()) {
            Fixture f;
            f.page({{"/Im", f.jpeg_image(make_jpeg(c.image.width, c.image.height, 3))}});
            pdf = f.bytes();
        }
        const auto output = compress_pdf(pdf, c.level);
        ASSERT_TRUE(output) << output.error();
        auto out = open(*output);
        QPDFObjectHandle dict = xobject(*out, 0, "/Im").getDict();
        EXPECT_EQ(dict.getKey("/Width").getIntValue(), c.expected.width) << c.level;
        EXPECT_EQ(dict.getKey("/Height").getIntValue(), c.expected.height) << c.level;
        // Re-encoding the fine-grained picture at any level shrinks it.
        EXPECT_TRUE(dict.getKey("/ColorSpace").isNameAndEquals("/DeviceRGB"));
    }
}

TEST(CompressPdf, DocumentWithoutJpegComesBackWithTheSameStreams) {
    Fixture f;
    // This picture is stored with Flate, so there is nothing to rewrite. The call must still
    // succeed and return a valid file, not report an error.
    Bytes pixels = testing::pattern_pixels(200, 100, 3);
    QPDFObjectHandle image = f.stream(flate(pixels), "<< /Type /XObject /Subtype /Image /Width 200 /Height 100 "
                                                     "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode >>");
    f.page({{"/Flat", image}});
    const Bytes input = f.bytes();
    const auto output = compress_pdf(input, "high");
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(qpdf_check(*output), "");
    auto in = open(input);
    auto out = open(*output);
    Comparison cmp(*in, *out);
    EXPECT_TRUE(cmp.failures.empty()) << ::testing::PrintToString(cmp.failures);
    EXPECT_TRUE(cmp.rewritten.empty());
}

TEST(CompressPdf, DamagedJpegIsLeftAlone) {
    Fixture f;
    Bytes junk(5000);
    // Arithmetic in place of a random source gives the same junk on each run. The three bytes set
    // next make it start like a JPEG, so a look at the first bytes alone is not enough to reject
    // it.
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
    junk[0] = 0xFF, junk[1] = 0xD8, junk[2] = 0xFF;
    Bytes cut = make_jpeg(1200, 900, 3);
    // Three quarters of the file keeps the header readable but cuts the scan short, so the failure
    // comes only during decoding.
    cut.resize(cut.size() * 3 / 4);
    const std::string dict = "<< /Type /XObject /Subtype /Image /Width 1200 /Height 900 /ColorSpace /DeviceRGB "
                             "/BitsPerComponent 8 /Filter /DCTDecode >>";
    QPDFObjectHandle good = f.jpeg_image(make_jpeg(1200, 900, 3));
    f.page({{"/Junk", f.stream(junk, dict)}, {"/Cut", f.stream(cut, dict)}, {"/Good", good}});
    const Bytes input = f.bytes();
    const auto output = compress_pdf(input, "high");
    ASSERT_TRUE(output) << output.error();
    auto in = open(input);
    auto out = open(*output);
    Comparison cmp(*in, *out);
    EXPECT_TRUE(cmp.failures.empty()) << ::testing::PrintToString(cmp.failures);
    // One bad image neither fails the document nor stops the others: exactly the good one is
    // rewritten.
    EXPECT_EQ(cmp.rewritten, std::set<QPDFObjGen>{xobject(*in, 0, "/Good").getObjGen()});
}

// Header-only JPEGs that declare 13000 x 13000: each would zero-fill about
// 500 MB before its decode fails. They are left alone at once.
TEST(CompressPdf, JpegsDeclaringFarMoreThanTheirDataAreLeftAloneQuickly) {
    Fixture f;
    Bytes header = make_jpeg(16, 16, 3);
    for (std::size_t i = 0; i + 8 < header.size(); ++i) {
        if (header[i] == 0xFF && header[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
            // 13000 is 0x32C8, stored high byte first. 13000 * 13000 * 3 is 507,000,000 bytes,
            // just under the decode limit of 536,870,912, so that limit alone does not stop these
            // images.
            header[i + 5] = 13000 >> 8, header[i + 6] = 13000 & 0xFF;
            header[i + 7] = 13000 >> 8, header[i + 8] = 13000 & 0xFF;
        }
        if (header[i] == 0xFF && header[i + 1] == 0xDA) {  // SOS: keep its header, drop the scan
            // The segment length counts its own two bytes, so i + 2 + length is the first byte of
            // the scan. The frame header comes earlier in the file and has been patched by then.
            header.resize(i + 2 + ((header[i + 2] << 8) | header[i + 3]));
            break;
        }
    }
    const std::string dict = "<< /Type /XObject /Subtype /Image /Width 13000 /Height 13000 /ColorSpace /DeviceRGB "
                             "/BitsPerComponent 8 /Filter /DCTDecode >>";
    std::vector<std::pair<std::string, QPDFObjectHandle>> images;
    // Forty separate objects would add up to about 20 GB of zero-filling, which makes the slow
    // path plain in the timing.
    for (int i = 0; i < 40; ++i) images.push_back({"/Im" + std::to_string(i), f.stream(header, dict)});
    f.page(images);
    const Bytes input = f.bytes();
    // Building the input stays outside the measured time; the bound covers compress_pdf alone,
    // apart from the check on its result.
    const auto start = std::chrono::steady_clock::now();
    const auto output = compress_pdf(input, "high");
    ASSERT_TRUE(output) << output.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    auto in = open(input);
    auto out = open(*output);
    Comparison cmp(*in, *out);
    EXPECT_TRUE(cmp.failures.empty()) << ::testing::PrintToString(cmp.failures);
    EXPECT_TRUE(cmp.rewritten.empty());
}

TEST(CompressPdf, JunkAroundAPdfStillLoads) {
    Fixture f;
    f.page({{"/Im", f.jpeg_image(make_jpeg(1600, 1000, 3))}});
    const Bytes pdf = f.bytes();
    Bytes wrapped(std::string_view("leading junk\n\x01\x02\x03\n").begin(), std::string_view("leading junk\n\x01\x02\x03\n").end());
    wrapped.insert(wrapped.end(), pdf.begin(), pdf.end());
    // Bytes on both sides matter: those in front shift the offsets of the cross-reference data,
    // and those behind put the end marker away from the end of the file. Unlike the damaged file
    // in the next test, this one must be accepted.
    for (int i = 0; i < 100; ++i) wrapped.push_back(static_cast<std::uint8_t>(i * 37));
    const auto output = compress_pdf(wrapped, "medium");
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(qpdf_check(*output), "");
    auto out = open(*output);
    // For 1600 x 1000 at 1500 the height 937.5 truncates to 937, and 1600 * 0.937 rounds to a
    // width of 1499.
    EXPECT_EQ(xobject(*out, 0, "/Im").getDict().getKey("/Width").getIntValue(), target_size({1600, 1000}, 1500).width);
}

TEST(CompressPdf, ADamagedFileIsRefusedNotRewritten) {
    // A stray catalog copy numbered as page 1's object, spliced in before the
    // cross-reference table: qpdf rebuilds the table and would take the copy
    // for the page, so the output would lose a page the input shows.
    Fixture f;
    f.page({{"/Im", f.jpeg_image(make_jpeg(64, 64, 3))}});
    f.page({});
    Bytes pdf = f.bytes();
    int page_id = 0, pages_id = 0;
    {
        // The inner scope closes this reader before the splice, since it reads from the vector's
        // memory and insert may move that.
        auto in = open(pdf);
        page_id = in->getAllPages().at(0).getObjectID();
        pages_id = in->getRoot().getKey("/Pages").getObjectID();
    }
    // Spliced where the cross-reference section starts, so "startxref" no longer finds it.
    const std::string text(pdf.begin(), pdf.end());
    // The search runs backwards because the keyword that counts is the last one. The number after
    // it is the offset of the cross-reference section.
    const auto startxref = text.rfind("startxref");
    ASSERT_NE(startxref, std::string::npos);
    const auto xref = std::stoul(text.substr(startxref + 9));
    ASSERT_LT(xref, startxref);
    const std::string stray = "\n" + std::to_string(page_id) + " 0 obj\n<< /Type /Catalog /Pages " +
                              std::to_string(pages_id) + " 0 R >>\nendobj\n";
    pdf.insert(pdf.begin() + static_cast<std::ptrdiff_t>(xref), stray.begin(), stray.end());
    const auto output = compress_pdf(pdf, "medium");
    ASSERT_FALSE(output);
    EXPECT_TRUE(output.error().starts_with("PDF 로드 실패: ")) << output.error();
    // The error has to carry qpdf's own wording after the prefix, so a caller can tell damage from
    // other load failures.
    EXPECT_NE(output.error().find("damaged"), std::string::npos) << output.error();
}

TEST(CompressPdf, LoadFailuresNameTheLibraryMessage) {
    Fixture f;
    f.page({{"/Im", f.jpeg_image(make_jpeg(64, 64, 3))}});
    Bytes junk(3000);
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const std::string text = "hello, this is not a PDF";
    const std::pair<std::string, Bytes> cases[] = {
        {"empty", {}},
        {"text", Bytes(text.begin(), text.end())},
        {"junk", junk},
        {"user password", f.bytes(Protection::user_password)},
    };
    const std::string prefix = "PDF 로드 실패: ";
    for (const auto& [name, bytes] : cases) {
        const auto output = compress_pdf(bytes, "medium");
        ASSERT_FALSE(output) << name;
        EXPECT_TRUE(output.error().starts_with(prefix)) << name << ": " << output.error();
        // Requires more than five bytes after the prefix, so an empty library message fails.
        EXPECT_GT(output.error().size(), prefix.size() + 5) << name;
    }
    // Index 3 is the user-password case, so the order of the table matters here.
    EXPECT_NE(compress_pdf(cases[3].second, "low").error().find("password"), std::string::npos);
}

}  // namespace
}  // namespace tarnel::compress
