/*
 * Manages the full-screen page window of one render-mode screen, from creation to destruction, and
 * sends progress and status statements into its page. The window pointer is atomic: init stores it
 * only once the window is hidden and set up, final swaps it to null, and the any-thread calls do
 * nothing while it is null. Progress reports are filtered against the last percentage sent.
 */
#include "client/rmscreen.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "client/ui.h"
#include "client/windowing.h"
#include "platformlib/allocator/roalloc.h"
#include "platformlib/util/threadcheck.h"
#include "webengine/pagestatements.h"

namespace tavrix {
namespace {

// The most bytes whose statement still fits one block of the tracking allocator; a longer text is cut.
constexpr size_t MAX_STATUS_BYTES = (std::numeric_limits<uint32_t>::max() - 128) / 4;

// Rounded half away from zero and held to the 32-bit range (a huge done would overflow it).
int32_t percentOf(int32_t done, int32_t total)
{
    const long long rounded = std::llround(double(done) * (100.0 / double(total)));
    return int32_t(std::clamp<long long>(rounded, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace

void rmScreen::init()
{
    TAVRIX_CHECK_THREAD(util::ROLE_MAIN);
    // The reset means that, after init, a first report of 0% sends nothing.
    lastPercent.store(0);
    uiWindow* created = ui::createWindow(name, page, 0, 0, client::screenWidth.load(), client::screenHeight.load(), false);
    ui::setWindowInputMask(created, 3);
    created->setFitToScreen(true);
    created->setHidden(true);
    // Stored only once it is fully set up, so callers on other threads never see a half-configured
    // window.
    window.store(created);
}

void rmScreen::final()
{
    // Swapping in null turns a second final into a no-op and keeps the any-thread calls away from
    // a destroyed window.
    if (uiWindow* destroyed = window.exchange(nullptr))
        ui::destroyWindow(destroyed);
}

void rmScreen::enter()
{
    // There is no null check here: enter and leave rely on the window that init created.
    uiWindow* shown = window.load();
    shown->setHidden(false);
    ui::windowListReinsert(shown);
}

void rmScreen::leave() { window.load()->setHidden(true); }

void rmScreen::draw()
{
    TAVRIX_CHECK_THREAD(util::ROLE_RENDER);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ui::drawWindow(window.load());
    glfwSwapBuffers(client::window);
}

bool rmScreen::isLoaded()
{
    uiWindow* shown = window.load();
    return shown && shown->isLoaded();
}

void rmScreen::setURL(const char* url)
{
    if (uiWindow* shown = window.load())
        shown->setURL(url);
}

void rmScreen::setProgress(int32_t done, int32_t total)
{
    // Example: done 1 of total 3 gives 33.33, which rounds to 33; done 5 with total 0 divides by 1
    // and gives 500.
    const int32_t percent = percentOf(done, total == 0 ? 1 : total);
    // The exchange records and compares in one step, so when two threads report the same new
    // value, only one of them sends it.
    if (lastPercent.exchange(percent) == percent)
        return;
    char statement[128];
    static_assert(sizeof(statement) >= eawebkit::script::kProgressStatementSize);
    // A negative percentage shows as its unsigned value, as pages have always been given it.
    eawebkit::script::writeProgressStatement(statement, uint32_t(percent));
    execJS(statement);
}

void rmScreen::setStatusText(const char* text, uint32_t length)
{
    const size_t bytes = std::min(length == 0 ? std::strlen(text) : size_t(length), MAX_STATUS_BYTES);
    // Allows four output characters per input byte, plus 128 for the fixed text and the NUL. For
    // example, "abc" with length 0 is 3 bytes and needs a 140-byte buffer. The byte cap keeps this
    // size within uint32_t.
    const size_t size = bytes * 4 + 128;
    static_assert(eawebkit::script::statusStatementLength(0) + 1 <= 128);
    char* statement = static_cast<char*>(roalloc(uint32_t(size)));
    *eawebkit::script::writeStatusStatement(statement, text, bytes) = '\0';
    execJS(statement);
    rofree(statement);
}

void rmScreen::execJS(const char* statement)
{
    if (uiWindow* shown = window.load())
        shown->execJS(statement);
}

} // namespace tavrix
