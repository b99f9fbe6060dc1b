// The texture manager under a real OpenGL context (run it under Xvfb): a first start of 500 textures of
// 64 x 64 (file, decode, driver DXT5 compression, cache write) against a cached start (cache read,
// compressed upload), each beside the same work done inline on the OpenGL thread without the manager;
// and requests for an already loaded name from 1 and 8 threads, beside a map under a mutex with a
// callback queue and worker of the standard library doing the same bookkeeping.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "client/cvar.h"
#include "client/fscache.h"
#include "client/maintaskqueue.h"
#include "client/pngtexture.h"
#include "client/texturemgrlocal.h"
#include "client/timer.h"
#include "client/vfs.h"
#include "platformlib/allocator/roalloc.h"
#include "glcontext.h"
#include "ratioreporter.h"
#include "content/contentrecord.h"
#include "support/imagefiles.h"
#include "support/tempdir.h"

namespace {

using namespace tavrix;

// The names run from t0.png to t499.png, and every start requests all of them.
constexpr int TEXTURES = 500;
constexpr int REQUESTS_PER_THREAD = 50000;

// For example, 7 gives "t7.png".
std::string nameOf(int i) { return "t" + std::to_string(i) + ".png"; }

// A pixel value from its coordinates, mixed by multiplication and xor. It is given to pngImage for
// each texture's content.
uint32_t noise(uint32_t x, uint32_t y) { return (x * 2654435761u) ^ (y * 40503u) ^ 0xFF; }

// Counts the texture callbacks of one start. It is atomic because runFrames reads it while
// callbacks add to it.
std::atomic<int> arrived{0};

void runFrames(int expected)
{
    // Runs the main task queue once per pass and yields until expected callbacks have counted.
    // There is no timeout, so a texture that never arrives hangs the run.
    while (arrived.load() < expected) {
        mainTaskQueue::run();
        std::this_thread::yield();
    }
}

// One start of the manager: the default and every texture requested, until all have arrived. Returns the
// records, one reference each.
std::vector<textureMgr::texture*> startAndLoadAll()
{
    // Each start begins with init, and stopManager ends it with final; the two calls must pair.
    textureMgr::init();
    // The default's callback does not touch arrived, so it is not counted among the textures.
    textureMgr::loadTexture("default.png", textureMgr::cb_DefaultTextureLoaded, nullptr, nullptr);
    // The counter is reset so counts from an earlier start do not carry over.
    arrived = 0;
    std::vector<textureMgr::texture*> records(TEXTURES);
    for (int i = 0; i < TEXTURES; ++i)
        textureMgr::loadTexture(nameOf(i).c_str(), [](textureMgr::texture* tex, void* user, void* arg) {
            // The index travels through arg as an integer in a pointer. The record for texture i
            // is stored at records[i].
            static_cast<textureMgr::texture**>(user)[reinterpret_cast<intptr_t>(arg)] = tex;
            arrived.fetch_add(1);
        }, records.data(), reinterpret_cast<void*>(intptr_t(i)));
    runFrames(TEXTURES);
    return records;
}

// Every reference is given back before final, and the queue is run once between them.
void stopManager(const std::vector<textureMgr::texture*>& records)
{
    for (textureMgr::texture* tex : records)
        textureMgr::releaseTextureRecord(tex);
    mainTaskQueue::run();
    textureMgr::final();
}

void emptyCache()
{
    // Deleting the cache directory and starting the cache again means the next start finds no
    // entries and takes the first-start path.
    std::filesystem::remove_all("cache");
    fsCache::init();
}

void BM_managerFirstStart(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Emptying the cache is paused out of the timing, and so is stopManager, so each iteration
        // times only init and 500 loads.
        emptyCache();
        state.ResumeTiming();
        auto records = startAndLoadAll();
        state.PauseTiming();
        stopManager(records);
        state.ResumeTiming();
    }
    // A rate counter: 500 times the iterations, divided by the run's time. Five iterations make
    // 2500 textures.
    state.counters["textures/s"] = benchmark::Counter(double(TEXTURES) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_managerCachedStart(benchmark::State& state)
{
    // One untimed start fills the cache, so every timed start reads from it.
    stopManager(startAndLoadAll());
    for (auto _ : state) {
        auto records = startAndLoadAll();
        state.PauseTiming();
        stopManager(records);
        state.ResumeTiming();
    }
    state.counters["textures/s"] = benchmark::Counter(double(TEXTURES) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The same work inline on the OpenGL thread: read, decode, compress, read back and store each texture.
void BM_inlineFirstStart(benchmark::State& state)
{
    std::vector<GLuint> ids(TEXTURES);
    for (auto _ : state) {
        state.PauseTiming();
        emptyCache();
        state.ResumeTiming();
        glGenTextures(TEXTURES, ids.data());
        for (int i = 0; i < TEXTURES; ++i) {
            const std::string path = "data/textures/" + nameOf(i);
            uint32_t size = 0;
            void* file = vfs::readFile(path.c_str(), &size);
            uint32_t width, height, format, bytes;
            void* pixels = pngTexture::load(file, size, &width, &height, &format, &bytes);
            vfs::releaseFile(file);
            glBindTexture(GL_TEXTURE_2D, ids[i]);
            // Asking for the DXT5 internal format makes the driver compress the decoded pixels at
            // upload.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GLsizei(width), GLsizei(height), 0, format, GL_UNSIGNED_BYTE, pixels);
            rofree(pixels);
            GLint compressed = 0;
            // The compressed size is read back to size the entry.
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &compressed);
            // The vector starts zeroed, so the trailer bytes stay zero.
            std::vector<uint8_t> entry(size_t(compressed) + textureMgr::CACHE_TRAILER_SIZE);
            glGetCompressedTexImage(GL_TEXTURE_2D, 0, entry.data());
            // The default minifying filter wants mipmaps. Without them the single level would
            // leave the texture incomplete, so LINEAR is set.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            fsCache::put(path.c_str(), entry.data(), uint32_t(entry.size()), true);
        }
        state.PauseTiming();
        glDeleteTextures(TEXTURES, ids.data());
        state.ResumeTiming();
    }
    state.counters["textures/s"] = benchmark::Counter(double(TEXTURES) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_inlineCachedStart(benchmark::State& state)
{
    // A start through the manager fills the cache, so every entry read below exists.
    stopManager(startAndLoadAll());
    std::vector<GLuint> ids(TEXTURES);
    for (auto _ : state) {
        glGenTextures(TEXTURES, ids.data());
        for (int i = 0; i < TEXTURES; ++i) {
            const std::string path = "data/textures/" + nameOf(i);
            uint32_t size = 0;
            void* entry = fsCache::get(path.c_str(), &size, textureMgr::MAX_CACHE_ENTRY_SIZE);
            glBindTexture(GL_TEXTURE_2D, ids[i]);
            // The size is fixed at 64 x 64. The data is the entry minus its trailer: 16 x 16
            // blocks of 16 bytes, 4096 bytes.
            glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 64, 64, 0, GLsizei(size - textureMgr::CACHE_TRAILER_SIZE), entry);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            rofree(entry);
        }
        state.PauseTiming();
        glDeleteTextures(TEXTURES, ids.data());
        state.ResumeTiming();
    }
    state.counters["textures/s"] = benchmark::Counter(double(TEXTURES) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Requests for a loaded name: each callback gives its reference back at once.
std::atomic<int64_t> released{0};
// Gives the reference from the request back at once, then counts the callback for the wait below.
void releaseAtOnce(textureMgr::texture* tex, void*, void*)
{
    textureMgr::releaseTextureRecord(tex);
    released.fetch_add(1);
}

void BM_managerRequests(benchmark::State& state)
{
    // Only the first thread resets the counter for the run.
    if (state.thread_index() == 0)
        released = 0;
    for (auto _ : state)
        textureMgr::loadTexture("t0.png", releaseAtOnce, nullptr, nullptr);
    state.counters["requests/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // Every callback runs before the next run starts.
    while (released.load() < int64_t(state.iterations()) * state.threads())
        std::this_thread::yield();
}

// The standard library's way: a map of shared records under a mutex, callbacks queued to a worker.
struct stdTexture {
    // A new record starts with one reference, the map's own.
    std::atomic<int32_t> refCnt{1};
};
struct stdRequest {
    // The shared pointer keeps the record alive while the request waits in the queue.
    std::shared_ptr<stdTexture> tex;
    void (*callback)(stdTexture*);
};
struct stdManager {
    std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<stdTexture>> byName;
    std::mutex queueLock;
    std::condition_variable wake;
    std::deque<stdRequest> queue;
    bool running = true;
    std::atomic<int64_t> done{0};
    // The worker is declared last, and members are built in declaration order, so the lock, queue
    // and flag exist before the thread starts. It stops only once running is false and the queue
    // is empty, so queued callbacks are never dropped.
    std::thread worker{[this] {
        std::unique_lock<std::mutex> guard(queueLock);
        while (running || !queue.empty()) {
            if (queue.empty()) {
                // This wait has no predicate; after any wakeup the loop checks the queue and the
                // flag again.
                wake.wait(guard);
                continue;
            }
            stdRequest request = std::move(queue.front());
            queue.pop_front();
            // The lock is dropped during the callback, so producers can push meanwhile.
            guard.unlock();
            request.callback(request.tex.get());
            done.fetch_add(1);
            guard.lock();
        }
    }};

    void load(const char* name, void (*callback)(stdTexture*))
    {
        char path[textureMgr::PATH_BUFFER_SIZE];
        // The path is built the way the manager's paths are; snprintf cuts a longer name at the
        // buffer size.
        std::snprintf(path, sizeof(path), "data/textures/%s", name);
        std::shared_ptr<stdTexture> tex;
        {
            std::lock_guard<std::mutex> guard(lock);
            // The first request for a path inserts an empty slot, and it is filled here.
            auto& slot = byName[path];
            if (!slot)
                slot = std::make_shared<stdTexture>();
            tex = slot;
            // Each request takes a reference that its callback gives back.
            tex->refCnt.fetch_add(1);
        }
        {
            // The map lock is released before the queue lock is taken, so the two are never held
            // together.
            std::lock_guard<std::mutex> guard(queueLock);
            queue.push_back({std::move(tex), callback});
        }
        wake.notify_one();
    }
    ~stdManager()
    {
        {
            std::lock_guard<std::mutex> guard(queueLock);
            // The flag is set under the queue lock so the worker cannot miss it between its check
            // and its wait.
            running = false;
        }
        wake.notify_one();
        // Join returns only after the worker has drained the queue.
        worker.join();
    }
};
// The baseline is created in main between the two groups of runs, and deleted after them.
stdManager* stdBaseline = nullptr;

void BM_stdRequests(benchmark::State& state)
{
    if (state.thread_index() == 0)
        stdBaseline->done = 0;
    for (auto _ : state)
        stdBaseline->load("t0.png", [](stdTexture* tex) { tex->refCnt.fetch_sub(1); });
    state.counters["requests/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // Waits until the worker has run every thread's callbacks.
    while (stdBaseline->done.load() < int64_t(state.iterations()) * state.threads())
        std::this_thread::yield();
}

// The names in main's ratio lines carry "iterations:5/real_time" and the request suffix. Those
// settings and the names must change together.
BENCHMARK(BM_managerFirstStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_inlineFirstStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_managerCachedStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_inlineCachedStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_managerRequests)->Iterations(REQUESTS_PER_THREAD)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_stdRequests)->Iterations(REQUESTS_PER_THREAD)->Threads(1)->Threads(8)->UseRealTime();

// S3TC is needed because both the inline and the cached paths upload DXT5 data.
bool openContext() { return tavrix::bench::openHiddenContext("texture bench") && GLEW_EXT_texture_compression_s3tc; }

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!openContext()) {
        std::fprintf(stderr, "needs a display with an OpenGL 2.1 context and S3TC (run under xvfb-run)\n");
        return 1;
    }
    // With an alignment of 1, rows of any byte width are packed tightly for upload and read-back.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    tavrix::test::tempDir dir;
    // Setup comes up in this order, and the finals at the end run in the reverse order.
    roalloc_init();
    cvar::init();
    timer_init();
    vfs::init();
    fsCache::init();
    mainTaskQueue::init();
    // The default is an opaque 64 x 64 image. Each numbered texture is a 64 x 64 image with alpha,
    // filled by noise.
    tavrix::test::addContentFile(dir, "data/textures/default.png", tavrix::test::pngImage(64, 64, false));
    for (int i = 0; i < TEXTURES; ++i)
        tavrix::test::addContentFile(dir, "data/textures/" + nameOf(i), tavrix::test::pngImage(64, 64, true, noise));

    tavrix::bench::ratioReporter reporter;
    // The filter runs only the benchmarks whose names match "Start". The request benchmarks run in
    // the second pass.
    benchmark::RunSpecifiedBenchmarks(&reporter, "Start");
    // The request benchmarks run against names already loaded.
    auto records = startAndLoadAll();
    // The baseline's worker thread starts here, after the manager has loaded every name.
    stdBaseline = new stdManager;
    benchmark::RunSpecifiedBenchmarks(&reporter, "Requests");
    // Deleting the baseline stops and joins its worker before the manager's records are released.
    delete stdBaseline;
    stopManager(records);

    std::printf("\n");
    // Each name must match a registered benchmark with its settings. A ratio divides the first
    // time by the second.
    reporter.printTimeRatio("first start: manager / inline", "BM_managerFirstStart/iterations:5/real_time", "BM_inlineFirstStart/iterations:5/real_time");
    reporter.printTimeRatio("cached start: manager / inline", "BM_managerCachedStart/iterations:5/real_time", "BM_inlineCachedStart/iterations:5/real_time");
    reporter.printTimeRatio("manager: first start / cached start", "BM_managerFirstStart/iterations:5/real_time", "BM_managerCachedStart/iterations:5/real_time");
    for (const char* threads : {"1", "8"}) {
        const std::string suffix = "/iterations:" + std::to_string(REQUESTS_PER_THREAD) + "/real_time/threads:" + threads;
        // Compares the summed request rates of the two benchmarks at the given thread count.
        reporter.printCounterRatio(std::string("requests, ") + threads + " threads: manager / std", "BM_managerRequests" + suffix, "BM_stdRequests" + suffix, "requests/s");
    }
    // Shutdown runs in the reverse order of setup, with the allocator last.
    mainTaskQueue::final();
    fsCache::final();
    vfs::final();
    timer_final();
    cvar::final();
    roalloc_final();
    return 0;
}
