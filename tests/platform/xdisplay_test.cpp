// The window-size query as the OpenGL drivers make it, looked up by name as a library resolves it: for a
// window that is gone it fails and answers one pixel, whatever the caller's variables held before.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>

#include "platformlib/posix/xdisplay.h"

namespace {

void ignoreError(const char*) {}
[[noreturn]] void onLost() { std::abort(); }

using sizeQuery = Status (*)(Display*, Drawable, Window*, int*, int*, unsigned int*, unsigned int*, unsigned int*, unsigned int*);

TEST(xdisplay, AWindowsSizeIsAnsweredWhileItLivesAndIsOnePixelOnceItIsGone)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (the test suite runs under Xvfb)";
    tavrix::sys::setDisplayErrorHandlers(ignoreError, onLost);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto query = reinterpret_cast<sizeQuery>(dlsym(RTLD_DEFAULT, "XGetGeometry"));
    ASSERT_NE(query, nullptr);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 240, 0, 0, 0);

    struct answer {
        Window root;
        int x, y;
        unsigned int width, height, border, depth;
    };
    const answer stale = {Window(0xDEADBEEF), -7, -7, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF};
    answer got = stale;
    EXPECT_NE(query(display, window, &got.root, &got.x, &got.y, &got.width, &got.height, &got.border, &got.depth), 0);
    EXPECT_EQ(got.width, 320u);
    EXPECT_EQ(got.height, 240u);

    XDestroyWindow(display, window);
    got = stale;
    EXPECT_EQ(query(display, window, &got.root, &got.x, &got.y, &got.width, &got.height, &got.border, &got.depth), 0);
    EXPECT_EQ(got.width, 1u);
    EXPECT_EQ(got.height, 1u);
    EXPECT_EQ(got.x, 0);
    EXPECT_EQ(got.y, 0);
    XCloseDisplay(display);
}

} // namespace
