#include "platformlib/posix/xdisplay.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace tavrix::sys {

namespace {

std::atomic<void (*)(const char*)> errorReport{nullptr};
std::atomic<void (*)()> lostReport{nullptr};

int onXError(Display* display, XErrorEvent* event)
{
    char name[256];
    XGetErrorText(display, event->error_code, name, sizeof(name));
    char text[512];
    std::snprintf(text, sizeof(text), "%s (request %u.%u, resource 0x%lX)", name, unsigned(event->request_code),
                  unsigned(event->minor_code), event->resourceid);
    if (auto* report = errorReport.load())
        report(text);
    return 0;
}

// Xlib ends the process with exit() when this returns.
int onXIOError(Display*)
{
    if (auto* lost = lostReport.load())
        lost();
    _exit(1);
}

} // namespace

void setDisplayErrorHandlers(void (*onError)(const char* text), void (*onLost)())
{
    errorReport.store(onError);
    lostReport.store(onLost);
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXIOError);
}

} // namespace tavrix::sys

// Mesa's software drivers ask the window's size through this call before each frame's first drawing and
// use the answer whether or not it came: for a window another client destroyed, the size they draw into
// would be whatever lay in their stack frame. A failed query answers the smallest window instead (one
// pixel: softpipe reads a whole pixel from the buffer it makes for a window of none), so the driver's
// frame and its reads stay within what it allocates. Callers that check the result still see the failure.
// The executable's definition takes the place of Xlib's for every library of the process.
extern "C" __attribute__((visibility("default"))) Status XGetGeometry(Display* display, Drawable drawable, Window* root, int* x, int* y,
                                                                      unsigned int* width, unsigned int* height,
                                                                      unsigned int* border, unsigned int* depth)
{
    using query = Status (*)(Display*, Drawable, Window*, int*, int*, unsigned int*, unsigned int*, unsigned int*, unsigned int*);
    static const auto xlib = reinterpret_cast<query>(dlsym(RTLD_NEXT, "XGetGeometry"));
    const Status answered = xlib(display, drawable, root, x, y, width, height, border, depth);
    if (!answered) {
        *root = None;
        *x = *y = 0;
        *width = *height = 1;
        *border = *depth = 0;
    }
    return answered;
}
