// The engine's notifications as log lines and window state, with the UI running against the recording
// fake engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/uifixture.h"

namespace tavrix::test {
namespace {

// The test's thread calls the notifications as the engine does on the UI Worker.
class uiWebKitClientTest : public uiFixture {
protected:
    // As a fixture member, the UI Worker role is held for the whole of each test, so the
    // notifications called directly from the test pass for the worker's own.
    actingAs uiWorker{util::ROLE_UI_WORKER};
};

// A case's event for one fresh window; loaded says whether the window ends up loaded and one
// script, the title statement, reaches the view.
struct loadCase {
    const char* name;
    bool withWindow;
    int32_t event;
    std::vector<std::string> errors;
    bool loaded;
};

// Only completed loads, with or without errors, mark the window loaded and set the title; failed
// and other events, and a notification without a window, only log.
TEST_F(uiWebKitClientTest, loadEventsAreLoggedAndCompletedOnesSetTheTitle)
{
    startUI();
    const loadCase cases[] = {
        {"completed", true, eawebkit::kLoadCompleted, {}, true},
        {"with errors", true, eawebkit::kLoadCompletedWithErrors, {"[UI/page] -> Load Completed with Errors:\n"}, true},
        {"failed", true, eawebkit::kLoadFailed, {"[UI/page] -> Failed to Load Ressource 'file://ui/menu/index.html' (404) Code 3\n"}, false},
        {"other", true, 3, {"[UI/page] -> Event: 3\n"}, false},
        {"no window", false, eawebkit::kLoadCompleted, {"uiWebKitClient::LoadUpdate() -> no uiWindow given?\n"}, false},
    };
    for (const loadCase& c : cases) {
        uiWindow* window = newWindow("page", "menu");
        drainWorker();
        // Counted before the event, so that the difference below holds only the script this case's
        // event caused.
        const size_t scriptsBefore = engine->callsStartingWith("View::EvaluateScript").size();
        captured.clear();
        // The status 404 and code 3 are what the failed case echoes in its log line.
        eawebkit::LoadInfo info{c.withWindow ? window : nullptr, nullptr, u"file://ui/menu/index.html", eawebkit::LoadEvent(c.event), 404, 3};
        engine->systems.client->LoadUpdate(info);
        // Drained so that a script posted for the title has reached the fake engine before it is
        // counted.
        drainWorker();
        EXPECT_EQ(c.errors, captured.texts(util::LOG_ERROR)) << c.name;
        EXPECT_EQ(c.loaded, window->isLoaded()) << c.name;
        EXPECT_EQ(c.loaded ? 1u : 0u, engine->callsStartingWith("View::EvaluateScript").size() - scriptsBefore) << c.name;
        // Destroyed each round, so the next case starts from a window that is not yet loaded.
        ui::destroyWindow(window);
    }
}

struct debugCase {
    bool withWindow;
    uint32_t type;
    std::vector<std::string> warnings;
};

TEST_F(uiWebKitClientTest, debugTextIsLoggedByItsType)
{
    startUI();
    uiWindow* window = newWindow("page", nullptr);
    // Type 1 is logged with the window's tag, or in the fallback form without a window; types 2
    // and 6 log no warning; type 7 takes the fallback form even with a window.
    const debugCase cases[] = {
        {true, 1, {"[UI/page] a warning\n"}},
        {false, 1, {"uiWebKitClient: [@TODO] type(1) a warning\n"}},
        {true, 2, {}},
        {true, 6, {}},
        {true, 7, {"uiWebKitClient: [@TODO] type(7) a warning\n"}},
    };
    for (const debugCase& c : cases) {
        captured.clear();
        eawebkit::DebugLogInfo info{c.withWindow ? window : nullptr, nullptr, "a warning", eawebkit::DebugLogType(c.type)};
        engine->systems.client->DebugLog(info);
        EXPECT_EQ(c.warnings, captured.texts(util::LOG_WARN)) << c.type;
    }
}

TEST_F(uiWebKitClientTest, aNetworkErrorIsLoggedForAWindowOnly)
{
    startUI();
    uiWindow* window = newWindow("page", nullptr);
    captured.clear();
    eawebkit::NetworkErrorInfo withWindow{window, nullptr, u"file://ui/x", 3};
    engine->systems.client->NetworkError(withWindow);
    eawebkit::NetworkErrorInfo without{nullptr, nullptr, u"file://ui/x", 3};
    engine->systems.client->NetworkError(without);
    // Only the notification with a window logs; the one without adds nothing.
    EXPECT_EQ((std::vector<std::string>{"[UI/page] Net Error"}), captured.texts(util::LOG_ERROR));
}

TEST_F(uiWebKitClientTest, onlyARepaintUpdateAsksForACopy)
{
    startUI();
    uiWindow* window = newWindow("page", nullptr);
    // Waits until the first image is copied and no repaint is left, so any later change of the
    // flag comes from this test's updates.
    ASSERT_TRUE(eventually([&] { return !window->needsRepaint() && window->newPixels.load() == 1; }));
    // Held so that no copy clears the flag between an update and its check.
    holdWorker();
    // A phase other than repaint must leave the flag clear.
    eawebkit::ViewUpdateInfo other{window, nullptr, eawebkit::ViewUpdatePhase(1)};
    engine->systems.client->ViewUpdate(other);
    EXPECT_FALSE(window->needsRepaint());
    eawebkit::ViewUpdateInfo repaint{window, nullptr, eawebkit::kViewUpdateRepaint};
    engine->systems.client->ViewUpdate(repaint);
    EXPECT_TRUE(window->needsRepaint());
    releaseWorker();
}

// The rectangle a repaint covers is noted for the worker's copy, joined with those noted before it; a
// repaint without a rectangle covers all of the surface, and a rectangle reaching past the largest
// coordinate ends there.
TEST_F(uiWebKitClientTest, aRepaintNotesTheRectangleItCovers)
{
    startUI();
    uiWindow* window = newWindow("page", nullptr);
    ASSERT_TRUE(eventually([&] { return !window->needsRepaint() && window->newPixels.load() == 1; }));
    holdWorker();
    // Rectangles are x, y, width, height. {20, 40, 600, 20} notes 20, 40 to 620, 60; {10, 10, 5,
    // 5} joins as 10, 10 to 620, 60; INT32_MAX - 5 plus 10 ends at INT32_MAX; a zero-sized
    // rectangle notes the whole surface.
    const struct {
        eawebkit::IntRect rect;
        int32_t left, top, right, bottom;
    } cases[] = {
        {{20, 40, 600, 20}, 20, 40, 620, 60},
        {{10, 10, 5, 5}, 10, 10, 620, 60},
        {{700, 45, 30, 2}, 10, 10, 730, 60},
        {{INT32_MAX - 5, INT32_MAX - 50, 10, 100}, 10, 10, INT32_MAX, INT32_MAX},
        {{5, 5, 0, 0}, 0, 0, INT32_MAX, INT32_MAX},
    };
    // Each case joins with those before it, since the held worker makes no copy that would reset
    // the rectangle.
    for (const auto& c : cases) {
        eawebkit::ViewUpdateInfo repaint{window, nullptr, eawebkit::kViewUpdateRepaint, c.rect};
        engine->systems.client->ViewUpdate(repaint);
        EXPECT_EQ((std::vector<int32_t>{c.left, c.top, c.right, c.bottom}),
                  (std::vector<int32_t>{window->repaintedLeft, window->repaintedTop, window->repaintedRight, window->repaintedBottom}))
            << c.rect.x << "," << c.rect.y;
    }
    releaseWorker();
    // Once released, the worker copies the noted rectangle and the flag clears.
    EXPECT_TRUE(eventually([&] { return !window->needsRepaint(); }));
}

} // namespace
} // namespace tavrix::test
