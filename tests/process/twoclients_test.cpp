// Two real clients in one folder: only one of them writes it. The other ends at its start with the fatal
// report that another client uses the folder, and leaves every file as it found it, the log of the client
// that holds the folder too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clientenv.h"
#include "support/clientprocess.h"
#include "support/eventually.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

using tavrix::test::clientProcess;
using tavrix::test::CLIENT_ENV;
using tavrix::test::bundledFiles;

constexpr uint32_t VERSION = 3;
constexpr int START_MS = 60000;
constexpr int CLOSE_MS = 20000;

const std::string ANOTHER_CLIENT = "Another client uses this folder.\nOnly one client at a time can run in a folder.\n";

// How many nodes of the meta database hold each path.
std::map<std::string, int> nodesByPath(const std::string& db)
{
    constexpr size_t HEAD = 2, NODE = 192, FOOT = 20, PATH_AT = 8, PATH_BYTES = 128;
    std::map<std::string, int> nodes;
    for (size_t at = HEAD; at + NODE + FOOT <= db.size(); at += NODE)
        ++nodes[db.substr(at + PATH_AT, PATH_BYTES).c_str()];
    return nodes;
}

// Every file and folder below the current directory, with its bytes and modification time.
std::map<std::string, std::string> folderState()
{
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(".")) {
        const std::string path = entry.path().string();
        const auto written = fs::last_write_time(entry.path()).time_since_epoch().count();
        state[path] = std::to_string(written) + (entry.is_regular_file() ? ":" + tavrix::test::readWhole(entry.path()) : "/");
    }
    return state;
}

bool reportsAnotherClient(const clientProcess& client)
{
    const std::string errors = client.stderrText();
    return errors.find("An Fatal Error occured,") != std::string::npos && errors.find(ANOTHER_CLIENT) != std::string::npos;
}

// Both clients start at once in a fresh folder: the one that comes second ends with the report, the other
// installs the content and reaches the menu, and the meta database holds one node for each file.
TEST(twoClientsProcess, TwoStartedAtOnceInAFreshFolderInstallTheContentOnce)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (the test suite runs under Xvfb)";
    tavrix::test::bundledRun run(VERSION);
    ASSERT_TRUE(run.assets.started());
    auto first = std::make_unique<clientProcess>(TAVRIX_BINARY, true, CLIENT_ENV);
    auto second = std::make_unique<clientProcess>(TAVRIX_BINARY, true, CLIENT_ENV);

    // The window stays open until it is closed, so the client that loses has ended with its report first.
    clientProcess* loser = nullptr;
    tavrix::test::eventually([&] {
        loser = reportsAnotherClient(*first) ? first.get() : reportsAnotherClient(*second) ? second.get() : nullptr;
        return loser != nullptr;
    }, std::chrono::milliseconds(START_MS));
    ASSERT_NE(loser, nullptr) << first->stderrText() << second->stderrText();
    clientProcess& winner = loser == first.get() ? *second : *first;
    EXPECT_EQ(loser->wait(CLOSE_MS), 0);
    EXPECT_TRUE(winner.waitForLog("renderMode::switchMode() Switching to: Menu\r\n", START_MS)) << run.dir.read("client.log");
    EXPECT_EQ(std::system(CLOSEWINDOW_BINARY), 0);
    EXPECT_EQ(winner.wait(CLOSE_MS), 0);
    EXPECT_EQ(winner.stderrText(), "");

    const std::vector<std::string> files = bundledFiles();
    ASSERT_FALSE(files.empty());
    std::map<std::string, int> expected;
    for (const auto& path : files)
        expected[path] = 1;
    EXPECT_EQ(nodesByPath(run.dir.read("data/meta/contentDB")), expected);
    for (const auto& path : files)
        EXPECT_EQ(run.dir.read(path), tavrix::test::readWhole(fs::path(TAVRIX_SOURCE_DIR) / "content" / path)) << path;
}

// A client that finds the folder held ends at its start, and neither data/, cache/, ./cvar.db nor the
// holder's client.log changes: not even what an interrupted write left is cleaned up.
TEST(twoClientsProcess, AClientFindingTheFolderHeldEndsWithoutWriting)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (the test suite runs under Xvfb)";
    tavrix::test::tempDir dir;
    dir.write("cvar.db", "20131017\n11:video.width:i:320\n12:video.height:i:240\n");
    dir.write("data/meta/contentVersion", "not a version file");
    dir.write("data/ui/page.html", "page");
    dir.write("data/ui/page.html\\tmp4242.0", "half a page");
    dir.write("data/meta/lock", "");
    const std::string holdersLog = "[0.00000] (INFO)    Tavrix - Initialization\r\n";
    dir.write("client.log", holdersLog);
    // Held as another client holds it.
    const int holder = open("data/meta/lock", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const std::map<std::string, std::string> before = folderState();

    clientProcess client(TAVRIX_BINARY, true, CLIENT_ENV);
    EXPECT_EQ(client.wait(START_MS), 0);
    close(holder);
    EXPECT_TRUE(reportsAnotherClient(client)) << client.stderrText();
    EXPECT_EQ(dir.read("client.log"), holdersLog);
    EXPECT_EQ(folderState(), before);
}

// The test's end of client.log as a FIFO: it reads the log, and fills the pipe whenever it chooses, so that
// the client's logger worker stays in its next write until the test reads again.
class logPipe {
public:
    logPipe()
    {
        if (mkfifo("client.log", 0600) != 0)
            return;
        // Both ends: the client finds a reader, and the test can write into the pipe.
        fd = open("client.log", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            fcntl(fd, F_SETPIPE_SZ, 4096);
    }
    ~logPipe()
    {
        if (fd >= 0)
            close(fd);
    }
    logPipe(const logPipe&) = delete;
    logPipe& operator=(const logPipe&) = delete;
    bool opened() const { return fd >= 0; }
    // Reads what is there; true once the text has come, false when timeoutMs passed first.
    bool readUntil(const std::string& text, int timeoutMs)
    {
        return tavrix::test::eventually([&] { return read().find(text) != std::string::npos; }, std::chrono::milliseconds(timeoutMs));
    }
    const std::string& read()
    {
        char bytes[4096];
        for (ssize_t got; (got = ::read(fd, bytes, sizeof(bytes))) > 0;)
            taken.append(bytes, size_t(got));
        return taken;
    }
    // To the last byte: a write that finds less room than it holds fails whole, and the client's next
    // lines could fit in what it left.
    void fill()
    {
        const std::string filler(4096, '.');
        for (size_t bytes : {filler.size(), size_t(1)})
            while (write(fd, filler.data(), bytes) > 0) {
            }
    }

private:
    int fd = -1;
    std::string taken;
};

// Waits for a file to be renamed into the current directory under the name; false when timeoutMs passed.
bool waitForRenameTo(int watch, const std::string& name, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{watch, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
            return false;
        alignas(inotify_event) char events[4096];
        const ssize_t got = read(watch, events, sizeof(events));
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len && name == event->name)
                return true;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

// A second client started while the first is in its last steps, after its settings are saved: the folder
// is still held, so the second ends with the report and the first ends as it would have. The first's
// logger is held in a write (its log a pipe the test fills), which keeps the first in those steps for the
// logger's bounded flush at least; the test stops it there as soon as ./cvar.db is renamed into place,
// and lets it go on once the second has ended.
TEST(twoClientsProcess, ASecondClientAtTheFirstsLastStepsFindsTheFolderHeld)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (the test suite runs under Xvfb)";
    tavrix::test::tempDir dir;
    dir.write("cvar.db", "20131017\n11:video.width:i:320\n12:video.height:i:240\n27:vfs.dev.useLocalAssetServer:i:0\n");
    logPipe log;
    ASSERT_TRUE(log.opened());
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, ".", IN_MOVED_TO), 0);

    clientProcess first(TAVRIX_BINARY, true, CLIENT_ENV);
    ASSERT_TRUE(log.readUntil("Initialization successful\r\n", START_MS)) << log.read();
    log.fill();
    first.signal(SIGTERM);
    const bool saved = waitForRenameTo(watch, "cvar.db", CLOSE_MS);
    close(watch);
    ASSERT_TRUE(saved);
    ASSERT_TRUE(first.pause()) << "the first client ended before it could be held in its last steps";

    clientProcess second(TAVRIX_BINARY, true, CLIENT_ENV);
    EXPECT_EQ(second.wait(START_MS), 0);
    EXPECT_TRUE(reportsAnotherClient(second)) << second.stderrText();
    first.resume();
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        while (!ended) {
            log.read();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    EXPECT_EQ(first.wait(CLOSE_MS), 0);
    ended = true;
    reader.join();
    EXPECT_EQ(first.stderrText(), "");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("cvar.db")));
    EXPECT_NE(dir.read("cvar.db").find("11:video.width:i:320\n"), std::string::npos) << dir.read("cvar.db");
}

} // namespace
