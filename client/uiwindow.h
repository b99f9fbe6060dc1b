#pragma once
// One HTML window: an engine view rendered off-screen, the pixel buffer the UI Worker copies the view's
// surface into, and the OpenGL texture the OpenGL thread draws as a quad. Engine work runs as tasks on
// the UI Worker, OpenGL work as main tasks or inside the draw.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platformlib/allocator/roalloc.h"
#include "platformlib/posix/thread.h"

namespace eawebkit {
class View;
}

namespace eawebkit {
class Instance;
}

namespace tavrix {

namespace r {
class Buffer;
class Program;
class ProgramAttribs;
class ProgramVar;
} // namespace r

class uiWindow;

// A task for the UI Worker: fn(a, b).
typedef void (*uiTask)(void* a, void* b);

namespace ui {

// One input for one window, from the input entry points to the UI Worker: a record of "inputEventPool".
struct inputEvent {
    int32_t type;
    int32_t a;
    int32_t b;
    int32_t c;
    int32_t d;
};

// The types, with what a, b, c and d carry.
enum inputEventType : int32_t {
    INPUT_WHEEL = 0,     // x offset, y offset
    INPUT_BUTTON = 1,    // window-local x, y, button, action
    INPUT_MOVE = 2,      // window-local x, y
    INPUT_KEY = 3,       // key, scancode, action, modifier bits
    INPUT_CHARACTER = 4, // code point
    INPUT_WIN32_KEY = 5, // three values
};

// A window's input mask: what it receives.
enum inputMaskBit : int32_t {
    INPUT_KEYBOARD = 1, // key, character, Win32 key
    INPUT_MOUSE = 2,    // wheel, button, move
};

// The bytes the UI Worker's pass over the windows copied, and how many of them go through the caches.
struct passCopies {
    size_t bytes;
    size_t cachedBytes;
};

} // namespace ui

// The windowing library's key code as a Windows virtual-key code; 0 for a key without one.
uint32_t uiTranslateGlfwKey(int32_t key);

// What a window asks of the user interface that lists it, which installs itself as the windows' host at
// its start.
class uiWindowHost {
public:
    // Queues fn(a, b) for the UI Worker; drop, when given, frees what the task owns if it never runs.
    virtual void postTask(uiTask fn, void* a, void* b, uiTask drop) = 0;
    virtual bool isFocusedWindow(uiWindow* window) = 0;
    virtual void windowListReinsert(uiWindow* window) = 0;
    // Before a view loads an address, the faces the engine's set-up could not add are
    // tried again.
    virtual eawebkit::Instance* engine() = 0;
    virtual void addMissingFonts() = 0;
    // The program that draws the windows.
    virtual r::Program* program() = 0;
    virtual void setFocus(uiWindow* window) = 0;
    // An input record back to its pool, once delivered or dropped.
    virtual void releaseInputEvent(ui::inputEvent* event) = 0;

protected:
    ~uiWindowHost() = default;
};

// The record is grouped by who may touch each part: the atomic flags any thread; the list's links the window
// list under its lock; the place, size and input mask the window lock; the image the pixel lock; the view
// and the repainted area the UI Worker; the quad and the texture the OpenGL thread. The UI goes through the
// methods, which take the lock a part needs; the parts stay public for the tests that look into them.
class uiWindow : public roAlloc {
public:
    // The set-up steps that initCount counts: construction, then the OpenGL set-up and the view's creation
    // in either order, each one more. The window is drawn only once all three are done.
    static constexpr int32_t INIT_CONSTRUCTED = 1;
    static constexpr int32_t INIT_DRAWABLE = 3;

    // Null uninstalls.
    static void setHost(uiWindowHost* host);

    // Only tavrix::ui::createWindow constructs, and only the UI's clean-up deletes, after the view has
    // been released and the OpenGL objects deleted.
    uiWindow(const char* name, const char* page, int32_t width, int32_t height, int32_t x, int32_t y, bool hidden);
    ~uiWindow();
    uiWindow(const uiWindow&) = delete;
    uiWindow& operator=(const uiWindow&) = delete;

    // Queues the OpenGL set-up and the view's creation; once the window is listed under its final name.
    void start();

    // Any thread; each does nothing once the window is closing.
    void setURL(const char* url);
    void execJS(const char* script);
    void resize(int32_t width, int32_t height);
    void setAlwaysOnTop(bool flag);
    void setFitToScreen(bool flag);
    void setHidden(bool flag);
    void setPosition(int32_t x, int32_t y);
    bool isLoaded();
    bool needsRepaint();
    void setNeedsRepaint(bool flag);
    // UI Worker: the columns [left, right) of the rows [top, bottom) of the view's surface were repainted.
    void addRepaintedArea(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void lock();
    void unlock();
    // By the window list, on a name conflict.
    void renameWindow(const char* newName);

    // Any thread: the flags.
    bool isDrawable() const;
    bool isClosing() const;
    // By tavrix::ui::destroyWindow, once the window is off the list.
    void markClosing();
    // Both stages of the release have run: the window may be deleted.
    bool isReleased() const;
    bool isAlwaysOnTop() const;
    bool isFitToScreen() const;
    // Not hidden, and the mask takes input of one of mask's kinds.
    bool takesInput(int32_t mask) const;

    // Any thread, under the window lock.
    void setInputMask(int32_t mask);
    // The screen point lies on the window, both edges included.
    bool holdsPoint(int32_t screenX, int32_t screenY);
    // The screen point in the window's pixels, within 0..width and 0..height.
    void toWindowPoint(int32_t screenX, int32_t screenY, int32_t* localX, int32_t* localY);

    // UI Worker tasks: (window, argument).
    static void taskCreateView(void* window, void* unused);
    static void taskReleaseView(void* window, void* unused);
    static void awesomiumSetURL(void* window, void* url);
    static void awesomiumOnExecJS(void* window, void* script);
    static void taskFocusIn(void* window, void* unused);
    static void taskFocusOut(void* window, void* unused);
    static void taskResize(void* window, void* unused);
    // The record goes back to its pool whatever happens to it.
    static void awesomiumOnInputEventTask(void* window, void* event);

    // UI Worker, in its pass over the windows: the view's update of the cycle, then, when it repainted,
    // its surface into the pixels. A copy that cannot be made now (the OpenGL thread holds the pixels, or a
    // resize has not reached the view yet) is made next cycle.
    void updateView(ui::passCopies* pass);

    // Main tasks; taskGLCleanup also runs directly at the UI's final.
    static void taskGLInit(void* window, int32_t, int32_t, int32_t);
    static void taskGLCleanup(void* window, int32_t, int32_t, int32_t);
    // OpenGL thread, with the program that draws the windows in use and the window drawable: the quad at
    // the window's place, which windowPos carries, under the window lock.
    void draw(r::ProgramVar* windowPos);
    // Inside the window lock, once the window is drawable.
    void prepareDraw();
    void drawQuad();

    // From the engine's load notification: the page title, then loaded.
    void onLoadCompleted();

    static constexpr uint32_t NO_TEXTURE = UINT32_MAX;

    // ---- Any thread: the flags.
    std::atomic<int32_t> loaded;
    // The set-up steps done.
    std::atomic<int32_t> initCount;
    std::atomic<int32_t> closing;
    // Set by taskReleaseView and taskGLCleanup as their last step: the clean-up deletes the window only
    // once both have run.
    std::atomic<int32_t> viewReleased;
    std::atomic<int32_t> glReleased;
    // Set by the engine's repaint notification, cleared by the worker's copy.
    std::atomic<int32_t> repaint;
    // Set by the worker's copy, cleared by the OpenGL thread's upload.
    std::atomic<int32_t> newPixels;
    // Set by the OpenGL thread's first upload.
    std::atomic<int32_t> hasContent;
    // Set by resize, cleared by the OpenGL thread as it rebuilds the quad.
    std::atomic<int32_t> resized;
    std::atomic<uint8_t> alwaysOnTop;
    std::atomic<uint8_t> fitToScreen;

    // ---- The window list's, under the window-list lock. The list renames a window only as it lists it,
    // before its start, so the name read anywhere else is fixed.
    uiWindow* next;
    uiWindow* prev;
    char* name;
    char* page; // or null; fixed

    // ---- Under the window lock, which the draw also holds. hidden and inputMask are written under it
    // and read without it.
    util::mutex windowLock;
    int32_t x;
    int32_t y;
    // Written under both locks, so a copy under the pixel lock alone never sees a size its buffer cannot
    // hold.
    int32_t height;
    int32_t width;
    std::atomic<uint8_t> hidden;
    // Bit 0 keyboard, bit 1 mouse.
    std::atomic<int32_t> inputMask;

    // ---- Under the pixel lock, which the UI Worker and the OpenGL thread only try, and resize takes
    // inside the window lock.
    util::mutex pixelLock;
    // The image's bytes, from the first cache line of their block.
    uint8_t* pixels;
    uint8_t* pixelBlock;
    int32_t capW;
    int32_t capH;
    // The size of the image in pixels, which a resize may have left behind the window's.
    int32_t imageWidth;
    int32_t imageHeight;

    // ---- The UI Worker's only.
    eawebkit::View* view;
    // The rectangle around the parts repainted since the worker last copied the surface, right and bottom
    // excluded; none: all of it.
    int32_t repaintedLeft;
    int32_t repaintedTop;
    int32_t repaintedRight;
    int32_t repaintedBottom;
    // The size the worker last gave the view; the surface must have it.
    int32_t viewWidth;
    int32_t viewHeight;

    // ---- The OpenGL thread's only.
    uint32_t texture;
    r::Buffer* buffer;
    r::ProgramAttribs* attribs;

private:
    // Read under the window lock.
    void currentSize(int32_t* currentWidth, int32_t* currentHeight);
    // Takes the script (tracking allocator) and queues it for the view.
    void postScript(char* script);
    // Under the pixel lock.
    void growPixels(int32_t newCapW, int32_t newCapH);
    // One more set-up step done.
    void initStepDone();
    // UI Worker: the part of the surface that the pixels lack, and its copy into them.
    void copySurface(ui::passCopies* pass);
};

} // namespace tavrix
