/*
 * Receives the engine's page callbacks on the UI Worker, each with the page's uiWindow as its user
 * data: load completion reaches the window, load failures, warnings and network errors are logged
 * under the window's name, and repaint reports add their rectangle to the window's repainted area
 * and flag it for redrawing.
 */
#include "client/uiwebkitclient.h"

#include <algorithm>
#include <cstdint>

#include "client/clientlogger.h"
#include "client/uiwindow.h"
#include "platformlib/util/threadcheck.h"
#include "platformlib/util/utf16.h"

namespace tavrix {
namespace {

// The engine's trace (2) and type 6 are not logged.
bool isQuiet(uint32_t type) { return type == eawebkit::kDebugLogTrace || type == 6; }

uiWindow* windowOf(void* userData) { return static_cast<uiWindow*>(userData); }

// The end of a span of a repaint's rectangle, held at the largest coordinate.
int32_t endOf(int32_t start, int32_t length) { return int32_t(std::min<int64_t>(int64_t(start) + length, INT32_MAX)); }

} // namespace

void uiWebKitClient::LoadUpdate(eawebkit::LoadInfo& info)
{
    TAVRIX_CHECK_THREAD(util::ROLE_UI_WORKER);
    uiWindow* window = windowOf(info.userData);
    if (!window) {
        CLIENT_LOG(util::LOG_ERROR, "uiWebKitClient::LoadUpdate() -> no uiWindow given?\n");
        return;
    }
    switch (info.event) {
    case eawebkit::kLoadCompleted:
        window->onLoadCompleted();
        break;
    // Still completes the load for the window, after logging.
    case eawebkit::kLoadCompletedWithErrors:
        CLIENT_LOG(util::LOG_ERROR, "[UI/%s] -> Load Completed with Errors:\n", window->name);
        window->onLoadCompleted();
        break;
    // The window is not notified; only the log records the failure.
    case eawebkit::kLoadFailed: {
        char uri[256];
        util::utf16ToUtf8(info.uri ? info.uri : u"", uri, sizeof(uri));
        CLIENT_LOG(util::LOG_ERROR, "[UI/%s] -> Failed to Load Ressource '%s' (%d) Code %u\n", window->name, uri, info.number, info.code);
        break;
    }
    default:
        CLIENT_LOG(util::LOG_ERROR, "[UI/%s] -> Event: %d\n", window->name, int32_t(info.event));
        break;
    }
}

void uiWebKitClient::DebugLog(eawebkit::DebugLogInfo& info)
{
    TAVRIX_CHECK_THREAD(util::ROLE_UI_WORKER);
    const uint32_t type = info.type;
    uiWindow* window = windowOf(info.userData);
    // A warning with no window falls through to the generic line.
    if (type == eawebkit::kDebugLogWarning && window)
        CLIENT_LOG(util::LOG_WARN, "[UI/%s] %s\n", window->name, info.text);
    else if (!isQuiet(type))
        CLIENT_LOG(util::LOG_WARN, "uiWebKitClient: [@TODO] type(%u) %s\n", type, info.text);
}

void uiWebKitClient::NetworkError(eawebkit::NetworkErrorInfo& info)
{
    TAVRIX_CHECK_THREAD(util::ROLE_UI_WORKER);
    if (uiWindow* window = windowOf(info.userData))
        CLIENT_LOG(util::LOG_ERROR, "[UI/%s] Net Error", window->name);
}

void uiWebKitClient::ViewUpdate(eawebkit::ViewUpdateInfo& info)
{
    TAVRIX_CHECK_THREAD(util::ROLE_UI_WORKER);
    uiWindow* window = windowOf(info.userData);
    // Only the repaint phase changes the window.
    if (!window || info.phase != eawebkit::kViewUpdateRepaint)
        return;
    // A report without a rectangle repainted the whole surface.
    const eawebkit::IntRect& rect = info.rect;
    if (rect.width > 0 && rect.height > 0)
        window->addRepaintedArea(rect.x, rect.y, endOf(rect.x, rect.width), endOf(rect.y, rect.height));
    else
        window->addRepaintedArea(0, 0, INT32_MAX, INT32_MAX);
    window->setNeedsRepaint(true);
}

} // namespace tavrix
