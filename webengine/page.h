#pragma once
// One page of a view: its document, fetched through the transport with its style sheets and images, laid out
// and drawn on request. A page is shown once it and every sub-resource are in. A page over one of the bounds
// of pagebounds.h fails.
#include "webengine/images.h"
#include "webengine/pagebounds.h"
#include "webengine/pagescript.h"
#include "webengine/painter.h"
#include "webengine/transferjob.h"
#include "webengine/workbudget.h"

#include <litehtml/litehtml.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace eawebkit::engine {

class transport;

// A part of a page or a view, [left, right) x [top, bottom); empty when it has no pixel.
struct area {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool empty() const { return right <= left || bottom <= top; }
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    // The smallest area holding both.
    void add(const area& other);
};

class page final : private painterHost {
public:
    static constexpr size_t kMaxResources = 1024;

    struct settings {
        bool loadImages = true;
        bool loadStyleSheets = true;
    };

    enum class phase { loading, ready, failed };

    // A sub-resource that failed.
    struct incident {
        std::string url;
        int32_t status;
        LoadError error;
    };

    // Starts fetching `url` (absolute); a scheme without a handler fails the page at once.
    page(textSystem& text, const transport& transports, litehtml::context& styles, settings options,
         std::string url);
    ~page();
    page(const page&) = delete;
    page& operator=(const page&) = delete;

    // Advances every fetch without waiting and builds the document as its parts come in. True when a page
    // that is ready already changed its look (an image that came in late).
    bool advance();
    // Ends every fetch still in flight; what is in stays.
    void cancelFetches();
    phase state() const { return current; }
    const std::string& url() const { return address; }
    LoadError failure() const { return refused ? refused->code : main.error; }
    // Fails the page by a bound it passed.
    void refuse(overrun why);
    // The bound a failed page passed, if that is why it failed.
    const std::optional<overrun>& refusal() const { return refused; }
    int32_t failureStatus() const { return main.status; }
    int failedResources() const { return failedCount; }
    // The sub-resources that failed since the last call.
    std::vector<incident> takeIncidents() { return std::move(incidents); }
    const std::string& title() const { return pageTitle; }

    // Statements taken since the last layout are applied first, and text measured before the text system's
    // faces changed is measured again. The first layout counts in the load's budget: when it runs out the
    // page fails; a later one has its own, and is cut short when it runs out.
    void layout(int width, int height);
    // The same, and the part of the document whose look it changed: the boxes of every element that came,
    // went, moved or changed its size, each with the pixels around it that its drawing may reach.
    area layoutChanges(int width, int height);
    // True when faces were added since the text was measured: the page must be laid out again.
    bool textOutdated() const { return document && measuredAt != text.generation(); }
    int documentHeight() const;
    // Draws the page moved by (x, y) into the given part of a view, within a paint's budget.
    void draw(cairo_t* cr, int x, int y, const area& part);
    // True when a later layout or a paint was cut short by its budget since the last call to takeCut.
    bool cutShort() const { return cut.has_value(); }
    // The budget that cut a layout or a paint short, as one line of text, if one did.
    std::optional<std::string> takeCut() { return std::exchange(cut, std::nullopt); }

    // Input in document and view coordinates; true when the look changed.
    bool mouseMove(int docX, int docY, int viewX, int viewY);
    bool buttonDown(int docX, int docY, int viewX, int viewY);
    bool buttonUp(int docX, int docY, int viewX, int viewY);
    // The address of the link clicked by the last button release, if any.
    std::optional<std::string> takeLinkClicked();

    enum class taken { refused, unchanged, changed };
    // Takes a statement; the next layout applies it. Of the statements taken between two layouts only the
    // last status and the last width show, so only those are applied. Refused: its element does not exist,
    // or its markup passes a bound; unchanged: the page looks as before (it already shows what the statement
    // says, or it set the title); changed: the page must be laid out again.
    taken take(const pageStatement& statement);

private:
    struct fetch {
        std::unique_ptr<transferJob> job;
        bool done = false;
        bool ok = false;
        std::string data;
        int32_t status = 0;
        LoadError error = kLoadErrorNone;
    };

    struct resource {
        bool isImage = false;
        fetch transfer;
        surfacePtr image;
        std::string sheet;
        double selectorWork = 0;              // of the sheet's selectors over the document
        std::optional<overrun> sheetOverrun; // a bound the sheet passes by itself
    };

    // What one build of the document has handed the library so far.
    struct buildBudget {
        size_t bytes = 0;
        int sheets = 0;
        double selectorWork = 0;
        std::map<std::string, std::string> importedFrom; // sheet -> the address it was imported from
        std::optional<overrun> exceeded;
    };

    std::string resolve(std::string_view reference, std::string_view base) override;
    const std::string* styleSheet(const std::string& url, const std::string& from) override;
    void requestImage(const std::string& url) override;
    cairo_surface_t* image(const std::string& url) override;
    void linkClicked(const std::string& url) override;
    void setTitle(std::string_view title) override;
    void setBase(std::string_view base) override;

    void start(fetch& f, const std::string& url);
    bool step(fetch& f, double now);
    bool prepare();
    std::optional<overrun> importBound(const std::string& url, const std::string& from);
    std::optional<overrun> takeSheet(const resource& r);
    void imageDone(resource& r);
    resource* request(const std::string& url, bool isImage);
    void resourceDone(const std::string& url, resource& r);
    bool stepResources(double now);
    bool pendingResources() const;
    void build();
    void measureText();
    // A status's markup as taken, and as the library gets it: mended and measured once, when taken.
    struct statusMarkup {
        std::string text;
        std::string mended;
    };
    // An element, its box and the element it sits in (null for the root).
    struct elementBox {
        litehtml::element::ptr element;
        litehtml::position box;
        const litehtml::element* parent;
    };

    // The element with the id, looked up once and kept in `found` until forgetElements.
    litehtml::element::ptr elementById(std::optional<litehtml::element::ptr>& found, const char* selector) const;
    litehtml::element::ptr statusElement() { return elementById(statusFound, "#status"); }
    litehtml::element::ptr progressElement() { return elementById(progressFound, "#progress"); }
    // Called whenever the elements change in a way that may give an id to another element.
    void forgetElements();
    // Every element with its box in the document, each held so that none is freed (and its address taken
    // by a new one) while two of these are compared; sorted by the element's address.
    void boxes(std::vector<elementBox>& all) const;
    // The areas of the texts that went and came, less those of each text that came where one went with the
    // same words in the same element: it is drawn exactly as the one it replaces (only when `match`: no other
    // element went or came). Both lists are emptied.
    static void addReplacedTexts(std::vector<const elementBox*>& went, std::vector<const elementBox*>& came, bool match,
                                 area& changed);
    // Keeps the boxes as the last layout left them, unless kept already: called before a statement changes
    // the elements between layouts, so that the next layout finds what was drawn before it.
    void keepBoxes();
    bool boxesKept() const { return boxesAfterLayout == layouts && !boxesAfter.empty(); }
    // Each text that came where one went with the same words in the same element, and that one, become null.
    static void forgetTextsKept(std::vector<const elementBox*>& went, std::vector<const elementBox*>& came);
    taken takeWidth(uint32_t percent);
    taken takeStatus(std::string markup);
    void applyTaken();
    void applyWidth(uint32_t percent);
    void applyStatus(const statusMarkup& markup);
    void appendMarkup(const litehtml::element::ptr& parent, const std::string& mended);

    textSystem& text;
    const transport& transports;
    litehtml::context& styles;
    settings options;
    std::string address;
    std::string base;
    std::string pageTitle;
    phase current = phase::loading;
    fetch main;
    std::string html;
    documentShape shape;
    double ownSelectorWork = 0; // of the page's own and the user agent's style sheets
    buildBudget budget;
    uint64_t imageBytes = 0;
    std::optional<overrun> refused;
    std::map<std::string, resource> resources;
    // The same, in the order the document asked for them.
    std::vector<std::pair<const std::string*, resource*>> requested;
    bool sheetsArrived = false;
    bool building = false;
    uint64_t measuredAt = 0; // the text system's generation when the text was measured
    int failedCount = 0;
    std::vector<incident> incidents;
    std::optional<std::string> clicked;
    // The statements taken and not yet applied, and the order they came in.
    struct takenStatements {
        std::optional<uint32_t> percent;
        std::optional<statusMarkup> status;
        bool statusLast = false;
    };
    takenStatements waiting;
    std::optional<std::string> statusShown; // the markup the last status statement put in; none: the page's own
    workBudget work = workBudget::forLayout(); // of the load, then of the last layout
    workBudget paintWork = workBudget::forPaint();
    bool laidOut = false;
    std::optional<std::string> cut;
    // The boxes before and after a layout, kept to be filled again by the next.
    std::vector<elementBox> boxesBefore;
    std::vector<elementBox> boxesAfter;
    // Layouts of the document so far, and the one whose outcome boxesAfter holds: while no other layout
    // followed it, those are the boxes the next layout starts from.
    uint64_t layouts = 0;
    uint64_t boxesAfterLayout = 0;
    // The texts that went and came in a layout, kept to be filled again by the next.
    std::vector<const elementBox*> textsWent;
    std::vector<const elementBox*> textsCame;
    // What the statements' lookups found; none: not looked up since the elements last changed.
    std::optional<litehtml::element::ptr> statusFound;
    std::optional<litehtml::element::ptr> progressFound;
    painter paint;
    // Last: the document goes before the painter and the resources it draws with.
    litehtml::document::ptr document;
};

} // namespace eawebkit::engine
