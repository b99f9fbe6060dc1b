// How the program ends when it is asked to at awkward moments: a close request before the window exists,
// and a window closed while a start-up step is stuck.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clientenv.h"
#include "support/clientprocess.h"
#include "support/eventually.h"
#include "support/httpfixture.h"
#include "support/tempdir.h"
#include "support/udplistener.h"

namespace {

using tavrix::test::clientProcess;
using tavrix::test::CLIENT_ENV;

// Generous: a loaded machine under the sanitizers starts slowly.
constexpr int START_MS = 60000;
constexpr int CLOSE_MS = 20000;

const std::string SMALL_WINDOW = "20131017\n11:video.width:i:320\n12:video.height:i:240\n";

bool hasDisplay() { return std::getenv("DISPLAY") != nullptr; }

// The asset server's port, where the version query gets no answer until the server goes.
struct silentServer {
    silentServer() : server("", 8090) { server.holdBack("/currentVersion.txt"); }
    tavrix::test::httpFixture server;
};

// A read lease the test holds on a file: another process's open of it for writing waits until the lease
// is given up, or the kernel's break time (45 s by default) has passed. The lease's holder is told of the
// waiting open by SIGIO, which is ignored meanwhile.
class writeHold {
public:
    explicit writeHold(const std::string& path)
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGIO, &ignore, &previous);
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~writeHold()
    {
        if (fd >= 0)
            close(fd);
        sigaction(SIGIO, &previous, nullptr);
    }
    writeHold(const writeHold&) = delete;
    writeHold& operator=(const writeHold&) = delete;
    bool held() const { return fd >= 0; }
    // True once an open for writing waits for the lease; false when none came within timeoutMs.
    bool waitForWriter(int timeoutMs) const
    {
        return tavrix::test::eventually([&] { return fcntl(fd, F_GETLEASE) == F_UNLCK; }, std::chrono::milliseconds(timeoutMs));
    }

private:
    int fd = -1;
    struct sigaction previous {};
};

// SIGTERM as soon as the logger's console says hello, long before the window exists: the request waits for
// the window, which then closes as a window manager's close would close it.
TEST(shutdownProcess, closeRequestBeforeTheWindowWaitsForIt)
{
    if (!hasDisplay())
        GTEST_SKIP() << "needs a display (the test suite runs under Xvfb)";
    tavrix::test::tempDir dir;
    dir.write("cvar.db", SMALL_WINDOW);
    tavrix::test::udpListener console(5555);
    ASSERT_TRUE(console.bound());
    // The update closes the window by itself only after it has reported the asset server unavailable; a
    // server that never answers holds that report off for the version query's whole bound, so the close
    // is the signal's when it begins before any such report.
    silentServer assets;

    clientProcess client(TAVRIX_BINARY, true, CLIENT_ENV);
    const auto hello = console.receiveUntil('H', START_MS);
    ASSERT_FALSE(hello.empty());
    ASSERT_EQ(hello.back(), std::string("Hclient\0", 8));
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(START_MS + CLOSE_MS), 0) << "the signal ended the process";
    EXPECT_EQ(client.stderrText(), "");

    const std::string log = dir.read("client.log");
    const double started = tavrix::test::secondsOf(log, "Initialization successful\r\n");
    const double closing = tavrix::test::secondsOf(log, "Finalization - Begin\r\n");
    ASSERT_GE(started, 0) << log;
    ASSERT_GE(closing, started) << log;
    EXPECT_LT(log.find("Finalization - Begin\r\n"), log.find("seems to be unavailable")) << log;
    EXPECT_NE(log.find("Finalization - Finished\r\n"), std::string::npos) << log;
    EXPECT_NE(dir.read("cvar.db").find("11:video.width:i:320\n"), std::string::npos);
}

enum runMoment : uint8_t {
    CONSOLE_HELLO, // the logger runs, long before the window
    WINDOW_MADE,
    AT_THE_MENU,
};

// SIGTERM, SIGINT and SIGHUP at the moments of a run, each after a SIGPIPE that must change nothing: the
// shutdown runs, the process ends with status 0 and the settings are saved.
TEST(shutdownProcess, everyCloseSignalAtEveryMomentRunsTheShutdown)
{
    if (!hasDisplay())
        GTEST_SKIP() << "needs a display (the test suite runs under Xvfb)";
    const struct {
        int signal;
        runMoment when;
    } cases[] = {
        {SIGHUP, CONSOLE_HELLO}, {SIGINT, CONSOLE_HELLO}, {SIGHUP, WINDOW_MADE},
        {SIGTERM, AT_THE_MENU},  {SIGINT, AT_THE_MENU},   {SIGHUP, AT_THE_MENU},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("signal " + std::to_string(c.signal) + " at moment " + std::to_string(c.when));
        // The menu needs the content served; before it, a server that never answers keeps the update from
        // closing the window by itself.
        std::unique_ptr<tavrix::test::bundledRun> served;
        std::unique_ptr<tavrix::test::tempDir> own;
        std::unique_ptr<silentServer> silent;
        if (c.when == AT_THE_MENU) {
            served = std::make_unique<tavrix::test::bundledRun>(1);
            ASSERT_TRUE(served->assets.started());
        } else {
            own = std::make_unique<tavrix::test::tempDir>();
            own->write("cvar.db", SMALL_WINDOW);
            silent = std::make_unique<silentServer>();
        }
        const tavrix::test::tempDir& dir = served ? served->dir : *own;
        tavrix::test::udpListener console(5555);
        ASSERT_TRUE(console.bound());

        clientProcess client(TAVRIX_BINARY, true, CLIENT_ENV);
        if (c.when == CONSOLE_HELLO) {
            const auto hello = console.receiveUntil('H', START_MS);
            ASSERT_FALSE(hello.empty());
            ASSERT_EQ(hello.back()[0], 'H');
        } else {
            const char* line = c.when == WINDOW_MADE ? "Initialization successful\n" : "renderMode::switchMode() Switching to: Menu\n";
            ASSERT_TRUE(console.receiveLine(line, START_MS)) << dir.read("client.log");
        }
        client.signal(SIGPIPE);
        client.signal(c.signal);
        EXPECT_EQ(client.wait(START_MS + CLOSE_MS), 0) << dir.read("client.log");
        EXPECT_EQ(client.stderrText(), "");
        const std::string log = dir.read("client.log");
        EXPECT_NE(log.find("Finalization - Finished\r\n"), std::string::npos) << log;
        const std::string saved = dir.read("cvar.db");
        for (const std::string entry : {"11:video.width:i:320\n", "16:timer.worker.num:i:2\n"})
            EXPECT_NE(saved.find(entry), std::string::npos) << entry << saved;
    }
}

// The window is closed while the start-up's content check waits on a server that never answers: the
// shutdown ends the download at once, so the step stops in time and the normal shutdown runs, with the
// settings saved and the console hearing it stop. (A step that does not stop is left behind, as the next
// test shows.)
TEST(shutdownProcess, windowClosedWhileAStartupStepIsStuck)
{
    if (!hasDisplay())
        GTEST_SKIP() << "needs a display (the test suite runs under Xvfb)";
    tavrix::test::tempDir dir;
    dir.write("cvar.db", SMALL_WINDOW + "1:s:s:5:kept\n");
    tavrix::test::udpListener console(5555);
    ASSERT_TRUE(console.bound());
    silentServer assets;

    clientProcess client(TAVRIX_BINARY, true, CLIENT_ENV);
    ASSERT_TRUE(client.waitForLog("Initialization successful\r\n", START_MS)) << dir.read("client.log");
    ASSERT_TRUE(client.waitForLog("vfs: UpdateCheck / Remote Content Version Check\r\n", START_MS)) << dir.read("client.log");
    ASSERT_EQ(std::system(CLOSEWINDOW_BINARY), 0);
    EXPECT_EQ(client.wait(CLOSE_MS), 0);
    EXPECT_EQ(client.stderrText(), "");

    const std::string log = dir.read("client.log");
    EXPECT_EQ(log.find("left behind"), std::string::npos) << log;
    EXPECT_NE(log.find("Finalization - Finished\r\n"), std::string::npos) << log;
    EXPECT_FALSE(dir.exists("memleak.log")) << dir.read("memleak.log");
    const std::string saved = dir.read("cvar.db");
    EXPECT_EQ(saved.rfind("20131017\n", 0), 0u) << saved;
    for (const std::string entry : {"11:video.width:i:320\n", "12:video.height:i:240\n", "16:timer.worker.num:i:2\n",
                                    "29:mainTaskQueue.entry.allocStep:i:128\n", "12:ui.updateFPS:i:60\n"})
        EXPECT_NE(saved.find(entry), std::string::npos) << entry << saved;
    // Loaded without persistence and never registered: not saved.
    EXPECT_EQ(saved.find("1:s:"), std::string::npos) << saved;
    const auto datagrams = console.receiveUntil('S', 5000);
    ASSERT_FALSE(datagrams.empty());
    EXPECT_EQ(datagrams.back(), std::string("Sclient\0", 8));
}

// The window is closed while a start-up step waits to record an emergency download, a step that cannot be
// stopped: the installed block type definitions fail their checksum, the step fetches them again, and the
// meta database it records them in is held by the test. Once the step outlives its bound the shutdown
// leaves it behind: the settings are saved, the console hears the stop, and the process ends by itself.
TEST(shutdownProcess, windowClosedWhileAStepThatCannotStopRunsLeavesItBehind)
{
    if (!hasDisplay())
        GTEST_SKIP() << "needs a display (the test suite runs under Xvfb)";
    tavrix::test::bundledRun run(1);
    ASSERT_TRUE(run.assets.started());
    tavrix::test::runToTheMenu(run.dir);
    const std::string definitions = "data/test/testBlockDef.json";
    std::string damaged = run.dir.read(definitions);
    ASSERT_FALSE(damaged.empty());
    damaged[0] ^= 1;
    run.dir.write(definitions, damaged);
    // Neither a default nor what the first start saved: only this start's save writes both lines.
    const std::string blocks = "31:worldFactory.Block.initialAlloc:i:65536\n";
    run.dir.write("cvar.db", SMALL_WINDOW + blocks);
    std::filesystem::remove("client.log");
    const writeHold database("data/meta/contentDB");
    ASSERT_TRUE(database.held());
    tavrix::test::udpListener console(5555);
    ASSERT_TRUE(console.bound());

    clientProcess client(TAVRIX_BINARY, true, CLIENT_ENV);
    ASSERT_TRUE(database.waitForWriter(START_MS)) << run.dir.read("client.log");
    ASSERT_EQ(std::system(CLOSEWINDOW_BINARY), 0);
    EXPECT_EQ(client.wait(CLOSE_MS), 0);
    EXPECT_EQ(client.stderrText(), "");

    const std::string log = run.dir.read("client.log");
    EXPECT_NE(log.find("vfs: emergeDownloadAndPatch -> Downloading data/test/testBlockDef.json\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("orderedAsyncStartupMgr::cleanup(): step blockTypeRegistry is still running after 2000 ms - left behind\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("client::final() -> a start-up step is still running: the settings are saved and the process "
                       "ends without its shutdown\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Async Initialization of blockTypeRegistry took"), std::string::npos) << log;
    const std::string saved = run.dir.read("cvar.db");
    for (const std::string& entry : {std::string("11:video.width:i:320\n"), blocks, std::string("12:ui.updateFPS:i:60\n")})
        EXPECT_NE(saved.find(entry), std::string::npos) << entry << saved;
    const auto datagrams = console.receiveUntil('S', 5000);
    ASSERT_FALSE(datagrams.empty());
    EXPECT_EQ(datagrams.back(), std::string("Sclient\0", 8));
}

} // namespace
