/*
 * Builds each hostile page on demand from a few generators that repeat, nest and chain text. A
 * page function returns the index.html and the files it loads. kPages pairs each function with a
 * name and the load error it should fail with. hostilePages hands out the whole table, and
 * hostilePageNamed looks up a single page. The generators are public, so tests can build pages of
 * the same shape that stay within the bounds.
 */
#include "support/hostilepages.h"

#include "support/imagefiles.h"

#include <cstdint>

namespace tavrix::test {

std::string repeat(const std::string& text, size_t times)
{
    std::string out;
    // Reserving the final size keeps even a 32 MiB page to one allocation.
    out.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

std::string nested(const std::string& open, const std::string& close, size_t depth, const std::string& inside)
{
    // For example, open "<b>", close "</b>", depth 2 and inside "x" give "<b><b>x</b></b>".
    return repeat(open, depth) + inside + repeat(close, depth);
}

std::map<std::string, std::string> importChain(int n, int times, const std::string& rules)
{
    std::map<std::string, std::string> sheets;
    // For n 3 and times 2, s0.css imports s1.css twice, s1.css imports s2.css twice, and s2.css
    // holds only the rules; an n of 0 gives no sheets.
    for (int i = 0; i < n; ++i)
        sheets["s" + std::to_string(i) + ".css"] =
            (i + 1 < n ? repeat("@import 's" + std::to_string(i + 1) + ".css';\n", size_t(times)) : "") + rules;
    return sheets;
}

std::string longWord(size_t length, char32_t distinct)
{
    std::string word;
    for (size_t i = 0; i < length; ++i) {
        // Code points run upward from U+0100 and wrap after `distinct` of them. So distinct must
        // be nonzero, and 0x100 + distinct - 1 must stay at or below U+FFFF, the largest value the
        // two- and three-byte forms here encode.
        char32_t c = 0x100 + char32_t(i % distinct);
        if (c < 0x800) {
            // Below U+0800 a code point takes two bytes, so U+0100 becomes C4 80; from U+0800 it
            // takes three, so U+0800 becomes E0 A0 80.
            word += char(0xC0 | (c >> 6));
        } else {
            word += char(0xE0 | (c >> 12));
            word += char(0x80 | ((c >> 6) & 0x3F));
        }
        word += char(0x80 | (c & 0x3F));
    }
    return word;
}

namespace {

using eawebkit::kLoadErrorTooComplex;
using eawebkit::kLoadErrorTooLarge;

servedPage aSheetImportingItself()
{
    return {"<link rel=stylesheet href=a.css><p>menu</p>", {{"a.css", "@import \"a.css\";\np { color: red }"}}};
}

servedPage aRingOfTwoSheets()
{
    return {"<style>@import url(a.css);</style><p>menu</p>", {{"a.css", "@import 'b.css';"}, {"b.css", "@import 'a.css';"}}};
}

// Nine sheets of 1.3 KB, each importing the next ten times.
servedPage nineSheetsEachImportingTheNextTenTimes()
{
    // Each sheet is 10 import lines of 18 bytes plus 60 rules of 18 bytes, 1,260 bytes in all;
    // followed fully, the ten-way imports give 10^8 paths from s0.css to s8.css.
    return {"<link rel=stylesheet href=s0.css><p>menu</p>", importChain(9, 10, repeat("p { margin: 1px }\n", 60))};
}

servedPage thirtyThousandUnclosedDivs()
{
    return {repeat("<div>", 30000), {}};
}

servedPage twentyThousandNestedNots()
{
    return {"<style>p" + repeat(":not(", 20000) + "a" + repeat(")", 20000) + " { color: red }</style>", {}};
}

servedPage aPageOfThirtyTwoMebibytes()
{
    // "<div></div>" is 11 bytes, so 3,050,402 copies make 33,554,422 bytes, 10 short of 32 MiB.
    return {repeat("<div></div>", (size_t(32) << 20) / 11), {}};
}

servedPage fourteenMegabytesOfStyleSheet()
{
    // 800,000 rules of 18 bytes make 14,400,000 bytes.
    return {"<link rel=stylesheet href=big.css>", {{"big.css", repeat("p { margin: 1px }\n", 800000)}}};
}

servedPage twentyNestedTables()
{
    return {nested("<table><tr><td>", "</td></tr></table>", 20), {}};
}

servedPage aDescendantSelectorOverThirtyTwoNestedDivs()
{
    return {"<style>span" + repeat(" div", 16) + " { color: red }</style>" + nested("<div>", "</div>", 32), {}};
}

servedPage twentyThousandNestedDivs()
{
    return {nested("<div>", "</div>", 20000), {}};
}

// Each a small file that decodes to 256 MiB.
servedPage eightImagesOfEightThousandPixelsASide()
{
    // 8192 × 8192 pixels at four bytes each make the 256 MiB; all eight names share one encoded
    // file.
    const std::string png = solidPngImage(8192, 8192, false, 0xFF0000FF);
    servedPage served;
    for (int i = 0; i < 8; ++i) {
        served.page += "<img src=i" + std::to_string(i) + ".png>";
        served.files["i" + std::to_string(i) + ".png"] = png;
    }
    return served;
}

// Tables the page never spells as such: the property split by a comment, the value by a character
// reference, and cells alone, each 24 levels deep.
servedPage tablesSplitByAComment()
{
    return {"<style>div{disp/**/lay:table}</style>" + nested("<div>", "</div>", 24), {}};
}

servedPage tablesSpelledWithCharacterReferences()
{
    return {nested("<div style=\"display:&#116;able\">", "</div>", 24), {}};
}

servedPage cellsAloneFromAnImportedSheet()
{
    return {"<style>@import 'c.css';</style>" + nested("<div>", "</div>", 24), {{"c.css", "div { display: table-cell }"}}};
}

// One word of 340,000 characters over 17,700 code points at 512 pixels: a megabyte of glyphs to measure.
servedPage oneLongWordOfLargeGlyphs()
{
    // The 17,700 code points run from U+0100 to U+4623, and those from U+0800 on take three bytes
    // each.
    return {"<body style='font-size:512px'>" + longWord(340000, 17700), {}};
}

// The table holds builder functions, not built pages, so it can be constant and a page takes
// memory only while a test holds what build returned.
constexpr hostilePage kPages[] = {
    {"aSheetImportingItself", aSheetImportingItself, kLoadErrorTooComplex},
    {"aRingOfTwoSheets", aRingOfTwoSheets, kLoadErrorTooComplex},
    {"nineSheetsEachImportingTheNextTenTimes", nineSheetsEachImportingTheNextTenTimes, kLoadErrorTooComplex},
    {"thirtyThousandUnclosedDivs", thirtyThousandUnclosedDivs, kLoadErrorTooComplex},
    {"twentyThousandNestedNots", twentyThousandNestedNots, kLoadErrorTooComplex},
    {"aPageOfThirtyTwoMebibytes", aPageOfThirtyTwoMebibytes, kLoadErrorTooLarge},
    {"fourteenMegabytesOfStyleSheet", fourteenMegabytesOfStyleSheet, kLoadErrorTooLarge},
    {"twentyNestedTables", twentyNestedTables, kLoadErrorTooComplex},
    {"aDescendantSelectorOverThirtyTwoNestedDivs", aDescendantSelectorOverThirtyTwoNestedDivs, kLoadErrorTooComplex},
    {"twentyThousandNestedDivs", twentyThousandNestedDivs, kLoadErrorTooComplex},
    {"eightImagesOfEightThousandPixelsASide", eightImagesOfEightThousandPixelsASide, kLoadErrorTooLarge},
    {"tablesSplitByAComment", tablesSplitByAComment, kLoadErrorTooComplex},
    {"tablesSpelledWithCharacterReferences", tablesSpelledWithCharacterReferences, kLoadErrorTooComplex},
    {"cellsAloneFromAnImportedSheet", cellsAloneFromAnImportedSheet, kLoadErrorTooComplex},
    {"oneLongWordOfLargeGlyphs", oneLongWordOfLargeGlyphs, kLoadErrorTooComplex},
};

} // namespace

std::span<const hostilePage> hostilePages()
{
    return kPages;
}

const hostilePage* hostilePageNamed(std::string_view name)
{
    // A linear scan of the fixed table that compares names as text; the first match wins.
    for (const hostilePage& page : kPages)
        if (page.name == name)
            return &page;
    return nullptr;
}

} // namespace tavrix::test
