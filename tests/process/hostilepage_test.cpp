// Hostile pages in place of the menu, served by the local asset server to the real client as a new user
// meets them: each fails to load by one of the engine's bounds, and the client stays alive, takes a click,
// and ends with status 0 within 15 s of a close request or SIGTERM, never holding more than 1.5 GiB.
#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <unistd.h>

#include "clientenv.h"
#include "support/clientprocess.h"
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

std::string repeat(const std::string& text, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

void bigEndian32(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char(value >> shift));
}

void chunk(std::string& png, const char* type, const std::string& data)
{
    bigEndian32(png, uint32_t(data.size()));
    const std::string typed = type + data;
    png += typed;
    bigEndian32(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
}

// A grey PNG of zeros, side x side: a small file that decodes to side * side * 4 bytes.
std::string zeroPng(uint32_t side)
{
    std::string header;
    bigEndian32(header, side);
    bigEndian32(header, side);
    header += std::string("\x08\x00\x00\x00\x00", 5);
    const std::string row(side + 1, '\0');
    z_stream z{};
    deflateInit(&z, 9);
    std::string compressed;
    char out[1 << 16];
    for (uint32_t y = 0; y <= side; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        z.avail_in = y < side ? uInt(row.size()) : 0;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, y < side ? Z_NO_FLUSH : Z_FINISH);
            compressed.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", compressed);
    chunk(png, "IEND", "");
    return png;
}

// The bundled tree, with the menu's page and the files beside it replaced, in a tree of its own beside the
// real one's tools.
struct hostileTree {
    explicit hostileTree(const std::map<std::string, std::string>& menuFiles)
    {
        char pattern[] = "/tmp/tavrix-hostile-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        root = pattern;
        fs::create_directory_symlink(fs::path(TAVRIX_SOURCE_DIR) / "tools", root / "tools");
        fs::copy(fs::path(TAVRIX_SOURCE_DIR) / "content", root / "content", fs::copy_options::recursive);
        for (const auto& [name, bytes] : menuFiles)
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
    const char* name;
    std::map<std::string, std::string> (*files)(); // index.html and what it loads
    unsigned code;                             // the load error the menu's page fails with
    bool bySignal;                             // closed by SIGTERM rather than by the window's close
};

void PrintTo(const hostileCase& c, std::ostream* out) { *out << c.name; }

class hostilePageProcess : public ::testing::TestWithParam<hostileCase> {};

TEST_P(hostilePageProcess, theMenuPageFailsAndTheClientStaysAliveTakesAClickAndEnds)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (the test suite runs under Xvfb)";
    const hostileCase& c = GetParam();
    hostileTree tree(c.files());
    ASSERT_FALSE(tree.root.empty());
    tavrix::test::localAssetServer assets(tree.root.string(), VERSION);
    ASSERT_TRUE(assets.started());
    tavrix::test::tempDir dir;
    dir.write("cvar.db", "20131017\n11:video.width:i:320\n12:video.height:i:240\n");

    tavrix::test::clientProcess client(TAVRIX_BINARY, true, tavrix::test::CLIENT_ENV);
    ASSERT_TRUE(client.waitForLog("renderMode::switchMode() Switching to: Menu\r\n", START_MS)) << dir.read("client.log");
    const std::string failed = "-> Failed to Load Ressource 'file://ui/mainMenu.titleScreen/index.html' (200) Code " +
                               std::to_string(c.code) + "\r\n";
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

std::string nested(const std::string& open, const std::string& close, size_t depth)
{
    return repeat(open, depth) + "x" + repeat(close, depth);
}

std::map<std::string, std::string> aSheetImportingItself()
{
    return {{"index.html", "<link rel=stylesheet href=loop.css><p>menu</p>"}, {"loop.css", "@import \"loop.css\";\np { color: red }"}};
}

std::map<std::string, std::string> aRingOfTwoSheets()
{
    return {{"index.html", "<style>@import url(a.css);</style><p>menu</p>"}, {"a.css", "@import 'b.css';"}, {"b.css", "@import 'a.css';"}};
}

// Nine sheets of 1.3 KB, each importing the next ten times.
std::map<std::string, std::string> nineSheetsEachImportingTheNextTenTimes()
{
    std::map<std::string, std::string> files{{"index.html", "<link rel=stylesheet href=s0.css><p>menu</p>"}};
    for (int i = 0; i < 9; ++i)
        files["s" + std::to_string(i) + ".css"] =
            repeat("@import 's" + std::to_string(i + 1) + ".css';\n", i < 8 ? 10 : 0) + repeat("p { margin: 1px }\n", 60);
    return files;
}

std::map<std::string, std::string> thirtyThousandUnclosedDivs()
{
    return {{"index.html", repeat("<div>", 30000)}};
}

std::map<std::string, std::string> twentyThousandNestedNots()
{
    return {{"index.html", "<style>p" + repeat(":not(", 20000) + "a" + repeat(")", 20000) + " { color: red }</style>"}};
}

std::map<std::string, std::string> aPageOfThirtyTwoMebibytes()
{
    return {{"index.html", repeat("<div></div>", (size_t(32) << 20) / 11)}};
}

std::map<std::string, std::string> fourteenMegabytesOfStyleSheet()
{
    return {{"index.html", "<link rel=stylesheet href=big.css>"}, {"big.css", repeat("p { margin: 1px }\n", 800000)}};
}

std::map<std::string, std::string> twentyNestedTables()
{
    return {{"index.html", nested("<table><tr><td>", "</td></tr></table>", 20)}};
}

std::map<std::string, std::string> aDescendantSelectorOverThirtyTwoNestedDivs()
{
    return {{"index.html", "<style>span" + repeat(" div", 16) + " { color: red }</style>" + nested("<div>", "</div>", 32)}};
}

std::map<std::string, std::string> twentyThousandNestedDivs()
{
    return {{"index.html", nested("<div>", "</div>", 20000)}};
}

std::map<std::string, std::string> eightImagesOfEightThousandPixelsASide()
{
    const std::string png = zeroPng(8192);
    std::map<std::string, std::string> files{{"index.html", ""}};
    for (int i = 0; i < 8; ++i) {
        files["index.html"] += "<img src=zero" + std::to_string(i) + ".png>";
        files["zero" + std::to_string(i) + ".png"] = png;
    }
    return files;
}

// Tables the page never spells as such: the property split by a comment, the value by a character
// reference, and cells alone, each 24 levels deep.
std::map<std::string, std::string> tablesSplitByAComment()
{
    return {{"index.html", "<style>div{disp/**/lay:table}</style>" + nested("<div>", "</div>", 24)}};
}

std::map<std::string, std::string> tablesSpelledWithCharacterReferences()
{
    return {{"index.html", nested("<div style=\"display:&#116;able\">", "</div>", 24)}};
}

std::map<std::string, std::string> cellsAloneFromAnImportedSheet()
{
    return {{"index.html", "<style>@import 'c.css';</style>" + nested("<div>", "</div>", 24)},
            {"c.css", "div { display: table-cell }"}};
}

// One word of 340,000 characters over 17,700 code points at 512 pixels: a megabyte of glyphs to measure.
std::map<std::string, std::string> oneLongWordOfLargeGlyphs()
{
    std::string word;
    for (uint32_t i = 0; i < 340000; ++i) {
        const uint32_t c = 0x100 + i % 17700;
        if (c < 0x800) {
            word += char(0xC0 | (c >> 6));
        } else {
            word += char(0xE0 | (c >> 12));
            word += char(0x80 | ((c >> 6) & 0x3F));
        }
        word += char(0x80 | (c & 0x3F));
    }
    return {{"index.html", "<body style='font-size:512px'>" + word}};
}

INSTANTIATE_TEST_SUITE_P(hostilePages, hostilePageProcess,
                         ::testing::Values(hostileCase{"aSheetImportingItself", aSheetImportingItself, 7, false},
                                           hostileCase{"aRingOfTwoSheets", aRingOfTwoSheets, 7, true},
                                           hostileCase{"nineSheetsEachImportingTheNextTenTimes",
                                                       nineSheetsEachImportingTheNextTenTimes, 7, false},
                                           hostileCase{"thirtyThousandUnclosedDivs", thirtyThousandUnclosedDivs, 7, false},
                                           hostileCase{"twentyThousandNestedNots", twentyThousandNestedNots, 7, true},
                                           hostileCase{"aPageOfThirtyTwoMebibytes", aPageOfThirtyTwoMebibytes, 6, false},
                                           hostileCase{"fourteenMegabytesOfStyleSheet", fourteenMegabytesOfStyleSheet, 6, true},
                                           hostileCase{"twentyNestedTables", twentyNestedTables, 7, true},
                                           hostileCase{"aDescendantSelectorOverThirtyTwoNestedDivs",
                                                       aDescendantSelectorOverThirtyTwoNestedDivs, 7, false},
                                           hostileCase{"twentyThousandNestedDivs", twentyThousandNestedDivs, 7, true},
                                           hostileCase{"eightImagesOfEightThousandPixelsASide",
                                                       eightImagesOfEightThousandPixelsASide, 6, false},
                                           hostileCase{"tablesSplitByAComment", tablesSplitByAComment, 7, true},
                                           hostileCase{"tablesSpelledWithCharacterReferences",
                                                       tablesSpelledWithCharacterReferences, 7, false},
                                           hostileCase{"cellsAloneFromAnImportedSheet", cellsAloneFromAnImportedSheet, 7, true},
                                           hostileCase{"oneLongWordOfLargeGlyphs", oneLongWordOfLargeGlyphs, 7, true}),
                         [](const ::testing::TestParamInfo<hostileCase>& info) { return std::string(info.param.name); });

} // namespace
