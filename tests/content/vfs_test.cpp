// The content store: where a load finds its bytes (dev/, the file table, neither), the content-path check,
// shared references and their release, the timed collection, asynchronous loads on the workers, and
// what final does with files still held.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/json.h"
#include "platformlib/posix/thread.h"
#include "platformlib/util/format.h"
#include "support/eventually.h"
#include "support/threadroles.h"
#include "vfsfixture.h"

using namespace std::chrono_literals;
namespace vfs = tavrix::vfs;
namespace cvar = tavrix::cvar;

namespace {

// Gives every test a store started fresh by vfsFixture, with the collection already started. Tests
// that need other settings go back through stop, cvar::set, start and startCollection in that same
// order.
class vfsTest : public tavrix::test::vfsFixture {
protected:
    void SetUp() override
    {
        vfsFixture::SetUp();
        // Collections run only when a test calls onGC, unless it asks for the timer.
        cvar::set("vfs.gc.interval", 100000000);
        start();
        vfs::startCollection();
    }
};

// Checks isSafeContentPath against each case. Paths of up to 127 bytes pass, and UTF-8 bytes pass.
// Control bytes (newline, DEL, NUL), a backslash, a leading slash, an empty component and a "." or
// ".." component all fail. "..." is not "..", so ".hidden/..." passes.
TEST(contentPath, SafePaths)
{
    // Exactly at the 127-byte limit; the same string with one more 'a' is the first length that
    // fails.
    const std::string longest(127, 'a');
    struct {
        std::string path;
        bool safe;
    } cases[] = {
        {"data/ui/mainMenu.titleScreen/index.html", true},
        {"a", true},
        {longest, true},
        {".hidden/...", true},
        {"data/\xC3\xA4.png", true},
        {longest + "a", false},
        {"", false},
        {"/etc/passwd", false},
        {"data/", false},
        {"data//x", false},
        {"./data/x", false},
        {"data/./x", false},
        {"data/../../x", false},
        {"..", false},
        {"data\\x", false},
        {"data/x\ny", false},
        {"data/x\x7F", false},
        {std::string("data/x\0y", 8), false},
    };
    // The size is passed explicitly so the case with an embedded NUL reaches the check whole
    // instead of ending at "data/x".
    for (const auto& c : cases)
        EXPECT_EQ(vfs::isSafeContentPath(c.path.data(), uint32_t(c.path.size())), c.safe) << c.path;
}

// Names go into status texts that the screens show as markup.
TEST(statusText, MarkupInANameIsEscaped)
{
    // Each case pairs a name with the output buffer size, terminator included, that escapeMarkup
    // gets.
    const struct {
        std::string path;
        size_t size;
        std::string escaped;
    } cases[] = {
        {"data/ui/mainMenu.titleScreen/index.html", 256, "data/ui/mainMenu.titleScreen/index.html"},
        {"data/<img src=x onerror=\"alert('&')\">", 256, "data/&lt;img src=x onerror=&quot;alert(&#39;&amp;&#39;)&quot;&gt;"},
        {"\xC3\xA4 %;#", 256, "\xC3\xA4 %;#"},
        {std::string(127, '"'), vfs::ESCAPED_PATH_SIZE, [] {
             // 127 quotes become 127 × 6 = 762 bytes, the worst case for the longest safe path,
             // and the case expects all of them to fit in ESCAPED_PATH_SIZE.
             std::string all;
             for (int i = 0; i < 127; ++i)
                 all += "&quot;";
             return all;
         }()},
        // Cut where the next piece no longer fits, never inside an entity.
        {"ab<c", 7, "ab&lt;"},
        {"ab<c", 6, "ab"},
        {"abc", 3, "ab"},
        {"abc", 1, ""},
    };
    for (const auto& c : cases) {
        // The buffer is filled with '?' first, so a byte left unwritten before the terminator
        // would show up in the compared text. For example, "ab<c" in 7 gives "ab&lt;" plus NUL (7
        // bytes). In 6, the 4-byte "&lt;" no longer fits after "ab", so the output stops at "ab".
        std::vector<char> out(c.size, '?');
        vfs::escapeMarkup(c.path.c_str(), out.data(), out.size());
        EXPECT_EQ(c.escaped, std::string(out.data())) << c.path << " in " << c.size;
    }
}

// What the store records, downloads and writes: content files under data/, never its own under data/meta.
TEST(contentPath, UpdatablePaths)
{
    // Updatable means under "data/" with something after it. data/meta itself and everything below
    // it fail, while names that only start with "meta" or a meta directory deeper down pass.
    // "datax/" is not "data/", and ".." still fails.
    const struct {
        std::string path;
        bool updatable;
    } cases[] = {
        {"data/x", true},
        {"data/ui/mainMenu.titleScreen/index.html", true},
        {"data/meta.txt", true},
        {"data/metadata/x", true},
        {"data/x/meta/y", true},
        {"data/meta", false},
        {"data/meta/contentDB", false},
        {"data/meta/contentVersion", false},
        {"data/meta/sub/x", false},
        {"data", false},
        {"data/", false},
        {"datax/y", false},
        {"dev/data/x", false},
        {"other/x", false},
        {"data/../x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vfs::isUpdatablePath(c.path.data(), uint32_t(c.path.size())), c.updatable) << c.path;
}

// Every source a load can take its bytes from, and the two ways of finding nothing.
TEST_F(vfsTest, SourcesOfALoad)
{
    // Lays out one path per source: only in the table, only in dev/, in both, and a dev copy that
    // is empty.
    addFile("data/table.txt", "from the table");
    dir.write("dev/devonly.txt", "from dev");
    addFile("data/both.txt", "table copy");
    dir.write("dev/data/both.txt", "dev copy");
    addFile("data/emptydev.txt", "table after empty dev");
    dir.write("dev/data/emptydev.txt", "");
    // A size-0 record whose file is then removed, so its load can only succeed if the file is
    // never opened.
    vfs::fileDataINFO* empty = addFile("data/zero.txt", "");
    ASSERT_EQ(0, std::remove("data/zero.txt")); // a size-0 record never opens its file
    // Lies outside the content root, for the ".." cases to reach.
    dir.write("secret.txt", "outside the content");

    struct {
        const char* path;
        const char* expected; // null: no data
        const char* message;
    } cases[] = {
        {"data/table.txt", "from the table", nullptr},
        {"devonly.txt", "from dev", nullptr},
        {"data/both.txt", "dev copy", nullptr},
        {"data/emptydev.txt", "table after empty dev", "vfs::_getFileDataDirect(dev/data/emptydev.txt) -> read() failed\n"},
        {"data/zero.txt", "", nullptr},
        {"data/missing.txt", nullptr, "vfs: readFile(data/missing.txt) - file does not exist\n"},
        {"../secret.txt", nullptr, "vfs: readFile(../secret.txt) - file does not exist\n"},
        {"data/../../secret.txt", nullptr, "vfs: readFile(data/../../secret.txt) - file does not exist\n"},
    };
    // size starts at 99 so that the failure cases prove readFile writes 0 rather than leaving it
    // alone.
    for (const auto& c : cases) {
        captured.clear();
        uint32_t size = 99;
        void* data = vfs::readFile(c.path, &size);
        if (c.expected) {
            ASSERT_NE(nullptr, data) << c.path;
            EXPECT_EQ(c.expected, text(data, size)) << c.path;
            // The test expects the loaded bytes to be followed by a NUL one past the reported
            // size.
            EXPECT_EQ('\0', static_cast<char*>(data)[size]) << c.path;
            vfs::releaseFile(data);
        } else {
            EXPECT_EQ(nullptr, data) << c.path;
            EXPECT_EQ(0u, size) << c.path;
        }
        if (c.message) {
            EXPECT_TRUE(captured.contains(c.message)) << c.path;
        }
        // An error may be logged only by cases that list a message. The empty dev copy logs a
        // read() failure and then falls back to the table's copy.
        EXPECT_TRUE(captured.texts(tavrix::util::LOG_ERROR).empty() || c.message) << c.path;
    }
    // The dev copy went straight back; the table's record of the same path was never touched.
    EXPECT_EQ(nullptr, record("data/both.txt")->data);
    // Taking data/both.txt from dev/ left the table record with no references.
    EXPECT_EQ(0u, record("data/both.txt")->refCount);
    // The size-0 record still counts as loaded after its release, since no collection has run yet.
    EXPECT_EQ(1u, empty->loaded);
}

// Existence checks cover dev/ and the table, but leave the record's data unloaded.
TEST_F(vfsTest, FileExistsNeverLoads)
{
    addFile("data/table.txt", "x");
    dir.write("dev/devonly.txt", "y");
    dir.write("secret.txt", "z");
    EXPECT_TRUE(vfs::fileExists("data/table.txt"));
    EXPECT_TRUE(vfs::fileExists("devonly.txt"));
    EXPECT_FALSE(vfs::fileExists("data/missing.txt"));
    EXPECT_FALSE(vfs::fileExists("../secret.txt"));
    EXPECT_EQ(nullptr, record("data/table.txt")->data);
}

// Three records whose files no longer match. "changed bytes!" has the same 14 bytes' length as the
// original, so only the checksum catches it. The removed file fails to open. "full" is 4 of the
// recorded 11 bytes, so the read fails.
TEST_F(vfsTest, RecordedFileThatCannotBeUsed)
{
    vfs::fileDataINFO* bad = addFile("data/bad.bin", "original bytes");
    dir.write("data/bad.bin", "changed bytes!");
    vfs::fileDataINFO* gone = addFile("data/gone.bin", "soon deleted");
    std::remove("data/gone.bin");
    vfs::fileDataINFO* cut = addFile("data/short.bin", "full length");
    dir.write("data/short.bin", "full");

    struct {
        vfs::fileDataINFO* record;
        const char* message;
    } cases[] = {
        {bad, "vfs: _getFileDataDisk() 'data/bad.bin' - Checksum Error\n"},
        {gone, "vfs: _getFileDataDisk() 'data/gone.bin' - I/O open error\n"},
        {cut, "vfs: _getFileDatDisk() 'data/short.bin' - I/O read error (reading of 11 Bytes failed)\n"},
    };
    for (const auto& c : cases) {
        captured.clear();
        uint32_t size = 0;
        EXPECT_EQ(nullptr, vfs::readFile(c.record->name, &size)) << c.record->name;
        // On these failures the reported size is still the record's size, even though no data
        // comes back.
        EXPECT_EQ(c.record->size, size) << c.record->name;
        EXPECT_TRUE(captured.contains(c.message)) << c.record->name;
        EXPECT_TRUE(captured.contains("readFile: @TODO --- HANDLE I/O ERROR WITH DOWNLOADING\n"));
        // A failed load leaves neither a reference nor the loaded mark behind.
        EXPECT_EQ(0u, c.record->refCount);
        EXPECT_EQ(0u, c.record->loaded);
    }
}

// onGC is called under the timer role, as the timer would run it.
TEST_F(vfsTest, TwoReadsShareOnePointerUntilTheCollection)
{
    const tavrix::test::actingAs timerWorker(tavrix::util::ROLE_TIMER);
    vfs::fileDataINFO* shared = addFile("data/shared.txt", "shared bytes");
    uint32_t size1 = 0, size2 = 0;
    void* first = vfs::readFile("data/shared.txt", &size1);
    dir.write("data/shared.txt", "changed on disk"); // served from memory from now on
    void* second = vfs::readFile("data/shared.txt", &size2);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(2u, shared->refCount);

    // With freeAfter 0 the time since release can't hold the file back, so only the reference
    // count keeps it.
    cvar::set("vfs.gc.freeAfter", 0);
    vfs::releaseFile(first);
    vfs::onGC(0, nullptr, nullptr);
    EXPECT_EQ(first, shared->data) << "still referenced";
    vfs::releaseFile(second);
    // The last release puts the record on the collection's queue exactly once.
    EXPECT_EQ(1u, shared->queued);

    // A huge freeAfter keeps a released file in memory even while it is queued.
    cvar::set("vfs.gc.freeAfter", 100000000);
    vfs::onGC(0, nullptr, nullptr);
    EXPECT_EQ(first, shared->data) << "released too recently";
    uint32_t size = 0;
    void* again = vfs::readFile("data/shared.txt", &size);
    EXPECT_EQ(first, again) << "a file read again before the collection comes from memory";
    vfs::releaseFile(again);

    cvar::set("vfs.gc.freeAfter", 0);
    // Once nothing holds it and freeAfter is 0, the run frees the data and clears both marks.
    vfs::onGC(0, nullptr, nullptr);
    EXPECT_EQ(nullptr, shared->data);
    EXPECT_EQ(0u, shared->loaded);
    EXPECT_EQ(0u, shared->queued);
}

// When the run finds the queued file read again, it leaves the data and takes the record off the
// queue. Only the next release puts it back.
TEST_F(vfsTest, ARunFindingTheFileHeldDropsItUntilItsNextRelease)
{
    const tavrix::test::actingAs timerWorker(tavrix::util::ROLE_TIMER);
    vfs::fileDataINFO* held = addFile("data/held.txt", "held");
    uint32_t size = 0;
    cvar::set("vfs.gc.freeAfter", 0);
    vfs::releaseFile(vfs::readFile("data/held.txt", &size));
    void* data = vfs::readFile("data/held.txt", &size);
    vfs::onGC(0, nullptr, nullptr);
    EXPECT_EQ(0u, held->queued);
    EXPECT_EQ(data, held->data);

    // Falling to 0 twice before a run queues it once, with the later time.
    vfs::releaseFile(data);
    // The 5 ms sleep makes the second release's time later than this one, so the test can see the
    // record keep the later time.
    const uint32_t firstRelease = held->releaseTime;
    std::this_thread::sleep_for(5ms);
    vfs::releaseFile(vfs::readFile("data/held.txt", &size));
    EXPECT_GT(held->releaseTime, firstRelease);
    vfs::onGC(0, nullptr, nullptr);
    EXPECT_EQ(nullptr, held->data);
    vfs::onGC(0, nullptr, nullptr); // the record is on no stack any more
}

// Restarts with a 20 ms interval and freeAfter 0, so the timer alone frees the file soon after its
// release.
TEST_F(vfsTest, TheTimerRunsTheCollection)
{
    stop();
    cvar::set("vfs.gc.interval", 20);
    cvar::set("vfs.gc.freeAfter", 0);
    start();
    vfs::startCollection();
    vfs::fileDataINFO* file = addFile("data/timed.txt", "timed");
    uint32_t size = 0;
    vfs::releaseFile(vfs::readFile("data/timed.txt", &size));
    // loaded is read under the record's own lock because the timer thread writes it concurrently.
    auto loaded = [file] {
        std::lock_guard<tavrix::util::mutex> guard(*file->lock);
        return file->loaded;
    };
    tavrix::test::eventually([&] { return !loaded(); });
    EXPECT_EQ(0u, loaded());
}

// Releasing a pointer the store never handed out, or null, only logs Invalid Address. The null
// case prints 16 zero digits.
TEST_F(vfsTest, ReleasesThatAreNotOwed)
{
    void* foreign = roalloc(64);
    char expected[128];
    std::snprintf(expected, sizeof(expected), "vfs: releaseFile(" TAVRIX_PTR ") - Invalid Address\n", tavrix::util::ptrArg(foreign));
    vfs::releaseFile(foreign);
    EXPECT_TRUE(captured.contains(expected));
    rofree(foreign);
    vfs::releaseFile(nullptr);
    EXPECT_TRUE(captured.contains("vfs: releaseFile(0000000000000000) - Invalid Address\n"));

    // A second release of the same data logs and leaves the count at 0. The data stays in place
    // until a collection frees it.
    vfs::fileDataINFO* file = addFile("data/once.txt", "once");
    uint32_t size = 0;
    void* data = vfs::readFile("data/once.txt", &size);
    vfs::releaseFile(data);
    vfs::releaseFile(data);
    std::snprintf(expected, sizeof(expected), "vfs: releaseFile(" TAVRIX_PTR ") Tried to Release already fully dereferenced file data/once.txt\n",
                  tavrix::util::ptrArg(data));
    EXPECT_TRUE(captured.contains(expected));
    EXPECT_EQ(0u, file->refCount);
    EXPECT_EQ(data, file->data);
}

// What the asynchronous loads delivered.
struct deliveries {
    // Guards calls, which the workers append to while the test thread reads them.
    std::mutex lock;
    std::condition_variable changed;
    struct call {
        std::string name;
        void* data;
        uint32_t size;
        void* user;
        void* user2;
        std::string thread;
    };
    std::vector<call> calls;

    // user is the deliveries object itself; user2 is carried through so the test can check it
    // arrives unchanged.
    static void callback(const char* name, void* data, uint32_t size, void* user, void* user2)
    {
        char threadName[32] = {};
        // The calling thread's name is kept so the test can prove delivery happened on a VFS
        // worker.
        pthread_getname_np(pthread_self(), threadName, sizeof(threadName));
        auto* self = static_cast<deliveries*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->calls.push_back({name, data, size, user, user2, threadName});
        self->changed.notify_all();
    }
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        // Waits at most 60 s and returns false on timeout, so a lost delivery fails the test
        // instead of hanging it.
        return changed.wait_for(guard, 60s, [&] { return calls.size() >= count; });
    }
};

TEST_F(vfsTest, AsyncLoadsOnTheWorkers)
{
    addFile("data/async.txt", "async bytes");
    // "data/" plus 122 bytes is 127 bytes, the longest safe path, and it has a record of its own.
    const std::string cutName = "data/" + std::string(122, 'x');
    addFile(cutName, "must not load");
    // 200 bytes in all. The load is expected to report the name cut to its first 127 bytes and not
    // load that record.
    const std::string longPath = cutName + std::string(73, 'y');
    deliveries got;
    int marker = 0;
    vfs::asyncLoad("data/async.txt", deliveries::callback, &got, &marker);
    vfs::asyncLoad("data/none.txt", deliveries::callback, &got, &marker);
    vfs::asyncLoad(longPath.c_str(), deliveries::callback, &got, &marker);
    ASSERT_TRUE(got.waitFor(3));

    std::lock_guard<std::mutex> guard(got.lock);
    for (const auto& call : got.calls) {
        // rfind at position 0 equals 0 only when the thread name starts with the prefix.
        EXPECT_EQ(0u, call.thread.rfind("VFS Worker#", 0)) << call.thread;
        EXPECT_EQ(&marker, call.user2);
        if (call.name == "data/async.txt") {
            ASSERT_NE(nullptr, call.data);
            EXPECT_EQ("async bytes", text(call.data, call.size));
            vfs::releaseFile(call.data);
        } else {
            EXPECT_EQ(nullptr, call.data) << call.name;
            EXPECT_EQ(0u, call.size) << call.name;
            EXPECT_TRUE(call.name == "data/none.txt" || call.name == cutName) << call.name;
        }
    }
    EXPECT_TRUE(captured.contains("vfs: asyncLoad(data/none.txt) - file does not exist\n"));
    EXPECT_TRUE(captured.contains("vfs: asyncLoad(" + cutName + "...) - path longer than 127 Bytes, not loaded\n"));
    EXPECT_EQ(nullptr, record(cutName)->data);
}

// 4 workers serve 8 threads × 50 = 400 loads of one 100000-byte file. Every delivery must share
// one pointer, and the reference count must reach 400.
TEST_F(vfsTest, ManyThreadsLoadOnePathAsynchronously)
{
    stop();
    cvar::set("vfs.nWorker", 4);
    start();
    vfs::fileDataINFO* file = addFile("data/busy.bin", std::string(100000, 'b'));
    constexpr int THREADS = 8;
    constexpr int LOADS = 50;
    deliveries got;
    std::vector<std::thread> callers;
    for (int t = 0; t < THREADS; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < LOADS; ++i)
                vfs::asyncLoad("data/busy.bin", deliveries::callback, &got, nullptr);
        });
    // All callers are joined first, so every load is queued before the wait starts.
    for (auto& caller : callers)
        caller.join();
    ASSERT_TRUE(got.waitFor(THREADS * LOADS));
    {
        std::lock_guard<std::mutex> guard(got.lock);
        EXPECT_EQ(THREADS * LOADS, int(got.calls.size()));
        for (const auto& call : got.calls)
            EXPECT_EQ(file->data, call.data);
        EXPECT_EQ(uint32_t(THREADS * LOADS), file->refCount);
        for (const auto& call : got.calls)
            vfs::releaseFile(call.data);
    }
    EXPECT_EQ(0u, file->refCount);
    // 400 releases back to 0 still queue the record only once.
    EXPECT_EQ(1u, file->queued);
}

// The two reads are never released; final logs the count and still ends.
TEST_F(vfsTest, FinalFreesFilesStillHeld)
{
    addFile("data/kept.txt", "kept");
    uint32_t size = 0;
    ASSERT_NE(nullptr, vfs::readFile("data/kept.txt", &size));
    ASSERT_NE(nullptr, vfs::readFile("data/kept.txt", &size));
    stop();
    EXPECT_TRUE(captured.contains("vfs: File 'data/kept.txt' still referenced/used 2 times\n"));
    EXPECT_TRUE(captured.contains("vfs::final - end\n"));
}

// For a shutdown that cannot finish: the collection and the workers stop and nothing is released, so a file
// held stays readable and a load queued afterwards never runs; final then releases everything.
TEST_F(vfsTest, StopEndsTheWorkersAndReleasesNothing)
{
    addFile("data/kept.txt", "kept");
    uint32_t size = 0;
    void* held = vfs::readFile("data/kept.txt", &size);
    ASSERT_NE(nullptr, held);
    // Two lines are expected because the store starts two workers, as the start log below shows.
    EXPECT_TRUE(vfs::stop());
    const auto lines = captured.texts(tavrix::util::LOG_INFO);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "vfs::worker: terminating.\n"), 2);
    deliveries got;
    vfs::asyncLoad("data/kept.txt", deliveries::callback, &got, nullptr);
    // Gives a worker, if one were still running, time to deliver the load queued after stop.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ("kept", text(held, size));
    vfs::releaseFile(held);
    // The fixture's stop runs final, which is expected to finish even after vfs::stop.
    stop();
    std::lock_guard<std::mutex> guard(got.lock);
    EXPECT_TRUE(got.calls.empty());
    EXPECT_TRUE(captured.contains("vfs::final - end\n"));
}

// Only the dev/ copy exists, so the JSON parser's file read goes through the store's dev-first
// lookup.
TEST_F(vfsTest, JsonDocumentsReadThroughTheStore)
{
    dir.write("dev/data/doc.json", "{\"a\": 1}");
    tavrix::json document;
    jsonValue value;
    ASSERT_TRUE(document.parseFile("data/doc.json", &value));
    EXPECT_EQ(JSON_TAG_OBJECT, value.getTag());
}

// Restarts with an empty capture so the start-up log lines can be checked one by one.
TEST_F(vfsTest, StartAndEndLog)
{
    stop();
    captured.clear();
    start();
    for (const char* line : {"vfs: data/meta/contentVersion does not exist\n", "vfs: Local Content Version 0\n",
                             "vfs: _DEBUG Build, enabled (forced) read dev/ folder first\n", "vfs: launching 2 Workers\n",
                             "vfs: Can't determine local Content Version\n",
                             "vfs: _DEBUG -> setting localAssetServerURL to 'http://127.0.0.1:8090/'\n"})
        EXPECT_TRUE(captured.contains(line)) << line;
    // Start-up creates data/meta even though no content version is found there.
    EXPECT_TRUE(dir.exists("data/meta"));
    stop();
    const std::vector<std::string> lines = captured.texts();
    EXPECT_EQ(2, int(std::count(lines.begin(), lines.end(), std::string("vfs::worker: terminating.\n"))));
}

} // namespace
