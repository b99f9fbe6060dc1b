/*
 * Runs one HTML window across two threads. The UI Worker creates the engine view and feeds it
 * addresses, scripts, focus, sizes and input as posted tasks, and in its pass it updates the view
 * and copies the repainted surface into a cache-line-aligned pixel buffer. The OpenGL thread
 * builds the quad and texture in taskGLInit, then uploads those pixels and draws them in draw. The
 * two threads hand the pixels over through newPixels and only try the pixel lock, while resize
 * takes the window lock and then the pixel lock to grow the buffer and change the size. Set-up
 * raises initCount once at construction and once each in taskGLInit and taskCreateView, in either
 * order; tear-down runs taskReleaseView and taskGLCleanup, each setting its released flag last.
 */
#include "client/uiwindow.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "client/clientlogger.h"
#include "client/maintaskqueue.h"
#include "client/r_buffer.h"
#include "client/r_glwrapper.h"
#include "client/r_programattribs.h"
#include "client/r_programvar.h"
#include "client/windowing.h"
#include "platformlib/util/exception.h"
#include "platformlib/util/imagecopy.h"
#include "platformlib/util/threadcheck.h"
#include "webengine/eawebkit.h"
#include "webengine/pagestatements.h"

namespace tavrix {
namespace {

// The buffer holds at least this many pixels on each side, so a 100x50 window gets a 256x256
// buffer and can grow without reallocating.
constexpr int32_t MIN_CAPACITY = 256;
// A resize past the capacity grows it to the new size plus this on both sides: 300x200 on a
// 256x256 buffer gives 332x232, which can lower the other side.
constexpr int32_t CAPACITY_HEADROOM = 32;
// Sizes come from the settings: bounded to what the engine's views take, which also keeps a buffer's bytes
// well within 32 bits.
constexpr int32_t MIN_SIZE = 1;
constexpr int32_t MAX_SIZE = eawebkit::kMaxViewSide;
// The first address: at most 510 characters and the NUL.
constexpr size_t FIRST_ADDRESS_BUFFER = 511;
// Shown when the window has no page, or when its address does not fit FIRST_ADDRESS_BUFFER.
constexpr char UNINITIALIZED_PAGE[] = "file://embedded/uninitialized.html";
constexpr char EMBED_PREFIX[] = "embed:";
// The quad's four rows of (u, v, x, y, z).
constexpr uint32_t QUAD_FLOATS = 20;

// The windowing library's keys with a virtual-key code: each row a run of consecutive keys with
// consecutive codes from `code`. Every other key has none.
struct keyRun {
    int32_t first;
    int32_t last;
    // The code of key `first`. Key first+k gets code+k, so the run {44, 47, 188} gives minus (45)
    // the code 189.
    uint32_t code;
};
// Every key must be below KEY_COUNT, and every code must fit a byte. keyCodesOf runs at compile
// time, so an index past the array fails the build; F1-F24 end at 112 + 23 = 135.
constexpr keyRun KEY_TABLE[] = {
    {32, 32, 32},     // space
    {44, 47, 188},    // comma, minus, period, slash
    {48, 57, 48},     // 0-9
    {59, 59, 186},    // semicolon
    {61, 61, 187},    // equal
    {65, 90, 65},     // A-Z
    {91, 93, 219},    // left bracket, backslash, right bracket
    {96, 96, 192},    // grave accent
    {256, 256, 27},   // escape
    {257, 257, 10},   // enter: 10, not 13
    {258, 258, 9},    // tab
    {259, 259, 8},    // backspace
    {260, 261, 45},   // insert, delete
    {262, 262, 39},   // right
    {263, 263, 37},   // left
    {264, 264, 40},   // down
    {265, 265, 38},   // up
    {266, 267, 33},   // page up, page down
    {268, 268, 36},   // home
    {269, 269, 35},   // end
    {280, 280, 20},   // caps lock
    {281, 281, 145},  // scroll lock
    {282, 282, 144},  // num lock
    {283, 283, 44},   // print screen
    {284, 284, 19},   // pause
    {290, 313, 112},  // F1-F24
    {320, 329, 96},   // keypad 0-9
    {330, 331, 110},  // keypad decimal, divide
    {332, 332, 106},  // keypad multiply
    {333, 333, 109},  // keypad subtract
    {334, 334, 107},  // keypad add
    {335, 335, 14},   // keypad enter: 14, not 13
    {340, 340, 160},  // left shift
    {341, 341, 162},  // left control
    {342, 342, 164},  // left alt
    {343, 343, 91},   // left super
    {344, 344, 161},  // right shift
    {345, 345, 163},  // right control
    {346, 346, 165},  // right alt
    {347, 347, 92},   // right super
    {348, 348, 93},   // menu
};
// The windowing library's keys run up to 348 (menu).
constexpr int32_t KEY_COUNT = 349;

// A flat lookup with one byte per windowing-library key.
struct keyCodes {
    uint8_t code[KEY_COUNT];
};

// Starts from all zeros, so a key that no run covers keeps 0, which means it has no code.
constexpr keyCodes keyCodesOf()
{
    keyCodes codes{};
    for (const keyRun& run : KEY_TABLE)
        for (int32_t key = run.first; key <= run.last; ++key)
            codes.code[key] = uint8_t(run.code + uint32_t(key - run.first));
    return codes;
}
constexpr keyCodes KEY_CODES = keyCodesOf();

// The engine's wheel steps are pixels; a notch of the windowing library scrolls this many.
constexpr int64_t WHEEL_PIXELS = 32;

// Installed before the first window is made and removed after the last is deleted.
std::atomic<uiWindowHost*> host{nullptr};

uiWindow* windowOf(void* window) { return static_cast<uiWindow*>(window); }

// A null page stays null rather than being duplicated, and the destructor checks for it.
char* copyOf(const char* text) { return text ? rostrdup(text) : nullptr; }

// A task's copy, freed when the task is dropped unrun.
void dropCopy(void*, void* copy) { rofree(copy); }

// The size clamped to MIN_SIZE..MAX_SIZE in each direction, logged when it had to be.
void boundSize(const char* name, int32_t* width, int32_t* height)
{
    auto bounded = [](int32_t value) { return value < MIN_SIZE ? MIN_SIZE : value > MAX_SIZE ? MAX_SIZE : value; };
    // Both sides are in range, so nothing is logged or changed.
    if (bounded(*width) == *width && bounded(*height) == *height)
        return;
    // Logged before the values are overwritten, so the message shows the size that was asked for.
    CLIENT_LOG(util::LOG_ERROR, "uiWindow('%s') - size %dx%d out of range, using %dx%d\n", name, *width, *height, bounded(*width), bounded(*height));
    *width = bounded(*width);
    *height = bounded(*height);
}

// The pixels start on a cache line, so that the worker's copy writes whole lines; their block has room
// for the shift.
constexpr uint32_t PIXEL_ALIGNMENT = 64;

// Four bytes per pixel, computed in 32 bits: 256x256 gives 262144.
uint32_t pixelBytes(int32_t capW, int32_t capH) { return uint32_t(capW) * uint32_t(capH) * 4u; }

// -addr & 63 is the distance to the next multiple of 64, and 0 when the address is already
// aligned. An address ending in 40 moves 24 bytes up; hence the extra PIXEL_ALIGNMENT bytes in
// every block.
uint8_t* lineAligned(uint8_t* block) { return block + (-reinterpret_cast<uintptr_t>(block) & (PIXEL_ALIGNMENT - 1)); }

// The page's first address into buffer; false when it does not fit.
bool firstAddress(const char* page, char* buffer, size_t size)
{
    int written;
    if (!page)
        written = std::snprintf(buffer, size, "%s", UNINITIALIZED_PAGE);
    else if (std::strncmp(page, EMBED_PREFIX, sizeof(EMBED_PREFIX) - 1) == 0)
        written = std::snprintf(buffer, size, "file://embedded/%s", page + sizeof(EMBED_PREFIX) - 1);
    else
        written = std::snprintf(buffer, size, "file://ui/%s/index.html", page);
    // snprintf returns the length it wanted to write, so a length of size or more means the
    // address was cut, as a 511-character address in this 511-byte buffer is.
    return written >= 0 && size_t(written) < size;
}

// document.title = "<name>/<page>"; with every byte as \xhh, sized from the two lengths.
char* titleStatement(const char* name, const char* page)
{
    // A null page counts as empty text.
    const std::string_view pageText = page ? page : "";
    const size_t length = eawebkit::script::titleStatementLength(std::strlen(name), pageText.size());
    // The length is computed before anything is written, and one more byte holds the terminator,
    // which goes at the end pointer the writer returns. The caller owns the result, and postScript
    // passes it on to a task that frees it.
    char* statement = static_cast<char*>(roalloc(uint32_t(length + 1)));
    *eawebkit::script::writeTitleStatement(statement, name, pageText) = '\0';
    return statement;
}

// Clamps a 64-bit value into int32, so a huge offset times WHEEL_PIXELS cannot wrap.
int32_t saturated(int64_t value) { return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : int32_t(value); }

void sendWheel(uiWindow* window, const ui::inputEvent& event)
{
    // b is the vertical offset in notches: 1 becomes 32 pixels and -3 becomes -96. The horizontal
    // offset in a is not forwarded.
    window->view->OnMouseWheelEvent({saturated(event.b * WHEEL_PIXELS), 1.0f, -1, -1, -1, -1, 0});
}

// The windowing library's buttons are left, right, middle; the engine's left, middle, right.
void sendButton(uiWindow* window, const ui::inputEvent& event)
{
    eawebkit::MouseButton id;
    // c is the button index; any index other than 0, 1 or 2 is dropped.
    switch (event.c) {
    case 0:
        id = eawebkit::kMouseLeft;
        break;
    case 1:
        id = eawebkit::kMouseRight;
        break;
    case 2:
        id = eawebkit::kMouseMiddle;
        break;
    default:
        return;
    }
    // The action in d goes over as true only when it is 1.
    window->view->OnMouseButtonEvent({id, event.a, event.b, -1, -1, 0, 1, event.d == 1});
    // A click on a window that takes keyboard input also gives that window the keyboard focus.
    if (window->inputMask.load() & ui::INPUT_KEYBOARD)
        host.load()->setFocus(window);
}

void sendMove(uiWindow* window, const ui::inputEvent& event) { window->view->OnMouseMoveEvent({event.a, event.b, -1, -1, 0}); }

// Shift, control and alt keep their bits; super is the engine's 16.
uint32_t engineModifiers(int32_t modifiers)
{
    uint32_t engine = 0;
    // The windowing library's bits are 1 shift, 2 control, 4 alt and 8 super; any other bit is
    // dropped.
    if (modifiers & 1)
        engine |= eawebkit::kModShift;
    if (modifiers & 2)
        engine |= eawebkit::kModControl;
    if (modifiers & 4)
        engine |= eawebkit::kModAlt;
    if (modifiers & 8)
        engine |= eawebkit::kModOS;
    return engine;
}

// Release, press or repeat. The windowing library sends no other action: one that comes anyway is
// dropped.
void sendKey(uiWindow* window, const ui::inputEvent& event)
{
    // Checked before the key is translated, so a stray action never reaches the view.
    if (event.c < 0 || event.c > 2) {
        CLIENT_LOG(util::LOG_ERROR, "Something has fallen into deep depressions.\n");
        return;
    }
    // A key that no run covers, such as 161, translates to 0 and is not sent.
    const uint32_t id = uiTranslateGlfwKey(event.a);
    if (id != 0)
        window->view->OnKeyboardEvent({id, engineModifiers(event.d), false, event.c != 0});
}

void sendCharacter(uiWindow* window, const ui::inputEvent& event)
{
    // a is the code point, sent as a character press with no modifiers.
    window->view->OnKeyboardEvent({uint32_t(event.a), 0, true, true});
}

// Routes the record by its type. The record itself is released by the calling task, not here.
void deliverInput(uiWindow* window, const ui::inputEvent& event)
{
    switch (event.type) {
    case ui::INPUT_WHEEL:
        sendWheel(window, event);
        break;
    case ui::INPUT_BUTTON:
        sendButton(window, event);
        break;
    case ui::INPUT_MOVE:
        sendMove(window, event);
        break;
    case ui::INPUT_KEY:
        sendKey(window, event);
        break;
    case ui::INPUT_CHARACTER:
        sendCharacter(window, event);
        break;
    case ui::INPUT_WIN32_KEY:
        CLIENT_LOG(util::LOG_ERROR, "uiWindow - Win32Key Input event is not supported.\n");
        break;
    default:
        CLIENT_LOG(util::LOG_ERROR, "uiWindow::awesomiumOnInputEventTask - unhandled/unknown InputEvent Type %u\n", uint32_t(event.type));
        break;
    }
}

int32_t clampedOffset(int32_t point, int32_t origin, int32_t size)
{
    const int64_t offset = int64_t(point) - origin;
    // Computed in 64 bits, so a point of INT32_MIN against an origin of 100 does not wrap. A point
    // 20 pixels left of the window gives 0, and one 10 pixels past its right edge gives size.
    return offset < 0 ? 0 : offset > size ? size : int32_t(offset);
}

// A part of a surface, right and bottom excluded.
struct area {
    int32_t left, top, right, bottom;
};

// Pixels that hold the last image of this size take only the part repainted since, inside the surface;
// others take all of it.
area partToCopy(const uiWindow* window, int32_t surfaceWidth, int32_t surfaceHeight)
{
    // The whole surface is copied when the held image has another size (the first copy, after a
    // resize, or after resize dropped the image) or when no repainted area was recorded.
    const bool whole = window->imageWidth != surfaceWidth || window->imageHeight != surfaceHeight ||
                       window->repaintedRight <= window->repaintedLeft || window->repaintedBottom <= window->repaintedTop;
    if (whole)
        return {0, 0, surfaceWidth, surfaceHeight};
    // The recorded area may reach outside the surface. Clamping keeps right >= left and bottom >=
    // top, so left 900 on an 800-wide surface gives an empty part, with left = right = 800.
    const int32_t left = std::clamp(window->repaintedLeft, 0, surfaceWidth);
    const int32_t top = std::clamp(window->repaintedTop, 0, surfaceHeight);
    return {left, top, std::clamp(window->repaintedRight, left, surfaceWidth),
            std::clamp(window->repaintedBottom, top, surfaceHeight)};
}

// Copies a part of the surface into the same part of the window's pixels (rows of the window's width),
// adding its bytes to those the pass copied.
void copyPart(uiWindow* window, const eawebkit::SurfaceDescriptor& descriptor, const area& part, ui::passCopies* pass)
{
    // Rows are window->width wide in the pixels; copySurface calls this only when that width
    // equals the surface's. The surface's stride may be wider.
    const size_t row = size_t(window->width) * 4;
    const size_t stride = size_t(descriptor.stride);
    const size_t partRow = size_t(part.right - part.left) * 4;
    const size_t rows = size_t(part.bottom - part.top);
    // The running total, this part included, picks the write mode. With cachedBytes at 1 MiB, the
    // first two 512 KiB parts are cached and the third, at 1.5 MiB in total, is streamed.
    pass->bytes += partRow * rows;
    const util::imageWrite write = pass->bytes > pass->cachedBytes ? util::imageWrite::streamed : util::imageWrite::cached;
    util::copyImage(window->pixels + size_t(part.top) * row + size_t(part.left) * 4, row,
                    static_cast<const uint8_t*>(descriptor.pixels) + size_t(part.top) * stride + size_t(part.left) * 4,
                    stride, partRow, rows, write);
}

} // namespace

// Keys outside 0..348 give 0, and that includes the windowing library's unknown key, -1.
uint32_t uiTranslateGlfwKey(int32_t key) { return key >= 0 && key < KEY_COUNT ? KEY_CODES.code[key] : 0; }

uiWindow::uiWindow(const char* name_, const char* page_, int32_t width_, int32_t height_, int32_t x_, int32_t y_,
                   bool hidden_)
    : loaded(0), initCount(INIT_CONSTRUCTED), closing(0), viewReleased(0), glReleased(0), repaint(0), newPixels(0),
      hasContent(0), resized(0), alwaysOnTop(0), fitToScreen(0),
      next(nullptr), prev(nullptr), name(rostrdup(name_)), page(copyOf(page_)),
      x(x_), y(y_), height(height_), width(width_), hidden(hidden_ ? 1 : 0), inputMask(0),
      pixels(nullptr), pixelBlock(nullptr), capW(0), capH(0), imageWidth(0), imageHeight(0),
      view(nullptr), repaintedLeft(0), repaintedTop(0), repaintedRight(0), repaintedBottom(0), viewWidth(0), viewHeight(0),
      texture(NO_TEXTURE), buffer(nullptr), attribs(nullptr)
{
    // Clamped before the capacity is derived, so the block is never sized from an out-of-range
    // request.
    boundSize(name, &width, &height);
    // A 1024x100 window gets a capacity of 1024x256.
    capW = width < MIN_CAPACITY ? MIN_CAPACITY : width;
    capH = height < MIN_CAPACITY ? MIN_CAPACITY : height;
    // The extra PIXEL_ALIGNMENT bytes cover the shift that lineAligned makes.
    pixelBlock = static_cast<uint8_t*>(roalloc(pixelBytes(capW, capH) + PIXEL_ALIGNMENT));
    pixels = lineAligned(pixelBlock);
}

uiWindow::~uiWindow()
{
    rofree(name);
    if (page)
        rofree(page);
    // Freed through pixelBlock, since pixels may point up to 63 bytes inside the block.
    rofree(pixelBlock);
}

void uiWindow::setHost(uiWindowHost* installed) { host.store(installed); }

void uiWindow::start()
{
    // The OpenGL set-up goes on the main queue and the view's creation goes to the UI Worker;
    // either may finish first, and each raises initCount.
    mainTaskQueue::add(taskGLInit, this, 0, 0, 0);
    host.load()->postTask(taskCreateView, this, nullptr, nullptr);
}

void uiWindow::setURL(const char* url)
{
    if (isClosing())
        return;
    // Cleared on the caller's thread, so isLoaded turns false before the new load starts;
    // onLoadCompleted sets it again.
    loaded.store(0);
    // The copy is freed by the task, or by dropCopy if the task never runs.
    host.load()->postTask(awesomiumSetURL, this, rostrdup(url), dropCopy);
}

void uiWindow::execJS(const char* script)
{
    if (isClosing())
        return;
    // Copied, because the caller's script may be gone before the worker runs the task.
    postScript(rostrdup(script));
}

void uiWindow::postScript(char* script) { host.load()->postTask(awesomiumOnExecJS, this, script, dropCopy); }

// The size is stored under the pixel lock too, so a copy on the worker never sees a size its buffer
// cannot hold.
void uiWindow::resize(int32_t newWidth, int32_t newHeight)
{
    if (isClosing())
        return;
    boundSize(name, &newWidth, &newHeight);
    {
        // Window lock, then pixel lock. draw holds the window lock while prepareDraw only tries
        // the pixel lock.
        std::lock_guard<util::mutex> window(windowLock);
        std::lock_guard<util::mutex> pixel(pixelLock);
        // The buffer grows only when a side exceeds the capacity; a smaller size keeps the buffer
        // as it is.
        if (capW < newWidth || capH < newHeight) {
            growPixels(newWidth + CAPACITY_HEADROOM, newHeight + CAPACITY_HEADROOM);
            // The capacity may have shrunk in one direction: an image it no longer holds is not uploaded.
            if (int64_t(imageWidth) * imageHeight > int64_t(capW) * capH) {
                imageWidth = 0;
                imageHeight = 0;
                // Cleared so that prepareDraw does not upload the dropped image. The next copy is
                // whole, since imageWidth is now 0.
                newPixels.store(0);
            }
        }
        width = newWidth;
        height = newHeight;
        // Tells the OpenGL thread to rebuild the quad at the new size.
        resized.store(1);
    }
    // The view learns the size later, on the worker. Until then, copySurface finds width differing
    // from the surface and leaves repaint set.
    host.load()->postTask(taskResize, this, nullptr, nullptr);
}

// The reallocation keeps the old contents, moved back onto a cache line when the block's start moved
// within one.
void uiWindow::growPixels(int32_t newCapW, int32_t newCapH)
{
    // Only the bytes that both sizes hold are kept: the smaller of the old and new byte counts.
    const uint32_t kept = std::min(pixelBytes(capW, capH), pixelBytes(newCapW, newCapH));
    // Where the aligned start lay in the old block, from 0 to 63.
    const size_t offset = size_t(pixels - pixelBlock);
    capW = newCapW;
    capH = newCapH;
    pixelBlock = static_cast<uint8_t*>(rorealloc(pixelBlock, pixelBytes(capW, capH) + PIXEL_ALIGNMENT));
    pixels = lineAligned(pixelBlock);
    // rorealloc keeps the data at the old offset. When the new block needs another offset, say 8
    // instead of 24, the contents slide 16 bytes down; memmove is used because the ranges overlap.
    if (pixels != pixelBlock + offset)
        std::memmove(pixels, pixelBlock + offset, kept);
}

void uiWindow::renameWindow(const char* newName)
{
    CLIENT_LOG(util::LOG_ERROR, "WindowName CONFLICT - Enforcing rename of Window '%s' -> '%s'\n", name, newName);
    rofree(name);
    name = rostrdup(newName);
}

void uiWindow::setAlwaysOnTop(bool flag)
{
    // Setting the same value again does not reinsert the window.
    if (isClosing() || alwaysOnTop.load() == uint8_t(flag))
        return;
    alwaysOnTop.store(flag ? 1 : 0);
    // Only turning the flag on reorders the list; turning it off leaves the window where it is.
    if (flag)
        host.load()->windowListReinsert(this);
}

void uiWindow::setFitToScreen(bool flag)
{
    if (isClosing() || fitToScreen.load() == uint8_t(flag))
        return;
    fitToScreen.store(flag ? 1 : 0);
    // Resizes once, to the screen's size at that moment; turning the flag off keeps that size.
    if (flag)
        resize(client::screenWidth.load(), client::screenHeight.load());
}

void uiWindow::setHidden(bool flag)
{
    if (isClosing())
        return;
    std::lock_guard<util::mutex> guard(windowLock);
    hidden.store(flag ? 1 : 0);
}

void uiWindow::setPosition(int32_t newX, int32_t newY)
{
    if (isClosing())
        return;
    std::lock_guard<util::mutex> guard(windowLock);
    x = newX;
    y = newY;
}

void uiWindow::currentSize(int32_t* currentWidth, int32_t* currentHeight)
{
    std::lock_guard<util::mutex> guard(windowLock);
    *currentWidth = width;
    *currentHeight = height;
}

bool uiWindow::isLoaded() { return !isClosing() && loaded.load() == 1; }

bool uiWindow::needsRepaint() { return repaint.load() == 1; }

void uiWindow::setNeedsRepaint(bool flag) { repaint.store(flag ? 1 : 0); }

void uiWindow::addRepaintedArea(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // Empty or inverted rectangles, such as right == left, are ignored.
    if (right <= left || bottom <= top)
        return;
    // No area is recorded yet (all zeros after a copy), so this one is taken as it is. A union
    // with the zero rectangle would stretch it out to the origin.
    if (repaintedRight <= repaintedLeft || repaintedBottom <= repaintedTop) {
        repaintedLeft = left;
        repaintedTop = top;
        repaintedRight = right;
        repaintedBottom = bottom;
        return;
    }
    // Otherwise the box grows around both: (10,10,20,20) then (50,5,60,15) gives (10,5,60,20).
    repaintedLeft = std::min(repaintedLeft, left);
    repaintedTop = std::min(repaintedTop, top);
    repaintedRight = std::max(repaintedRight, right);
    repaintedBottom = std::max(repaintedBottom, bottom);
}

void uiWindow::lock() { windowLock.lock(); }

void uiWindow::unlock() { windowLock.unlock(); }

// True only at exactly INIT_DRAWABLE: construction plus both set-up tasks.
bool uiWindow::isDrawable() const { return initCount.load() == INIT_DRAWABLE; }

void uiWindow::initStepDone() { initCount.fetch_add(1); }

bool uiWindow::isClosing() const { return closing.load() == 1; }

void uiWindow::markClosing() { closing.store(1); }

bool uiWindow::isReleased() const { return viewReleased.load() == 1 && glReleased.load() == 1; }

bool uiWindow::isAlwaysOnTop() const { return alwaysOnTop.load() == 1; }

bool uiWindow::isFitToScreen() const { return fitToScreen.load() == 1; }

// A hidden window takes no input, whatever its mask.
bool uiWindow::takesInput(int32_t mask) const { return (inputMask.load() & mask) && hidden.load() != 1; }

void uiWindow::setInputMask(int32_t mask)
{
    std::lock_guard<util::mutex> guard(windowLock);
    inputMask.store(mask);
}

// In 64 bits, as a window may reach to the end of the coordinates.
bool uiWindow::holdsPoint(int32_t screenX, int32_t screenY)
{
    std::lock_guard<util::mutex> guard(windowLock);
    // Both edges are included, so a window at x 0 with width 100 holds columns 0..100, which is
    // 101 of them.
    return screenX >= x && int64_t(screenX) <= int64_t(x) + width && screenY >= y &&
           int64_t(screenY) <= int64_t(y) + height;
}

void uiWindow::toWindowPoint(int32_t screenX, int32_t screenY, int32_t* localX, int32_t* localY)
{
    std::lock_guard<util::mutex> guard(windowLock);
    *localX = clampedOffset(screenX, x, width);
    *localY = clampedOffset(screenY, y, height);
}

void uiWindow::taskCreateView(void* window, void*)
{
    TAVRIX_CHECK_THREAD(util::ROLE_UI_WORKER);
    uiWindow* self = windowOf(window);
    if (self->isClosing())
        return;
    eawebkit::ViewParameters parameters{};
    // The size is read under the window lock. A resize after this posts taskResize, which brings
    // the view up to date.
    self->currentSize(&parameters.width, &parameters.height);
    parameters.userData = self;
    parameters.backgroundColor = uint32_t(-1);
    parameters.maxURILength = 512;
    parameters.runScripts = true;
    parameters.loadImages = true;
    parameters.loadStyleSheets = true;
    parameters.followLinks = true;
    parameters.transparent = false;
    self->view = host.load()->engine()->CreateView();
    // Without a view, initStepDone is never called, so the window never becomes drawable; the
    // other tasks check for a null view.
    if (!self->view) {
        CLIENT_LOG(util::LOG_ERROR, "uiWindow('%s')::taskCreateView - the engine made no view, the window stays empty\n", self->name);
        return;
    }
    self->view->Init(parameters);
    // The size the surface must have; copySurface checks it against this.
    self->viewWidth = parameters.width;
    self->viewHeight = parameters.height;

    char address[FIRST_ADDRESS_BUFFER];
    if (!firstAddress(self->page, address, sizeof(address))) {
        CLIENT_LOG(util::LOG_ERROR, "uiWindow('%s')::taskCreateView - the address of page '%s' is longer than %u bytes, showing %s\n",
                   self->name, self->page, uint32_t(sizeof(address) - 1), UNINITIALIZED_PAGE);
        std::snprintf(address, sizeof(address), "%s", UNINITIALIZED_PAGE);
    }
    host.load()->addMissingFonts();
    self->view->SetURI(address);
    // The view's creation is one set-up step.
    self->initStepDone();
}

void uiWindow::taskReleaseView(void* window, void*)
{
    TAVRIX_CHECK_THREAD(util::ROLE_UI_WORKER);
    uiWindow* self = windowOf(window);
    // The view may be null if its creation failed. It is set to null so that tasks still queued
    // skip it.
    if (self->view) {
        self->view->Shutdown();
        self->view = nullptr;
    }
    // Set last, after Shutdown, since the window may be deleted as soon as both released flags are
    // set.
    self->viewReleased.store(1);
}

void uiWindow::awesomiumSetURL(void* window, void* url)
{
    TAVRIX_CHECK_THREAD(util::ROLE_UI_WORKER);
    uiWindow* self = windowOf(window);
    if (!self->isClosing() && self->view) {
        host.load()->addMissingFonts();
        self->view->SetURI(static_cast<const char*>(url));
    }
    // Freed whether or not the address was loaded.
    rofree(url);
}

// The screens' progress and status statements and the title statement run in the page.
void uiWindow::awesomiumOnExecJS(void* window, void* script)
{
    TAVRIX_CHECK_THREAD(util::ROLE_UI_WORKER);
    uiWindow* self = windowOf(window);
    if (!self->isClosing() && self->view) {
        CLIENT_LOG(util::LOG_DEBUG, "uiWindow:ExecJS! \n");
        self->view->EvaluateScript(static_cast<const char*>(script));
    }
    rofree(script);
}

void uiWindow::taskFocusIn(void* window, void*)
{
    TAVRIX_CHECK_THREAD(util::ROLE_UI_WORKER);
    uiWindow* self = windowOf(window);
    // The host is asked again when the task runs, since focus may have moved after the task was
    // posted.
    if (!self->isClosing() && self->view && host.load()->isFocusedWindow(self))
        self->view->SetFocus(true);
}

void uiWindow::taskFocusOut(void* window, void*)
{
    TAVRIX_CHECK_THREAD(util::ROLE_UI_WORKER);
    uiWindow* self = windowOf(window);
    if (!self->isClosing() && self->view)
        self->view->SetFocus(false);
}

void uiWindow::taskResize(void* window, void*)
{
    TAVRIX_CHECK_THREAD(util::ROLE_UI_WORKER);
    uiWindow* self = windowOf(window);
    if (self->isClosing() || !self->view)
        return;
    int32_t newWidth;
    int32_t newHeight;
    self->currentSize(&newWidth, &newHeight);
    // Outside the window lock: the engine lays the page out again, which may take long, and the draw and
    // the mouse's input wait for that lock. A resize meanwhile posts another of these.
    self->view->SetSize(newWidth, newHeight);
    // Recorded after SetSize, so copySurface checks against the size the view now has.
    self->viewWidth = newWidth;
    self->viewHeight = newHeight;
}

void uiWindow::awesomiumOnInputEventTask(void* window, void* event)
{
    TAVRIX_CHECK_THREAD(util::ROLE_UI_WORKER);
    uiWindow* self = windowOf(window);
    auto* record = static_cast<ui::inputEvent*>(event);
    if (!self->isClosing() && self->view)
        deliverInput(self, *record);
    // Returned to its pool whether or not it was delivered.
    host.load()->releaseInputEvent(record);
}

void uiWindow::updateView(ui::passCopies* pass)
{
    TAVRIX_CHECK_THREAD(util::ROLE_UI_WORKER);
    if (!view || isClosing())
        return;
    view->Update(0);
    if (needsRepaint())
        copySurface(pass);
}

void uiWindow::copySurface(ui::passCopies* pass)
{
    eawebkit::Surface* surface = view->GetSurface();
    // Without a surface, repaint stays set and the copy is tried again next cycle.
    if (!surface || !surface->IsAllocated())
        return;
    eawebkit::SurfaceDescriptor descriptor{};
    surface->Lock(&descriptor, nullptr);
    // Cleared up front. Every path below that does not copy sets it again at the end.
    repaint.store(0);
    const int32_t surfaceWidth = surface->GetContentWidth();
    const int32_t surfaceHeight = surface->GetContentHeight();
    if (surfaceWidth != viewWidth || surfaceHeight != viewHeight) {
        // The surface is unlocked before the fatal report.
        surface->Unlock();
        TAVRIX_FATAL("Surface size does'nt match uiWindow's size! SF(%ux%u) uiWnd(%ux%u)\n", uint32_t(surfaceWidth), uint32_t(surfaceHeight), uint32_t(viewWidth), uint32_t(viewHeight));
    }
    bool copied = false;
    // The OpenGL thread may be uploading. The worker does not wait; repaint stays set, and the
    // copy runs next cycle.
    if (pixelLock.tryLock()) {
        const bool fits = int64_t(surfaceWidth) * surfaceHeight <= int64_t(capW) * capH;
        // width and height may already hold a newer size than the view has (taskResize still
        // pending); in that case no copy is made.
        if (width == surfaceWidth && height == surfaceHeight && fits) {
            copyPart(this, descriptor, partToCopy(this, surfaceWidth, surfaceHeight), pass);
            // The area is reset to empty, so the next copy takes exactly what repaints record
            // after this one.
            repaintedLeft = repaintedTop = repaintedRight = repaintedBottom = 0;
            imageWidth = surfaceWidth;
            imageHeight = surfaceHeight;
            newPixels.store(1);
            copied = true;
        }
        pixelLock.unlock();
    }
    surface->Unlock();
    if (!copied)
        repaint.store(1);
}

void uiWindow::taskGLInit(void* window, int32_t, int32_t, int32_t)
{
    TAVRIX_CHECK_THREAD(util::ROLE_RENDER);
    TAVRIX_CHECK_GL_CONTEXT();
    uiWindow* self = windowOf(window);
    if (self->isClosing())
        return;
    self->buffer = new r::Buffer(2, self->name, 1, 0, r::BUFFER_STREAM);
    self->buffer->allocate();
    int32_t currentWidth;
    int32_t currentHeight;
    self->currentSize(&currentWidth, &currentHeight);
    // Sets resized, so the first prepareDraw builds the quad and creates the texture. It also
    // posts a taskResize for the view.
    self->resize(currentWidth, currentHeight);
    self->attribs = new r::ProgramAttribs(host.load()->program(), self->buffer);
    self->attribs->addAttrib("texPos", r::VEC2);
    self->attribs->addAttrib("vtxPos", r::VEC3);
    self->attribs->compile();
    // The OpenGL set-up is one set-up step.
    self->initStepDone();
}

void uiWindow::prepareDraw()
{
    TAVRIX_CHECK_THREAD(util::ROLE_RENDER);
    TAVRIX_CHECK_GL_CONTEXT();
    int32_t expected = 1;
    // Clears resized while it is 1. If resize sets it again during the rebuild, the loop runs once
    // more with the newer size; a failed exchange leaves 0 in expected, which ends the loop.
    while (resized.compare_exchange_strong(expected, 0)) {
        // Read under the window lock, which draw holds.
        const float w = float(width);
        const float h = float(height);
        // Rows of (u, v, x, y, z): texture corners (0,0), (1,0), (1,1) and (0,1) on pixel corners
        // (0,0), (w,0), (w,h) and (0,h).
        const float quad[QUAD_FLOATS] = {0, 0, 0, 0, 0, 1, 0, w, 0, 0, 1, 1, w, h, 0, 0, 1, 0, h, 0};
        buffer->rawSetBufferData(quad, sizeof(quad));
        // The texture is created once, on the first rebuild.
        if (texture == NO_TEXTURE) {
            r::clearErrors();
            GLuint created = 0;
            glGenTextures(1, &created);
            const GLenum error = glGetError();
            if (error != GL_NO_ERROR)
                TAVRIX_FATAL("uiWindow::prepareDraw() - texture Creation Failed (errno: %u / %s)\n", uint32_t(error), r::errorText(error));
            texture = created;
        }
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        expected = 1;
    }
    // Nothing new, or the worker holds the pixels: the last uploaded texture is drawn again.
    if (newPixels.load() != 1 || !pixelLock.tryLock())
        return;
    r::clearErrors();
    glBindTexture(GL_TEXTURE_2D, texture);
    // Sized by the image, not the window, since a resize may have changed the window before the
    // next copy. BGRA bytes are uploaded into an RGBA texture.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, imageWidth, imageHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    // Cleared even when the upload fails; the error is only logged.
    newPixels.store(0);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        CLIENT_LOG(util::LOG_INFO, "uiWindow('%s')::prepareDraw - texture transmission failed (err: %u / %s)\n", name, uint32_t(error), r::errorText(error));
    pixelLock.unlock();
    hasContent.store(1);
}

void uiWindow::draw(r::ProgramVar* windowPos)
{
    TAVRIX_CHECK_THREAD(util::ROLE_RENDER);
    TAVRIX_CHECK_GL_CONTEXT();
    std::lock_guard<util::mutex> guard(windowLock);
    windowPos->setVec3(glm::vec3(float(x), float(y), 0.0f));
    prepareDraw();
    drawQuad();
}

void uiWindow::drawQuad()
{
    TAVRIX_CHECK_THREAD(util::ROLE_RENDER);
    TAVRIX_CHECK_GL_CONTEXT();
    attribs->bind();
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glDrawArrays(GL_QUADS, 0, 4);
}

void uiWindow::taskGLCleanup(void* window, int32_t, int32_t, int32_t)
{
    TAVRIX_CHECK_THREAD(util::ROLE_RENDER);
    TAVRIX_CHECK_GL_CONTEXT();
    uiWindow* self = windowOf(window);
    // This also works for a window whose taskGLInit returned early: deleting a null pointer does
    // nothing, and the texture is deleted only if it was created.
    delete self->attribs;
    self->attribs = nullptr;
    delete self->buffer;
    self->buffer = nullptr;
    if (self->texture != NO_TEXTURE) {
        GLuint name = self->texture;
        glDeleteTextures(1, &name);
        self->texture = NO_TEXTURE;
    }
    // Set last, since the window may be deleted as soon as both released flags are set.
    self->glReleased.store(1);
}

void uiWindow::onLoadCompleted()
{
    TAVRIX_CHECK_THREAD(util::ROLE_UI_WORKER);
    // The title statement is posted only while the window is open; loaded is set either way.
    if (!isClosing())
        postScript(titleStatement(name, page));
    loaded.store(1);
}

} // namespace tavrix
