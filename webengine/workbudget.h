#pragma once
// Work that no measure of a document's tree predicts, counted as it happens: text measured and drawn
// glyph by glyph, glyphs rasterized, images sized and drawn. A budget covers one load (its build and first
// layout), one later layout or one paint; the loops doing the work check it before each step and do no
// more once it ran out, so no call runs far past it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace eawebkit::engine {

enum class work {
    textPieces,      // calls measuring a piece of text, one per piece each time a layout measures it
    glyphsMeasured,  // glyphs of the text measured
    glyphBytes,      // bytes of glyph masks rasterized
    glyphPixels,     // pixels of the glyphs drawn, as large as their masks
    imagesSized,     // images asked for their size by a layout
    imagePixels,     // pixels of images drawn, as large as they are drawn
};
inline constexpr size_t kWorkKinds = 6;

class workBudget {
public:
    // The limits of one load (its build and first layout) or one later layout, and of one paint.
    static workBudget forLayout();
    static workBudget forPaint();

    // Counts `amount` of the work; false once the budget ran out (this work passed it or earlier work did).
    bool spend(work kind, double amount);
    bool exhausted() const { return ranOut.has_value(); }
    // The budget that ran out, as one line of text.
    std::string what() const;

private:
    explicit workBudget(std::array<double, kWorkKinds> limits) : limits(limits) {}

    std::array<double, kWorkKinds> limits;
    std::array<double, kWorkKinds> used{};
    std::optional<work> ranOut;
};

} // namespace eawebkit::engine
