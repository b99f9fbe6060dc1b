#include "webengine/workbudget.h"

namespace eawebkit::engine {
namespace {

// Each at least twenty times what the bundled screens use (at most 65 pieces, 167 glyphs and 36 KB of
// glyph masks a load; 63,000 glyph pixels and 561,000 image pixels a paint) and, when it runs out, less
// than about a second of work. Pieces and glyphs: a page of prose near the page-byte bound is about
// 300,000 pieces and 900,000 glyphs, measured once by its layout. Glyph masks: some thousands of glyphs at
// the largest size, four times the glyph cache. Pixels drawn: some fifty views of 1280 x 1024.
constexpr std::array<double, kWorkKinds> kLayoutLimits = {
    2e6,           // text pieces measured
    4e6,           // glyphs measured
    256.0 * 1024 * 1024, // glyph mask bytes rasterized
    64e6,          // glyph pixels drawn
    1e5,           // images sized
    64e6,          // image pixels drawn
};
constexpr std::array<double, kWorkKinds> kPaintLimits = {
    1e5,           // text pieces measured (list markers)
    1e6,           // glyphs measured
    256.0 * 1024 * 1024, // glyph mask bytes rasterized
    64e6,          // glyph pixels drawn
    1e5,           // images sized
    64e6,          // image pixels drawn
};

constexpr const char* kNames[kWorkKinds] = {"text pieces measured", "glyphs measured", "glyph bytes rasterized",
                                            "glyph pixels drawn", "images sized", "image pixels drawn"};

} // namespace

workBudget workBudget::forLayout()
{
    return workBudget(kLayoutLimits);
}

workBudget workBudget::forPaint()
{
    return workBudget(kPaintLimits);
}

bool workBudget::spend(work kind, double amount)
{
    if (ranOut)
        return false;
    double& counted = used[size_t(kind)];
    counted += amount;
    if (counted > limits[size_t(kind)])
        ranOut = kind;
    return !ranOut;
}

std::string workBudget::what() const
{
    if (!ranOut)
        return {};
    size_t kind = size_t(*ranOut);
    return std::string("the budget of ") + std::to_string(uint64_t(limits[kind])) + " " + kNames[kind] + " ran out";
}

} // namespace eawebkit::engine
