#pragma once
// Bounds on what a page may cost. Before the HTML library sees a page, its bytes, the elements its parser
// will make and the work of matching its selectors (done while the library builds the document) are
// measured; once the library has built the document, with its styles computed and its anonymous table
// boxes added, its elements and tables are measured before any layout. The library's layout work grows by
// about 2.6 times with each table around an element; its recursion takes about half a KiB of stack a level,
// each element about 1 KiB of memory and each text piece about 350 bytes. What no measure of the tree
// predicts is counted as it is done (workbudget.h). A page that passes a bound fails to load, its old
// content kept.
#include "webengine/eawebkit.h"

#include <litehtml/litehtml.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace eawebkit::engine {

// The page and every use of a style sheet in one build of its document.
inline constexpr size_t kMaxPageBytes = size_t(1) << 20;
// Start tags, counted before the parser runs: its time grows with their nesting.
inline constexpr size_t kMaxStartTags = 4096;
// Elements the parser may make, formatting elements it reopens included, counted before it runs.
inline constexpr double kMaxParsedElements = 16384;
inline constexpr int kMaxDepth = 256;
// Elements and text pieces (a word, a space) of the document, each an element of the library's: counted on
// the parsed tree before the library builds it, and on the library's own tree after. Prose near the page
// bound makes about 350,000.
inline constexpr size_t kMaxNodes = 400000;
// Elements of the built document, each weighted by 3 for every table around it.
inline constexpr double kMaxLayoutWork = 2e6;
// Cells of the tables' grids (rows times the widest row's columns, spans counted), about 64 bytes each.
inline constexpr double kMaxTableCells = 100000;
// The columns one cell may span, as in HTML.
inline constexpr int kMaxColumnSpan = 1000;
// Cells the library's tables could take if styles made elements tables, rows and cells, bounded on the
// parsed tree before the library builds it (it allocates the grids while it builds the document, before
// the tables are measured on its tree). About 256 MiB at most; a page of up to about 4000 paragraphs in
// one element stays within it.
inline constexpr double kMaxGridCells = 4e6;
inline constexpr size_t kMaxSelectorBytes = 1024;
inline constexpr int kMaxCompounds = 32;
inline constexpr int kMaxSelectorNesting = 8;
// Ways of matching every selector over the elements, counted as the library matches them.
inline constexpr double kMaxSelectorWork = 1e7;
inline constexpr int kMaxImportDepth = 8;
// Style sheets handed to the library in one build, each @import and each link counted.
inline constexpr int kMaxImports = 64;
// Pixels of every image of a page, at 4 bytes each.
inline constexpr uint64_t kMaxImageBytes = uint64_t(128) << 20;

// A bound a page passed: the load error it fails with, and the bound as one line of text.
struct overrun {
    LoadError code;
    std::string what;
};

// The shape of a document as the HTML parser builds it, for the cost of matching selectors over it.
class documentShape {
public:
    // Measures markup (a page, or a fragment added to one) against the bounds, adding the work of matching
    // the selectors of its style elements and of the user agent's style sheet to `styleWork`.
    std::optional<overrun> measure(std::string_view html, double& styleWork);
    // Adds the work of matching a style sheet's selectors over the document to `work`.
    std::optional<overrun> addSelectorWork(std::string_view css, double& work) const;

private:
    std::optional<overrun> measureTree(std::string_view html, double& styleWork);
    void addUserAgentWork(double& work) const;
    // Elements whose ancestors (and, with siblings, their siblings) the library may try in every
    // combination of the skipping steps.
    double selectorWork(std::string_view subject, int skipping, bool siblings) const;

    std::map<std::string, std::vector<double>, std::less<>> byTag; // elements of a tag at each depth
    std::vector<double> all;                                        // elements at each depth
    std::vector<double> piecesAt;                                   // text pieces at each depth
    size_t widest = 0;                                              // most children of one element
};

// Measures markup added to a page by itself, as a documentShape's measure does.
std::optional<overrun> measureFragment(std::string_view html);

// Measures the document the library built, before its layout: its elements (text pieces and anonymous
// boxes included), their depth, the tables around each (by their computed display) and the tables' cells.
std::optional<overrun> measureDocument(const litehtml::element::ptr& root);

} // namespace eawebkit::engine
