#pragma once
// A view: its surface, the page it shows and the one it is loading, input, the page statements, and the
// notifications to the host.
#include "webengine/eawebkit.h"
#include "webengine/enginecontext.h"
#include "webengine/images.h"
#include "webengine/page.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace eawebkit::engine {

class engineView final : public View, public Surface {
public:
    static constexpr int kMaxSide = kMaxViewSide;
    static constexpr size_t kRecentEvents = 16;
    // Statements are laid out at most this often, in seconds on the host's clock: a burst of them costs one
    // layout a frame or so. Below the host's 16 ms cycle at 60 Hz by more than its millisecond rounding and
    // a cycle's own work, so the first cycle after a deferral lays them out and the newest shows within a
    // frame.
    static constexpr double kStatementLayoutInterval = 0.012;

    // `ended` frees the view when the host shuts it down.
    engineView(engineContext& engine, std::function<void(engineView*)> ended);
    ~engineView();
    engineView(const engineView&) = delete;
    engineView& operator=(const engineView&) = delete;

    bool Init(const ViewParameters& parameters) override;
    bool SetURI(const char* uri) override;
    void Update(uint32_t flags) override;
    Surface* GetSurface() override { return this; }
    void SetSize(int32_t width, int32_t height) override;
    void SetFocus(bool focused) override;
    void OnMouseMoveEvent(const MouseMoveEvent& event) override;
    void OnMouseButtonEvent(const MouseButtonEvent& event) override;
    void OnMouseWheelEvent(const MouseWheelEvent& event) override;
    void OnKeyboardEvent(const KeyboardEvent& event) override;
    bool EvaluateScript(const char* script) override;
    void Shutdown() override;

    bool IsAllocated() override { return surface != nullptr; }
    void Lock(SurfaceDescriptor* out, const IntRect* rect) override;
    void Unlock() override {}
    int32_t GetContentWidth() override { return width; }
    int32_t GetContentHeight() override { return height; }

    // The view as text, for tests.
    std::string describe() const;

private:
    struct loadNotice {
        LoadEvent event;
        std::string url;
        int32_t number;
        uint32_t code;
    };

    bool navigate(std::string url);
    void loadFailed(const std::string& url, int32_t status, LoadError why);
    void advancePending();
    void failPending();
    void reportCut();
    void advanceShown();
    void resize(int32_t newWidth, int32_t newHeight);
    void relayout();
    void layStatementsOut();
    void laidOut();
    bool statementLayoutDue(uint32_t flags) const;
    void invalidate();
    void paint(const area& part);
    void repaint();
    void followLink();
    int32_t scrollBottom() const;
    void clampScroll();
    void clampPoint(int32_t& x, int32_t& y) const;
    void record(std::string event);
    void warn(const std::string& text);
    void reportIncidents(page& p);
    void networkError(const std::string& url, LoadError why);
    void notify(const loadNotice& notice);
    page::settings pageSettings() const;
    void engineError(const char* what);
    template <class Body>
    void guardedCall(Body&& body);
    template <class Result, class Body>
    Result guardedCall(Result fallback, Body&& body);

    engineContext& engine;
    std::function<void(engineView*)> ended;
    ViewParameters params{};
    bool initialised = false;
    surfacePtr surface;
    int32_t width = 0;
    int32_t height = 0;
    std::unique_ptr<page> shown;
    std::unique_ptr<page> pending;
    // The page shown before the one shown now (none when there was none), until that one's first paint is
    // done within its budget.
    std::unique_ptr<page> replaced;
    int32_t replacedScrollX = 0;
    int32_t replacedScrollY = 0;
    bool firstPaint = false;
    std::string requested;
    const char* loadState = "none";
    std::optional<loadNotice> unsent;
    int32_t scrollX = 0;
    int32_t scrollY = 0;
    int32_t mouseX = 0;
    int32_t mouseY = 0;
    bool focused = false;
    area unpainted; // the part of the surface that no longer shows the page
    bool statementsTaken = false; // statements changed the page since it was last laid out
    std::optional<double> laidOutAt;
    std::deque<std::string> recent;
};

} // namespace eawebkit::engine
