/*
 * Finds installed fonts through fontconfig and offers those that are a single embeddable face. A
 * search by characters walks fontconfig's sorted list first and turns to the full font list only
 * when no font holds them all, to work out which characters to report. A search by name walks the
 * full list. Both pass each font through the same filter, and nothing is kept between calls.
 */
#include "shell/system_fonts.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>

#include <fontconfig/fontconfig.h>
#include <glib.h>

namespace tarnel::shell::system_fonts {

namespace {

// These deleters let the functions below return early without leaking fontconfig objects.
struct PatternFree { void operator()(FcPattern* p) const { FcPatternDestroy(p); } };
struct CharSetFree { void operator()(FcCharSet* c) const { FcCharSetDestroy(c); } };
struct FontSetFree { void operator()(FcFontSet* s) const { FcFontSetDestroy(s); } };
struct ObjectSetFree { void operator()(FcObjectSet* o) const { FcObjectSetDestroy(o); } };
using Pattern = std::unique_ptr<FcPattern, PatternFree>;
using CharSet = std::unique_ptr<FcCharSet, CharSetFree>;
using FontSet = std::unique_ptr<FcFontSet, FontSetFree>;
using ObjectSet = std::unique_ptr<FcObjectSet, ObjectSetFree>;

// A file the writer can embed: face 0 of a TrueType or OpenType file that is
// no collection (its first bytes say so, whatever its name).
bool single_face_file(const fs::path& path, int index) {
    // A nonzero index is a later face of a collection or a named instance of a variable font.
    if (index != 0) return false;
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    if (!in.read(head, sizeof head)) return false;
    // Built with an explicit length because the tag may contain zero bytes, which would end a C
    // string.
    const std::string_view tag(head, sizeof head);
    return tag == std::string_view("\0\1\0\0", 4) || tag == "OTTO" || tag == "true";
}

struct Candidate {
    std::string name;
    fs::path path;
    // Copying a Candidate copies only this pointer, so the font set must outlive every copy.
    FcCharSet* charset = nullptr;  // owned by the font set it came from
};

std::optional<Candidate> candidate_of(FcPattern* font) {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
    // A font without an index is taken as face 0.
    if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    fs::path path(reinterpret_cast<const char*>(file));
    if (!single_face_file(path, index)) return std::nullopt;
    Candidate out{path.filename().string(), path, nullptr};
    // The result is not checked: on failure the charset stays null, and the callers treat that as
    // holding nothing.
    FcPatternGetCharSet(font, FC_CHARSET, 0, &out.charset);
    return out;
}

bool holds_all(const FcCharSet* charset, const std::u32string& chars) {
    if (!charset) return false;
    return std::all_of(chars.begin(), chars.end(),
                       [&](char32_t c) { return FcCharSetHasChar(charset, static_cast<FcChar32>(c)) == FcTrue; });
}

FontSet list_fonts() {
    Pattern any(FcPatternCreate());
    // The listed fonts carry only the properties named here, so whatever candidate_of reads must
    // be among them.
    ObjectSet objects(FcObjectSetBuild(FC_FILE, FC_INDEX, FC_CHARSET, nullptr));
    if (!any || !objects) return nullptr;
    return FontSet(FcFontList(nullptr, any.get(), objects.get()));
}

}  // namespace

std::optional<std::u32string> code_points(std::string_view utf8) {
    // The loop below relies on this check, since GLib's decoding is undefined for invalid UTF-8.
    // With a length given, an embedded zero byte is refused as well.
    if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) return std::nullopt;
    std::u32string out;
    for (const char* p = utf8.data(); p < utf8.data() + utf8.size(); p = g_utf8_next_char(p))
        out.push_back(static_cast<char32_t>(g_utf8_get_char(p)));
    return out;
}

Holding holding(const std::u32string& chars, std::size_t limit) {
    Holding out;
    // Sorts the characters and drops repeats: "abca" becomes "abc".
    const std::set<char32_t> distinct(chars.begin(), chars.end());
    const std::u32string wanted(distinct.begin(), distinct.end());

    Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif")));
    CharSet charset(FcCharSetCreate());
    if (!pattern || !charset) return out;
    for (char32_t c : wanted) FcCharSetAddChar(charset.get(), static_cast<FcChar32>(c));
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, charset.get());
    // fontconfig needs both substitutions before a sort; they apply the user's configuration and
    // fill in defaults.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    // FcFalse turns trimming off. Trimming drops fonts that add no new characters to those before
    // them, which would lose the other fonts that hold everything.
    FontSet sorted(FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
    std::set<std::string> seen;
    std::optional<Candidate> best;
    for (int i = 0; sorted && i < sorted->nfont && out.fonts.size() < limit; ++i) {
        auto candidate = candidate_of(sorted->fonts[i]);
        // The first usable font is remembered even if it lacks characters; its charset stays valid
        // because `sorted` lives to the end of the function.
        if (candidate && !best) best = candidate;
        if (!candidate || !holds_all(candidate->charset, wanted)) continue;
        // The page asks by base name, so of two files with the same name only the better placed is
        // offered.
        if (!seen.insert(candidate->name).second) continue;
        out.fonts.push_back({candidate->name, candidate->path});
    }
    if (!out.fonts.empty()) return out;

    // No one font holds them all: which characters does none hold?
    std::set<char32_t> unheld(wanted.begin(), wanted.end());
    FontSet all = list_fonts();
    // Strikes out each character some usable font holds and stops once none is left.
    for (int i = 0; all && i < all->nfont && !unheld.empty(); ++i) {
        auto candidate = candidate_of(all->fonts[i]);
        if (!candidate || !candidate->charset) continue;
        for (auto it = unheld.begin(); it != unheld.end();) {
            if (FcCharSetHasChar(candidate->charset, static_cast<FcChar32>(*it)) == FcTrue) it = unheld.erase(it);
            else ++it;
        }
    }
    // Each is held somewhere, but never all by one font: those the best lacks.
    if (unheld.empty() && best && best->charset) {
        // Example: "abc" is wanted, the best font holds a and b, another holds b and c. Nothing is
        // unheld, so c is reported, which the best font lacks.
        for (char32_t c : wanted)
            if (FcCharSetHasChar(best->charset, static_cast<FcChar32>(c)) != FcTrue) unheld.insert(c);
    }
    out.missing.assign(unheld.begin(), unheld.end());
    return out;
}

std::optional<fs::path> find(std::string_view name) {
    // Only a bare file name is accepted, and it is compared with listed fonts, never opened as a
    // path.
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    Pattern any(FcPatternCreate());
    ObjectSet objects(FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr));
    if (!any || !objects) return std::nullopt;
    FontSet all(FcFontList(nullptr, any.get(), objects.get()));
    for (int i = 0; all && i < all->nfont; ++i) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(all->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        const fs::path path(reinterpret_cast<const char*>(file));
        if (path.filename() != name) continue;
        auto candidate = candidate_of(all->fonts[i]);
        // A match that fails the filter does not end the search; another folder may have a usable
        // file of that name.
        if (candidate) return candidate->path;
    }
    return std::nullopt;
}

}  // namespace tarnel::shell::system_fonts
