/*
 * Loads scalable faces with FreeType, from host streams or installed font files, picks one for a
 * CSS family list and style, and measures and draws UTF-8 text on cairo with it. Each font the
 * page holds keeps its pick tagged with sizedGeneration, so adding a face or clearing the
 * sized-face cache makes every font pick again on its next use. Sized faces cache rendered glyph
 * masks, and the total bytes across all of them are capped by clearing every glyph cache at once.
 * Drawing gathers neighbouring glyph masks into one A8 mask per run before painting the colour
 * through it, and work is charged to the caller's budget when one is given.
 */
#include "webengine/textsystem.h"

#include "webengine/asciitext.h"
#include "webengine/guard.h"
#include "webengine/images.h"
#include "webengine/url.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unordered_map>

namespace eawebkit::engine {

// Quotes and HTML spaces are dropped and ASCII is lower-cased, so `"Times New Roman"` and
// `timesnewroman` give the same key.
std::string familyKey(std::string_view name)
{
    std::string key;
    for (char c : name)
        if (c != '"' && c != '\'' && !isHtmlSpace(c))
            key.push_back(lowerAscii(c));
    return key;
}

namespace {

// Names come in as keys already, so the lower-case generic names match exactly; any other family
// gives -1.
int genericSlot(std::string_view name)
{
    static constexpr std::pair<std::string_view, int> kGeneric[] = {
        {"serif", kFontSerif}, {"sans-serif", kFontSansSerif}, {"monospace", kFontMonospace},
        {"cursive", kFontCursive}, {"fantasy", kFontFantasy},
    };
    for (auto [generic, slot] : kGeneric)
        if (name == generic)
            return slot;
    return -1;
}

// Ceiling of a 26.6 fixed-point value, 64 units to the pixel: 64 gives 1 and 65 gives 2.
int roundUp26_6(FT_Pos value)
{
    return int((value + 63) >> 6);
}

// Nearest pixel with halves rounding up: 95 gives 1 and 96 gives 2.
int round26_6(FT_Pos value)
{
    return int((value + 32) >> 6);
}

// A line box for text whose face has not come yet, in the design units (of 2048 to the em) of a common
// sans-serif face, rounded as FreeType rounds that face's metrics: the line keeps its height, and the text
// that comes later fits it.
fontMetrics placeholderMetrics(int pixelSize)
{
    // Ascent and descent round up, height rounds to nearest and x-height rounds down; at 16 pixels
    // that gives ascent 15, descent 4, height 18 and x-height 8.
    constexpr int kUnitsPerEm = 2048, kAscender = 1854, kDescender = 434, kLineHeight = 2355, kXHeight = 1082;
    auto scaled = [pixelSize](int units, int rounding) { return (pixelSize * units + rounding) / kUnitsPerEm; };
    fontMetrics m;
    m.ascent = scaled(kAscender, kUnitsPerEm - 1);
    m.descent = scaled(kDescender, kUnitsPerEm - 1);
    m.height = scaled(kLineHeight, kUnitsPerEm / 2);
    m.xHeight = scaled(kXHeight, 0);
    return m;
}

// Holds a reference on a host stream for as long as the engine reads it.
class streamReference {
public:
    // The stream gains a reference on construction and loses it on destruction, so every way out
    // of the reading block releases it.
    explicit streamReference(Stream* stream) : stream(stream) { stream->AddRef(); }
    ~streamReference() { stream->Release(); }
    streamReference(const streamReference&) = delete;
    streamReference& operator=(const streamReference&) = delete;

private:
    Stream* stream;
};

bool readWhole(Stream& stream, std::vector<unsigned char>& bytes)
{
    uint64_t size = stream.GetSize();
    // Empty, oversized or unseekable streams fail before anything is allocated.
    if (size == 0 || size > textSystem::kMaxFaceBytes || !stream.SetPosition(0, kPositionBegin))
        return false;
    bytes.resize(size_t(size));
    uint64_t got = 0;
    // A short read continues from where it stopped; a read of nothing, or of more than was asked,
    // fails.
    while (got < size) {
        uint64_t n = stream.Read(bytes.data() + got, size - got);
        if (n == 0 || n > size - got)
            return false;
        got += n;
    }
    return true;
}

surfacePtr maskFromBitmap(const FT_Bitmap& bitmap)
{
    // A blank glyph such as a space has an empty bitmap and gets no mask.
    if (bitmap.width == 0 || bitmap.rows == 0)
        return nullptr;
    surfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, int(bitmap.width), int(bitmap.rows)));
    unsigned char* out = cairo_image_surface_get_data(mask.get());
    int stride = cairo_image_surface_get_stride(mask.get());
    for (unsigned row = 0; row < bitmap.rows; ++row) {
        // FreeType rows are pitch bytes apart and cairo rows stride bytes apart, and the two need
        // not match.
        const unsigned char* in = bitmap.buffer + ptrdiff_t(row) * bitmap.pitch;
        unsigned char* to = out + ptrdiff_t(row) * stride;
        for (unsigned column = 0; column < bitmap.width; ++column)
            to[column] = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? ((in[column / 8] >> (7 - column % 8)) & 1) * 255
                                                                 : in[column];
    }
    // cairo must be told that its data was written directly.
    cairo_surface_mark_dirty(mask.get());
    return mask;
}

// What a cached glyph costs beside its mask: its entry in the cache.
constexpr size_t kGlyphEntryBytes = 64;

} // namespace

struct textSystem::glyph {
    surfacePtr mask; // null for a blank glyph
    int left = 0;
    int top = 0;
    FT_Pos advance = 0; // 26.6

    double pixels() const
    {
        // A blank glyph counts as one pixel, so a run of spaces still charges the budget.
        return mask ? double(cairo_image_surface_get_width(mask.get())) * cairo_image_surface_get_height(mask.get()) : 1;
    }

    size_t bytes() const
    {
        if (!mask)
            return kGlyphEntryBytes;
        // The mask's full rows, stride included, plus the entry itself.
        return kGlyphEntryBytes + size_t(cairo_image_surface_get_stride(mask.get())) *
                                      size_t(cairo_image_surface_get_height(mask.get()));
    }
};

struct textSystem::freeTypeLibrary {
    FT_Library handle = nullptr;
    // The handle stays null if FreeType fails to start; AddFace and pickInstalled check for that.
    freeTypeLibrary() { FT_Init_FreeType(&handle); }
    ~freeTypeLibrary()
    {
        if (handle)
            FT_Done_FreeType(handle);
    }
};

// A face read from a stream owns its bytes, which FreeType reads in place for the face's whole
// life; FT_Done_Face runs in the destructor body, before `bytes` is destroyed.
struct textSystem::face {
    std::vector<unsigned char> bytes; // FreeType reads the face from here
    FT_Face ft = nullptr;
    std::string family; // lower case
    bool bold = false;
    bool italic = false;
    ~face()
    {
        if (ft)
            FT_Done_Face(ft);
    }
};

// One face at one pixel size and smoothing mode; it shares `ft` with its face without owning it,
// and owns an FT_Size of its own.
struct textSystem::sizedFace {
    FT_Face ft = nullptr;
    FT_Size size = nullptr;
    bool smooth = true;
    fontMetrics metrics;
    int underlinePosition = 0; // pixels below the base line
    int underlineThickness = 1;
    std::unordered_map<char32_t, glyph> glyphs;

    ~sizedFace()
    {
        if (size)
            FT_Done_Size(size);
    }

    glyph render(char32_t cp) const
    {
        glyph g;
        // Several sizes share one FT_Face, so this size is made active before each load.
        FT_Activate_Size(size);
        // Below the smoothing threshold, glyphs render at one bit per pixel.
        FT_Int32 flags = FT_LOAD_RENDER | (smooth ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO);
        // A failed load leaves the glyph blank with no advance.
        if (FT_Load_Glyph(ft, FT_Get_Char_Index(ft, FT_ULong(cp)), flags) == 0) {
            FT_GlyphSlot slot = ft->glyph;
            g.mask = maskFromBitmap(slot->bitmap);
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            g.advance = slot->advance.x;
        }
        return g;
    }
};

// The font handed to the page: its family list, clamped size, style, decoration and the metrics
// given at creation. `sized` points into the sized-face cache and is used only while `pickedAt`
// equals sizedGeneration.
class textSystem::font {
public:
    std::string families;
    int pixelSize;
    bool bold;
    bool italic;
    unsigned decoration;
    fontMetrics laidOut; // as handed to the page
    sizedFace* sized = nullptr;
    // The text system's generation when `sized` was picked; none before the first pick.
    std::optional<uint64_t> pickedAt = std::nullopt;
};

textSystem::textSystem() : library(std::make_unique<freeTypeLibrary>()) {}

textSystem::~textSystem() = default;

bool textSystem::AddFace(Stream* stream)
{
    return guarded(
        false,
        [&] {
            if (!stream || !library->handle)
                return false;
            std::unique_ptr<face> added;
            {
                // Taken first, so that the stream is released even when no copy can be made.
                streamReference reference(stream);
                added = std::make_unique<face>();
                if (!readWhole(*stream, added->bytes))
                    return false;
            }
            // `added->bytes` keeps one address, because the face lives on the heap and only its
            // pointer moves into `faces`.
            if (FT_New_Memory_Face(library->handle, added->bytes.data(), FT_Long(added->bytes.size()), 0,
                                   &added->ft) != 0) {
                added->ft = nullptr;
                return false;
            }
            // Bitmap-only faces and faces without a family name are refused.
            if (!FT_IS_SCALABLE(added->ft) || !added->ft->family_name)
                return false;
            added->family = familyKey(added->ft->family_name);
            added->bold = added->ft->style_flags & FT_STYLE_FLAG_BOLD;
            added->italic = added->ft->style_flags & FT_STYLE_FLAG_ITALIC;
            faces.push_back(std::move(added));
            // The sizedGeneration bump makes every existing font pick again, so text waiting for
            // this family can use it.
            ++faceGeneration;
            ++sizedGeneration;
            return true;
        },
        ignore);
}

void textSystem::configure(const Parameters& parameters)
{
    // Each slot name is a fixed-size UTF-16 array, ended by its first NUL or by its full length.
    for (size_t i = 0; i < kFontSlotCount; ++i) {
        const char16_t* name = parameters.fontFamilies[i];
        size_t length = std::find(name, name + kFontFamilyNameChars, u'\0') - name;
        slots[i] = familyKey(toUTF8(std::u16string_view(name, length)));
    }
    minSmoothSize = parameters.minFontSizeForSmoothing;
}

const textSystem::face* textSystem::pickStyle(std::string_view family, bool bold, bool italic) const
{
    const face* best = nullptr;
    int bestScore = -1;
    for (const auto& f : faces) {
        if (f->family != family)
            continue;
        // A matching weight outweighs a matching slant: for bold italic, a bold upright face (2)
        // beats a regular italic one (1). On a tie the first face added wins.
        int score = (f->bold == bold) * 2 + (f->italic == italic);
        if (score > bestScore) {
            best = f.get();
            bestScore = score;
        }
    }
    return best;
}

std::unique_ptr<textSystem::face> textSystem::openInstalled(const installedFonts::installedFace& installed,
                                                            std::string_view family)
{
    std::error_code error;
    // Files that cannot be sized, are empty or exceed the limit are not opened.
    uintmax_t size = std::filesystem::file_size(installed.path, error);
    if (error || size == 0 || size > kMaxFaceBytes)
        return nullptr;
    auto opened = std::make_unique<face>();
    if (FT_New_Face(library->handle, installed.path.c_str(), FT_Long(installed.index), &opened->ft) != 0) {
        opened->ft = nullptr;
        return nullptr;
    }
    if (!FT_IS_SCALABLE(opened->ft))
        return nullptr;
    // The family is the requested key and the style comes from the installed list, not from the
    // file.
    opened->family = family;
    opened->bold = installed.bold;
    opened->italic = installed.italic;
    return opened;
}

const textSystem::face* textSystem::pickInstalled(std::string_view family, bool bold, bool italic)
{
    const installedFonts::installedFace* found = library->handle ? installed.find(family, bold, italic) : nullptr;
    if (!found)
        return nullptr;
    // Opened faces are keyed by their installed-list entry; a failed open is stored as null too,
    // so it is not retried and keeps returning null.
    auto opened = installedFaces.find(found);
    if (opened != installedFaces.end())
        return opened->second.get();
    // Once kMaxInstalledFaces are open, new ones are refused, while those already open stay
    // available.
    if (installedFaces.size() >= kMaxInstalledFaces)
        return nullptr;
    return installedFaces.emplace(found, openInstalled(*found, family)).first->second.get();
}

const textSystem::face* textSystem::pickFamily(std::string_view family, bool bold, bool italic)
{
    // Faces added through AddFace come before installed fonts of the same family.
    if (const face* f = pickStyle(family, bold, italic))
        return f;
    return pickInstalled(family, bold, italic);
}

const textSystem::face* textSystem::pickFace(std::string_view families, bool bold, bool italic)
{
    // Names are tried in order, each generic name standing for the family configured in its slot:
    // "Arial, sans-serif" tries "arial", then the sans-serif slot's family.
    while (!families.empty()) {
        size_t comma = families.find(',');
        std::string name = familyKey(families.substr(0, comma));
        families.remove_prefix(comma == std::string_view::npos ? families.size() : comma + 1);
        int slot = genericSlot(name);
        if (const face* f = pickFamily(slot < 0 ? name : slots[size_t(slot)], bold, italic))
            return f;
    }
    // Then the standard slot's family, then the first added face's family; null when there are no
    // faces at all.
    if (const face* f = pickFamily(slots[kFontStandard], bold, italic))
        return f;
    return faces.empty() ? nullptr : pickStyle(faces.front()->family, bold, italic);
}

textSystem::sizedFace& textSystem::sized(const face& f, int pixelSize)
{
    // Smoothing is part of the key, so one face and size can be cached both ways when the
    // threshold changes.
    bool smooth = uint32_t(pixelSize) >= minSmoothSize;
    std::tuple<const face*, int, bool> key{&f, pixelSize, smooth};
    auto found = sizes.find(key);
    if (found != sizes.end())
        return *found->second;
    // At the cap every sized face goes at once, with its glyphs; the generation bump makes fonts
    // drop their pointers into the cleared cache.
    if (sizes.size() >= kMaxSizedFaces) {
        sizes.clear();
        glyphBytes = 0;
        ++sizedGeneration;
    }
    auto& entry = sizes[key];
    entry = std::make_unique<sizedFace>();
    sizedFace& s = *entry;
    s.ft = f.ft;
    s.smooth = smooth;
    FT_New_Size(f.ft, &s.size);
    FT_Activate_Size(s.size);
    FT_Set_Pixel_Sizes(f.ft, 0, FT_UInt(pixelSize));
    const FT_Size_Metrics& m = s.size->metrics;
    // Ascent, descent and height round up to whole pixels; FreeType's descender is negative, hence
    // the minus.
    s.metrics.ascent = roundUp26_6(m.ascender);
    s.metrics.descent = roundUp26_6(-m.descender);
    s.metrics.height = roundUp26_6(m.height);
    auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f.ft, FT_SFNT_OS2));
    // The x-height comes from the OS/2 table's sxHeight when that table is version 2 or later and
    // the value is non-zero, otherwise from half the ascent: sxHeight 1062 of 2048 units at 16
    // pixels gives 8.
    s.metrics.xHeight = os2 && os2->version >= 2 && os2->sxHeight
                            ? int(int64_t(os2->sxHeight) * pixelSize / f.ft->units_per_EM)
                            : s.metrics.ascent / 2;
    // FreeType's underline position is in font units, negative below the baseline; scaled and
    // negated, it becomes pixels below.
    s.underlinePosition = -round26_6(FT_MulFix(f.ft->underline_position, m.y_scale));
    // The underline is at least one pixel thick.
    s.underlineThickness = std::max(1, round26_6(FT_MulFix(f.ft->underline_thickness, m.y_scale)));
    return s;
}

textSystem::sizedFace* textSystem::resolve(font& f)
{
    // A font never picked has no value, which compares unequal, so it always picks the first time.
    if (f.pickedAt != sizedGeneration) {
        const face* picked = pickFace(f.families, f.bold, f.italic);
        // With no face at all `sized` stays null; callers then measure zero and draw nothing.
        f.sized = picked ? &sized(*picked, f.pixelSize) : nullptr;
        // Read after the pick, which may have dropped the sized faces.
        f.pickedAt = sizedGeneration;
    }
    return f.sized;
}

const textSystem::glyph& textSystem::glyphOf(sizedFace& s, char32_t cp, workBudget* budget)
{
    auto found = s.glyphs.find(cp);
    if (found != s.glyphs.end())
        return found->second;
    glyph g = s.render(cp);
    size_t bytes = g.bytes();
    // Only newly rendered glyphs are charged, by their bytes.
    if (budget)
        budget->spend(work::glyphBytes, double(bytes));
    // Past the byte cap, the glyphs of every sized face are dropped at once, so glyph references
    // from earlier calls may no longer be valid; the new glyph goes in afterwards.
    if (glyphBytes + bytes > kMaxGlyphBytes) {
        for (auto& [key, cached] : sizes)
            cached->glyphs.clear();
        glyphBytes = 0;
    }
    glyphBytes += bytes;
    return s.glyphs.emplace(cp, std::move(g)).first->second;
}

textSystem::font* textSystem::createFont(std::string_view families, int pixelSize, int weight, bool italic,
                                         unsigned decoration, fontMetrics& metrics)
{
    // The size is clamped to 1..kMaxPixelSize and weight 600 or more counts as bold; the caller
    // frees the font with deleteFont.
    auto* f = new font{std::string(families), std::clamp(pixelSize, 1, kMaxPixelSize), weight >= 600, italic,
                       decoration, {}};
    const sizedFace* s = resolve(*f);
    // The metrics are fixed here: a face arriving later does not change laidOut, so a placeholder
    // line box keeps its size.
    f->laidOut = s ? s->metrics : placeholderMetrics(f->pixelSize);
    metrics = f->laidOut;
    return f;
}

void textSystem::deleteFont(font* f)
{
    delete f;
}

namespace {

bool spendOne(workBudget* budget, work kind)
{
    return !budget || budget->spend(kind, 1);
}

} // namespace

int textSystem::textWidth(font* f, std::string_view utf8, workBudget* budget)
{
    sizedFace* s = f ? resolve(*f) : nullptr;
    // Each call spends one textPieces and each code point one glyphsMeasured; when the budget
    // refuses, the width measured so far is returned.
    if (!s || !spendOne(budget, work::textPieces))
        return 0;
    FT_Pos width = 0;
    // Advances are summed in 26.6 and rounded once: three advances of 10.5 pixels (672 each) total
    // 2016, which is 31.5 pixels and rounds to 32.
    while (!utf8.empty() && spendOne(budget, work::glyphsMeasured))
        width += glyphOf(*s, nextCodePoint(utf8), budget).advance;
    return round26_6(width);
}

int textSystem::descent(font* f) const
{
    // The descent given at creation, not the one of the face resolved now.
    return f ? f->laidOut.descent : 0;
}

void textSystem::addToRun(cairo_t* cr, const glyph& g, int x, int y)
{
    const int width = cairo_image_surface_get_width(g.mask.get());
    const int height = cairo_image_surface_get_height(g.mask.get());
    const int right = x + width, bottom = y + height;
    if (!run.empty()) {
        const int64_t joinedWidth = int64_t(right) - run.front().x;
        const int64_t joined = joinedWidth * (std::max(runBottom, bottom) - std::min(runTop, y));
        // A run breaks when a glyph starts left of the run's right edge, so glyphs in one run
        // never overlap across, or when the joined box grows too wide or too large at one byte per
        // pixel.
        if (x < runRight || joinedWidth > kMaxRunWidth || joined > int64_t(kMaxRunMaskBytes))
            drawRun(cr);
    }
    runTop = run.empty() ? y : std::min(runTop, y);
    runBottom = run.empty() ? bottom : std::max(runBottom, bottom);
    runRight = right;
    // The run holds its own reference, so a glyph-cache clear does not free a mask before it is
    // drawn.
    run.push_back({surfacePtr(cairo_surface_reference(g.mask.get())), x, y, width, height});
}

void textSystem::drawRun(cairo_t* cr)
{
    // A single glyph is masked directly, with no copy.
    if (run.size() == 1)
        cairo_mask_surface(cr, run.front().mask.get(), run.front().x, run.front().y);
    if (run.size() > 1) {
        const int left = run.front().x, width = runRight - left, height = runBottom - runTop;
        const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width);
        // runMask is reused from run to run and zeroed, so gaps between glyphs stay transparent.
        runMask.assign(size_t(stride) * size_t(height), 0);
        for (const placedGlyph& p : run) {
            const unsigned char* from = cairo_image_surface_get_data(p.mask.get());
            const int fromStride = cairo_image_surface_get_stride(p.mask.get());
            // Because no two glyphs in a run overlap across, their rows can be copied rather than
            // combined.
            unsigned char* to = runMask.data() + ptrdiff_t(p.y - runTop) * stride + (p.x - left);
            for (int row = 0; row < p.height; ++row)
                std::memcpy(to + ptrdiff_t(row) * stride, from + ptrdiff_t(row) * fromStride, size_t(p.width));
        }
        // The surface wraps runMask without copying and is destroyed at the end of this block,
        // before runMask is next reassigned.
        surfacePtr mask(cairo_image_surface_create_for_data(runMask.data(), CAIRO_FORMAT_A8, width, height, stride));
        cairo_mask_surface(cr, mask.get(), left, runTop);
    }
    run.clear();
}

void textSystem::drawText(cairo_t* cr, font* f, std::string_view utf8, int x, int baseline, const rgba& color,
                          workBudget* budget)
{
    sizedFace* picked = f ? resolve(*f) : nullptr;
    if (!picked)
        return;
    sizedFace& s = *picked;
    // What a failure left of a run is not drawn.
    run.clear();
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    // The pen moves in 26.6 units, starting from the integer x.
    FT_Pos pen = FT_Pos(x) * 64;
    // Drawing stops when the budget is exhausted or refuses a glyph's pixels; glyphs placed before
    // that are still drawn by the final drawRun.
    while (!utf8.empty() && !(budget && budget->exhausted())) {
        const glyph& g = glyphOf(s, nextCodePoint(utf8), budget);
        if (budget && !budget->spend(work::glyphPixels, g.pixels()))
            break;
        if (g.mask)
            addToRun(cr, g, round26_6(pen) + g.left, baseline - g.top);
        // Blank glyphs draw nothing but still advance the pen.
        pen += g.advance;
    }
    drawRun(cr);
    // Decorations run from x to the rounded end of the pen, so they cover only the glyphs that
    // were drawn.
    int width = round26_6(pen) - x;
    auto line = [&](int y) {
        cairo_rectangle(cr, x, y, width, s.underlineThickness);
        cairo_fill(cr);
    };
    // All three lines use the underline thickness: the line-through sits half the x-height above
    // the baseline and the overline at the ascent.
    if (f->decoration & kUnderline)
        line(baseline + s.underlinePosition);
    if (f->decoration & kLineThrough)
        line(baseline - s.metrics.xHeight / 2);
    if (f->decoration & kOverline)
        line(baseline - s.metrics.ascent);
    cairo_restore(cr);
}

} // namespace eawebkit::engine
