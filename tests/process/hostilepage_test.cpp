// Hostile pages in place of the menu, served by the local asset server to the real client as a new user
// meets them: each fails to load by one of the engine's bounds, and the client stays alive, takes a click,
// and ends with status 0 within 15 s of a close request or SIGTERM, never holding more than 1.5 GiB.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <unistd.h>

#include "clientenv.h"
#include "support/clientprocess.h"
#include "support/hostilepages.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t VERSION = 1;
constexpr int START_MS = 60000;
constexpr int END_MS = 15000;
constexpr uint64_t MAX_RESIDENT_KB = uint64_t(1536) << 10;
// The thread sanitizer's shadow memory counts as the client's own resident memory, several times what the
// client itself holds: under it the figure is recorded, not checked.
#if defined(__SANITIZE_THREAD__)
constexpr bool RESIDENT_IS_THE_CLIENTS = false;
#else
constexpr bool RESIDENT_IS_THE_CLIENTS = true;
#endif
const std::string MENU = "data/ui/mainMenu.titleScreen/";

// The bundled tree, with the menu's page and the files beside it replaced, in a tree of its own beside the
// real one's tools.
struct hostileTree {
    explicit hostileTree(const tavrix::test::servedPage& menu)
    {
        char pattern[] = "/tmp/tavrix-hostile-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        root = pattern;
        fs::create_directory_symlink(fs::path(TAVRIX_SOURCE_DIR) / "tools", root / "tools");
        fs::copy(fs::path(TAVRIX_SOURCE_DIR) / "content", root / "content", fs::copy_options::recursive);
        std::ofstream(root / "content" / MENU / "index.html", std::ios::binary) << menu.page;
        for (const auto& [name, bytes] : menu.files)
            std::ofstream(root / "content" / MENU / name, std::ios::binary) << bytes;
    }
    ~hostileTree()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

// The client this test started: its child of the client's name.
int clientPid()
{
    const std::string name = "(" + fs::path(TAVRIX_BINARY).filename().string().substr(0, 15) + ")";
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, command, state;
        int parent = 0;
        if (stat >> pid >> command >> state >> parent && parent == getpid() && command == name)
            return std::atoi(pid.c_str());
    }
    return -1;
}

// The peak resident memory of a process in KiB, 0 when it is gone.
uint64_t peakResidentKb(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

struct hostileCase {
    const char* name; // of the hostile page served as the menu's
    bool bySignal;    // closed by SIGTERM rather than by the window's close
};

void PrintTo(const hostileCase& c, std::ostream* out) { *out << c.name; }

class hostilePageProcess : public ::testing::TestWithParam<hostileCase> {};

TEST_P(hostilePageProcess, theMenuPageFailsAndTheClientStaysAliveTakesAClickAndEnds)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (the test suite runs under Xvfb)";
    const hostileCase& c = GetParam();
    const tavrix::test::hostilePage* page = tavrix::test::hostilePageNamed(c.name);
    ASSERT_NE(page, nullptr);
    hostileTree tree(page->build());
    ASSERT_FALSE(tree.root.empty());
    tavrix::test::localAssetServer assets(tree.root.string(), VERSION);
    ASSERT_TRUE(assets.started());
    tavrix::test::tempDir dir;
    dir.write("cvar.db", "20131017\n11:video.width:i:320\n12:video.height:i:240\n");

    tavrix::test::clientProcess client(TAVRIX_BINARY, true, tavrix::test::CLIENT_ENV);
    ASSERT_TRUE(client.waitForLog("renderMode::switchMode() Switching to: Menu\r\n", START_MS)) << dir.read("client.log");
    const std::string failed = "-> Failed to Load Ressource 'file://ui/mainMenu.titleScreen/index.html' (200) Code " +
                               std::to_string(page->code) + "\r\n";
    ASSERT_TRUE(client.waitForLog(failed, START_MS)) << dir.read("client.log");
    const int pid = clientPid();
    ASSERT_GT(pid, 0);

    const std::string click = std::string(CLICKWINDOW_BINARY) + " 160 120";
    EXPECT_EQ(std::system(click.c_str()), 0);
    // Alive after the click: its window takes a close request.
    EXPECT_TRUE(client.alive());
    const uint64_t peakKb = peakResidentKb(pid);
    RecordProperty("peakResidentKb", std::to_string(peakKb));
    EXPECT_GT(peakKb, 0u);
    if (RESIDENT_IS_THE_CLIENTS) {
        EXPECT_LE(peakKb, MAX_RESIDENT_KB);
    }
    if (c.bySignal)
        client.signal(SIGTERM);
    else
        EXPECT_EQ(std::system(CLOSEWINDOW_BINARY), 0);
    EXPECT_EQ(client.wait(END_MS), 0) << dir.read("client.log");
    EXPECT_EQ(client.stderrText(), "");
    const std::string log = dir.read("client.log");
    EXPECT_NE(log.find("Refused 'file://ui/mainMenu.titleScreen/index.html': "), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(hostilePages, hostilePageProcess,
                         ::testing::Values(hostileCase{"aSheetImportingItself", false}, hostileCase{"aRingOfTwoSheets", true},
                                           hostileCase{"nineSheetsEachImportingTheNextTenTimes", false},
                                           hostileCase{"thirtyThousandUnclosedDivs", false},
                                           hostileCase{"twentyThousandNestedNots", true},
                                           hostileCase{"aPageOfThirtyTwoMebibytes", false},
                                           hostileCase{"fourteenMegabytesOfStyleSheet", true},
                                           hostileCase{"twentyNestedTables", true},
                                           hostileCase{"aDescendantSelectorOverThirtyTwoNestedDivs", false},
                                           hostileCase{"twentyThousandNestedDivs", true},
                                           hostileCase{"eightImagesOfEightThousandPixelsASide", false},
                                           hostileCase{"tablesSplitByAComment", true},
                                           hostileCase{"tablesSpelledWithCharacterReferences", false},
                                           hostileCase{"cellsAloneFromAnImportedSheet", true},
                                           hostileCase{"oneLongWordOfLargeGlyphs", true}),
                         [](const ::testing::TestParamInfo<hostileCase>& info) { return std::string(info.param.name); });

} // namespace
