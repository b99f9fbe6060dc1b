/*
 * Keeps the client's current render mode and sends each frame's draw to that mode's screen. The
 * three screens (loading, download and menu) sit in a table indexed by mode id. init creates them,
 * waits for the loading page and enters Loading, and final releases them in reverse order.
 * switchMode works under a lock that init creates: it enters the new screen, publishes its draw
 * callback through an atomic, and only then leaves the old screen. draw reads that callback on the
 * render thread without the lock.
 */
#include "client/rendermode.h"

#include <atomic>
#include <mutex>

#include "client/clientlogger.h"
#include "client/rendermodelocal.h"
#include "client/rmdownload.h"
#include "client/rmloadingscreen.h"
#include "client/rmscreen.h"
#include "platformlib/posix/thread.h"
#include "platformlib/util/exception.h"
#include "platformlib/util/threadcheck.h"

namespace tavrix::rmMenu {
namespace {
// The menu's screen object; its window exists only between init and final.
rmScreen screen("sys.menu", "embed:uninitialized.html");
} // namespace

void init() { screen.init(); }
void final() { screen.final(); }
void enter() { screen.enter(); }
void leave() { screen.leave(); }
void draw() { screen.draw(); }
void setURL(const char* url) { screen.setURL(url); }
} // namespace tavrix::rmMenu

namespace tavrix::renderMode {
namespace {

// The default time init waits for the loading page; setLoadingPageWaitMs only has an effect if it
// is called before init.
constexpr int32_t LOADING_PAGE_WAIT_MS = 20000;
constexpr uint32_t LOADING_PAGE_POLL_MS = 2;

struct screen {
    void (*enter)();
    void (*leave)();
    void (*draw)();
};

// Indexed by mode id; the Game mode has no screen.
constexpr screen SCREENS[] = {
    {rmLoadingScreen::enter, rmLoadingScreen::leave, rmLoadingScreen::draw},
    {rmDownload::enter, rmDownload::leave, rmDownload::draw},
    {rmMenu::enter, rmMenu::leave, rmMenu::draw},
};
// This is three, so only ids 0 to 2 have a screen, and Game (3) falls outside the table.
constexpr int32_t SCREEN_COUNT = int32_t(sizeof(SCREENS) / sizeof(SCREENS[0]));

struct modeState {
    // Created by init and deleted by final; while it is null, switchMode aborts.
    util::mutex* lock = nullptr;
    int32_t current = MODE_LOADING;
    void (*leave)() = nullptr;
    // Read by the frame loop without the lock.
    std::atomic<void (*)()> draw{nullptr};
    int32_t loadingPageWaitMs = LOADING_PAGE_WAIT_MS;
};
modeState state;

void waitForLoadingPage()
{
    const int32_t start = getTimeMs();
    // Polls every 2 ms, so the default 20000 ms limit allows about 10000 polls before the client
    // aborts.
    while (!rmLoadingScreen::isLoaded()) {
        if (msSince(start) > state.loadingPageWaitMs)
            TAVRIX_FATAL("Something went wrong, or your Computer is too busy to run Tavrix\n\nWe could'nt initialize our Loadingscreen!\n");
        sys::sleepMs(LOADING_PAGE_POLL_MS);
    }
}

} // namespace

void setLoadingPageWaitMs(int32_t milliseconds) { state.loadingPageWaitMs = milliseconds; }

// No other thread switches yet: the lock is not taken.
void init()
{
    TAVRIX_CHECK_THREAD(util::ROLE_MAIN);
    state.lock = new util::mutex;
    rmLoadingScreen::init();
    rmDownload::init();
    rmMenu::init();
    waitForLoadingPage();
    state.current = MODE_LOADING;
    state.leave = rmLoadingScreen::leave;
    rmLoadingScreen::enter();
    // The draw callback is published last, so the frame loop draws the loading screen only after
    // it has been entered.
    state.draw.exchange(rmLoadingScreen::draw);
}

void final()
{
    rmMenu::final();
    rmDownload::final();
    rmLoadingScreen::final();
    delete state.lock;
    state.lock = nullptr;
}

const char* getModeName(int32_t mode)
{
    static const char* const NAMES[] = {"Loading", "Download", "Menu", "Game"};
    return mode >= 0 && mode < 4 ? NAMES[mode] : "UNKNOWN";
}

int32_t switchMode(int32_t mode)
{
    if (!state.lock)
        TAVRIX_FATAL("renderMode::switchMode(%s) -> while subsystem is not initialized!\n", getModeName(mode));
    std::lock_guard<util::mutex> held(*state.lock);
    if (mode == state.current) {
        CLIENT_LOG(util::LOG_INFO, "renderMode::switchMode() request to switch to current mode(%s) - ignoring.\n", getModeName(mode));
        return state.current;
    }
    CLIENT_LOG(util::LOG_INFO, "renderMode::switchMode() Switching to: %s\n", getModeName(mode));
    // Hiding the current screen for a mode without one would leave nothing drawn for good.
    if (mode < 0 || mode >= SCREEN_COUNT)
        return state.current;
    // Example: switching from Loading (0) to Menu (2) enters the menu, switches draw to the menu's
    // callback, runs the loading screen's leave and returns 0.
    const int32_t previous = state.current;
    void (*previousLeave)() = state.leave;
    // The new screen is shown before the old one is hidden: no frame goes without a visible window.
    state.current = mode;
    state.leave = SCREENS[mode].leave;
    SCREENS[mode].enter();
    state.draw.exchange(SCREENS[mode].draw);
    previousLeave();
    return previous;
}

int32_t switchModeIfCurrent(int32_t expected, int32_t mode)
{
    if (!state.lock)
        TAVRIX_FATAL("renderMode::switchMode(%s) -> while subsystem is not initialized!\n", getModeName(mode));
    std::lock_guard<util::mutex> held(*state.lock);
    // The comparison and the switch both run while this lock is held; if the mode does not match,
    // the current mode is returned and nothing switches.
    return state.current == expected ? switchMode(mode) : state.current;
}

void draw()
{
    TAVRIX_CHECK_THREAD(util::ROLE_RENDER);
    // Null until init publishes the first callback, so any frame before that draws nothing.
    if (auto* fn = state.draw.load())
        fn();
}

} // namespace tavrix::renderMode
