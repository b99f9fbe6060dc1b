/*
 * Runs the UI through four cooperating parts. A worker thread ticks a web engine and updates each
 * listed window's view at a configured rate, fed by a task queue that other threads post to. A
 * window list keeps always-on-top windows first and is indexed by name, and a timer-driven
 * clean-up queue tears destroyed windows down in two stages. Pointer and keyboard input is queued
 * to the window that takes it, with consecutive moves merged and the backlog capped. init must run
 * first and starts the worker, waiting for it to set the engine up; final stops the worker and
 * frees init's state only if the worker ended.
 */
#include "client/uilocal.h"

#include <GL/glew.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "client/clientlogger.h"
#include "client/cvar.h"
#include "client/maintaskqueue.h"
#include "client/r_program.h"
#include "client/r_programvar.h"
#include "client/timer.h"
#include "client/pooltable.h"
#include "client/uiwindow.h"
#include "client/windowing.h"
#include "platformlib/platform.h"
#include "platformlib/posix/sysinfo.h"
#include "platformlib/posix/thread.h"
#include "platformlib/util/exception.h"
#include "platformlib/util/format.h"
#include "platformlib/util/threadcheck.h"
#include "platformlib/util/workerstop.h"
#include "platformlib/taskqueue.h"
#include "platformlib/util/rbdb.h"
#include "webengine/eawebkit.h"

namespace tavrix::ui {

// Wall time of the worker's latest cycle in ms, including its wait, stored at the end of each
// cycle.
std::atomic<int32_t> lastFrameMs{0};
moduleState state;

namespace {

// init binds WindowPos, MVP and tex0 as program variables by name, so a uniform renamed here needs
// the matching ProgramVar name changed too.
constexpr char VERTEX_SOURCE[] = "#version 120\n// Attributes\nattribute vec2 texPos;\nattribute vec3 vtxPos;\n// OUT \n\nvarying vec2 texCoord;\n// Uniforms\nuniform vec3 WindowPos;\nuniform mat4 MVP;\n// main\nvoid main() {\n\ttexCoord = texPos;\n\tgl_Position =  MVP * vec4((WindowPos + vtxPos), 1);\n}\n";
constexpr char FRAGMENT_SOURCE[] = "#version 120\n\nvarying vec2 texCoord;\nuniform sampler2D tex0;\n\nvoid main() {\n\tgl_FragColor = texture2D(tex0, texCoord.st);// + vec4(1.0,0.0,0.0,1.0);\n}\n";

// Sleep between checks while init waits for the worker to leave WORKER_STARTING.
constexpr uint32_t STARTED_POLL_MS = 8;
// The engine's set-up reads twelve fonts and nothing else slow.
constexpr int32_t STARTED_LIMIT_MS = 30000;
// How long final, and init after a failed set-up, wait for the worker thread to end.
constexpr uint32_t WORKER_JOIN_MS = 10000;
constexpr int32_t DEFAULT_FPS = 60;
// Bounds ui.updateFPS so that 1000 / fps stays at least 1 ms.
constexpr int32_t MAX_FPS = 1000;
// Consecutive late cycles before each further one is reported.
constexpr uint32_t LATE_CYCLES_TOLERATED = 20;

// Every input record ends here, whether delivered through the window host, dropped unsent or never
// posted.
void returnInputEvent(inputEvent* event) { state.inputPool->put(event); }

// What the windows ask of the interface.
class windowHost final : public uiWindowHost {
public:
    void postTask(uiTask fn, void* a, void* b, uiTask drop) override { ui::postTask(fn, a, b, drop); }
    bool isFocusedWindow(uiWindow* window) override { return ui::isFocusedWindow(window); }
    void windowListReinsert(uiWindow* window) override { ui::windowListReinsert(window); }
    // engine() and program() check the caller's thread role: the engine goes only to the UI worker
    // and the program only to the render thread.
    eawebkit::Instance* engine() override
    {
        TAVRIX_CHECK_THREAD(util::ROLE_UI_WORKER);
        return state.engine;
    }
    void addMissingFonts() override { ui::addMissingFonts(); }
    r::Program* program() override
    {
        TAVRIX_CHECK_THREAD(util::ROLE_RENDER);
        return state.program;
    }
    void setFocus(uiWindow* window) override { ui::setFocus(window); }
    void releaseInputEvent(inputEvent* event) override { returnInputEvent(event); }
};
// The one host that init installs in uiWindow and that final clears only when the worker ended.
windowHost host;

// ---------------------------------------------------------------------------------------------------
// The worker queue.

void runTasks()
{
    // Runs on the worker: each task is taken, run and its element returned to the pool until take
    // yields null.
    while (wqElem* task = state.queue.take()) {
        task->fn(task->a, task->b);
        state.queuePool->put(task);
    }
}

// The post's number, or 0 when the UI has stopped and nothing was queued.
uint64_t queueTask(workerTask fn, void* a, void* b, workerTask drop)
{
    // Serialises with dropTasks. Once the pool is cleared under this lock nothing more is pushed,
    // so a returned 0 means the caller still owns a and b.
    std::lock_guard<util::mutex> guard(state.queuePoolLock);
    if (!state.queuePool)
        return 0;
    wqElem* task = state.queuePool->get();
    *task = wqElem{nullptr, fn, a, b, drop};
    state.queue.push(task);
    // Counts successful posts; overwritePendingMove compares against it to tell whether anything
    // was queued after a given move.
    return ++state.posts;
}

// After the worker ended: every queued task is freed unrun, and the pool goes with the queue.
void dropTasks()
{
    // Everything is taken and the pool detached under the lock, but the drop callbacks run after
    // it is released. A post made from a drop callback finds no pool and is dropped in turn.
    wqElem* dropped;
    Pool<wqElem>* pool;
    {
        std::lock_guard<util::mutex> guard(state.queuePoolLock);
        dropped = state.queue.takeAll();
        pool = state.queuePool;
        state.queuePool = nullptr;
    }
    while (dropped) {
        wqElem* next = dropped->next;
        if (dropped->drop)
            dropped->drop(dropped->a, dropped->b);
        pool->put(dropped);
        dropped = next;
    }
    delete pool;
}

// Values outside 1 to MAX_FPS, zero and negatives included, are logged and replaced: 2000 gives
// 60.
int32_t readUpdateFPS()
{
    cvar::initialize("ui.updateFPS", DEFAULT_FPS, 1);
    const int32_t fps = cvar::getI32("ui.updateFPS");
    if (fps > 0 && fps <= MAX_FPS)
        return fps;
    CLIENT_LOG(util::LOG_WARN, "ui::worker - ui.updateFPS %d is out of range (1 to %d), using %d\n", fps, MAX_FPS, DEFAULT_FPS);
    return DEFAULT_FPS;
}

// Only exceptions thrown as util::Exception pointers yield a message; anything else, a
// util::Exception thrown by value included, yields "unknown failure".
const char* messageOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (util::Exception* e) {
        return e->getMessage();
    } catch (...) {
    }
    return "unknown failure";
}

// ---------------------------------------------------------------------------------------------------
// The worker's cycle.

// A pass's copies go through the caches while they fit a quarter of the last-level cache, where the
// OpenGL thread finds them for its uploads: the cache holds them beside the surfaces they were read from
// and the textures the uploads write, three images of each window, and the rest of the frame's work. More
// of a pass would only push those out before they are read, so it is streamed past the caches. A system
// that reports no such cache keeps the first 16 MiB.
constexpr uint64_t PASS_CACHE_SHARE = 4;
constexpr size_t UNREPORTED_PASS_CACHED_BYTES = size_t(16) << 20;

// For example, a reported 32 MiB cache lets 8 MiB of each pass go through the caches, and a report
// of 0 gives the 16 MiB.
size_t passCachedBytes()
{
    const uint64_t cache = sys::level3CacheBytes();
    return cache ? size_t(cache / PASS_CACHE_SHARE) : UNREPORTED_PASS_CACHED_BYTES;
}

// The listed windows in list order into the pass; their count.
uint32_t takePass()
{
    // The count and copy happen under listLock, so the pass is a snapshot. The views are updated
    // afterwards without the lock. The array only grows, to the exact count, and is kept across
    // cycles until releasePass: with 3 windows and capacity 2 it is reallocated to 3 pointers.
    std::lock_guard<util::mutex> guard(state.listLock);
    uint32_t count = 0;
    for (uiWindow* window = state.head; window; window = window->next)
        ++count;
    if (count > state.passCapacity) {
        state.passCapacity = count;
        state.pass = static_cast<uiWindow**>(rorealloc(state.pass, count * uint32_t(sizeof(uiWindow*))));
    }
    uint32_t taken = 0;
    for (uiWindow* window = state.head; window; window = window->next)
        state.pass[taken++] = window;
    return count;
}

// A view's update may take long (a page being built): a window destroyed meanwhile is passed over, and
// a shutdown ends the pass.
void updateViews(size_t cachedBytes)
{
    const uint32_t count = takePass();
    // One record is shared by every window of the pass, so the cache budget covers the whole pass
    // rather than each window.
    passCopies copied{0, cachedBytes};
    for (uint32_t i = 0; i < count && state.running.load(); ++i)
        state.pass[i]->updateView(&copied);
}

void runCycles(int32_t fps)
{
    // Integer division: 60 fps gives 16 ms per cycle, and 1000 fps gives 1 ms.
    const int32_t frameMs = 1000 / fps;
    const size_t cachedBytes = passCachedBytes();
    uint32_t late = 0;
    while (state.running.load()) {
        const int32_t cycleStart = getTimeMs();
        // Posted tasks run first in each cycle, so focus, input and release tasks take effect
        // before the tick and the view updates.
        runTasks();
        retryMissingFonts(cycleStart);
        state.engine->Tick();
        updateViews(cachedBytes);
        const int32_t elapsed = msSince(cycleStart);
        // On time: the worker waits out the rest of the frame while the queue is empty and running
        // holds. For example, with a 16 ms frame and 5 ms used it waits up to 11 ms.
        if (elapsed < frameMs) {
            late = 0;
            state.queue.waitWhileEmpty(state.running, uint32_t(frameMs - elapsed));
        } else {
            // A late cycle only yields. The count resets on any on-time cycle, so only the 21st
            // and each further consecutive late cycle logs.
            if (++late > LATE_CYCLES_TOLERATED)
                CLIENT_LOG(util::LOG_WARN, "ui::worker - can't keep up the desired update rate of %u FPS (since %u fps)\n", uint32_t(fps), late);
            sys::yield();
        }
        lastFrameMs.store(msSince(cycleStart));
    }
}

// ---------------------------------------------------------------------------------------------------
// The clean-up queue.

void appendCleanup(int32_t stage, int32_t time, uiWindow* window)
{
    // The record is taken from the pool outside the clean-up lock and appended at the tail with
    // the caller's time. Times therefore rise along the queue, which lets takeDueCleanups stop at
    // the first record not yet due.
    wcElem* record = state.cleanupPool->get();
    *record = wcElem{nullptr, stage, time, window};
    std::lock_guard<util::mutex> guard(state.cleanupLock);
    if (state.cleanupTail)
        state.cleanupTail->next = record;
    else
        state.cleanupHead = record;
    state.cleanupTail = record;
}

// Records whose windows still wait for their first stage's tasks, back at the head of the queue in their
// order: no record there is older.
void requeueCleanups(wcElem* first, wcElem* last)
{
    std::lock_guard<util::mutex> guard(state.cleanupLock);
    // The chain is spliced in front of the current head; if the queue emptied meanwhile, its last
    // record becomes the tail too.
    last->next = state.cleanupHead;
    state.cleanupHead = first;
    if (!state.cleanupTail)
        state.cleanupTail = last;
}

// The longest due prefix of the queue, taken off it.
wcElem* takeDueCleanups(int32_t now, int32_t stepAfter)
{
    // For example, records that are due, due and not due return the first two as a null-terminated
    // chain, and the head moves to the third. When the queue is empty or its head is not due, null
    // is returned and the queue is unchanged.
    std::lock_guard<util::mutex> guard(state.cleanupLock);
    wcElem* first = state.cleanupHead;
    wcElem* last = nullptr;
    for (wcElem* record = first; record && isDue(record->time, now, stepAfter); record = record->next)
        last = record;
    if (!last)
        return nullptr;
    state.cleanupHead = last->next;
    if (!state.cleanupHead)
        state.cleanupTail = nullptr;
    last->next = nullptr;
    return first;
}

// Runs the GL clean-up directly on the calling thread, rather than through the main task queue as
// doWindowCleanUp does.
void deleteWindow(uiWindow* window)
{
    uiWindow::taskGLCleanup(window, 0, 0, 0);
    delete window;
}

// Windows awaiting clean-up are deleted first, at whichever stage they reached, and then every
// listed window. Focus goes with the list. final has already destroyed the name database, so no
// names are removed.
void shutDownWindows()
{
    wcElem* record;
    {
        std::lock_guard<util::mutex> guard(state.cleanupLock);
        record = state.cleanupHead;
        state.cleanupHead = nullptr;
        state.cleanupTail = nullptr;
    }
    while (record) {
        wcElem* next = record->next;
        deleteWindow(record->window);
        state.cleanupPool->put(record);
        record = next;
    }
    std::lock_guard<util::mutex> guard(state.listLock);
    for (uiWindow* window = state.head; window;) {
        uiWindow* next = window->next;
        deleteWindow(window);
        window = next;
    }
    state.head = nullptr;
    state.tail = nullptr;
    state.focused = nullptr;
}

// Leaves the pass null with capacity 0, so a later takePass allocates afresh.
void releasePass()
{
    if (state.pass)
        rofree(state.pass);
    state.pass = nullptr;
    state.passCapacity = 0;
}

void destroyWindowNameDB()
{
    // Taken under listLock because list changes read and write the database.
    std::lock_guard<util::mutex> guard(state.listLock);
    if (state.windowNameDB)
        db_destroy(state.windowNameDB);
    state.windowNameDB = nullptr;
}

// Caller holds listLock. Both of the window's links end null.
void unlinkWindow(uiWindow* window)
{
    if (window->prev)
        window->prev->next = window->next;
    else
        state.head = window->next;
    if (window->next)
        window->next->prev = window->prev;
    else
        state.tail = window->prev;
    window->next = nullptr;
    window->prev = nullptr;
}

// The first free "name.n" for a name that is taken.
void makeNameUnique(uiWindow* window)
{
    // For example, with "chat" and "chat.1" taken the window becomes "chat.2". The extra 12 bytes
    // hold the dot, up to 10 digits of a uint32 and the terminator.
    if (!strdb_fetch(state.windowNameDB, window->name, 0))
        return;
    const size_t size = std::strlen(window->name) + 12;
    char* candidate = static_cast<char*>(roalloc(uint32_t(size)));
    for (uint32_t n = 1;; ++n) {
        std::snprintf(candidate, size, "%s.%u", window->name, n);
        if (!strdb_fetch(state.windowNameDB, candidate, 0))
            break;
    }
    window->renameWindow(candidate);
    rofree(candidate);
}

// ---------------------------------------------------------------------------------------------------
// Input, on the thread that processes the window's events.

// A burst of dropped input ends when the worker has taken the queue down to half, or when the UI stops.
void reportDroppedInput(bool burstEnded)
{
    uint64_t dropped = 0;
    {
        // The count is read and reset under inputLock and logged outside it. Outside a stop, the
        // report waits until at most half the cap is still queued.
        std::lock_guard<util::mutex> guard(state.inputLock);
        if (burstEnded || state.inputQueued <= INPUT_QUEUE_CAP / 2)
            dropped = std::exchange(state.inputDropped, 0);
    }
    if (dropped)
        CLIENT_LOG(util::LOG_WARN, "ui::input - %" PRIu64 " input events dropped while the UI Worker could not keep up\n", dropped);
}

// The record leaves the queue, to be delivered or dropped: nothing overwrites it any more.
void claimInput(inputEvent* record)
{
    {
        std::lock_guard<util::mutex> guard(state.inputLock);
        // Clearing pendingMove keeps overwritePendingMove from altering a record that now belongs
        // to delivery or to the pool.
        if (state.pendingMove == record)
            state.pendingMove = nullptr;
        --state.inputQueued;
    }
    reportDroppedInput(false);
}

void deliverInput(void* window, void* event)
{
    // Runs on the worker: the record is claimed before the window's input task receives it.
    claimInput(static_cast<inputEvent*>(event));
    uiWindow::awesomiumOnInputEventTask(window, event);
}

// A record still queued when the worker stops goes back unsent.
void dropInputEvent(void*, void* event)
{
    // The drop callback that dropTasks runs for records still queued; claiming keeps inputQueued
    // right before the record returns to the pool.
    claimInput(static_cast<inputEvent*>(event));
    returnInputEvent(static_cast<inputEvent*>(event));
}

// Under the input lock: while the last task posted is a move to the same window that the worker has not
// taken, a newer move brings that one to its point rather than queueing another.
bool overwritePendingMove(uiWindow* window, const inputEvent& event)
{
    // The post numbers are compared under queuePoolLock. If any task of any kind was posted after
    // the move, the new move is queued instead, keeping its order. For example, a move that was
    // post 41 with posts still at 41 takes the new coordinates in place.
    if (!state.pendingMove || state.pendingMoveWindow != window)
        return false;
    {
        std::lock_guard<util::mutex> guard(state.queuePoolLock);
        if (state.posts != state.pendingMovePost)
            return false;
    }
    state.pendingMove->a = event.a;
    state.pendingMove->b = event.b;
    return true;
}

// Under the window-list lock, which keeps the window listed and the pool in place until the post. Input
// while the UI stops is dropped silently.
void postInput(uiWindow* window, const inputEvent& event)
{
    // The locks are taken as listLock, then inputLock, then queuePoolLock inside queueTask. A move
    // is merged before the cap check, so merging never counts as a drop.
    std::lock_guard<util::mutex> guard(state.inputLock);
    if (event.type == INPUT_MOVE && overwritePendingMove(window, event))
        return;
    if (state.inputQueued >= INPUT_QUEUE_CAP) {
        ++state.inputDropped;
        return;
    }
    inputEvent* record = state.inputPool->get();
    *record = event;
    const uint64_t post = queueTask(deliverInput, window, record, dropInputEvent);
    // The UI stopped between the caller's running check and the post: the record goes back and
    // nothing is counted.
    if (!post) {
        returnInputEvent(record);
        return;
    }
    ++state.inputQueued;
    // Only moves are tracked. Any later post advances the count and so stops merges into this
    // move.
    if (event.type == INPUT_MOVE) {
        state.pendingMove = record;
        state.pendingMoveWindow = window;
        state.pendingMovePost = post;
    }
}

// Wheel, button and move: to the window under the point, with the point in its pixels as a and b unless
// the event brings its own.
void postPointerInput(int32_t x, int32_t y, inputEvent event, bool atPoint)
{
    // Checked before locking; a stop that follows is caught by queueTask returning 0.
    if (!state.running.load())
        return;
    std::lock_guard<util::mutex> guard(state.listLock);
    // Searched from the head, so the topmost window that takes pointer input and holds the point
    // wins.
    uiWindow* window = findInputWindow(INPUT_MOUSE, x, y);
    if (!window)
        return;
    // The wheel passes false because its a and b already carry the offsets.
    if (atPoint)
        window->toWindowPoint(x, y, &event.a, &event.b);
    postInput(window, event);
}

void postKeyboardInput(const inputEvent& event)
{
    if (!state.running.load())
        return;
    std::lock_guard<util::mutex> guard(state.listLock);
    if (uiWindow* window = findInputWindow(INPUT_KEYBOARD, 0, 0))
        postInput(window, event);
}

void requireRunning(const char* operation)
{
    if (!state.running.load())
        TAVRIX_FATAL("ui::%s() -> while the UI is not initialized!\n", operation);
}

} // namespace

// ---------------------------------------------------------------------------------------------------

void setEngineFactory(engineFactory factory) { state.factory = factory; }

// init checks for ROLE_MAIN here, and onResolutionChange checks for ROLE_RENDER and a current GL
// context. The calling thread must therefore hold both roles with the context current. running is
// set before anything can post.
void init()
{
    TAVRIX_CHECK_THREAD(util::ROLE_MAIN);
    state.running.store(true);
    uiWindow::setHost(&host);
    state.started.store(WORKER_STARTING);
    state.setupFailure = nullptr;
    {
        std::lock_guard<util::mutex> guard(state.queuePoolLock);
        // Elements still on the queue are discarded unrun before the new pool is made.
        state.queue.takeAll();
        state.queuePool = makePool<wqElem>(pools::uiWorkerQueueElem);
    }
    state.cleanupHead = nullptr;
    state.cleanupTail = nullptr;
    state.cleanupPool = makePool<wcElem>(pools::uiWindowCleanupQueueElem);
    // By default clean-up runs every 11 s, and a record moves to its next stage 30 s after its
    // time.
    cvar::initialize("ui.windowCleanup.gcInterval", 11000, 1);
    cvar::initialize("ui.windowCleanup.gcStepAfter", 30000, 1);
    const int32_t interval = cvar::getI32("ui.windowCleanup.gcInterval");
    {
        // A run that comes due at once waits here for the id it checks.
        std::lock_guard<util::mutex> guard(state.cleanupRunLock);
        state.cleanupTimerId = timer_add(getTimeMs() + interval, interval, doWindowCleanUp, nullptr, nullptr);
    }
    state.inputPool = makePool<inputEvent>(pools::uiInputEvent);
    {
        std::lock_guard<util::mutex> guard(state.inputLock);
        state.inputQueued = 0;
        state.inputDropped = 0;
        state.pendingMove = nullptr;
    }
    {
        std::lock_guard<util::mutex> guard(state.listLock);
        state.head = nullptr;
        state.tail = nullptr;
        state.focused = nullptr;
        state.windowNameDB = strdb_create("windowNameDB", 0, 1, 64, nullptr, nullptr, nullptr);
    }

    state.program = new r::Program("ui", VERTEX_SOURCE, FRAGMENT_SOURCE);
    state.mvp = new r::ProgramVar(state.program, r::MAT4, "MVP");
    state.windowPos = new r::ProgramVar(state.program, r::VEC3, "WindowPos");
    state.tex0 = new r::ProgramVar(state.program, r::SAMPLER2D, "tex0");
    onResolutionChange(client::screenWidth.load(), client::screenHeight.load());

    initEAWebkit();
    // The worker reads the fps setting and sets the engine up. Meanwhile init checks every 8 ms,
    // for up to 30 s.
    state.worker = new util::thread("UI Worker", worker, nullptr, util::ROLE_UI_WORKER);
    const int32_t start = getTimeMs();
    while (state.started.load() == WORKER_STARTING && msSince(start) < STARTED_LIMIT_MS)
        sys::sleepMs(STARTED_POLL_MS);
    // On a set-up failure the worker is joined and its exception is rethrown here on the main
    // thread. Pools, the timer and the program made above stay in place.
    if (state.started.load() == WORKER_FAILED) {
        state.worker->join(WORKER_JOIN_MS);
        delete state.worker;
        state.worker = nullptr;
        std::rethrow_exception(state.setupFailure);
    }
    if (state.started.load() != WORKER_READY)
        TAVRIX_FATAL("ui::init() -> the UI Worker did not set the engine up within %d ms\n", STARTED_LIMIT_MS);
}

uint32_t worker(util::thread*)
{
    // The fps setting is read inside the try, so a failure there is also reported as a set-up
    // failure.
    int32_t fps;
    try {
        fps = readUpdateFPS();
        setUpEngine(state.engine);
    } catch (...) {
        // setupFailure is written before the WORKER_FAILED store, so init reads it only after
        // seeing that state.
        state.setupFailure = std::current_exception();
        CLIENT_LOG(util::LOG_ERROR, "ui::worker - engine set-up failed: %s\n", messageOf(state.setupFailure));
        state.started.store(WORKER_FAILED);
        return 1;
    }
    state.started.store(WORKER_READY);
    runCycles(fps);
    CLIENT_LOG(util::LOG_INFO, "ui::worker - m_running = 0\n");
    // Reached once running clears; the engine is shut down on the worker thread that set it up.
    state.engine->Shutdown();
    return 0;
}

namespace {

// After the running flag is cleared, before the join.
void announceAndWake(void*)
{
    CLIENT_LOG(util::LOG_INFO, "ui::final - terminating UI Worker\n");
    // Wakes the worker from its wait on the queue, so it sees running cleared without sitting out
    // the rest of the frame.
    state.queue.wakeAll();
}

} // namespace

// A worker that outlives its join keeps the engine, its library, the windows, the queues and the windows'
// host (with the program they draw with) that it may still touch.
void final()
{
    const bool workerStarted = state.worker != nullptr;
    // stopWorker clears running, calls announceAndWake, and joins for up to 10 s. When no worker
    // was created, workerStarted is false and no completion message is logged.
    const bool workerEnded = util::stopWorker(&state.running, announceAndWake, nullptr, state.worker, WORKER_JOIN_MS);
    if (!workerEnded) {
        CLIENT_LOG(util::LOG_ERROR, "ui::final - the UI Worker did not end: the engine, its library and the windows are left in place\n");
        util::letWorkerGo(state.worker);
    }
    reportDroppedInput(true);
    if (workerStarted)
        CLIENT_LOG(util::LOG_INFO, "ui::final - finalization done.\n");
    if (workerEnded)
        releaseEngine();
    {
        // Runs under cleanupRunLock, and the id is left at -1. A clean-up run waiting on the lock
        // then returns without touching the queue, and a run already under way finishes before the
        // timer is deleted.
        std::lock_guard<util::mutex> guard(state.cleanupRunLock);
        if (state.cleanupTimerId != -1)
            timer_del(state.cleanupTimerId);
        state.cleanupTimerId = -1;
    }
    if (workerEnded) {
        // The name database goes before shutDownWindows, which then removes no names.
        destroyWindowNameDB();
        // cleanupPool is null when init never ran or final already freed it, and then there are no
        // windows to tear down.
        if (state.cleanupPool)
            shutDownWindows();
        releasePass();
        dropTasks();
        delete state.cleanupPool;
        state.cleanupPool = nullptr;
        delete state.inputPool;
        state.inputPool = nullptr;
        // The program variables are deleted before the program they were made from.
        delete state.windowPos;
        delete state.mvp;
        delete state.tex0;
        delete state.program;
        uiWindow::setHost(nullptr);
        state.windowPos = nullptr;
        state.mvp = nullptr;
        state.tex0 = nullptr;
        state.program = nullptr;
    }
}

// When the UI is stopped, drop, if given, runs at once on the caller's thread.
void postTask(workerTask fn, void* a, void* b, workerTask drop)
{
    if (queueTask(fn, a, b, drop))
        return;
    CLIENT_LOG(util::LOG_WARN, "ui::postTask() - the UI is not running, task dropped\n");
    if (drop)
        drop(a, b);
}

// The constructor takes width and height before x and y. The window is listed before start, so its
// name may already have gained a ".n" suffix.
uiWindow* createWindow(const char* name, const char* url, int32_t x, int32_t y, int32_t width, int32_t height,
                       bool hidden)
{
    requireRunning("createWindow");
    uiWindow* window = new uiWindow(name, url, width, height, x, y, hidden);
    {
        std::lock_guard<util::mutex> guard(state.listLock);
        windowListInsert(window);
    }
    window->start();
    return window;
}

void destroyWindow(uiWindow* window)
{
    // The window is unlisted at once and so gets no further input or later passes. Closing is
    // marked, and a stage-0 record stamped now leaves the rest to doWindowCleanUp.
    requireRunning("destroyWindow");
    {
        std::lock_guard<util::mutex> guard(state.listLock);
        windowListRemove(window);
    }
    window->markClosing();
    appendCleanup(0, getTimeMs(), window);
}

// Caller holds listLock. The window goes just after the always-on-top windows: [T1, T2, A] becomes
// [T1, T2, new, A], and if every window is on top it goes to the tail. Its name is made unique
// before being indexed.
void windowListInsert(uiWindow* window)
{
    uiWindow* before = state.head;
    while (before && before->isAlwaysOnTop())
        before = before->next;
    window->next = before;
    window->prev = before ? before->prev : state.tail;
    if (window->prev)
        window->prev->next = window;
    else
        state.head = window;
    if (before)
        before->prev = window;
    else
        state.tail = window;
    makeNameUnique(window);
    strdb_insert(state.windowNameDB, window->name, 0, window);
}

void windowListRemove(uiWindow* window)
{
    // Caller holds listLock. The name must map to this very window, or the process stops.
    auto* removed = static_cast<uiWindow*>(strdb_delete(state.windowNameDB, window->name, 0));
    if (removed != window)
        TAVRIX_FATAL("ui::windowListRemove('%s') - tried to delete window from wndNameDB, got different result! (got: '%s')\nwnd(" TAVRIX_PTR ") != old(" TAVRIX_PTR ")",
                     window->name, removed ? removed->name : "", util::ptrArg(window), util::ptrArg(removed));
    unlinkWindow(window);
    if (state.focused == window)
        state.focused = nullptr;
}

// Re-runs placement and naming under the lock. A window whose links are both null is left where it
// is.
void windowListReinsert(uiWindow* window)
{
    std::lock_guard<util::mutex> guard(state.listLock);
    if (!window->next && !window->prev)
        return;
    windowListRemove(window);
    windowListInsert(window);
}

// Focus-out and focus-in are posted while listLock is held, so the worker receives them in that
// order. Setting the focused window again posts nothing.
void setFocus(uiWindow* window)
{
    std::lock_guard<util::mutex> guard(state.listLock);
    if (state.focused == window)
        return;
    if (state.focused)
        postTask(uiWindow::taskFocusOut, state.focused, nullptr);
    postTask(uiWindow::taskFocusIn, window, nullptr);
    state.focused = window;
}

// Re-sends focus-in to the current window only, and does nothing while the UI is stopped.
void refocus()
{
    if (!state.running.load())
        return;
    std::lock_guard<util::mutex> guard(state.listLock);
    if (state.focused)
        postTask(uiWindow::taskFocusIn, state.focused, nullptr);
}

bool isFocusedWindow(uiWindow* window)
{
    std::lock_guard<util::mutex> guard(state.listLock);
    return state.focused == window;
}

void setWindowInputMask(uiWindow* window, int32_t mask)
{
    window->setInputMask(mask);
}

void clearWindowInputMask(uiWindow* window) { setWindowInputMask(window, 0); }

// cleanupRunLock serialises runs with init's timer_add and with final. An id of -1 means the timer
// was deleted. For example, with gcStepAfter at 30000, stage 0 runs on the first tick at least 30
// s after destroyWindow.
bool doWindowCleanUp(int32_t, void*, void*)
{
    std::lock_guard<util::mutex> run(state.cleanupRunLock);
    if (state.cleanupTimerId == -1)
        return false;
    const int32_t stepAfter = cvar::getI32("ui.windowCleanup.gcStepAfter");
    const int32_t now = getTimeMs();
    wcElem* record = takeDueCleanups(now, stepAfter);
    wcElem* waitingHead = nullptr;
    wcElem* waitingTail = nullptr;
    while (record) {
        wcElem* next = record->next;
        if (!isDue(record->time, now, stepAfter))
            TAVRIX_FATAL("BUG!\nui::doWindowCleanup() - CHECK / SEARCH FOR THIS STRING.");
        if (record->stage == 0) {
            // Stage 0 releases the view on the worker and the GL resources on the main task queue.
            // The record then returns as stage 1 stamped now, so deletion comes at least
            // gcStepAfter later, once isReleased holds.
            postTask(uiWindow::taskReleaseView, record->window, nullptr);
            mainTaskQueue::add(uiWindow::taskGLCleanup, record->window, 0, 0, 0);
            appendCleanup(1, now, record->window);
        } else if (!record->window->isReleased()) {
            // A stalled worker or frame loop has not run them yet: the window waits for a later run.
            record->next = nullptr;
            if (waitingTail)
                waitingTail->next = record;
            else
                waitingHead = record;
            waitingTail = record;
            record = next;
            continue;
        } else {
            delete record->window;
        }
        state.cleanupPool->put(record);
        record = next;
    }
    // Waiting records go back at the head in their order, ahead of any record appended during this
    // run.
    if (waitingHead)
        requeueCleanups(waitingHead, waitingTail);
    return false;
}

void onResolutionChange(int32_t width, int32_t height)
{
    TAVRIX_CHECK_THREAD(util::ROLE_RENDER);
    TAVRIX_CHECK_GL_CONTEXT();
    // Orthographic projection in pixels with y flipped: at 1920x1080, (0,0) is the top-left and
    // (1920,1080) the bottom-right.
    state.projection = glm::ortho(0.0f, float(width), float(height), 0.0f, -1.0f, 1.0f);
    r::useProgram(state.program);
    state.mvp->setMat4(state.projection);
    // The sampler reads texture unit 0.
    state.tex0->setInt(0);
    {
        std::lock_guard<util::mutex> guard(state.listLock);
        // Fit-to-screen windows are resized under listLock so the list cannot change during the
        // walk.
        for (uiWindow* window = state.head; window; window = window->next)
            if (window->isFitToScreen())
                window->resize(width, height);
    }
    CLIENT_LOG(util::LOG_INFO, "ui::onResolutionChange(%u, %u)\n", uint32_t(width), uint32_t(height));
}

void drawWindow(uiWindow* window)
{
    TAVRIX_CHECK_THREAD(util::ROLE_RENDER);
    TAVRIX_CHECK_GL_CONTEXT();
    // Windows that are not drawable are skipped without switching program.
    if (!window->isDrawable())
        return;
    r::useProgram(state.program);
    window->draw(state.windowPos);
}

uiWindow* findInputWindow(int32_t mask, int32_t x, int32_t y)
{
    // Caller holds listLock. Keyboard input goes to the first window that takes it; pointer input
    // also needs the window to hold the point.
    for (uiWindow* window = state.head; window; window = window->next) {
        if (!window->takesInput(mask))
            continue;
        if (!(mask & INPUT_MOUSE) || window->holdsPoint(x, y))
            return window;
    }
    return nullptr;
}

void onScroll(int32_t x, int32_t y, int32_t xOffset, int32_t yOffset)
{
    // The wheel offsets ride in a and b, with no point conversion.
    postPointerInput(x, y, {INPUT_WHEEL, xOffset, yOffset, 0, 0}, false);
}

void onMouseButton(int32_t x, int32_t y, int32_t button, int32_t action)
{
    postPointerInput(x, y, {INPUT_BUTTON, 0, 0, button, action}, true);
}

void onCursorMove(int32_t x, int32_t y) { postPointerInput(x, y, {INPUT_MOVE, 0, 0, 0, 0}, true); }

void onKey(int32_t key, int32_t scancode, int32_t action, int32_t modifiers)
{
    postKeyboardInput({INPUT_KEY, key, scancode, action, modifiers});
}

void onCharInput(uint32_t codePoint) { postKeyboardInput({INPUT_CHARACTER, int32_t(codePoint), 0, 0, 0}); }

void onInputType5(int32_t first, int32_t second, int32_t third)
{
    postKeyboardInput({INPUT_WIN32_KEY, first, second, third, 0});
}

const char* getUserAgent()
{
    static char agent[512];
    static std::once_flag built;
    // Built once even when callers race, into a static buffer that is returned for the program's
    // lifetime. snprintf cuts the text at 511 characters.
    std::call_once(built, [] {
        sys::osVersion version;
        sys::queryOSVersion(&version);
        char os[256];
        std::snprintf(os, sizeof(os), "Linux %u.%u Build %u", version.major, version.minor, version.build);
        std::snprintf(agent, sizeof(agent), "Mozilla/5.0 (%s) AppleWebkit/535.3 (KHTML, like Gecko) Safari/535.3 Tavrix/%u.%u.%s-%s (Build %u%s)",
                      os, 1u, 0u, "0", "feature/EAWebKit", uint32_t(platform_getBuildNumber()), "; Debug");
    });
    return agent;
}

} // namespace tavrix::ui
