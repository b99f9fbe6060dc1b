// The client as a whole under a display: start-up, frame loop, resize, close and shutdown, each run in a
// temporary directory of its own with a small window.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "clientenv.h"
#include "support/bytes.h"
#include "support/clientprocess.h"
#include "support/privatedisplay.h"
#include "support/tempdir.h"
#include "support/udplistener.h"
#include "x11window.h"

namespace {

using tavrix::test::clientProcess;
using tavrix::test::readLe;

// Generous: a loaded machine under the sanitizers starts slowly.
constexpr int START_MS = 60000;
constexpr int CLOSE_MS = 20000;

using tavrix::test::CLIENT_ENV;

const std::string SMALL_WINDOW = "20131017\n11:video.width:i:320\n12:video.height:i:240\n";

bool needsDisplay()
{
    return std::getenv("DISPLAY") != nullptr;
}

// Each text found after the previous one; the first one missing is reported.
void expectInOrder(const std::string& log, const std::vector<std::string>& texts)
{
    size_t at = 0;
    for (const auto& text : texts) {
        const size_t found = log.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: \"" << text << "\"\n" << log;
        at = found + text.size();
    }
}

bool resizeWindow(const char* name, unsigned width, unsigned height)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Window window = x11_findWindowByName(display, DefaultRootWindow(display), name);
    if (window != None)
        XResizeWindow(display, window, width, height);
    XSync(display, False);
    XCloseDisplay(display);
    return window != None;
}

enum class closeBy { HELPER, SIGTERM_SIGNAL };

struct runCase {
    const char* name;
    int useRenderThread;
    closeBy close;
};

void PrintTo(const runCase& run, std::ostream* out) { *out << run.name; }

class clientRun : public ::testing::TestWithParam<runCase> {};

TEST_P(clientRun, startsDrawsReportsAndShutsDownCleanly)
{
    if (!needsDisplay())
        GTEST_SKIP() << "needs a display (the test suite runs under Xvfb)";
    const runCase& run = GetParam();
    tavrix::test::tempDir dir;
    dir.write("cvar.db", SMALL_WINDOW + "20:core.useRenderThread:i:" + std::to_string(run.useRenderThread) + "\n");
    tavrix::test::udpListener console(5555);
    ASSERT_TRUE(console.bound());
    tavrix::test::localAssetServer assets(TAVRIX_SOURCE_DIR);
    ASSERT_TRUE(assets.started());

    clientProcess client(TAVRIX_BINARY, true, CLIENT_ENV);
    ASSERT_TRUE(client.waitForLog("Initialization successful\r\n", START_MS)) << dir.read("client.log");
    // A resize reaches the frame loop's thread through the main task queue.
    ASSERT_TRUE(resizeWindow("Tavrix!", 400, 300));
    ASSERT_TRUE(client.waitForLog("client::resulotionChangeTask(400, 300)\r\n", START_MS)) << dir.read("client.log");
    // Long enough on the client's clock for several performance reports, and the whole start-up done: the
    // world's pools take seconds under the race detector.
    ASSERT_FALSE(client.waitForLog("Finalization - Begin", 4000));
    ASSERT_TRUE(client.waitForLog("Ordered asynchronous Initializations Complete\r\n", START_MS)) << dir.read("client.log");

    if (run.close == closeBy::HELPER)
        ASSERT_EQ(std::system(CLOSEWINDOW_BINARY), 0);
    else
        client.signal(SIGTERM);
    EXPECT_EQ(client.wait(CLOSE_MS), 0);
    EXPECT_EQ(client.stderrText(), "");

    const std::string log = dir.read("client.log");
    expectInOrder(log, {"Tavrix - Initialization\r\n", "DEBUG Build\r\n", "Timer System Initialized (Worker: 2)\r\n",
                        "Requested Resolution: 240x320\r\n", "No Multisampling (Anti Aliasing Disabled)\r\n",
                        " ~ ~ ~ ~ ~ VIDEO  CARD ~ ~ ~ ~ ~\r\n", "Vendor: ", "Renderer: ", "GL Version: ",
                        "GLSL Version: ", "Max Vertex Uniforms: ", "Max Fragment Uniforms: ", "Supports UBO's: ",
                        "Supports Vertex Shader: Yes\r\n", "Supports Fragment Shader: Yes\r\n",
                        "Max Texture Resolution: ", "Max TMU: ", " ~ ~ ~ ~ ~ ~ ~ ~ ~ ~ ~ ~ ~ ~ ~ ~\r\n",
                        "Initialization successful\r\n", "client::onResolutionChange(400, 300)\r\n",
                        "client::resulotionChangeTask(400, 300)\r\n", "Finalization - Begin\r\n",
                        "-=-=-=-=- Process Memory Stats =--=-=-=-\r\n", "Finalization - Finished\r\n"});
    expectInOrder(log, {"Running ordered asynchronous Initializations\r\n", "Async Initialization of VFS took ",
                        "Async Initialization of TextureMgr took ", "Async Initialization of worldFactory took ",
                        "Async Initialization of blockTypeRegistry took ",
                        "renderMode::switchMode() Switching to: Menu\r\n", "Async Initialization of client took ",
                        "Ordered asynchronous Initializations Complete\r\n", "Finalization - Begin\r\n"});
    // The frame loop's own request for Loading never undoes the switch to the menu.
    const size_t menu = log.find("Switching to: Menu");
    EXPECT_EQ(log.find("Switching to: ", menu + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("Using Dedicated Render Thread\r\n") != std::string::npos, run.useRenderThread == 1);
    EXPECT_EQ(tavrix::test::clientErrors(log), tavrix::test::fontErrorsAtSetUp()) << log;
    // The user interface loads the engine at start-up, follows the resize and ends its worker and the
    // engine at the shutdown.
    expectInOrder(log, {"ui::onResolutionChange(320, 240)\r\n", "[Platform] New Thread 'UI Worker'\r\n",
                        "Initialization successful\r\n", "ui::onResolutionChange(400, 300)\r\n",
                        "Finalization - Begin\r\n", "ui::final - terminating UI Worker\r\n",
                        "ui::worker - m_running = 0\r\n", "ui::final - finalization done.\r\n",
                        "Finalization - Finished\r\n"});

    // Every key of the start-up, the timers and the main task queue is saved; the resize changes none.
    const std::string saved = dir.read("cvar.db");
    for (const std::string& entry : std::vector<std::string>{
             "24:log.networkLogger.Enable:i:0\n", "24:log.networkLogger.Server:s:9:127.0.0.1\n",
          "22:log.networkLogger.Port:i:5555\n", "25:log.networkLogger.AppName:s:6:client\n", "9:video.bpp:i:32\n",
          "11:video.vsync:i:1\n", "12:video.height:i:240\n", "11:video.width:i:320\n", "10:video.msaa:i:0\n",
          "25:video.anisotropic_samples:d:1\n", "20:video.redrawOnResize:i:0\n", "8:debug.gl:i:0\n",
          "15:gl.experimental:i:0\n",
          "20:core.useRenderThread:i:" + std::to_string(run.useRenderThread) + "\n",
          "21:timer.entry.allocStep:i:512\n", "24:timer.entry.initialAlloc:i:8192\n", "16:timer.worker.num:i:2\n",
          "29:mainTaskQueue.entry.allocStep:i:128\n", "32:mainTaskQueue.entry.initialAlloc:i:1024\n",
          "12:ui.updateFPS:i:60\n", "27:ui.windowCleanup.gcInterval:i:11000\n", "17:ui.wk.cookie.path:s:13:cache/cookie/\n"})
        EXPECT_NE(saved.find(entry), std::string::npos) << entry << saved;
    EXPECT_EQ(saved.rfind("20131017\n", 0), 0u);
    EXPECT_FALSE(dir.exists("memleak.log")) << dir.read("memleak.log");

    const auto datagrams = console.receiveUntil('S', 5000);
    ASSERT_GE(datagrams.size(), 2u);
    EXPECT_EQ(datagrams.front(), std::string("Hclient\0", 8));
    EXPECT_EQ(datagrams.back(), std::string("Sclient\0", 8));
    std::vector<std::string> perf;
    for (const auto& d : datagrams)
        if (!d.empty() && d[0] == 'P')
            perf.push_back(d);
    // First due at 1000 ms on the client's clock, then every 334 ms until the shutdown removes the timer.
    // Runs that came due late are caught up, but a loaded machine may hold the timers' workers back while
    // the shutdown begins: a third of them may be missing at the end (a longer period leaves out more).
    const double end = tavrix::test::secondsOf(log, "Finalization - Begin");
    ASSERT_GT(end, 4.0);
    const int expected = int(std::floor((end - 1.0) / 0.334)) + 1;
    EXPECT_GE(int(perf.size()), expected * 2 / 3) << end;
    EXPECT_LE(int(perf.size()), expected + 1) << end;
    ASSERT_GE(perf.size(), 3u);
    int32_t lastStamp = 0;
    for (const auto& p : perf) {
        ASSERT_EQ(p.size(), 13u);
        const int32_t stamp = readLe<int32_t>(p, 1);
        EXPECT_GE(stamp, lastStamp);
        EXPECT_LE(stamp, int32_t(end * 1000) + 1000);
        EXPECT_GE(readLe<int32_t>(p, 5), 0) << "frames per second";
        EXPECT_GE(readLe<int32_t>(p, 9), 0) << "interface frames per second";
        EXPECT_LE(readLe<int32_t>(p, 9), 1000) << "interface frames per second";
        lastStamp = stamp;
    }
    EXPECT_GT(readLe<int32_t>(perf.back(), 1), readLe<int32_t>(perf.front(), 1)) << "the frame loop ran between the reports";
    EXPECT_GT(readLe<int32_t>(perf.back(), 5), 0);

    // The virtual display's buffer swap does not wait for it, so the loop keeps to its refresh rate itself:
    // 60 Hz, as it tells none (a loop that is not paced runs at hundreds of frames a second here).
    std::vector<int32_t> fps;
    for (const auto& p : perf)
        fps.push_back(readLe<int32_t>(p, 5));
    std::sort(fps.begin(), fps.end());
    EXPECT_LE(fps[fps.size() / 2], 90) << "median frames per second";
}

INSTANTIATE_TEST_SUITE_P(closes, clientRun,
                         ::testing::Values(runCase{"renderThreadClosedByHelper", 1, closeBy::HELPER},
                                           runCase{"renderThreadClosedBySigterm", 1, closeBy::SIGTERM_SIGNAL},
                                           runCase{"inlineLoopClosedByHelper", 0, closeBy::HELPER},
                                           runCase{"inlineLoopClosedBySigterm", 0, closeBy::SIGTERM_SIGNAL},
                                           // Only 1 selects the render thread.
                                           runCase{"twoMeansInlineClosedByHelper", 2, closeBy::HELPER}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(clientStartupFailure, invalidColourDepthIsAFatalReport)
{
    if (!needsDisplay())
        GTEST_SKIP() << "needs a display (the test suite runs under Xvfb)";
    tavrix::test::tempDir dir;
    const std::string settings = "20131017\n9:video.bpp:i:24\n";
    dir.write("cvar.db", settings);

    clientProcess client(TAVRIX_BINARY, true, CLIENT_ENV);
    EXPECT_EQ(client.wait(START_MS), 0);
    const std::string detail = "Detail:\nInvalid Value for 'video.bpp' - Supported Values: 16,32 - got: 24\n\n\nFile: client/client.cpp:";
    EXPECT_EQ(client.stderrText().rfind("Error\nAn Fatal Error occured,\n", 0), 0u) << client.stderrText();
    EXPECT_NE(client.stderrText().find(detail), std::string::npos) << client.stderrText();
    EXPECT_NE(client.stderrText().find("\nFunction: tavrix::client::init\n"), std::string::npos) << client.stderrText();

    const std::string log = dir.read("client.log");
    EXPECT_NE(log.find("(ERROR)   An Fatal Error occured,\r\n"), std::string::npos) << log;
    // After a fatal report only the logger goes: no shutdown, the settings file as it was.
    EXPECT_EQ(log.find("Finalization"), std::string::npos) << log;
    EXPECT_EQ(dir.read("cvar.db"), settings);
}

// A display without OpenGL: the window system starts, but no window with a context can be made.
TEST(clientStartupFailure, windowThatCannotBeCreatedStillShutsDown)
{
    tavrix::test::privateDisplay noOpenGL({"-extension", "GLX"});
    ASSERT_FALSE(noOpenGL.displayName().empty()) << "Xvfb did not start";
    tavrix::test::tempDir dir;
    dir.write("cvar.db", "20131017\n11:video.width:i:320\n10:video.msaa:i:4\n");

    std::vector<std::string> env = CLIENT_ENV;
    env.push_back("DISPLAY=" + noOpenGL.displayName());
    clientProcess client(TAVRIX_BINARY, true, env);
    EXPECT_EQ(client.wait(START_MS), 0);
    EXPECT_EQ(client.stderrText(), "");

    const std::string log = dir.read("client.log");
    expectInOrder(log, {"Requested Resolution: 1024x320\r\n", "Multisampling Enabled: 4 Samples\r\n",
                        "GLX: GLX extension not found\r\n", "Cannot Create Main Window\r\n", "Initialization Failed.\r\n",
                        "Finalization - Begin\r\n", "Finalization - Finished\r\n"});
    EXPECT_EQ(log.find("Initialization successful"), std::string::npos);
    const std::string saved = dir.read("cvar.db");
    for (const std::string entry : {"11:video.width:i:320\n", "10:video.msaa:i:4\n", "9:video.bpp:i:32\n", "8:debug.gl:i:0\n"})
        EXPECT_NE(saved.find(entry), std::string::npos) << entry << saved;
    EXPECT_FALSE(dir.exists("memleak.log")) << dir.read("memleak.log");
}

} // namespace
