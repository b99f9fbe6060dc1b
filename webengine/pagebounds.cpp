#include "webengine/pagebounds.h"

#include "webengine/asciitext.h"
#include "webengine/url.h"
#include "webengine/useragentstyle.h"

#include <gumbo.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace eawebkit::engine {
namespace {

overrun tooComplex(std::string what)
{
    return {kLoadErrorTooComplex, std::move(what)};
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isNameChar(char c)
{
    return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The elements the parser reopens in every later run of text or tag while they are open.
bool isFormatting(std::string_view tag)
{
    static constexpr std::string_view kTags[] = {"a",      "b",     "big",    "code", "em", "font", "i",
                                                 "nobr",   "s",     "small",  "strike", "strong", "tt", "u"};
    return std::find(std::begin(kTags), std::end(kTags), tag) != std::end(kTags);
}

// Most elements one misnested formatting end tag makes the parser clone (its adoption loops are bounded).
constexpr double kClonesPerMisnestedEnd = 32;

struct tagCount {
    size_t startTags = 0;
    double elements = 0;
};

void endTag(std::vector<std::string>& open, const std::string& tag, tagCount& count)
{
    count.elements += 1;
    auto found = std::find(open.rbegin(), open.rend(), tag);
    if (found == open.rend())
        return;
    if (found != open.rbegin())
        count.elements += kClonesPerMisnestedEnd;
    open.erase(std::next(found).base());
}

// What the parser may make of the markup, counted from its tags alone, before it runs. Every '<' followed
// by a letter counts, wherever it stands: a count too high only refuses sooner.
tagCount countTags(std::string_view html)
{
    tagCount count;
    std::vector<std::string> open; // formatting elements not closed yet
    bool inText = false;
    for (size_t i = 0; i < html.size();) {
        size_t name = i + 1 + (i + 1 < html.size() && html[i + 1] == '/');
        if (html[i] != '<' || name >= html.size() || !isAsciiLetter(html[name])) {
            if (!inText)
                count.elements += double(open.size());
            inText = true;
            ++i;
            continue;
        }
        size_t end = name;
        while (end < html.size() && isNameChar(html[end]))
            ++end;
        std::string tag = lowerAscii(html.substr(name, end - name));
        bool closing = name > i + 1;
        size_t close = html.find('>', end);
        i = close == std::string_view::npos ? html.size() : close + 1;
        inText = false;
        if (closing) {
            endTag(open, tag, count);
            continue;
        }
        ++count.startTags;
        count.elements += 1 + double(open.size());
        if (isFormatting(tag))
            open.push_back(std::move(tag));
    }
    return count;
}

// The pieces the library makes of a text: each white space character, each CJK character and each run
// of other characters.
size_t textPieces(std::string_view text)
{
    size_t pieces = 0;
    bool inWord = false;
    while (!text.empty()) {
        char32_t c = nextCodePoint(text);
        bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
        bool alone = space || (c >= 0x4E00 && c <= 0x9FCC);
        pieces += alone || !inWord;
        inWord = !alone;
    }
    return pieces;
}

// A colspan attribute's number as the library reads it (spaces and a sign before the digits), saturated far
// above any bound.
double spanOf(const char* text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = *text == '-';
    text += *text == '-' || *text == '+';
    double value = 0;
    for (; *text >= '0' && *text <= '9' && value < 1e9; ++text)
        value = value * 10 + (*text - '0');
    return negative ? -value : value;
}

// The cells a row of an element's children may take once styles make them cells: an element takes its
// span, a run of text one (white space joins a run).
struct rowShape {
    double rows = 0;     // children that may be rows: elements and texts
    double columns = 0;  // their spans
    double widest = 1;   // the largest span
    bool spanTooWide = false;
};

rowShape rowOf(const GumboNode* node)
{
    rowShape row;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA) {
            row.rows += 1;
            row.columns += 1;
        }
        if (child->type != GUMBO_NODE_ELEMENT)
            continue;
        const GumboAttribute* span = gumbo_get_attribute(&child->v.element.attributes, "colspan");
        double spans = span ? spanOf(span->value) : 1;
        row.spanTooWide |= spans > kMaxColumnSpan;
        row.rows += 1;
        row.columns += std::max(spans, 1.0);
        row.widest = std::max(row.widest, spans);
    }
    return row;
}

std::vector<const GumboNode*> elementChildren(const GumboNode* node)
{
    std::vector<const GumboNode*> elements;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i)
        if (static_cast<const GumboNode*>(children.data[i])->type == GUMBO_NODE_ELEMENT)
            elements.push_back(static_cast<const GumboNode*>(children.data[i]));
    return elements;
}

// The most cells the library's grid may take if styles make the element a table. Each child is a row, a
// group of rows (its children) or a cell; a run of children that are cells is one more row. The grid is
// its rows times its widest row: a child that is the widest row is not a group of rows at the same time,
// and with c of the n rows' places taken by a run of cells there are at most n - c + 1 rows.
double gridCells(const GumboNode* table, const rowShape& own)
{
    std::vector<rowShape> children;
    const std::vector<const GumboNode*> elements = elementChildren(table);
    double rows = own.rows - double(elements.size());
    double groupWidth = 0; // the widest row of a group
    for (const GumboNode* child : elements) {
        children.push_back(rowOf(child));
        rows += std::max(1.0, children.back().rows);
        for (const GumboNode* grandchild : elementChildren(child))
            groupWidth = std::max(groupWidth, rowOf(grandchild).columns);
    }
    double widest = groupWidth * rows;
    for (const rowShape& row : children)
        widest = std::max(widest, row.columns * (rows - std::max(1.0, row.rows) + 1));
    double half = (rows + 1) / 2;
    return widest + std::min((rows + 1) * own.columns, half * half * own.widest);
}

std::string tagName(const GumboNode* node)
{
    const GumboElement& element = node->v.element;
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return gumbo_normalized_tagname(element.tag);
    GumboStringPiece original = element.original_tag;
    gumbo_tag_from_original_text(&original);
    return lowerAscii(std::string_view(original.data ? original.data : "", original.data ? original.length : 0));
}

double choose(double n, int k)
{
    if (k > n)
        return 0;
    double ways = 1;
    for (int i = 1; i <= k; ++i)
        ways = ways * (n - k + i) / i;
    return ways;
}

// One selector's steps: its compounds, the steps that may skip elements (descendant and general sibling),
// its deepest parentheses and the type its subject (the last compound) names, empty for any.
struct selectorSteps {
    int compounds = 0;
    int skipping = 0;
    bool siblings = false;
    int nesting = 0;
    std::string subject;
};

selectorSteps stepsOf(std::string_view selector)
{
    selectorSteps steps;
    int depth = 0;
    char pending = 0; // the combinator since the last compound: ' ', '>', '+', '~'
    bool inCompound = false;
    size_t subjectStart = 0;
    for (size_t i = 0; i < selector.size(); ++i) {
        char c = selector[i];
        if (depth == 0 && (isHtmlSpace(c) || c == '>' || c == '+' || c == '~')) {
            if (inCompound || pending)
                pending = isHtmlSpace(c) ? (pending ? pending : ' ') : c;
            inCompound = false;
            continue;
        }
        if (c == '(' || c == '[')
            steps.nesting = std::max(steps.nesting, ++depth);
        else if ((c == ')' || c == ']') && depth > 0)
            --depth;
        if (inCompound)
            continue;
        if (steps.compounds > 0) {
            steps.skipping += pending == ' ' || pending == '~';
            steps.siblings |= pending == '~';
        }
        ++steps.compounds;
        inCompound = true;
        pending = 0;
        subjectStart = i;
    }
    size_t end = subjectStart;
    while (end < selector.size() && isNameChar(selector[end]))
        ++end;
    steps.subject = lowerAscii(selector.substr(subjectStart, end - subjectStart));
    // A name spelled with an escape is counted as any element's.
    if (end < selector.size() && selector[end] == '\\')
        steps.subject.clear();
    return steps;
}

std::string withoutComments(std::string_view css)
{
    std::string out;
    out.reserve(css.size());
    for (size_t at = 0; at < css.size();) {
        size_t open = css.find("/*", at);
        out.append(css.substr(at, open == std::string_view::npos ? std::string_view::npos : open - at));
        size_t close = open == std::string_view::npos ? open : css.find("*/", open + 2);
        at = close == std::string_view::npos ? css.size() : close + 2;
    }
    return out;
}

// Calls `f` with every selector of the style text's rules (at-rules' own preludes are not selectors; the
// rules inside @media are).
template <class F>
std::optional<overrun> forEachSelector(std::string_view css, F&& f)
{
    size_t start = 0;
    for (size_t i = 0; i < css.size(); ++i) {
        if (css[i] == '}' || css[i] == ';') {
            start = i + 1;
            continue;
        }
        if (css[i] != '{')
            continue;
        std::string_view prelude = trimSpaces(css.substr(start, i - start));
        int depth = 1;
        size_t j = i + 1;
        if (!prelude.starts_with('@')) {
            for (; j < css.size() && depth > 0; ++j)
                depth += css[j] == '{' ? 1 : css[j] == '}' ? -1 : 0;
            i = j - 1;
        }
        start = j;
        for (size_t from = 0; !prelude.starts_with('@') && from <= prelude.size();) {
            size_t comma = prelude.find(',', from);
            size_t to = comma == std::string_view::npos ? prelude.size() : comma;
            if (auto o = f(trimSpaces(prelude.substr(from, to - from))))
                return o;
            from = to + 1;
        }
    }
    return std::nullopt;
}

// The user agent's selectors, read once.
const std::vector<selectorSteps>& userAgentSelectors()
{
    static const std::vector<selectorSteps> steps = [] {
        std::vector<selectorSteps> all;
        forEachSelector(withoutComments(kUserAgentStyleSheet), [&](std::string_view selector) {
            all.push_back(stepsOf(selector));
            return std::optional<overrun>();
        });
        return all;
    }();
    return steps;
}

} // namespace

void documentShape::addUserAgentWork(double& work) const
{
    for (const selectorSteps& steps : userAgentSelectors())
        work += selectorWork(steps.subject, steps.skipping, steps.siblings);
}

std::optional<overrun> documentShape::measure(std::string_view html, double& styleWork)
{
    if (html.size() > kMaxPageBytes)
        return overrun{kLoadErrorTooLarge, "page above " + std::to_string(kMaxPageBytes) + " bytes"};
    tagCount tags = countTags(html);
    if (tags.startTags > kMaxStartTags)
        return tooComplex("more than " + std::to_string(kMaxStartTags) + " start tags");
    if (tags.elements > kMaxParsedElements)
        return tooComplex("more than " + std::to_string(int(kMaxParsedElements)) + " elements with those reopened");
    return measureTree(html, styleWork);
}

std::optional<overrun> documentShape::measureTree(std::string_view html, double& styleWork)
{
    std::vector<std::string> styles;
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    struct visit {
        const GumboNode* node;
        int depth;
    };
    std::vector<visit> pending{{output->root, 1}};
    size_t nodes = 0;
    double cells = 0;
    std::optional<overrun> over;
    while (!pending.empty() && !over) {
        visit at = pending.back();
        pending.pop_back();
        const GumboNode* node = at.node;
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
            const GumboNode* parent = node->parent;
            bool styleText = parent && parent->type == GUMBO_NODE_ELEMENT && parent->v.element.tag == GUMBO_TAG_STYLE;
            if (styleText)
                styles.emplace_back(node->v.text.text);
            size_t pieces = styleText ? 0 : textPieces(node->v.text.text);
            nodes += pieces;
            piecesAt.resize(std::max(piecesAt.size(), size_t(at.depth) + 1));
            piecesAt[size_t(at.depth)] += double(pieces);
        }
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
            continue;
        ++nodes;
        if (at.depth > kMaxDepth)
            over = tooComplex("elements nested deeper than " + std::to_string(kMaxDepth));
        if (all.size() <= size_t(at.depth))
            all.resize(size_t(at.depth) + 1);
        all[size_t(at.depth)] += 1;
        std::vector<double>& ofTag = byTag[tagName(node)];
        ofTag.resize(std::max(ofTag.size(), size_t(at.depth) + 1));
        ofTag[size_t(at.depth)] += 1;
        const GumboVector& children = node->v.element.children;
        widest = std::max(widest, size_t(children.length));
        rowShape row = rowOf(node);
        if (row.spanTooWide)
            over = tooComplex("a cell spanning more than " + std::to_string(kMaxColumnSpan) + " columns");
        cells += gridCells(node, row);
        for (unsigned i = children.length; i-- > 0;)
            pending.push_back({static_cast<const GumboNode*>(children.data[i]), at.depth + 1});
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    if (over)
        return over;
    if (nodes > kMaxNodes)
        return tooComplex("more than " + std::to_string(kMaxNodes) + " elements and text pieces");
    if (cells > kMaxGridCells)
        return tooComplex("elements that may make tables of more than " + std::to_string(int(kMaxGridCells)) + " cells");
    addUserAgentWork(styleWork);
    for (const std::string& style : styles)
        if (auto over = addSelectorWork(style, styleWork))
            return over;
    return std::nullopt;
}

double documentShape::selectorWork(std::string_view subject, int skipping, bool siblings) const
{
    const std::vector<double>* counts = &all;
    if (!subject.empty()) {
        auto found = byTag.find(subject);
        if (found == byTag.end())
            return 0;
        counts = &found->second;
    }
    double work = 0;
    for (size_t depth = 1; depth < counts->size(); ++depth) {
        double reach = double(depth - 1) + (siblings ? double(widest) : 0);
        work += (*counts)[depth] * std::max(1.0, choose(reach, skipping));
    }
    return work;
}

std::optional<overrun> documentShape::addSelectorWork(std::string_view css, double& work) const
{
    std::string text = withoutComments(css);
    return forEachSelector(text, [&](std::string_view selector) -> std::optional<overrun> {
        if (selector.size() > kMaxSelectorBytes)
            return tooComplex("a selector above " + std::to_string(kMaxSelectorBytes) + " bytes");
        selectorSteps steps = stepsOf(selector);
        if (steps.compounds > kMaxCompounds)
            return tooComplex("a selector of more than " + std::to_string(kMaxCompounds) + " compounds");
        if (steps.nesting > kMaxSelectorNesting)
            return tooComplex("a selector nested deeper than " + std::to_string(kMaxSelectorNesting));
        work += selectorWork(steps.subject, steps.skipping, steps.siblings);
        if (work > kMaxSelectorWork)
            return tooComplex("selectors too costly to match over the elements");
        return std::nullopt;
    });
}

std::optional<overrun> measureFragment(std::string_view html)
{
    // Text without a tag is the parser's html, head and body around at most one piece a byte: it passes
    // every bound while those fit in the nodes' (the page's bytes are more).
    static_assert(kMaxNodes < kMaxPageBytes);
    if (html.find('<') == std::string_view::npos && html.size() + 3 <= kMaxNodes)
        return std::nullopt;
    double styleWork = 0;
    return documentShape().measure(html, styleWork);
}

namespace {

bool isTable(litehtml::style_display display)
{
    return display == litehtml::display_table || display == litehtml::display_inline_table;
}

// The columns a row's cells take.
double rowWidth(const litehtml::element& row)
{
    double columns = 0;
    for (size_t i = 0; i < row.get_children_count(); ++i) {
        litehtml::element::ptr cell = row.get_child(int(i));
        if (cell->get_display() == litehtml::display_table_cell)
            columns += std::max(spanOf(cell->get_attr("colspan", "1")), 1.0);
    }
    return columns;
}

struct grid {
    double rows = 0;
    double columns = 0;
};

} // namespace

std::optional<overrun> measureDocument(const litehtml::element::ptr& root)
{
    struct visit {
        litehtml::element::ptr element;
        int depth;
        int tables;
        const litehtml::element* table; // the nearest table around it
    };
    std::vector<visit> pending;
    if (root)
        pending.push_back({root, 1, 0, nullptr});
    size_t nodes = 0;
    double layoutWork = 0;
    double cells = 0;
    std::map<const litehtml::element*, grid> grids;
    while (!pending.empty()) {
        visit at = std::move(pending.back());
        pending.pop_back();
        const litehtml::element& element = *at.element;
        if (++nodes > kMaxNodes)
            return tooComplex("more than " + std::to_string(kMaxNodes) + " elements and text pieces");
        if (at.depth > kMaxDepth)
            return tooComplex("elements nested deeper than " + std::to_string(kMaxDepth));
        layoutWork += std::pow(3.0, at.tables);
        if (layoutWork > kMaxLayoutWork)
            return tooComplex("tables nested too deep for their content");
        litehtml::style_display display = element.get_display();
        if (display == litehtml::display_table_row && at.table) {
            grid& g = grids[at.table];
            cells -= g.rows * g.columns;
            g.rows += 1;
            g.columns = std::max(g.columns, rowWidth(element));
            cells += g.rows * g.columns;
            if (cells > kMaxTableCells)
                return tooComplex("tables of more than " + std::to_string(int(kMaxTableCells)) + " cells");
        }
        bool table = isTable(display);
        for (size_t i = element.get_children_count(); i-- > 0;)
            pending.push_back({element.get_child(int(i)), at.depth + 1, at.tables + table, table ? &element : at.table});
    }
    return std::nullopt;
}

} // namespace eawebkit::engine
