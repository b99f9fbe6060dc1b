#pragma once
// The windowing library's start and stop, with the "initialised" state it does not publish itself, and the
// client's main window with its size, which every layer above may read.
#include <atomic>
#include <cstdint>

#include "platformlib/util/exception.h"

struct GLFWwindow;

namespace tavrix::windowing {

// glfwInit; on success the shared millisecond clock starts at zero and the library counts as up.
// Returns glfwInit's result.
int init();
// The library counts as down from here on, then glfwTerminate.
void terminate();
bool isInitialized();
// True when the calling thread has an OpenGL context current; false while the library is down.
bool contextIsCurrent();
// The fatal report for `function`, called with no context current, and the end of the process: for
// destructors, which cannot hand the report on as an exception.
[[noreturn]] void exitWithoutContext(const char* file, int32_t line, const char* function) noexcept;

} // namespace tavrix::windowing

// TAVRIX_CHECK_GL_CONTEXT(): a function that calls OpenGL ends with the fatal report when the calling
// thread has no context current, where the driver would crash without a name; a destructor checks with
// TAVRIX_CHECK_GL_CONTEXT_IN_DESTRUCTOR(). Debug builds only; a release build compiles them out.
#ifdef NDEBUG
#define TAVRIX_CHECK_GL_CONTEXT() ((void)0)
#define TAVRIX_CHECK_GL_CONTEXT_IN_DESTRUCTOR() ((void)0)
#else
#define TAVRIX_CHECK_GL_CONTEXT()                                                                                   \
    do {                                                                                                            \
        if (!::tavrix::windowing::contextIsCurrent())                                                               \
            TAVRIX_FATAL("%s called with no OpenGL context current\n", TAVRIX_FUNC);                                 \
    } while (0)
#define TAVRIX_CHECK_GL_CONTEXT_IN_DESTRUCTOR()                                                                     \
    do {                                                                                                            \
        if (!::tavrix::windowing::contextIsCurrent())                                                               \
            ::tavrix::windowing::exitWithoutContext(__FILE__, __LINE__, TAVRIX_FUNC);                               \
    } while (0)
#endif

namespace tavrix::client {

// Made by the client's start-up; null before the window is created and after it is destroyed.
extern GLFWwindow* window;
// The configured size first, then every accepted resize.
extern std::atomic<int32_t> screenWidth;
extern std::atomic<int32_t> screenHeight;
// GL_MAX_TEXTURE_SIZE as read at start-up.
extern int32_t maxTextureSize;

// Sets the window's close flag and wakes the event loop, as a window manager's close does; any thread.
void requestClose();
// True once the window's close flag is set (the user's close, a close request, a signal); any thread.
bool closeRequested();

} // namespace tavrix::client
