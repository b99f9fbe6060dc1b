#include "webengine/page.h"

#include "webengine/asciitext.h"
#include "webengine/cssrepair.h"
#include "webengine/transport.h"
#include "webengine/url.h"

#include <litehtml/el_space.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

namespace eawebkit::engine {
namespace {

// The library parses markup as a whole document: what it appends is an html element around a head and a
// body. The markup's own elements take its place, in their order, as a fragment's would, without the
// body's margin and block around them.
void unwrapDocument(const litehtml::element::ptr& parent)
{
    std::vector<litehtml::element::ptr> appended;
    while (parent->get_children_count() > 0) {
        appended.push_back(parent->get_child(0));
        parent->removeChild(appended.back());
    }
    for (const litehtml::element::ptr& element : appended) {
        if (std::strcmp(element->get_tagName(), "html") != 0) {
            parent->appendChild(element);
            continue;
        }
        for (int part = 0; part < int(element->get_children_count()); ++part) {
            const litehtml::element::ptr section = element->get_child(part);
            while (section->get_children_count() > 0) {
                litehtml::element::ptr child = section->get_child(0);
                section->removeChild(child);
                parent->appendChild(child);
            }
        }
    }
}

// Each element below `top` reads its style again (its own only: the library's reparse leaves the children
// alone), parents first, whose fonts the children inherit.
void restyleBelow(const litehtml::element::ptr& top)
{
    std::vector<litehtml::element::ptr> elements;
    for (size_t i = top->get_children_count(); i-- > 0;)
        elements.push_back(top->get_child(int(i)));
    while (!elements.empty()) {
        litehtml::element::ptr element = std::move(elements.back());
        elements.pop_back();
        element->parse_styles(true);
        for (size_t i = element->get_children_count(); i-- > 0;)
            elements.push_back(element->get_child(int(i)));
    }
}

bool isTextSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Text of which the parser makes nothing but words and spaces: printable ASCII, tabs and line feeds, with
// no tag or character reference.
bool isPlainText(std::string_view markup)
{
    return std::all_of(markup.begin(), markup.end(),
                       [](char c) { return isTextSpace(c) || (c >= ' ' && c <= '~' && c != '<' && c != '&'); });
}

// The elements the library makes of plain text, styled in their parent: each white space character a
// space, each run of other characters a word. The parser drops the white space before the first word.
void appendText(const litehtml::element::ptr& parent, std::string_view text, const litehtml::document::ptr& doc)
{
    size_t at = 0;
    while (at < text.size() && isTextSpace(text[at]))
        ++at;
    std::string piece;
    while (at < text.size()) {
        size_t end = at + 1;
        while (!isTextSpace(text[at]) && end < text.size() && !isTextSpace(text[end]))
            ++end;
        piece.assign(text.substr(at, end - at));
        litehtml::element::ptr element;
        if (isTextSpace(text[at]))
            element = std::make_shared<litehtml::el_space>(piece.c_str(), doc);
        else
            element = std::make_shared<litehtml::el_text>(piece.c_str(), doc);
        parent->appendChild(element);
        element->parse_styles();
        at = end;
    }
}

// A text's glyphs reach past its box by a part of their size at most (an italic's overhang, an accent above
// a tight line); anything else may draw up to kInkMargin beyond its box (a list's marker, in its parent's
// padding).
int inkMargin(const litehtml::element& element)
{
    constexpr int kInkMargin = 32;
    constexpr int kTextInkFringe = 2;
    // Past any view's size, and far from overflowing a box's coordinates.
    constexpr int kLargestTextInk = 1 << 16;
    if (!dynamic_cast<const litehtml::el_text*>(&element))
        return kInkMargin;
    const litehtml::element::ptr parent = element.parent();
    return parent ? std::clamp(parent->get_font_size(), 0, kLargestTextInk) + kTextInkFringe : kInkMargin;
}

// A style attribute with one property set, the others kept in their order.
std::string withProperty(std::string_view style, std::string_view name, std::string_view value)
{
    std::string out;
    while (!style.empty()) {
        size_t semicolon = style.find(';');
        std::string_view declaration = trimSpaces(style.substr(0, semicolon));
        style.remove_prefix(semicolon == std::string_view::npos ? style.size() : semicolon + 1);
        size_t colon = declaration.find(':');
        if (declaration.empty() || (colon != std::string_view::npos && equalsNoCase(trimSpaces(declaration.substr(0, colon)), name)))
            continue;
        out.append(declaration).append("; ");
    }
    out.append(name).append(": ").append(value).append(";");
    return out;
}

// Whether the markup has an element and holds the letters of an id attribute's name, in any case.
bool mayGiveAnId(std::string_view markup)
{
    if (markup.find('<') == std::string_view::npos)
        return false;
    for (size_t i = 1; i < markup.size(); ++i)
        if (lowerAscii(markup[i - 1]) == 'i' && lowerAscii(markup[i]) == 'd')
            return true;
    return false;
}

void clearChildren(const litehtml::element::ptr& element)
{
    while (element->get_children_count() > 0)
        element->removeChild(element->get_child(0));
}

bool sameBox(const litehtml::position& a, const litehtml::position& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

area areaOf(const litehtml::position& box)
{
    return {box.left(), box.top(), box.right(), box.bottom()};
}

bool inside(const litehtml::element::ptr& element, const litehtml::element::ptr& ancestor)
{
    for (litehtml::element::ptr at = element->parent(); at && ancestor; at = at->parent())
        if (at == ancestor)
            return true;
    return false;
}

} // namespace

void area::add(const area& other)
{
    if (other.empty())
        return;
    if (empty()) {
        *this = other;
        return;
    }
    left = std::min(left, other.left);
    top = std::min(top, other.top);
    right = std::max(right, other.right);
    bottom = std::max(bottom, other.bottom);
}

page::page(textSystem& text, const transport& transports, litehtml::context& styles, settings options,
           std::string url)
    : text(text), transports(transports), styles(styles), options(options), address(std::move(url)), base(address),
      paint(text, *this)
{
    paint.setBudget(&work);
    start(main, address);
    if (main.done && !main.ok)
        current = phase::failed;
}

// The elements the boxes hold go before the document that made them.
page::~page()
{
    boxesAfter.clear();
}

void page::start(fetch& f, const std::string& url)
{
    if (urlScheme(url) == "data") {
        std::optional<std::string> data = decodeDataURI(url);
        f.done = true;
        f.ok = data.has_value();
        f.status = f.ok ? 200 : 0;
        f.error = f.ok ? kLoadErrorNone : kLoadErrorTransfer;
        if (data)
            f.data = std::move(*data);
        return;
    }
    f.job = transports.start(url);
    if (!f.job) {
        f.done = true;
        f.error = kLoadErrorNoHandler;
    }
}

bool page::step(fetch& f, double now)
{
    if (f.done)
        return false;
    f.job->advance(now);
    if (!f.job->finished())
        return false;
    f.done = true;
    f.ok = f.job->succeeded();
    f.status = f.job->status();
    f.error = f.job->error();
    f.data = f.job->takeData();
    f.job.reset();
    return true;
}

void page::cancelFetches()
{
    auto cancel = [](fetch& f) {
        if (!f.done) {
            f.job.reset();
            f.done = true;
        }
    };
    cancel(main);
    for (auto& [url, r] : requested)
        cancel(r->transfer);
}

bool page::advance()
{
    if (current == phase::failed)
        return false;
    // Read once, before any work of this cycle.
    double now = transports.now();
    if (!main.done && !step(main, now))
        return false;
    if (!document) {
        if (!main.ok) {
            current = phase::failed;
            return false;
        }
        if (!prepare())
            return false;
        build();
    }
    bool lateImage = stepResources(now);
    if (current != phase::loading)
        return lateImage && current == phase::ready;
    if (sheetsArrived && std::none_of(resources.begin(), resources.end(), [](const auto& entry) {
            return !entry.second.isImage && !entry.second.transfer.done;
        }))
        build();
    if (current == phase::loading && !pendingResources())
        current = phase::ready;
    return false;
}

// The page's text as the library gets it, measured against the bounds first.
bool page::prepare()
{
    std::string text = withoutNul(main.data);
    main.data.clear();
    if (std::optional<overrun> over = shape.measure(text, ownSelectorWork)) {
        refuse(std::move(*over));
        return false;
    }
    html = repairHtmlCss(text);
    // The repair may lengthen the text: the bound holds on what the library gets.
    if (html.size() > kMaxPageBytes) {
        refuse({kLoadErrorTooLarge, "page above " + std::to_string(kMaxPageBytes) + " bytes once mended"});
        return false;
    }
    return true;
}

void page::refuse(overrun why)
{
    refused = std::move(why);
    current = phase::failed;
    cancelFetches();
}

bool page::stepResources(double now)
{
    bool imageArrived = false;
    for (auto& [url, r] : requested) {
        if (!step(r->transfer, now))
            continue;
        resourceDone(*url, *r);
        imageArrived |= r->isImage && r->image;
    }
    return imageArrived;
}

bool page::pendingResources() const
{
    return std::any_of(resources.begin(), resources.end(), [](const auto& entry) { return !entry.second.transfer.done; });
}

void page::resourceDone(const std::string& url, resource& r)
{
    fetch& f = r.transfer;
    if (f.ok && r.isImage) {
        imageDone(r);
    } else if (f.ok) {
        if (f.data.size() <= kMaxPageBytes)
            r.sheet = repairCss(withoutNul(f.data));
        if (f.data.size() > kMaxPageBytes || r.sheet.size() > kMaxPageBytes) {
            r.sheet.clear();
            r.sheetOverrun = overrun{kLoadErrorTooLarge, "a style sheet above " + std::to_string(kMaxPageBytes) + " bytes"};
        }
        if (!r.sheetOverrun)
            r.sheetOverrun = shape.addSelectorWork(r.sheet, r.selectorWork);
        // A sheet that is in while the document is being built is part of it already.
        sheetsArrived |= !building;
    }
    f.data.clear();
    if (!f.ok) {
        ++failedCount;
        incidents.push_back({url, f.status, f.error});
    }
}

// Decoded within the page's budget: a page still loading fails when its images pass it, a page shown
// only loses the image.
void page::imageDone(resource& r)
{
    fetch& f = r.transfer;
    uint64_t bytes = decodedBytes(f.data);
    if (bytes > kMaxImageBytes - imageBytes) {
        f.ok = false;
        f.error = kLoadErrorTooLarge;
        if (current == phase::loading)
            refuse({kLoadErrorTooLarge, "images above " + std::to_string(kMaxImageBytes) + " bytes decoded"});
        return;
    }
    r.image = decodeImage(f.data);
    if (!r.image) {
        f.ok = false;
        f.error = kLoadErrorTransfer;
        return;
    }
    imageBytes += bytes;
}

void page::build()
{
    sheetsArrived = false;
    building = true;
    budget = {};
    budget.bytes = html.size();
    budget.selectorWork = ownSelectorWork;
    forgetElements();
    // The boxes kept are of the elements going.
    boxesAfter.clear();
    document.reset();
    measuredAt = text.generation();
    document = litehtml::document::createFromUTF8(html.c_str(), &paint, &styles);
    building = false;
    if (budget.exceeded)
        refuse(std::move(*budget.exceeded));
    else if (work.exhausted())
        refuse({kLoadErrorTooComplex, work.what()});
    else if (std::optional<overrun> over = measureDocument(document->root()))
        refuse(std::move(*over));
}

// The HTML library measures text when it reads an element's style, so every element reads it again. The
// document, with every statement applied to it, stays as it is.
void page::measureText()
{
    measuredAt = text.generation();
    document->root()->parse_styles(true);
    restyleBelow(document->root());
}

page::resource* page::request(const std::string& url, bool isImage)
{
    auto found = resources.find(url);
    if (found != resources.end())
        return &found->second;
    if (resources.size() >= kMaxResources)
        return nullptr;
    auto [entry, added] = resources.try_emplace(url);
    resource& r = entry->second;
    requested.emplace_back(&entry->first, &r);
    r.isImage = isImage;
    start(r.transfer, url);
    if (r.transfer.done)
        resourceDone(url, r);
    return &r;
}

std::string page::resolve(std::string_view reference, std::string_view from)
{
    return resolveURL(from.empty() ? std::string_view(base) : from, reference);
}

const std::string* page::styleSheet(const std::string& url, const std::string& from)
{
    if (!options.loadStyleSheets || budget.exceeded || current == phase::failed)
        return nullptr;
    budget.exceeded = importBound(url, from);
    resource* r = budget.exceeded ? nullptr : request(url, false);
    if (!r || !r->transfer.done || !r->transfer.ok)
        return nullptr;
    budget.exceeded = takeSheet(*r);
    if (budget.exceeded)
        return nullptr;
    budget.importedFrom[url] = from;
    return &r->sheet;
}

// Cycles, the depth of imports and the number of sheets, before the sheet is requested. The sheets being
// read form a chain through the addresses they were imported from: the library reads an imported sheet
// whole before the rest of the sheet that imports it.
std::optional<overrun> page::importBound(const std::string& url, const std::string& from)
{
    int depth = 1;
    for (const std::string* at = &from; depth <= kMaxImportDepth; ++depth) {
        if (*at == url)
            return overrun{kLoadErrorTooComplex, "style sheet '" + url + "' imports itself"};
        auto parent = budget.importedFrom.find(*at);
        if (parent == budget.importedFrom.end())
            break;
        at = &parent->second;
    }
    if (depth > kMaxImportDepth)
        return overrun{kLoadErrorTooComplex, "style sheets imported deeper than " + std::to_string(kMaxImportDepth)};
    if (++budget.sheets > kMaxImports)
        return overrun{kLoadErrorTooComplex, "more than " + std::to_string(kMaxImports) + " style sheets"};
    return std::nullopt;
}

// A sheet that is in, counted in the build's bytes and selector work.
std::optional<overrun> page::takeSheet(const resource& r)
{
    if (r.sheetOverrun)
        return r.sheetOverrun;
    budget.bytes += r.sheet.size();
    budget.selectorWork += r.selectorWork;
    if (budget.bytes > kMaxPageBytes)
        return overrun{kLoadErrorTooLarge, "page and style sheets above " + std::to_string(kMaxPageBytes) + " bytes"};
    if (budget.selectorWork > kMaxSelectorWork)
        return overrun{kLoadErrorTooComplex, "selectors too costly to match over the elements"};
    return std::nullopt;
}

void page::requestImage(const std::string& url)
{
    if (options.loadImages)
        request(url, true);
}

cairo_surface_t* page::image(const std::string& url)
{
    auto found = resources.find(url);
    return found == resources.end() ? nullptr : found->second.image.get();
}

void page::linkClicked(const std::string& url)
{
    clicked = url;
}

void page::setTitle(std::string_view title)
{
    pageTitle = title;
}

void page::setBase(std::string_view reference)
{
    base = resolveURL(address, reference);
}

void page::layout(int width, int height)
{
    if (!document)
        return;
    ++layouts;
    bool first = !std::exchange(laidOut, true);
    if (!first)
        work = workBudget::forLayout();
    applyTaken();
    if (textOutdated())
        measureText();
    paint.setViewport(width, height);
    document->media_changed();
    document->render(width);
    if (!work.exhausted())
        return;
    if (first)
        refuse({kLoadErrorTooComplex, work.what()});
    else
        cut = work.what();
}

area page::layoutChanges(int width, int height)
{
    if (boxesKept())
        std::swap(boxesBefore, boxesAfter);
    else
        boxes(boxesBefore);
    layout(width, height);
    boxes(boxesAfter);
    boxesAfterLayout = layouts;
    area changed;
    auto before = boxesBefore.begin();
    auto after = boxesAfter.begin();
    const std::less<const litehtml::element*> earlier;
    // A text that went or came is compared with the others once all are known. An element that went or
    // came (a style among them) may change how the texts around it are drawn: then every text counts.
    bool onlyTexts = true;
    auto goneOrNew = [&](const elementBox& moved, std::vector<const elementBox*>& texts) {
        if (dynamic_cast<const litehtml::el_text*>(moved.element.get())) {
            texts.push_back(&moved);
            return;
        }
        onlyTexts = false;
        changed.add(areaOf(moved.box));
    };
    while (before != boxesBefore.end() || after != boxesAfter.end()) {
        bool went = after == boxesAfter.end() || (before != boxesBefore.end() && earlier(before->element.get(), after->element.get()));
        bool came = !went && (before == boxesBefore.end() || earlier(after->element.get(), before->element.get()));
        if (went) {
            goneOrNew(*before++, textsWent);
        } else if (came) {
            goneOrNew(*after++, textsCame);
        } else {
            if (!sameBox(before->box, after->box)) {
                changed.add(areaOf(before->box));
                changed.add(areaOf(after->box));
            }
            ++before;
            ++after;
        }
    }
    addReplacedTexts(textsWent, textsCame, onlyTexts, changed);
    boxesBefore.clear();
    return changed;
}

void page::forgetTextsKept(std::vector<const elementBox*>& went, std::vector<const elementBox*>& came)
{
    // Sorted by element and box, a text is compared only with those in its element's same box: a status of
    // many words costs a sort, not each word against each.
    const auto earlier = [](const elementBox* a, const elementBox* b) {
        const auto key = [](const elementBox* e) {
            return std::make_tuple(reinterpret_cast<uintptr_t>(e->parent), e->box.x, e->box.y, e->box.width, e->box.height);
        };
        return key(a) < key(b);
    };
    std::sort(went.begin(), went.end(), earlier);
    std::sort(came.begin(), came.end(), earlier);
    std::vector<bool> kept(went.size(), false);
    litehtml::tstring wentText, cameText;
    size_t first = 0;
    for (const elementBox*& replacement : came) {
        while (first < went.size() && earlier(went[first], replacement))
            ++first;
        cameText.clear();
        replacement->element->get_text(cameText);
        for (size_t i = first; i < went.size() && !earlier(replacement, went[i]); ++i) {
            if (kept[i] || typeid(*went[i]->element) != typeid(*replacement->element))
                continue;
            wentText.clear();
            went[i]->element->get_text(wentText);
            if (wentText == cameText) {
                kept[i] = true;
                replacement = nullptr;
                break;
            }
        }
    }
    for (size_t i = 0; i < went.size(); ++i)
        if (kept[i])
            went[i] = nullptr;
}

void page::keepBoxes()
{
    if (boxesKept())
        return;
    boxes(boxesAfter);
    boxesAfterLayout = layouts;
}

void page::addReplacedTexts(std::vector<const elementBox*>& went, std::vector<const elementBox*>& came, bool match,
                            area& changed)
{
    if (match)
        forgetTextsKept(went, came);
    for (const std::vector<const elementBox*>* texts : {&went, &came})
        for (const elementBox* text : *texts)
            if (text)
                changed.add(areaOf(text->box));
    went.clear();
    came.clear();
}

void page::boxes(std::vector<elementBox>& all) const
{
    all.clear();
    if (!document || !document->root())
        return;
    // An element's place is its parent's moved by its own position.
    all.push_back({document->root(), document->root()->get_position(), nullptr});
    for (size_t next = 0; next < all.size(); ++next) {
        litehtml::element& element = *all[next].element;
        const litehtml::position placed = all[next].box;
        for (size_t i = 0; i < element.get_children_count(); ++i) {
            litehtml::element::ptr child = element.get_child(int(i));
            litehtml::position box = child->get_position();
            box.x += placed.x;
            box.y += placed.y;
            all.push_back({std::move(child), box, &element});
        }
        // With its padding, border and margin: what its background and border cover and more; and the
        // pixels beyond that its drawing may still reach.
        litehtml::position& box = all[next].box;
        const int ink = inkMargin(element);
        box.x -= element.content_margins_left() + ink;
        box.y -= element.content_margins_top() + ink;
        box.width += element.content_margins_width() + 2 * ink;
        box.height += element.content_margins_height() + 2 * ink;
    }
    std::sort(all.begin(), all.end(), [](const elementBox& a, const elementBox& b) {
        return std::less<const litehtml::element*>()(a.element.get(), b.element.get());
    });
}

int page::documentHeight() const
{
    return document ? document->height() : 0;
}

void page::draw(cairo_t* cr, int x, int y, const area& part)
{
    if (!document)
        return;
    litehtml::position clip(part.left, part.top, part.width(), part.height());
    paintWork = workBudget::forPaint();
    paint.setBudget(&paintWork);
    document->draw(reinterpret_cast<litehtml::uint_ptr>(cr), x, y, &clip);
    paint.setBudget(&work);
    if (paintWork.exhausted())
        cut = paintWork.what();
}

bool page::mouseMove(int docX, int docY, int viewX, int viewY)
{
    litehtml::position::vector redraw;
    return document && document->on_mouse_over(docX, docY, viewX, viewY, redraw);
}

bool page::buttonDown(int docX, int docY, int viewX, int viewY)
{
    litehtml::position::vector redraw;
    return document && document->on_lbutton_down(docX, docY, viewX, viewY, redraw);
}

bool page::buttonUp(int docX, int docY, int viewX, int viewY)
{
    litehtml::position::vector redraw;
    return document && document->on_lbutton_up(docX, docY, viewX, viewY, redraw);
}

std::optional<std::string> page::takeLinkClicked()
{
    return std::exchange(clicked, std::nullopt);
}

litehtml::element::ptr page::elementById(std::optional<litehtml::element::ptr>& found, const char* selector) const
{
    if (!found)
        found = document && document->root() ? document->root()->select_one(selector) : nullptr;
    return *found;
}

void page::forgetElements()
{
    statusFound.reset();
    progressFound.reset();
}

page::taken page::take(const pageStatement& statement)
{
    switch (statement.what) {
    case pageStatement::kind::progressWidth:
        return takeWidth(statement.percent);
    case pageStatement::kind::statusMarkup:
        return takeStatus(withoutNul(statement.text));
    case pageStatement::kind::title:
        pageTitle = statement.text;
        return taken::unchanged;
    }
    return taken::refused;
}

page::taken page::takeWidth(uint32_t percent)
{
    litehtml::element::ptr bar = progressElement();
    // A status waiting to be applied would remove a bar inside it first.
    if (bar && waiting.status && inside(bar, statusElement())) {
        keepBoxes();
        applyTaken();
        bar = progressElement();
    }
    if (!bar)
        return taken::refused;
    const std::string style = bar->get_attr("style", "");
    bool same = waiting.percent ? *waiting.percent == percent
                                : withProperty(style, "width", std::to_string(percent) + "%") == style;
    if (same)
        return taken::unchanged;
    waiting.percent = percent;
    waiting.statusLast = false;
    return taken::changed;
}

page::taken page::takeStatus(std::string markup)
{
    if (!statusElement())
        return taken::refused;
    // The markup shown or waiting already passed the bounds.
    if (waiting.status ? markup == waiting.status->text : markup == statusShown)
        return taken::unchanged;
    // Measured as the library will get it, mended.
    statusMarkup status{std::move(markup), {}};
    status.mended = repairHtmlCss(status.text);
    if (measureFragment(status.mended))
        return taken::refused;
    // Markup that may give an element an id may change which element a later statement finds: it is
    // applied in its turn.
    if (mayGiveAnId(status.text)) {
        keepBoxes();
        applyTaken();
        applyStatus(status);
        return taken::changed;
    }
    waiting.status = std::move(status);
    waiting.statusLast = true;
    return taken::changed;
}

// In the order the statements came in.
void page::applyTaken()
{
    takenStatements pending = std::exchange(waiting, {});
    if (pending.percent && pending.statusLast)
        applyWidth(*pending.percent);
    if (pending.status)
        applyStatus(*pending.status);
    if (pending.percent && !pending.statusLast)
        applyWidth(*pending.percent);
}

void page::applyWidth(uint32_t percent)
{
    litehtml::element::ptr bar = progressElement();
    if (!bar)
        return;
    const std::string style = bar->get_attr("style", "");
    std::string changed = withProperty(style, "width", std::to_string(percent) + "%");
    if (changed == style)
        return;
    bar->set_attr("style", changed.c_str());
    bar->refresh_styles();
    bar->parse_styles(true);
}

void page::applyStatus(const statusMarkup& markup)
{
    litehtml::element::ptr status = statusElement();
    if (!status || markup.text == statusShown)
        return;
    // The children it replaces, or the ones it brings, may hold an id.
    bool idsMayMove = !statusShown || mayGiveAnId(*statusShown) || mayGiveAnId(markup.text);
    clearChildren(status);
    appendMarkup(status, markup.mended);
    statusShown = markup.text;
    // Decided on the elements as the library made them, as a page's are.
    if (std::optional<overrun> over = measureDocument(document->root())) {
        clearChildren(status);
        statusShown = std::string();
        cut = "status refused: " + over->what;
    }
    if (idsMayMove)
        forgetElements();
}

void page::appendMarkup(const litehtml::element::ptr& parent, const std::string& mended)
{
    if (isPlainText(mended)) {
        appendText(parent, mended, document);
        return;
    }
    document->append_children_from_utf8(*parent, mended.c_str());
    unwrapDocument(parent);
    // Styled in the library's html and body, they take their style from the element they are in.
    restyleBelow(parent);
}

} // namespace eawebkit::engine
