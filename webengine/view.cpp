/*
 * Implements the host's View. It holds the page on the screen and a page still loading, which
 * replaces it only once laid out; it draws them into an ARGB32 cairo surface and reports to the
 * client. Update drives the work in a fixed order: the loading page advances and may be swapped
 * in, the shown page advances, layout runs if due, then the area marked unpainted is repainted and
 * the pending notices are sent. Input events are clamped to the view, kept in a short log for
 * describe, and passed to the page with the scroll added. Each entry point runs inside a guard
 * that turns a failure into a warning, and nothing but SetFocus, Lock and Shutdown acts before
 * Init succeeds.
 */
#include "webengine/view.h"

#include "webengine/guard.h"
#include "webengine/painter.h"
#include "webengine/pagescript.h"
#include "webengine/url.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace eawebkit::engine {
namespace {

// Splits 0xAARRGGBB into cairo's 0 to 1 components, in the struct's red, green, blue, alpha order:
// 0x80FF0000 gives red 1 and alpha 128/255, about 0.5.
rgba colour(uint32_t argb)
{
    return {((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0, (argb >> 24) / 255.0};
}

// Init and SetSize ignore any size outside 1 to kMaxSide on either side.
bool validSize(int32_t width, int32_t height)
{
    return width > 0 && height > 0 && width <= engineView::kMaxSide && height <= engineView::kMaxSide;
}

std::string point(int32_t x, int32_t y)
{
    return std::to_string(x) + "," + std::to_string(y);
}

} // namespace

engineView::engineView(engineContext& engine, std::function<void(engineView*)> ended)
    : engine(engine), ended(std::move(ended))
{
}

engineView::~engineView() = default;

void engineView::engineError(const char* what)
{
    warn(std::string("engine error: ") + what);
}

// A failure the guard reports becomes a warning to the client, through engineError.
template <class Body>
void engineView::guardedCall(Body&& body)
{
    guarded(std::forward<Body>(body), [this](const char* what) { engineError(what); });
}

template <class Result, class Body>
Result engineView::guardedCall(Result fallback, Body&& body)
{
    return guarded(fallback, std::forward<Body>(body), [this](const char* what) { engineError(what); });
}

// Succeeds once only. The first paint fills the surface with the background before any page
// exists.
bool engineView::Init(const ViewParameters& parameters)
{
    return guardedCall(false, [&] {
            if (initialised || !validSize(parameters.width, parameters.height))
                return false;
            params = parameters;
            // A limit of zero or less, or above what transports take, becomes the transport limit.
            if (params.maxURILength <= 0 || size_t(params.maxURILength) > kTransportURIChars)
                params.maxURILength = int32_t(kTransportURIChars);
            resize(parameters.width, parameters.height);
            paint({0, 0, width, height});
            initialised = true;
            return true;
    });
}

bool engineView::SetURI(const char* uri)
{
    return guardedCall(false, [&] { return initialised && uri && navigate(uri); });
}

page::settings engineView::pageSettings() const
{
    return {params.loadImages, params.loadStyleSheets};
}

// Any earlier loading page is dropped and the shown page's fetches are cancelled, but the shown
// page stays until the new one is ready. False only when the load fails at once; otherwise Update
// carries it on.
bool engineView::navigate(std::string url)
{
    requested = std::move(url);
    loadState = "loading";
    pending.reset();
    if (shown)
        shown->cancelFetches();
    // The limit counts a terminator: with a limit of 8, a URL of 7 characters passes and one of 8
    // fails.
    if (requested.size() + 1 > size_t(params.maxURILength)) {
        loadFailed(requested, 0, kLoadErrorURITooLong);
        return false;
    }
    pending = std::make_unique<page>(engine.text, engine.transports, engine.styles, pageSettings(), requested);
    if (pending->state() == page::phase::failed) {
        loadFailed(requested, pending->failureStatus(), pending->failure());
        pending.reset();
        return false;
    }
    return true;
}

// Every failure sends kLoadFailed; only a time-out also goes to NetworkError.
void engineView::loadFailed(const std::string& url, int32_t status, LoadError why)
{
    loadState = "failed";
    if (why == kLoadErrorTimeOut)
        networkError(url, why);
    notify({kLoadFailed, url, status, why});
}

// A relayout for new faces also clears the taken statements, so statement layout is skipped then.
void engineView::Update(uint32_t flags)
{
    guardedCall([&] {
        if (!initialised)
            return;
        advancePending();
        advanceShown();
        // Faces added since the page was laid out: its text is drawn with them.
        if (shown && shown->textOutdated())
            relayout();
        else if (statementLayoutDue(flags))
            layStatementsOut();
        if (flags & kUpdateForceRepaint)
            invalidate();
        // Painted before the cut is reported, so a cut made by this paint is reported in the same
        // update.
        if (!unpainted.empty())
            repaint();
        reportCut();
        if (unsent)
            notify(*std::exchange(unsent, std::nullopt));
    });
}

// Statements taken at t are laid out once now minus the last layout reaches
// kStatementLayoutInterval, unless a repaint forces them sooner.
bool engineView::statementLayoutDue(uint32_t flags) const
{
    if (!statementsTaken)
        return false;
    // A page is never drawn with statements applied and not laid out: a repaint for another reason lays
    // them out first.
    if ((flags & kUpdateForceRepaint) || !unpainted.empty() || !laidOutAt)
        return true;
    // A clock that went back does not hold the statements.
    double since = engine.transports.now() - *laidOutAt;
    return since >= kStatementLayoutInterval || since < 0;
}

// The failed check follows the layout, because the layout can itself fail the page.
void engineView::advancePending()
{
    if (!pending)
        return;
    pending->advance();
    reportIncidents(*pending);
    // Laid out before it is shown: a page whose layout passes the load's budget fails.
    if (pending->state() == page::phase::ready)
        pending->layout(width, height);
    if (pending->state() == page::phase::failed) {
        failPending();
        return;
    }
    if (pending->state() != page::phase::ready)
        return;
    // The page it replaces and its scroll are kept until the first paint, in case that paint fails
    // the new page.
    replaced = std::exchange(shown, std::move(pending));
    replacedScrollX = std::exchange(scrollX, 0);
    replacedScrollY = std::exchange(scrollY, 0);
    firstPaint = true;
    int failures = shown->failedResources();
    loadState = failures ? "loaded-with-errors" : "loaded";
    // Sent after the first paint, so that the page is on the surface when the host hears of it.
    unsent = loadNotice{failures ? kLoadCompletedWithErrors : kLoadCompleted, shown->url(), failures, 0};
    laidOut();
    invalidate();
}

void engineView::failPending()
{
    // Moved out first, so that pending is already empty when the failure is reported.
    std::unique_ptr<page> failed = std::move(pending);
    if (const std::optional<overrun>& refusal = failed->refusal())
        warn("Refused '" + failed->url() + "': " + refusal->what);
    loadFailed(failed->url(), failed->failureStatus(), failed->failure());
}

void engineView::reportCut()
{
    if (std::optional<std::string> cut = shown ? shown->takeCut() : std::nullopt)
        warn("Cut short '" + shown->url() + "': " + *cut);
}

// A change reported by advance needs a new layout.
void engineView::advanceShown()
{
    if (!shown)
        return;
    if (shown->advance())
        relayout();
    reportIncidents(*shown);
}

void engineView::reportIncidents(page& p)
{
    for (const page::incident& failed : p.takeIncidents()) {
        warn("Failed to load sub-resource '" + failed.url + "' (status " + std::to_string(failed.status) + ", error " +
             std::to_string(int(failed.error)) + ")");
        if (failed.error == kLoadErrorTimeOut)
            networkError(failed.url, failed.error);
    }
}

// The UTF-16 copy must outlive the client call, which gets only a pointer into it.
void engineView::networkError(const std::string& url, LoadError why)
{
    if (!engine.client)
        return;
    std::u16string uri = toUTF16(url);
    NetworkErrorInfo info{params.userData, this, uri.c_str(), why};
    engine.client->NetworkError(info);
}

// A surface that cannot be created leaves it null: paint then draws nothing and Lock hands out no
// pixels, but the new size is still kept for layout.
void engineView::resize(int32_t newWidth, int32_t newHeight)
{
    surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, newWidth, newHeight));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        surface.reset();
    width = newWidth;
    height = newHeight;
}

void engineView::relayout()
{
    if (shown)
        shown->layout(width, height);
    laidOut();
    invalidate();
}

// Only the part whose look the statements changed is repainted.
void engineView::layStatementsOut()
{
    // A scroll moved by the clamp in laidOut shifts all the view, so all of it is repainted.
    const int32_t before = scrollY;
    area changed = shown ? shown->layoutChanges(width, height) : area{};
    laidOut();
    if (scrollY != before) {
        invalidate();
        return;
    }
    if (changed.empty())
        return;
    // The changed area is in page coordinates: with top 500, bottom 900, scrollY 300 and a height
    // of 400, the view's rows 200 to 400 are repainted.
    area seen{std::max(0, changed.left - scrollX), std::max(0, changed.top - scrollY), std::min(width, changed.right - scrollX),
              std::min(height, changed.bottom - scrollY)};
    unpainted.add(seen);
}

// The scroll is clamped because the new layout can make the document shorter.
void engineView::laidOut()
{
    laidOutAt = engine.transports.now();
    statementsTaken = false;
    clampScroll();
}

void engineView::invalidate()
{
    unpainted = {0, 0, width, height};
}

// A 1000-pixel document in a 600-pixel view scrolls at most 400; a shorter one does not scroll.
int32_t engineView::scrollBottom() const
{
    return shown ? std::max(0, shown->documentHeight() - height) : 0;
}

void engineView::clampScroll()
{
    scrollY = std::clamp(scrollY, 0, scrollBottom());
}

void engineView::paint(const area& part)
{
    if (!surface)
        return;
    {
        // Released also when the page's draw throws (out of memory).
        const std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()), cairo_destroy);
        cairo_t* cr = context.get();
        cairo_rectangle(cr, part.left, part.top, part.width(), part.height());
        cairo_clip(cr);
        // A transparent view clears with alpha zero instead of the host's colour.
        const rgba background = colour(params.transparent ? 0 : params.backgroundColor);
        deferBackground(cr, background);
        if (shown)
            shown->draw(cr, -scrollX, -scrollY, part);
        settleBackground(cr);
    }
    // Flushed after the context is destroyed, so the host reads finished pixels.
    cairo_surface_flush(surface.get());
}

void engineView::repaint()
{
    // Emptied before painting, so anything marked during the paint waits for the next update.
    area part = std::exchange(unpainted, {});
    paint(part);
    // A new page whose first paint passes its budget fails, and the page before it is shown again.
    if (std::exchange(firstPaint, false) && shown->cutShort()) {
        pending = std::exchange(shown, std::move(replaced));
        scrollX = replacedScrollX;
        scrollY = replacedScrollY;
        pending->refuse({kLoadErrorTooComplex, *pending->takeCut()});
        unsent.reset();
        failPending();
        part = {0, 0, width, height};
        paint(part);
    }
    replaced.reset();
    reportCut();
    // The host hears of the rectangle actually painted, all the view after a rollback.
    if (engine.client) {
        ViewUpdateInfo info{params.userData, this, kViewUpdateRepaint, {part.left, part.top, part.width(), part.height()}};
        engine.client->ViewUpdate(info);
    }
}

// Painted at once instead of at the next Update.
void engineView::SetSize(int32_t newWidth, int32_t newHeight)
{
    guardedCall([&] {
        if (!initialised || !validSize(newWidth, newHeight))
            return;
        resize(newWidth, newHeight);
        relayout();
        repaint();
    });
}

void engineView::SetFocus(bool focus)
{
    guardedCall([&] {
        focused = focus;
        record(focus ? "focus in" : "focus out");
    });
}

// Keeps the point on a pixel of the view: x in 0 to width minus 1.
void engineView::clampPoint(int32_t& x, int32_t& y) const
{
    x = std::clamp(x, 0, std::max(0, width - 1));
    y = std::clamp(y, 0, std::max(0, height - 1));
}

void engineView::OnMouseMoveEvent(const MouseMoveEvent& event)
{
    guardedCall([&] {
        int32_t x = event.x, y = event.y;
        clampPoint(x, y);
        mouseX = x;
        mouseY = y;
        record("move " + point(x, y));
        // The page gets both the document point, scroll added, and the view point.
        if (shown && shown->mouseMove(x + scrollX, y + scrollY, x, y))
            invalidate();
    });
}

// Only the left button reaches the page; a link is followed on its release.
void engineView::OnMouseButtonEvent(const MouseButtonEvent& event)
{
    guardedCall([&] {
        int32_t x = event.x, y = event.y;
        clampPoint(x, y);
        record("button " + std::to_string(int(event.id)) + (event.depressed ? " down " : " up ") + point(x, y));
        if (!shown || event.id != kMouseLeft)
            return;
        bool changed = event.depressed ? shown->buttonDown(x + scrollX, y + scrollY, x, y)
                                       : shown->buttonUp(x + scrollX, y + scrollY, x, y);
        if (changed)
            invalidate();
        if (!event.depressed)
            followLink();
    });
}

void engineView::followLink()
{
    // Taken even when it is not followed, so an old click is never followed later.
    std::optional<std::string> link = shown->takeLinkClicked();
    if (!link || !params.followLinks)
        return;
    TransportHandler* handler = engine.transports.handlerFor(urlScheme(*link));
    // Followed only when the scheme's handler is local.
    if (handler && handler->IsLocal())
        navigate(std::move(*link));
}

void engineView::OnMouseWheelEvent(const MouseWheelEvent& event)
{
    guardedCall([&] {
        record("wheel " + std::to_string(event.delta));
        int32_t before = scrollY;
        // In double and clamped before it is a pixel count again: an extreme delta would overflow one.
        double target = scrollY - std::round(double(event.delta) * event.lineDelta);
        if (!std::isnan(target))
            scrollY = int32_t(std::clamp(target, 0.0, double(scrollBottom())));
        if (scrollY != before)
            invalidate();
    });
}

// Keys are only logged; the page never sees them.
void engineView::OnKeyboardEvent(const KeyboardEvent& event)
{
    guardedCall([&] {
        if (event.isChar)
            record("char " + std::to_string(event.id));
        else
            record("key " + std::to_string(event.id) + (event.depressed ? " down " : " up ") +
                   std::to_string(event.modifiers));
    });
}

// True when the page takes the statement even if nothing changed; false when scripts are off, no
// page is shown, or the text does not parse.
bool engineView::EvaluateScript(const char* script)
{
    return guardedCall(false, [&] {
            std::optional<pageStatement> statement = script ? parsePageStatement(script) : std::nullopt;
            if (!params.runScripts || !statement || !shown)
                return false;
            page::taken result = shown->take(*statement);
            // Applied and laid out by the next update that is due.
            statementsTaken |= result == page::taken::changed;
            return result != page::taken::refused;
    });
}

// Pages are dropped before the callback; after it nothing of this view may be used.
void engineView::Shutdown()
{
    // Reported to no one: the view may be gone by the time a failure is seen.
    guarded(
        [&] {
            pending.reset();
            shown.reset();
            // The call frees this view, its own copy of the callback with it.
            std::function<void(engineView*)> release = std::move(ended);
            release(this);
        },
        ignore);
}

// Flushed first so the pixels are current. A rect moves the pointer to its clamped corner at 4
// bytes a pixel: x 10, y 2 and stride 4000 give an offset of 8040.
void engineView::Lock(SurfaceDescriptor* out, const IntRect* rect)
{
    if (!out)
        return;
    if (!surface) {
        *out = {nullptr, 0};
        return;
    }
    cairo_surface_flush(surface.get());
    unsigned char* pixels = cairo_image_surface_get_data(surface.get());
    int32_t stride = cairo_image_surface_get_stride(surface.get());
    if (rect) {
        int32_t x = std::clamp(rect->x, 0, width - 1), y = std::clamp(rect->y, 0, height - 1);
        pixels += ptrdiff_t(y) * stride + ptrdiff_t(x) * 4;
    }
    *out = {pixels, stride};
}

// Only the last kRecentEvents events are kept for describe.
void engineView::record(std::string event)
{
    recent.push_back(std::move(event));
    if (recent.size() > kRecentEvents)
        recent.pop_front();
}

void engineView::warn(const std::string& text)
{
    if (!engine.client)
        return;
    DebugLogInfo info{params.userData, this, text.c_str(), kDebugLogWarning};
    engine.client->DebugLog(info);
}

void engineView::notify(const loadNotice& notice)
{
    if (!engine.client)
        return;
    std::u16string uri = toUTF16(notice.url);
    LoadInfo info{params.userData, this, uri.c_str(), notice.event, notice.number, notice.code};
    engine.client->LoadUpdate(info);
}

// key=value lines, the events joined by semicolons.
std::string engineView::describe() const
{
    std::string text = "uri=" + requested + "\nstate=" + loadState + "\ntitle=" + (shown ? shown->title() : "") +
                       "\nfocus=" + (focused ? "1" : "0") + "\nscroll=" + point(scrollX, scrollY) + "\nevents=";
    for (size_t i = 0; i < recent.size(); ++i)
        text.append(i ? ";" : "").append(recent[i]);
    return text.append("\n");
}

} // namespace eawebkit::engine

// Returns the full length whatever the buffer holds, copying at most size minus 1 bytes and a
// terminator: 50 characters into 20 bytes copies 19 and returns 50, so a call with size 0 gives
// the length to allocate. After an exception the buffer is emptied and 0 returned.
extern "C" EAWEBKIT_EXPORT size_t EAWebkitDebugDescribeView(eawebkit::View* view, char* buffer, size_t size)
{
    try {
        std::string text = view ? static_cast<eawebkit::engine::engineView*>(view)->describe() : std::string();
        if (buffer && size > 0) {
            size_t n = std::min(text.size(), size - 1);
            std::memcpy(buffer, text.data(), n);
            buffer[n] = '\0';
        }
        return text.size();
    } catch (const std::exception&) {
        if (buffer && size > 0)
            buffer[0] = '\0';
        return 0;
    }
}
