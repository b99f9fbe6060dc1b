// The UI Worker's cycle with 1, 3 and 10 windows of 1280 x 1024, each repainted once a cycle (the copy of
// the view's surface on the worker, then the texture upload on the OpenGL thread), against the same
// copies and uploads done directly on one thread, both timed in turn within one row, and against the
// 16.7 ms of a 60 Hz frame; the drawn quads are not counted on either side, and each side's copy and
// upload are shown apart. Also the worker's copy alone, in bytes a second, against memcpy of the same size. Those rows run on the recording
// fake engine of the tests, whose views hand out a ready surface.
// Then what the client does with the engine library: windows on the loading page, each sent a progress
// statement as the screens send them, one task and one wake-up of the worker each, the engine's layout and
// paint of each page, the worker's copy of the repainted rectangle and the upload; against the same engine
// calls and copies made in one task on the worker, then the same uploads. And a burst of twenty status
// texts and progress widths to one window, as a content update sets them a file, against the same statements in one task with
// one update, copy and upload. Both sides of these rows lay out and paint every pass (their "repainted"
// counter is the share of passes that did, 1 on both) and are compared on the worker's processor time
// ("workerCpuMs"), since the engine lays statements out at most once a frame and both wait for it. A
// hidden window gives the OpenGL context.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/glcontext.h"
#include "bench/ratioreporter.h"
#include "client/cvar.h"
#include "client/maintaskqueue.h"
#include "client/timer.h"
#include "client/uilocal.h"
#include "client/uiwindow.h"
#include "client/vfs.h"
#include "client/windowing.h"
#include "platformlib/allocator/roalloc.h"
#include "platformlib/posix/dynlib.h"
#include "platformlib/util/exception.h"
#include "ui/fakeengine.h"
#include "webengine/pagestatements.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

namespace {

constexpr int32_t WIDTH = 1280;
constexpr int32_t HEIGHT = 1024;
constexpr size_t IMAGE_BYTES = size_t(WIDTH) * HEIGHT * 4;
constexpr double FRAME_SECONDS = 1.0 / 60.0;

// Long enough for some fifty passes of ten windows, whose cycle takes tens of milliseconds, and fifty
// statement passes, each of which waits for a layout due once a frame.
constexpr double CYCLE_MIN_SECONDS = 2.0;
constexpr double STATEMENT_MIN_SECONDS = 1.0;

// A row's name in the report: its name, its argument if it has one, its minimum time.
std::string runName(const std::string& row, const std::string& argument, double minSeconds)
{
    char minTime[32];
    std::snprintf(minTime, sizeof(minTime), "min_time:%.3f", minSeconds);
    return row + "/" + (argument.empty() ? "" : argument + "/") + minTime + "/real_time";
}

std::vector<tavrix::uiWindow*> windows;

// The engine the UI runs on: the recording fake or the library, which paints its pages.
enum class engineKind { fake, library };
engineKind running = engineKind::fake;
tavrix::sys::dynLib* engineLibrary = nullptr;

eawebkit::Instance* createLibraryEngine()
{
    try {
        engineLibrary = new tavrix::sys::dynLib(TAVRIX_ENGINE_LIBRARY);
    } catch (tavrix::util::Exception* e) {
        std::fprintf(stderr, "%s\n", e->getMessage());
        delete e;
        return nullptr;
    }
    auto create = reinterpret_cast<eawebkit::Instance* (*)()>(engineLibrary->getProcAddress("CreateEAWebkitInstance"));
    return create ? create() : nullptr;
}

// Seconds since `from`, added to `total`; the time now.
std::chrono::steady_clock::time_point addSince(std::chrono::steady_clock::time_point from, double* total)
{
    const auto now = std::chrono::steady_clock::now();
    *total += std::chrono::duration<double>(now - from).count();
    return now;
}

// Every view has a new image, as the engine reports after a repaint: marked on the worker, which then
// copies them all in the same cycle.
void repaintAll(void*, void*)
{
    for (size_t i = 0;; ++i) {
        tavrix::test::fakeView* view = tavrix::test::fakeEngine::current->view(i);
        if (!view)
            break;
        view->dirty = true;
    }
}

size_t copiesLeft(size_t count)
{
    size_t left = 0;
    for (size_t i = 0; i < count; ++i)
        left += windows[i]->newPixels.load() != 1;
    return left;
}

// Waits for the worker's copies without taking the processor from it: the benchmark's threads share one
// scheduling group, in which a thread that waits by yielding keeps its part and the worker copies in the
// rest. On the fake engine each copy ends with its surface's unlock, and the wait sleeps until as many
// unlocks as copies are left have come, so the worker is not held up waking it at each one; the library's
// copies are polled.
void waitForCopies(size_t count)
{
    for (;;) {
        const uint32_t unlocks = tavrix::test::fakeSurface::unlocks.load();
        const size_t left = copiesLeft(count);
        if (left == 0)
            return;
        if (running == engineKind::fake) {
            tavrix::test::fakeSurface::wakeAt.store(unlocks + uint32_t(left));
            tavrix::test::fakeSurface::unlocks.wait(unlocks);
        } else {
            std::this_thread::yield();
        }
    }
}

// Windows beyond `count` stay hidden from the cycle: only the first `count` are listed. On the library
// they show the loading page.
void useWindows(size_t count)
{
    while (windows.size() > count) {
        tavrix::ui::destroyWindow(windows.back());
        windows.pop_back();
    }
    const char* page = running == engineKind::library ? "embed:loading.html" : nullptr;
    while (windows.size() < count) {
        tavrix::uiWindow* window = tavrix::ui::createWindow("bench", page, 0, 0, WIDTH, HEIGHT, false);
        tavrix::mainTaskQueue::run();
        while (!window->isDrawable() || window->newPixels.load() != 1 || (page && !window->isLoaded()))
            std::this_thread::yield();
        windows.push_back(window);
    }
}

bool uiRunning = false;

// False, with the reason on stderr, when the UI cannot start on that engine.
bool startUI(engineKind kind)
{
    running = kind;
    tavrix::ui::setEngineFactory(kind == engineKind::fake ? tavrix::test::fakeEngine::create : createLibraryEngine);
    try {
        tavrix::ui::init();
    } catch (tavrix::util::Exception* e) {
        std::fprintf(stderr, "%s\n", e->getMessage());
        delete e;
        tavrix::ui::final();
        return false;
    }
    uiRunning = true;
    return true;
}

void stopUI()
{
    if (!uiRunning)
        return;
    useWindows(0);
    tavrix::ui::final();
    delete tavrix::test::fakeEngine::current;
    tavrix::test::fakeEngine::current = nullptr;
    uiRunning = false;
}

// The rows run in their order, so the UI changes its engine once.
bool useEngine(engineKind kind)
{
    if (running != kind) {
        stopUI();
        startUI(kind);
    }
    return uiRunning;
}

// The engine and the windows a row runs on; false, with the row skipped, when the engine did not start.
bool setUpRow(benchmark::State& state, engineKind kind, size_t windowCount)
{
    if (!useEngine(kind)) {
        state.SkipWithError(kind == engineKind::fake ? "the fake engine did not start" : "the engine library did not start");
        return false;
    }
    useWindows(windowCount);
    return true;
}

// The worker's processor time of a statement row as a share of a 60 Hz frame.
void printWorkerFrameShare(const tavrix::bench::ratioReporter& reporter, const std::string& label, const std::string& run)
{
    const tavrix::bench::runFigures* figures = reporter.find(run);
    if (figures && figures->counters.count("workerCpuMs"))
        std::printf("%-56s %-16s %8.2fx\n", (label + " / 60 Hz frame").c_str(), "workerCpuMs",
                    figures->counters.at("workerCpuMs") / (FRAME_SECONDS * 1000));
}

// The upload half of the draw; the quad itself is not the cycle's work.
void uploadWindows(size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        windows[i]->lock();
        windows[i]->prepareDraw();
        windows[i]->unlock();
    }
    glFinish();
}

std::vector<GLuint> makeTextures(size_t count)
{
    std::vector<GLuint> textures(count);
    glGenTextures(GLsizei(count), textures.data());
    for (GLuint texture : textures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    }
    return textures;
}

void uploadCopies(const std::vector<GLuint>& textures, const std::vector<std::vector<uint8_t>>& copies)
{
    for (size_t i = 0; i < textures.size(); ++i) {
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, WIDTH, HEIGHT, 0, GL_BGRA, GL_UNSIGNED_BYTE, copies[i].data());
    }
    glFinish();
}

// Every listed window repainted, and the worker's copies of them waited for.
void copyOnWorker(size_t count)
{
    for (size_t i = 0; i < count; ++i)
        windows[i]->newPixels.store(0);
    tavrix::ui::postTask(repaintAll, nullptr, nullptr);
    waitForCopies(count);
}

// What the direct side works on: a source image, its copy and a texture per window.
class directImages {
public:
    explicit directImages(size_t count)
        : sources(count, std::vector<uint8_t>(IMAGE_BYTES, 0x5A)), copies(count, std::vector<uint8_t>(IMAGE_BYTES)),
          textures(makeTextures(count))
    {
    }
    ~directImages() { glDeleteTextures(GLsizei(textures.size()), textures.data()); }
    directImages(const directImages&) = delete;
    directImages& operator=(const directImages&) = delete;

    void copy()
    {
        for (size_t i = 0; i < sources.size(); ++i)
            std::memcpy(copies[i].data(), sources[i].data(), IMAGE_BYTES);
    }
    void upload() { uploadCopies(textures, copies); }

private:
    std::vector<std::vector<uint8_t>> sources;
    std::vector<std::vector<uint8_t>> copies;
    const std::vector<GLuint> textures;
};

// Each pass is the worker's cycle (the copies on the worker, then the uploads) and then the same copies and
// uploads made directly on one thread, in turn: a drift of the machine's memory bandwidth over the seconds of
// a run then weighs on both sides alike. Each side's copy and upload are shown apart too.
void uiWorkerCycle(benchmark::State& state)
{
    const size_t count = size_t(state.range(0));
    if (!setUpRow(state, engineKind::fake, count))
        return;
    directImages direct(count);
    double seconds[4] = {};
    for (auto _ : state) {
        auto at = std::chrono::steady_clock::now();
        copyOnWorker(count);
        at = addSince(at, &seconds[0]);
        uploadWindows(count);
        at = addSince(at, &seconds[1]);
        direct.copy();
        at = addSince(at, &seconds[2]);
        direct.upload();
        addSince(at, &seconds[3]);
    }
    const double perPass = 1000 / double(state.iterations());
    state.counters["copyMs"] = seconds[0] * perPass;
    state.counters["uploadMs"] = seconds[1] * perPass;
    state.counters["directCopyMs"] = seconds[2] * perPass;
    state.counters["directUploadMs"] = seconds[3] * perPass;
    state.counters["cycleMs"] = (seconds[0] + seconds[1]) * perPass;
    state.counters["directMs"] = (seconds[2] + seconds[3]) * perPass;
}

// The cycle's time over the direct pass's, and over a 60 Hz frame.
void printCycleRatios(const tavrix::bench::ratioReporter& reporter, const std::string& count)
{
    const tavrix::bench::runFigures* figures = reporter.find(runName("uiWorkerCycle", count, CYCLE_MIN_SECONDS));
    if (!figures || !figures->counters.count("cycleMs") || !(figures->counters.at("directMs") > 0))
        return;
    const double cycleMs = figures->counters.at("cycleMs");
    std::printf("%-56s %-16s %8.2fx\n", ("uiWorkerCycle / direct, " + count + " window(s)").c_str(), "cycleMs",
                cycleMs / figures->counters.at("directMs"));
    std::printf("%-56s %-16s %8.2fx\n", ("uiWorkerCycle, " + count + " window(s) / 60 Hz frame").c_str(), "cycleMs",
                cycleMs / (FRAME_SECONDS * 1000));
}

// The worker's copy of one 1280 x 1024 surface, from the repaint to the new pixels.
void uiSurfaceCopy(benchmark::State& state)
{
    if (!setUpRow(state, engineKind::fake, 1))
        return;
    for (auto _ : state)
        copyOnWorker(1);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(IMAGE_BYTES));
}

void memcpySurface(benchmark::State& state)
{
    std::vector<uint8_t> source(IMAGE_BYTES, 0x5A);
    std::vector<uint8_t> copy(IMAGE_BYTES);
    for (auto _ : state) {
        std::memcpy(copy.data(), source.data(), IMAGE_BYTES);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(IMAGE_BYTES));
}

// A progress width that changes every time, as a download's does, and is never the 0 % of a new window:
// a pass waits for the repaint its statements cause.
std::string progressStatement()
{
    static uint32_t percent = 0;
    percent = (percent + 36) % 100 + 1;
    return eawebkit::script::progressStatement(percent);
}

// The statement rows compare the UI Worker's processor time, read on the worker itself, not the time the
// row waits: the engine lays statements out at most once a frame, so both sides wait for that layout,
// and only the work done for it counts.
struct cpuReading {
    int64_t ns = 0;
    std::atomic<bool> done{false};
};

int64_t threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void readWorkerCpu(void* reading, void*)
{
    auto* into = static_cast<cpuReading*>(reading);
    into->ns = threadCpuNs();
    into->done.store(true);
}

int64_t workerCpuNs()
{
    cpuReading reading;
    tavrix::ui::postTask(readWorkerCpu, &reading, nullptr);
    while (!reading.done.load())
        std::this_thread::yield();
    return reading.ns;
}

// Counters shared by the statement rows: the worker's processor time a pass and the share of passes that
// laid out and painted their statements (1 on both sides: every pass waits for its repaint).
void setStatementCounters(benchmark::State& state, int64_t workerNs, int64_t repainted, double uploadSeconds)
{
    const double iterations = double(state.iterations());
    state.counters["workerCpuMs"] = double(workerNs) / 1e6 / iterations;
    state.counters["repainted"] = double(repainted) / iterations;
    state.counters["uploadMs"] = uploadSeconds * 1000 / iterations;
}

// The last statement of a pass, sent from the worker after the flags are cleared: the worker runs tasks
// posted meanwhile before its next update, so the copy waited for is of a repaint that laid it out.
struct lastStatement {
    size_t count;
    const std::string* statement;
    std::atomic<bool> sent{false};
};

void sendLastStatement(void* last, void*)
{
    auto* pass = static_cast<lastStatement*>(last);
    for (size_t i = 0; i < pass->count; ++i) {
        windows[i]->newPixels.store(0);
        windows[i]->setNeedsRepaint(false);
        windows[i]->execJS(pass->statement->c_str());
    }
    pass->sent.store(true);
}

// Sends each window's statements as the client does, one task each, and waits for the worker's copy of
// the repaint that laid the last of them out; the worker's processor time for it.
int64_t statementsOnWorker(size_t count, const std::vector<std::string>& statements)
{
    const int64_t before = workerCpuNs();
    for (size_t s = 0; s + 1 < statements.size(); ++s)
        for (size_t i = 0; i < count; ++i)
            windows[i]->execJS(statements[s].c_str());
    lastStatement last{count, &statements.back()};
    tavrix::ui::postTask(sendLastStatement, &last, nullptr);
    while (!last.sent.load() || copiesLeft(count) != 0)
        std::this_thread::yield();
    return workerCpuNs() - before;
}

// The same statements in one task on the worker for every window, one update each when its layout is
// due (the task sleeps until then, at no processor cost), and a copy of the rectangle the repaints report,
// as the worker copies them.
struct directPass {
    const std::vector<std::string>* statements;
    std::vector<std::vector<uint8_t>>* copies;
    std::atomic<bool> done{false};
};

void repaintDirectly(tavrix::uiWindow* window, std::vector<uint8_t>* copy)
{
    eawebkit::View* view = window->view;
    window->setNeedsRepaint(false);
    view->Update(0);
    while (!window->needsRepaint()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        view->Update(0);
    }
    window->setNeedsRepaint(false);
    const bool noted = window->repaintedRight > window->repaintedLeft && window->repaintedBottom > window->repaintedTop;
    const int32_t left = noted ? std::clamp(window->repaintedLeft, 0, WIDTH) : 0;
    const int32_t top = noted ? std::clamp(window->repaintedTop, 0, HEIGHT) : 0;
    const int32_t right = noted ? std::clamp(window->repaintedRight, left, WIDTH) : WIDTH;
    const int32_t bottom = noted ? std::clamp(window->repaintedBottom, top, HEIGHT) : HEIGHT;
    window->repaintedLeft = window->repaintedTop = window->repaintedRight = window->repaintedBottom = 0;
    eawebkit::Surface* surface = view->GetSurface();
    eawebkit::SurfaceDescriptor descriptor{};
    surface->Lock(&descriptor, nullptr);
    const size_t row = size_t(WIDTH) * 4;
    const size_t offset = size_t(top) * row + size_t(left) * 4;
    for (int32_t y = top; y < bottom; ++y)
        std::memcpy(copy->data() + offset + size_t(y - top) * row,
                    static_cast<const uint8_t*>(descriptor.pixels) + offset + size_t(y - top) * row, size_t(right - left) * 4);
    surface->Unlock();
}

void runDirectPass(void* pass, void*)
{
    auto* run = static_cast<directPass*>(pass);
    for (size_t i = 0; i < run->copies->size(); ++i) {
        for (const std::string& statement : *run->statements)
            windows[i]->view->EvaluateScript(statement.c_str());
        repaintDirectly(windows[i], &(*run->copies)[i]);
    }
    run->done.store(true);
}

int64_t statementsDirectly(const std::vector<std::string>& statements, std::vector<std::vector<uint8_t>>* copies)
{
    const int64_t before = workerCpuNs();
    directPass pass{&statements, copies};
    tavrix::ui::postTask(runDirectPass, &pass, nullptr);
    while (!pass.done.load())
        std::this_thread::yield();
    return workerCpuNs() - before;
}

// One progress statement to each window, laid out, painted, copied and uploaded: the client's way.
void uiPageStatements(benchmark::State& state)
{
    const size_t count = size_t(state.range(0));
    if (!setUpRow(state, engineKind::library, count))
        return;
    int64_t workerNs = 0;
    double uploadSeconds = 0;
    for (auto _ : state) {
        workerNs += statementsOnWorker(count, {progressStatement()});
        const auto at = std::chrono::steady_clock::now();
        uploadWindows(count);
        addSince(at, &uploadSeconds);
    }
    setStatementCounters(state, workerNs, int64_t(state.iterations()), uploadSeconds);
}

// The same, in one task on the worker, then the same uploads.
void directPageStatements(benchmark::State& state)
{
    const size_t count = size_t(state.range(0));
    if (!setUpRow(state, engineKind::library, count))
        return;
    std::vector<std::vector<uint8_t>> copies(count, std::vector<uint8_t>(IMAGE_BYTES));
    const std::vector<GLuint> textures = makeTextures(count);
    int64_t workerNs = 0;
    double uploadSeconds = 0;
    for (auto _ : state) {
        workerNs += statementsDirectly({progressStatement()}, &copies);
        const auto at = std::chrono::steady_clock::now();
        uploadCopies(textures, copies);
        addSince(at, &uploadSeconds);
    }
    glDeleteTextures(GLsizei(count), textures.data());
    setStatementCounters(state, workerNs, int64_t(state.iterations()), uploadSeconds);
}

constexpr int BURST = 20;

// A status text as the screens set one a file ("Downloading" and the file's number), every byte escaped.
std::string statusStatement(int file)
{
    return eawebkit::script::statusStatement("Downloading file " + std::to_string(file));
}

// A file's status text and progress width: the width differs from the last pass's, so the pass's
// layout always moves a box and repaints.
std::vector<std::string> statusBurst(int* file)
{
    std::vector<std::string> burst;
    for (int i = 0; i < BURST; ++i) {
        burst.push_back(statusStatement(++*file));
        burst.push_back(progressStatement());
    }
    return burst;
}

// Twenty files' status texts and progress widths sent to one window back to back, each its own task and
// wake-up, until the image that lays out the last is copied and uploaded.
void uiStatementBurst(benchmark::State& state)
{
    if (!setUpRow(state, engineKind::library, 1))
        return;
    // Counted on across the runs of the row, whose window stays: a run starting again at the first file
    // would send the status the window already shows, which changes nothing.
    static int file = 0;
    int64_t workerNs = 0;
    double uploadSeconds = 0;
    for (auto _ : state) {
        workerNs += statementsOnWorker(1, statusBurst(&file));
        const auto at = std::chrono::steady_clock::now();
        uploadWindows(1);
        addSince(at, &uploadSeconds);
    }
    setStatementCounters(state, workerNs, int64_t(state.iterations()), uploadSeconds);
}

// The same statements in one task, then one layout, paint, copy and upload.
void directStatementBurst(benchmark::State& state)
{
    if (!setUpRow(state, engineKind::library, 1))
        return;
    std::vector<std::vector<uint8_t>> copies(1, std::vector<uint8_t>(IMAGE_BYTES));
    const std::vector<GLuint> textures = makeTextures(1);
    // Counted on across the runs of the row, whose window stays: a run starting again at the first file
    // would send the status the window already shows, which changes nothing.
    static int file = 0;
    int64_t workerNs = 0;
    double uploadSeconds = 0;
    for (auto _ : state) {
        workerNs += statementsDirectly(statusBurst(&file), &copies);
        const auto at = std::chrono::steady_clock::now();
        uploadCopies(textures, copies);
        addSince(at, &uploadSeconds);
    }
    glDeleteTextures(GLsizei(1), textures.data());
    setStatementCounters(state, workerNs, int64_t(state.iterations()), uploadSeconds);
}

BENCHMARK(uiWorkerCycle)->Arg(1)->Arg(3)->Arg(10)->MinTime(CYCLE_MIN_SECONDS)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(uiSurfaceCopy)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(memcpySurface)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(uiPageStatements)->Arg(1)->Arg(3)->Arg(10)->MinTime(STATEMENT_MIN_SECONDS)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(directPageStatements)->Arg(1)->Arg(3)->Arg(10)->MinTime(STATEMENT_MIN_SECONDS)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(uiStatementBurst)->MinTime(STATEMENT_MIN_SECONDS)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(directStatementBurst)->MinTime(STATEMENT_MIN_SECONDS)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    char dir[] = "/tmp/tavrix-ui-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0)
        return 1;
    GLFWwindow* window = tavrix::bench::openHiddenContext("ui bench");
    if (!window) {
        std::fprintf(stderr, "the UI benchmark needs a display with an OpenGL 2.1 context (run under xvfb-run)\n");
        return 1;
    }
    roalloc_init();
    tavrix::cvar::init();
    timer_init();
    tavrix::vfs::init();
    tavrix::mainTaskQueue::init();
    tavrix::client::screenWidth = WIDTH;
    tavrix::client::screenHeight = HEIGHT;
    startUI(engineKind::fake);

    benchmark::Initialize(&argc, argv);
    tavrix::bench::ratioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const std::string count : {"1", "3", "10"})
        printCycleRatios(reporter, count);
    reporter.printCounterRatio("uiSurfaceCopy / memcpySurface", "uiSurfaceCopy/real_time", "memcpySurface/real_time", "bytes_per_second");
    for (const std::string count : {"1", "3", "10"}) {
        const std::string statements = runName("uiPageStatements", count, STATEMENT_MIN_SECONDS);
        reporter.printCounterRatio("uiPageStatements / directPageStatements, " + count + " window(s)", statements,
                                   runName("directPageStatements", count, STATEMENT_MIN_SECONDS), "workerCpuMs");
        printWorkerFrameShare(reporter, "uiPageStatements, " + count + " window(s)", statements);
    }
    const std::string burst = runName("uiStatementBurst", "", STATEMENT_MIN_SECONDS);
    reporter.printCounterRatio("uiStatementBurst / directStatementBurst", burst,
                               runName("directStatementBurst", "", STATEMENT_MIN_SECONDS), "workerCpuMs");
    printWorkerFrameShare(reporter, "uiStatementBurst", burst);

    stopUI();
    tavrix::mainTaskQueue::final();
    delete engineLibrary;
    tavrix::vfs::final();
    timer_final();
    tavrix::cvar::final();
    roalloc_final();
    glfwDestroyWindow(window);
    std::filesystem::remove_all(dir);
    return 0;
}
