// The texture manager with a real OpenGL context under Xvfb: sharing, callbacks, the compressed cache,
// the settings, releases and the default-texture fallback; and its decoder choice without OpenGL.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/cvar.h"
#include "client/orderedasyncstartupmgr.h"
#include "client/timer.h"
#include "client/vfs.h"
#include "platformlib/util/littleendian.h"
#include "client/texturemgrlocal.h"
#include "platformlib/posix/thread.h"
#include "render/imagetest.h"
#include "render/texturefixture.h"
#include "support/eventually.h"

namespace {

using namespace tavrix;
using namespace tavrix::test;
using textureMgr::texture;
using tavrix::test::eventually;

// The internal format a compressed upload is expected to have and the format a cache trailer must
// carry; it is cast to GLint wherever it is compared with a queried level parameter.
constexpr uint32_t DXT5 = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;

// Adds nothing to the fixture: each test starts the texture manager itself, after any settings it
// changes, and loads the default texture before other names.
class textureMgrTest : public textureFixture {};

TEST_F(textureMgrTest, requestsBeforeTheLoadShareOneRecordAndEachCallbackRunsOnceInOrder)
{
    // The manager starts after the fixture's modules and before loadDefault, which requests
    // through it.
    startTextures();
    loadDefault();
    addFile("data/textures/a.png", pngImage(64, 64, true));
    callRecorder calls;
    // Both requests go in before the main task queue runs, so the second finds the record still
    // loading and joins the same run of callbacks.
    textureMgr::loadTexture("a.png", callRecorder::record, &calls, reinterpret_cast<void*>(1));
    textureMgr::loadTexture("a.png", callRecorder::record, &calls, reinterpret_cast<void*>(2));
    // Each callback is recorded from the worker; draining the main task queue lets the load
    // progress until both are there.
    ASSERT_TRUE(drainUntil([&] { return calls.count() == 2; }));
    const auto first = calls.calls();
    // One record for both requests: the same pointer reaches each callback.
    EXPECT_EQ(first[0].tex, first[1].tex);
    // Callbacks run in request order, each with the arg it was requested with.
    EXPECT_EQ(first[0].arg, reinterpret_cast<void*>(1));
    EXPECT_EQ(first[1].arg, reinterpret_cast<void*>(2));
    texture* tex = first[0].tex;
    // The record's name is the requested name with "data/textures/" in front.
    EXPECT_STREQ(tex->name, "data/textures/a.png");
    EXPECT_EQ(tex->width, 64u);
    EXPECT_EQ(tex->height, 64u);
    EXPECT_NE(tex->glId, 0u);
    EXPECT_TRUE(glIsTexture(tex->glId));
    // The PNG is uncompressed, so DXT5 here shows the manager compressed it on upload.
    EXPECT_EQ(levelParameter(tex->glId, GL_TEXTURE_INTERNAL_FORMAT), GLint(DXT5));
    // One reference per request; the count is waited for because it may only settle after further
    // queue runs.
    ASSERT_TRUE(drainUntil([&] { return tex->refCnt.load() == 2; }));

    // A request after the load: only its own callback, through a new callback run.
    callRecorder later;
    // load returns the pointer of the newest recorded call, which is the shared record again.
    EXPECT_EQ(load("a.png", later), tex);
    // The first recorder gets nothing more: a finished run's callbacks are not run again.
    EXPECT_EQ(calls.count(), 2u);
    EXPECT_EQ(tex->refCnt.load(), 3);
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

// The cache entry written by a decode is read back directly, then used in a restart where the
// source file is gone.
TEST_F(textureMgrTest, theFirstLoadWritesTheCacheEntryAndTheNextStartUploadsItWithoutTheFile)
{
    startTextures();
    loadDefault();
    addFile("data/textures/a.png", pngImage(64, 64, false));
    callRecorder calls;
    texture* tex = load("a.png", calls);
    ASSERT_NE(tex, nullptr);
    // cacheFile's path is checked from its third character on; the entry is written
    // asynchronously, so its existence is waited for.
    ASSERT_TRUE(drainUntil([&] { return dir.exists(cacheFile("data/textures/a.png").substr(2)); }));
    // The single request's reference is all that remains once the load has finished with the
    // record.
    ASSERT_TRUE(drainUntil([&] { return tex->refCnt.load() == 1; }));

    uint32_t size = 0;
    // The read is bounded by the manager's own size limit; the buffer is freed with rofree below.
    auto* entry = static_cast<uint8_t*>(fsCache::get("data/textures/a.png", &size, textureMgr::MAX_CACHE_ENTRY_SIZE));
    ASSERT_NE(entry, nullptr);
    // 64 x 64 in DXT5 is 16 x 16 blocks of 16 bytes, 4096 bytes of data, followed by a 14-byte
    // trailer.
    ASSERT_EQ(size, 4096u + 14u);
    const uint8_t* trailer = entry + 4096;
    // Trailer layout, little-endian: a 16-bit version at 0, then 32-bit width, height and format
    // at 2, 6 and 10.
    EXPECT_EQ(util::getU16(trailer), 1u);
    EXPECT_EQ(util::getU32(trailer + 2), 64u);
    EXPECT_EQ(util::getU32(trailer + 6), 64u);
    EXPECT_EQ(util::getU32(trailer + 10), DXT5);
    rofree(entry);

    // The next start: the content store no longer has the files, so a decode would have failed.
    stop(CONTENT_STORE.name);
    start({CONTENT_STORE, FS_CACHE, MAIN_TASK_QUEUE});
    // Cleared so that the default-texture line checked below can only come from this start.
    captured.clear();
    startTextures();
    callRecorder second;
    // The default is requested as at start-up; its cache entry was written by the first start's
    // loadDefault, so it loads without its file as well.
    textureMgr::loadTexture("default.png", textureMgr::cb_DefaultTextureLoaded, nullptr, nullptr);
    texture* cached = load("a.png", second);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->width, 64u);
    EXPECT_EQ(cached->height, 64u);
    EXPECT_EQ(levelParameter(cached->glId, GL_TEXTURE_INTERNAL_FORMAT), GLint(DXT5));
    // The compressed size equals the entry's data part, so the cached blocks were uploaded as they
    // were stored.
    EXPECT_EQ(levelParameter(cached->glId, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), 4096);
    EXPECT_TRUE(captured.contains("textureMgr: Default Texture Loaded! (64x64)\n"));
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(textureMgrTest, disabledCompressionUploadsRgbaAndKeepsNoCache)
{
    // Set before startTextures because both log lines checked next are written when the manager
    // starts.
    cvar::set("textureMgr.disableCompression", 1);
    startTextures();
    EXPECT_TRUE(captured.contains("textureMgr: Texture Compression Disabled (forced by configuration)\n"));
    // Turning compression off also turns caching off.
    EXPECT_TRUE(captured.contains("textureMgr: Caching of Comrpessed Textures Disabled (forced by disabled Texture Compression)\n"));
    loadDefault();
    addFile("data/textures/a.png", pngImage(64, 64, true));
    // An 8 x 8 DDS, which already holds compressed data.
    addFile("data/textures/b.dds", ddsImage(8, 8));
    callRecorder calls;
    texture* tex = load("a.png", calls);
    ASSERT_NE(tex, nullptr);
    // Uncompressed data stays uncompressed when compression is disabled.
    EXPECT_EQ(levelParameter(tex->glId, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA);
    // Data that comes compressed is uploaded as it is.
    texture* compressed = load("b.dds", calls);
    ASSERT_NE(compressed, nullptr);
    EXPECT_EQ(levelParameter(compressed->glId, GL_TEXTURE_INTERNAL_FORMAT), GLint(DXT5));
    // 8 x 8 in DXT5 is 2 x 2 blocks of 16 bytes, 64 bytes.
    EXPECT_EQ(levelParameter(compressed->glId, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), 64);
    stopTextures();
    // No cache file exists for any of the three names, the default included.
    EXPECT_FALSE(dir.exists(cacheFile("data/textures/a.png").substr(2)));
    EXPECT_FALSE(dir.exists(cacheFile("data/textures/b.dds").substr(2)));
    EXPECT_FALSE(dir.exists(cacheFile("data/textures/default.png").substr(2)));
}

TEST_F(textureMgrTest, disabledCachingNeitherReadsNorWritesTheCache)
{
    // A valid entry for an 8 x 8 image: used, it would make the texture 8 x 8.
    std::string entry(64, '\0');
    // 64 data bytes followed by a 14-byte trailer in the layout cacheEntry below builds.
    entry += std::string{1, 0, 8, 0, 0, 0, 8, 0, 0, 0, char(0xF3), char(0x83), 0, 0};
    fsCache::put("data/textures/a.png", entry.data(), uint32_t(entry.size()), true);
    // The file's bytes before the manager starts, so any rewrite of the entry would show as a
    // difference.
    const std::string before = dir.read(cacheFile("data/textures/a.png").substr(2));
    cvar::set("textureMgr.disableTextureCaching", 1);
    startTextures();
    EXPECT_TRUE(captured.contains("textureMgr: Caching of Compressed Textures Disabled (forced by configuration)\n"));
    loadDefault();
    addFile("data/textures/a.png", pngImage(64, 64, true));
    callRecorder calls;
    texture* tex = load("a.png", calls);
    ASSERT_NE(tex, nullptr);
    // 64, not the entry's 8: the entry was not read.
    EXPECT_EQ(tex->width, 64u);
    // Compression still applies with caching off.
    EXPECT_EQ(levelParameter(tex->glId, GL_TEXTURE_INTERNAL_FORMAT), GLint(DXT5));
    stopTextures();
    // Unchanged bytes: the entry was not written either.
    EXPECT_EQ(dir.read(cacheFile("data/textures/a.png").substr(2)), before);
    EXPECT_FALSE(dir.exists(cacheFile("data/textures/default.png").substr(2)));
}

TEST_F(textureMgrTest, anisotropicSamplesAreSetOnEveryTexture)
{
    // The extension is needed for the anisotropy parameter queried below.
    if (!GLEW_EXT_texture_filter_anisotropic)
        GTEST_SKIP() << "no anisotropic filtering";
    // Set before start, where the manager logs the value it takes.
    cvar::set("video.anisotropic_samples", 4.0);
    startTextures();
    EXPECT_TRUE(captured.contains("textureMgr: Anisotropic Samples: 4\n"));
    loadDefault();
    callRecorder calls;
    // Requesting "default.png" returns the default record, so the check is on a texture the
    // manager uploaded.
    texture* tex = load("default.png", calls);
    GLfloat samples = 0;
    glBindTexture(GL_TEXTURE_2D, tex->glId);
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &samples);
    // Exact float comparison holds because 4.0 is exactly representable.
    EXPECT_EQ(samples, 4.0f);
    GLint filter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(filter, GL_LINEAR);
}

TEST_F(textureMgrTest, theLastReleaseRemovesTheRecordAndDeletesTheTexture)
{
    startTextures();
    loadDefault();
    // 100 is not a power of two, 64 is, so the load logs the non-pow2 warning.
    addFile("data/textures/a.png", pngImage(100, 64, true));
    callRecorder calls;
    texture* tex = load("a.png", calls);
    ASSERT_NE(tex, nullptr);
    EXPECT_TRUE(captured.contains("textureMgr: 'data/textures/a.png' 100x64 is non pow2 this may cause visual artifacts as well as result in degraded performance\n"));
    const GLuint id = tex->glId;
    // Waits until only this request's reference remains, so the release below is the last one.
    ASSERT_TRUE(drainUntil([&] { return tex->refCnt.load() == 1; }));
    // releaseTexture takes the GL name, not the record.
    textureMgr::releaseTexture(id);
    // The GL texture is deleted through the main task queue, so it is drained until the name is no
    // longer a texture.
    ASSERT_TRUE(drainUntil([&] { return !glIsTexture(id); }));

    // The record is gone, so a second release of the same name is logged as unknown.
    textureMgr::releaseTexture(id);
    EXPECT_TRUE(captured.contains("releaseTexture(" + std::to_string(id) + ") - unknown texture ID!\n"));
    // A new record, loaded again.
    callRecorder again;
    // A fresh record: the file is decoded again and a new GL texture made.
    texture* reloaded = load("a.png", again);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_TRUE(glIsTexture(reloaded->glId));
    EXPECT_EQ(reloaded->width, 100u);
}

// Both references go in the first callback, while the load still has callbacks to run.
void releaseTwice(texture* tex, void* user, void* arg)
{
    // The two calls drop the references of both requests of the load.
    textureMgr::releaseTextureRecord(tex);
    textureMgr::releaseTextureRecord(tex);
    // Recorded last, so the test sees the count only after both releases.
    callRecorder::record(tex, user, arg);
}

void readWidth(texture* tex, void* user, void*)
{
    // The width travels as the arg, so the test can check the record was still readable after
    // releaseTwice had dropped every reference.
    callRecorder::record(tex, user, reinterpret_cast<void*>(uintptr_t(tex->width)));
}

TEST_F(textureMgrTest, referencesReleasedBeforeTheCallbacksRanLeaveTheRecordToTheLoad)
{
    startTextures();
    loadDefault();
    addFile("data/textures/a.png", pngImage(32, 32, true));
    callRecorder calls;
    // Both requests join one load; releaseTwice runs first and drops both references.
    textureMgr::loadTexture("a.png", releaseTwice, &calls, nullptr);
    textureMgr::loadTexture("a.png", readWidth, &calls, nullptr);
    ASSERT_TRUE(drainUntil([&] { return calls.count() == 2; }));
    // The second callback still read 32, so the record lived until the run's callbacks were done.
    EXPECT_EQ(calls.calls()[1].arg, reinterpret_cast<void*>(32));
    const GLuint id = calls.calls()[0].tex->glId;
    // Once the run is over, the record goes and its texture is deleted.
    ASSERT_TRUE(drainUntil([&] { return !glIsTexture(id); }));
}

// A callback of a later run after which the record's last reference goes, on another thread, while the
// run is still on the worker: the run must not touch the record after its last callback.
struct handOver {
    // Guards tex and released between the worker's callback and the test thread.
    std::mutex lock;
    std::condition_variable changed;
    // Set by the callback: the worker is now inside it.
    texture* tex = nullptr;
    // Set by the test to let the callback return.
    bool released = false;
};

// Publishes the record, then holds the worker until released is set; the 30-second limit ends the
// wait if the test never sets it.
void waitForTheRelease(texture* tex, void* user, void*)
{
    auto* state = static_cast<handOver*>(user);
    std::unique_lock<std::mutex> guard(state->lock);
    state->tex = tex;
    state->changed.notify_all();
    state->changed.wait_for(guard, std::chrono::seconds(30), [&] { return state->released; });
}

TEST_F(textureMgrTest, theLastReferenceMayGoWhileTheLastCallbackReturns)
{
    startTextures();
    loadDefault();
    addFile("data/textures/a.png", pngImage(32, 32, true));
    callRecorder first;
    texture* tex = load("a.png", first);
    ASSERT_NE(tex, nullptr);
    // After the first load only its request's reference is left.
    ASSERT_TRUE(drainUntil([&] { return tex->refCnt.load() == 1; }));
    const GLuint id = tex->glId;

    handOver state;
    // A request after the load: its callback runs in a new run on the worker and blocks there.
    textureMgr::loadTexture("a.png", waitForTheRelease, &state, nullptr);
    {
        std::unique_lock<std::mutex> guard(state.lock);
        // Waits until the worker is inside the callback; ASSERT here leaves the test if it never
        // gets there.
        ASSERT_TRUE(state.changed.wait_for(guard, std::chrono::seconds(30), [&] { return state.tex != nullptr; }));
    }
    // First the earlier request's reference, then the blocked request's: the last reference goes
    // while the callback is still running.
    textureMgr::releaseTextureRecord(tex);
    textureMgr::releaseTextureRecord(tex);
    // The record and texture are removed while the worker is still held.
    ASSERT_TRUE(drainUntil([&] { return !glIsTexture(id); }));
    // The record leaves the tracking allocator's quarantine for the heap.
    for (int i = 0; i < 64; ++i)
        rofree(roalloc(64 * 1024));
    {
        std::lock_guard<std::mutex> guard(state.lock);
        // Lets the callback return; the run ends with the record already freed.
        state.released = true;
        state.changed.notify_all();
    }
    // Stopping joins the now free worker.
    stopTextures();
}

// The worker held in a callback past final's join: final lets it go and leaves it the records, the queue
// and the pool, so the callback's run ends on them; a second final, once the worker has ended, frees them.
TEST_F(textureMgrTest, aWorkerLeftBehindByFinalKeepsWhatItRunsOn)
{
    startTextures();
    loadDefault();
    addFile("data/textures/a.png", pngImage(32, 32, true));
    handOver held;
    // The worker blocks inside this callback.
    textureMgr::loadTexture("a.png", waitForTheRelease, &held, nullptr);
    // The main task queue is drained until the callback runs and holds the worker.
    ASSERT_TRUE(drainUntil([&] {
        std::lock_guard<std::mutex> guard(held.lock);
        return held.tex != nullptr;
    }));
    // final runs while the worker is held: it logs that it left the textures in place, and the
    // worker has not terminated.
    stopTextures();
    EXPECT_TRUE(captured.contains("textureMgr::final() -> 0 loads still running - textures left in place\n"));
    EXPECT_FALSE(captured.contains("textureMgr::worker: terminating.\n"));
    {
        std::lock_guard<std::mutex> guard(held.lock);
        // Releasing the callback lets the worker finish its run and end by itself.
        held.released = true;
        held.changed.notify_all();
    }
    // Only the log is polled: the worker ends without the main task queue.
    ASSERT_TRUE(eventually([&] { return captured.contains("textureMgr::worker: terminating.\n"); }));
    // The record stays readable after final, since final left it in place.
    EXPECT_STREQ(held.tex->name, "data/textures/a.png");
    const GLuint id = held.tex->glId;
    // Dropping the request's reference still deletes the texture through the main task queue.
    textureMgr::releaseTextureRecord(held.tex);
    ASSERT_TRUE(drainUntil([&] { return !glIsTexture(id); }));
    // The second final frees what the first left; the default's own single reference is reported
    // as forced.
    textureMgr::final();
    EXPECT_TRUE(captured.contains("Texture(data/textures/default.png) still referenced 1 times - foreced unloading\n"));
}

TEST_F(textureMgrTest, aTextureThatCannotBeLoadedAfterTheDefaultGetsTheDefault)
{
    startTextures();
    loadDefault();
    callRecorder defaults;
    // The fixture's own request takes a reference to the default and gives the fallback pointer.
    texture* fallback = load("default.png", defaults);
    // Present but not decodable, next to a name with no file at all.
    addFile("data/textures/broken.png", "not an image");
    for (const char* name : {"missing.png", "broken.png"}) {
        SCOPED_TRACE(name);
        callRecorder calls;
        // Three requests before draining, so they share one failing load.
        for (int i = 0; i < 3; ++i)
            textureMgr::loadTexture(name, callRecorder::record, &calls, nullptr);
        ASSERT_TRUE(drainUntil([&] { return calls.count() == 3; }));
        // Later requests of it as well.
        EXPECT_EQ(load(name, calls), fallback);
        for (const textureCall& call : calls.calls())
            EXPECT_EQ(call.tex, fallback);
    }
    EXPECT_TRUE(captured.contains("textureMgr: 'data/textures/broken.png' Unsupported Texture Format or File is Damaged.\n"));
    EXPECT_TRUE(captured.contains("@TODO - fallback to default texture\n"));
    // The module's own, the fixture's request and eight fallbacks.
    EXPECT_EQ(fallback->refCnt.load(), 10);

    // The failed records went with their requests' references: once its file is there, the name loads.
    // The worker runs tasks in order, so this callback comes after the failed records' last run.
    load("default.png", defaults);
    // The file arrives only now, after the failed record is gone.
    addFile("data/textures/missing.png", pngImage(32, 32, true));
    callRecorder calls;
    // Decoded anew: a failure leaves no record that keeps returning the default.
    texture* loaded = load("missing.png", calls);
    ASSERT_NE(loaded, fallback);
    EXPECT_EQ(loaded->width, 32u);
    // Waits for the single reference, which the next line drops to zero.
    ASSERT_TRUE(drainUntil([&] { return loaded->refCnt.load() == 1; }));
    textureMgr::releaseTextureRecord(loaded);
    stopTextures();
    // Stopping reports no leftover reference for either failed name.
    EXPECT_FALSE(captured.contains("Texture(data/textures/missing.png) still referenced"));
    EXPECT_FALSE(captured.contains("Texture(data/textures/broken.png) still referenced"));
}

TEST_F(textureMgrTest, aNameTooLongForThePathGetsTheDefault)
{
    startTextures();
    loadDefault();
    callRecorder defaults;
    texture* fallback = load("default.png", defaults);
    // 241 characters; with the "data/textures/" prefix that is 255.
    const std::string name(241, 'n');
    callRecorder calls;
    EXPECT_EQ(load(name, calls), fallback);
    // The log shows only the first 64 characters of the name, then "...".
    EXPECT_TRUE(captured.contains("textureMgr: loadTexture(" + name.substr(0, 64) + "...) - name too long, using the default texture\n"));
}

TEST_F(textureMgrTest, theStartUpStepWaitsForTheDefaultTexture)
{
    startTextures();
    // The file is added only now; nothing has requested the default yet.
    addFile("data/textures/default.png", pngImage(64, 64, false));
    std::atomic<bool> returned{false};
    std::thread step([&] {
        // The step runs on its own thread as the start-up role; its wait depends on the main task
        // queue this thread drains.
        const actingAs executor(util::ROLE_STARTUP);
        textureMgr::loadDefaultTexture();
        returned = true;
    });
    EXPECT_TRUE(drainUntil([&] { return returned.load(); }));
    step.join();
    // A reference to the default, dropped two lines below.
    texture* fallback = textureMgr::getDefaultTexture();
    EXPECT_EQ(fallback->width, 64u);
    textureMgr::releaseTextureRecord(fallback);

    stopTextures();
    // A restart where the default is never loaded.
    startTextures();
    // The wait gives up and raises the fatal message, which thrownMessage catches.
    EXPECT_EQ(thrownMessage([] { textureMgr::awaitDefaultTexture(50); }, true),
              "TextureMgr: Default Texture not loaded, while Texture loading fails\n");
}

// The shutdown begins while the start-up step waits for "default.png", or before the step begins, and the
// file is not there: the step ends, and the failed load is no fatal report.
TEST_F(textureMgrTest, aShutdownAroundTheDefaultTextureWaitEndsItWithoutAFatalReport)
{
    struct startupReset {
        // Re-initialises the start-up manager when the test ends, since both passes call cleanup.
        ~startupReset() { orderedAsyncStartupMgr::init(); }
    } reset;
    // false: cleanup before the step begins; true: cleanup while the step waits.
    for (const bool underWay : {false, true}) {
        SCOPED_TRACE(underWay ? "wait under way" : "wait about to start");
        // Each pass starts with a fresh start-up manager.
        orderedAsyncStartupMgr::init();
        startTextures();
        handOver held;
        if (underWay) {
            // The worker is held in a callback, so the default's cache read, and with it the failing
            // load, waits until the shutdown has begun.
            addFile("data/textures/a.png", pngImage(32, 32, true));
            // Holding the worker keeps the default's load from running before cleanup.
            textureMgr::loadTexture("a.png", waitForTheRelease, &held, nullptr);
            ASSERT_TRUE(drainUntil([&] {
                std::lock_guard<std::mutex> guard(held.lock);
                return held.tex != nullptr;
            }));
        } else {
            // The shutdown begins before the step does.
            orderedAsyncStartupMgr::cleanup();
        }
        std::thread step([] {
            const actingAs executor(util::ROLE_STARTUP);
            // Requests the default, whose file is missing, and waits for it.
            textureMgr::loadDefaultTexture();
        });
        if (underWay)
            orderedAsyncStartupMgr::cleanup();
        // The join returns in both passes: the step ends instead of waiting.
        step.join();
        {
            std::lock_guard<std::mutex> guard(held.lock);
            // The worker is let go so the default's load can run and fail.
            held.released = true;
            held.changed.notify_all();
        }
        // The failed default load is logged as a shutdown, not reported as fatal.
        EXPECT_TRUE(drainUntil([&] { return captured.contains("textureMgr: 'data/textures/default.png' not loaded - the client is shutting down\n"); }));
        // Only the underWay pass took a record.
        if (held.tex)
            textureMgr::releaseTextureRecord(held.tex);
        stopTextures();
    }
}

TEST_F(textureMgrTest, finalWaitsForLoadsStillOnTheContentStore)
{
    startTextures();
    loadDefault();
    callRecorder calls;
    // Eight 256 x 256 loads are queued and never drained before stopping.
    for (int i = 0; i < 8; ++i) {
        addFile("data/textures/t" + std::to_string(i) + ".png", pngImage(256, 256, true));
        textureMgr::loadTexture(("t" + std::to_string(i) + ".png").c_str(), callRecorder::record, &calls, nullptr);
    }
    // final runs while these loads may still be reading the content store; the default's own
    // reference is reported as forced.
    stopTextures();
    EXPECT_TRUE(captured.contains("Texture(data/textures/default.png) still referenced 1 times - foreced unloading\n"));
}

// The client's render thread: the main task queue with the context current, for as long as a fatal report
// may take to end the process.
uint32_t renderFrames(util::thread* self)
{
    // The window comes as the thread's argument; the test thread released the context so this
    // thread can make it current.
    glfwMakeContextCurrent(static_cast<GLFWwindow*>(self->getArg()));
    const int32_t start = getTimeMs();
    // Up to 60 seconds of frames, so the report's exit comes while frames still run.
    while (msSince(start) < 60000) {
        mainTaskQueue::run();
        // Sleeps one millisecond per frame.
        sys::sleepMs(1);
    }
    return 0;
}

// One column wider than the driver takes: the decoder lets it through, the driver refuses the upload.
TEST_F(textureMgrTest, anUploadTheDriverRefusesEndsTheProcessWithItsReport)
{
    // The threadsafe style runs the child in a fresh process, needed because the child starts
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child lets the decoder take a PNG one column wider than GL_MAX_TEXTURE_SIZE, moves the
    // context to a render thread and requests it; reaching _exit(0) would fail the expected exit
    // code 1 and report text.
    EXPECT_EXIT(
        {
            GLint largest = 0;
            glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
            const textureSizeLimit decodable(uint32_t(largest) + 1);
            startTextures();
            addFile("data/textures/wide.png", pngImage(uint32_t(largest) + 1, 1, true));
            glfwMakeContextCurrent(nullptr);
            util::thread render("RenderThread", renderFrames, window, util::ROLE_RENDER);
            textureMgr::loadTexture("wide.png", callRecorder::record, nullptr, nullptr);
            render.join(120000);
            _exit(0);
        },
        testing::ExitedWithCode(1), "Detail:\nTexture Uplading Failed\nOut of Video Memory\\?\n\n");
}

// The cache's entries under a texture's path: an entry is taken only when its trailer and data agree.
struct cacheCase {
    // Case name shown by SCOPED_TRACE.
    const char* name;
    uint16_t version;
    uint32_t width;
    uint32_t height;
    uint32_t format;
    // Bytes of block data before the trailer.
    uint32_t dataBytes;
    // What cacheEntryUsable is expected to return.
    bool usable;
};

std::string cacheEntry(const cacheCase& c)
{
    // The data part is filler bytes; only its length matters.
    std::string entry(c.dataBytes, '\x55');
    uint8_t trailer[14];
    util::putU16(trailer, c.version);
    util::putU32(trailer + 2, c.width);
    util::putU32(trailer + 6, c.height);
    util::putU32(trailer + 10, c.format);
    // Data first, then the 14-byte trailer, as read back in the cache test above.
    return entry + std::string(reinterpret_cast<char*>(trailer), 14);
}

// Data sizes follow 4 x 4 blocks of 16 bytes: 5 x 3 rounds up to 2 x 1 blocks, 32 bytes; 32768 x 4
// is 8192 x 1 blocks, so that data agrees and only the width refuses it; 48 and 80 are one block
// short and one long for 8 x 8.
const cacheCase CACHE_CASES[] = {
    {"valid8x8", 1, 8, 8, DXT5, 64, true},
    {"valid5x3RoundsUpToBlocks", 1, 5, 3, DXT5, 32, true},
    {"otherVersion", 2, 8, 8, DXT5, 64, false},
    {"dxt1Format", 1, 8, 8, 0x83F1, 64, false},
    {"zeroWidth", 1, 0, 8, DXT5, 0, false},
    {"zeroHeight", 1, 8, 0, DXT5, 0, false},
    {"widerThanTheMaximum", 1, 32768, 4, DXT5, 8192 * 16, false},
    {"dataTooShort", 1, 8, 8, DXT5, 48, false},
    {"dataTooLong", 1, 8, 8, DXT5, 80, false},
};

TEST(textureCacheEntry, isUsableOnlyWhenTrailerAndDataAgree)
{
    for (const cacheCase& c : CACHE_CASES) {
        SCOPED_TRACE(c.name);
        const std::string entry = cacheEntry(c);
        uint32_t width = 0;
        uint32_t height = 0;
        // width and height are written only for a usable entry, so only then are they checked.
        EXPECT_EQ(textureMgr::cacheEntryUsable(entry.data(), uint32_t(entry.size()), &width, &height), c.usable);
        if (c.usable) {
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
        }
    }
    uint32_t width = 0;
    uint32_t height = 0;
    // 13 bytes is less than a trailer, so the entry is refused.
    EXPECT_FALSE(textureMgr::cacheEntryUsable("\x01\x00\x08", 13, &width, &height));
}

TEST_F(textureMgrTest, aStaleCacheEntryIsDroppedForTheFile)
{
    startTextures();
    loadDefault();
    addFile("data/textures/a.png", pngImage(64, 64, false));
    // One usable case, then a wrong version, a wrong format and short data.
    for (const cacheCase& c : {CACHE_CASES[0], CACHE_CASES[2], CACHE_CASES[3], CACHE_CASES[7]}) {
        SCOPED_TRACE(c.name);
        const std::string entry = cacheEntry(c);
        // Each pass replaces the entry before the load.
        fsCache::put("data/textures/a.png", entry.data(), uint32_t(entry.size()), true);
        callRecorder calls;
        texture* tex = load("a.png", calls);
        ASSERT_NE(tex, nullptr);
        // A usable entry gives its 8 x 8 texture; a refused one leaves the 64 x 64 PNG to decode.
        EXPECT_EQ(tex->width, c.usable ? 8u : 64u);
        EXPECT_EQ(levelParameter(tex->glId, GL_TEXTURE_INTERNAL_FORMAT), GLint(DXT5));
        ASSERT_TRUE(drainUntil([&] { return tex->refCnt.load() == 1; }));
        const GLuint id = tex->glId;
        // The release removes the record, so the next pass loads anew and reads its own entry.
        textureMgr::releaseTexture(id);
        ASSERT_TRUE(drainUntil([&] { return !glIsTexture(id); }));
    }
    // A refused entry is dropped without an error.
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(textureMgrTest, aCacheEntryLargerThanAnyTextureIsDroppedUnreadForTheFile)
{
    startTextures();
    loadDefault();
    addFile("data/textures/a.png", pngImage(64, 64, false));
    const std::string entry = cacheEntry(CACHE_CASES[0]);
    fsCache::put("data/textures/a.png", entry.data(), uint32_t(entry.size()), true);
    // A sparse file as long as its header claims (1 GiB): only the bound keeps it from being read.
    const std::string path = cacheFile("data/textures/a.png").substr(2);
    // The first 40 bytes of the cache file, with the 32-bit length at offset 12 replaced.
    std::string head = dir.read(path).substr(0, 40);
    const uint32_t claimed = 1u << 30;
    util::putU32(reinterpret_cast<uint8_t*>(head.data()) + 12, claimed);
    dir.write(path, head);
    // The file becomes as long as the length claims without writing its data.
    std::filesystem::resize_file(path, 40 + uint64_t(claimed));

    callRecorder calls;
    texture* tex = load("a.png", calls);
    ASSERT_NE(tex, nullptr);
    // 64: the entry was refused and the PNG decoded.
    EXPECT_EQ(tex->width, 64u);
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

// Without OpenGL: the texture manager in the content store, its worker and the main task queue only.
class textureMgrNoGL : public allocFixture {};

TEST_F(textureMgrNoGL, aTextureMissingBeforeTheDefaultEndsTheProcess)
{
    // The threadsafe style runs the child in a fresh process, needed because the child starts the
    // worker thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child starts only the modules the manager needs and requests a missing name before any
    // default exists; it must exit with code 1 and the message before its 30-second sleep ends.
    EXPECT_EXIT(
        {
            // The manager starts on main with the context current.
            glFixture::SetUpTestSuite();
            actingAs mainThread(util::ROLE_MAIN | util::ROLE_RENDER);
            cvar::init();
            timer_init();
            vfs::init();
            mainTaskQueue::init();
            textureMgr::init();
            textureMgr::loadTexture("missing.png", callRecorder::record, nullptr, nullptr);
            sleep(30);
            _exit(0);
        },
        testing::ExitedWithCode(1), "TextureMgr: Default Texture not loaded, while Texture loading fails\n");
}

struct decoderCase {
    const char* name;
    const char* path;
    std::string file;
    // Whether processRawTexture is expected to succeed.
    bool decoded;
    // The GL format expected afterwards; 0 where decoding fails.
    uint32_t glFormat;
};

TEST_F(textureMgrNoGL, theDecoderIsChosenByTheFirstBytesOrTheExtension)
{
    const std::string tga = tgaImage(2, 2);
    const std::string dds = ddsImage(4, 4);
    // A 1 x 1 BMP of 24 bits per pixel.
    const std::string bmp = asText(bmpFile(1, 1, 24, {}, {{0, 0, 0}}));
    // The file's first bytes decide over the extension: a PNG named .tga decodes as PNG; TGA is
    // found by its extension in any case; too-short signatures fail.
    const std::vector<decoderCase> cases = {
        {"png", "data/textures/a.tga", pngImage(2, 2, false), true, GL_RGB},
        {"dds", "data/textures/a.png", dds, true, DXT5},
        {"bmp", "data/textures/a.png", bmp, true, GL_RGBA},
        {"tgaAnyCase", "data/textures/a.TgA", tga, true, GL_RGBA},
        {"tgaByExtensionOnly", "x.tga", tga, true, GL_RGBA},
        {"tgxUnsupported", "data/textures/a.tgx", tga, false, 0},
        {"tooShortForAnExtension", ".tga", tga, false, 0},
        {"pngSignatureCut", "data/textures/a.png", pngImage(2, 2, false).substr(0, 7), false, 0},
        {"bmpTooShort", "data/textures/a.png", bmp.substr(0, 13), false, 0},
    };
    for (const decoderCase& c : cases) {
        SCOPED_TRACE(c.name);
        captured.clear();
        // The record and its name share one block, the name right after the struct.
        std::vector<char> block(sizeof(textureMgr::textureRecord) + std::strlen(c.path) + 1);
        auto* tex = new (block.data()) textureMgr::textureRecord{};
        tex->name = block.data() + sizeof(textureMgr::textureRecord);
        std::strcpy(tex->name, c.path);
        // Decodes without GL, filling the record's format, pixels, size and dimensions.
        EXPECT_EQ(textureMgr::processRawTexture(tex, c.file.data(), uint32_t(c.file.size())), c.decoded);
        EXPECT_EQ(tex->glFormat, c.glFormat);
        if (c.decoded) {
            EXPECT_NE(tex->pixels, nullptr);
            EXPECT_NE(tex->dataSize, 0u);
            // DXT5 is the 4 x 4 DDS, the BMP is 1 pixel wide, every other decoded case is 2.
            EXPECT_EQ(tex->width, c.glFormat == DXT5 ? 4u : c.name == std::string("bmp") ? 1u : 2u);
            // Pixel data is freed with rofree.
            rofree(tex->pixels);
        } else {
            EXPECT_TRUE(captured.contains("textureMgr: '" + std::string(c.path) + "' Unsupported Texture Format or File is Damaged.\n"));
        }
        // Destroyed by hand because of placement new; the vector frees the block.
        tex->~textureRecord();
    }
}

TEST(textureMgrPow2, nextPow2RoundsUp)
{
    // Exact powers stay as they are; others go up to the next, as 100 to 128 and 16385 to 32768.
    const std::pair<uint32_t, uint32_t> cases[] = {{1, 1}, {2, 2}, {3, 4}, {64, 64}, {100, 128}, {16385, 32768}};
    for (const auto& [x, expected] : cases)
        EXPECT_EQ(textureMgr::nextPow2(x), expected) << x;
}

} // namespace
