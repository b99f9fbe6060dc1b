// What a page looks like on the view's surface: the pixels, sizes, input and the page statements.
#include "enginefixture.h"

#include <algorithm>
#include <cairo.h>

#include <cstdlib>
#include <limits>
#include <utility>

namespace tavrix::test {
namespace {

// With TAVRIX_PNG_DIR set, the surface is written there as <name>.png for a person to look at.
void keepPicture(eawebkit::View* view, const std::string& name)
{
    const char* dir = std::getenv("TAVRIX_PNG_DIR");
    if (!dir)
        return;
    eawebkit::Surface* surface = view->GetSurface();
    eawebkit::SurfaceDescriptor descriptor{};
    surface->Lock(&descriptor, nullptr);
    cairo_surface_t* image = cairo_image_surface_create_for_data(
        static_cast<unsigned char*>(descriptor.pixels), CAIRO_FORMAT_ARGB32, surface->GetContentWidth(),
        surface->GetContentHeight(), descriptor.stride);
    cairo_surface_write_to_png(image, (std::string(dir) + "/" + name + ".png").c_str());
    cairo_surface_destroy(image);
    surface->Unlock();
}

const BGRA kGrey{170, 170, 170, 255};
const BGRA kWhite{255, 255, 255, 255};
const BGRA kBlack{0, 0, 0, 255};
const BGRA kTrack{0xee, 0xee, 0xee, 255};
const BGRA kBar{0xCC, 0x55, 0x33, 255};
const BGRA kRed{0, 0, 255, 255};
const BGRA kBlue{255, 0, 0, 255};

class renderTest : public engineTest {
protected:
    void SetUp() override
    {
        engineTest::SetUp();
        addClientFonts(fonts);
        serveFile();
    }

    static std::vector<BGRA> allPixels(eawebkit::View* view)
    {
        eawebkit::Surface* surface = view->GetSurface();
        std::vector<BGRA> all;
        for (int y = 0; y < surface->GetContentHeight(); ++y)
            for (int x = 0; x < surface->GetContentWidth(); ++x)
                all.push_back(pixel(view, x, y));
        return all;
    }

    bytesStream::counters fonts;
};

TEST_F(renderTest, TheSurfaceIsTheViewsSizeAndWhiteBeforeAnyPage)
{
    eawebkit::View* view = newView(70, 30);
    eawebkit::Surface* surface = view->GetSurface();
    ASSERT_TRUE(surface->IsAllocated());
    EXPECT_EQ(surface->GetContentWidth(), 70);
    EXPECT_EQ(surface->GetContentHeight(), 30);
    eawebkit::SurfaceDescriptor descriptor{};
    surface->Lock(&descriptor, nullptr);
    EXPECT_EQ(descriptor.stride, 70 * 4);
    surface->Unlock();
    eawebkit::SurfaceDescriptor corner{};
    eawebkit::IntRect rect{10, 5, 1, 1};
    surface->Lock(&corner, &rect);
    EXPECT_EQ(static_cast<uint8_t*>(corner.pixels), static_cast<uint8_t*>(descriptor.pixels) + 5 * 70 * 4 + 10 * 4);
    surface->Unlock();
    EXPECT_EQ(pixel(view, 0, 0), kWhite);
    EXPECT_EQ(pixel(view, 69, 29), kWhite);
}

TEST_F(renderTest, AGreyPageIsGreyEverywhere)
{
    eawebkit::View* view = newView(64, 48);
    ASSERT_EQ(loadPage(view, "grey", "<html><body style='background:#aaa'></body></html>"), eawebkit::kLoadCompleted);
    keepPicture(view, "grey");
    EXPECT_EQ(pixel(view, 5, 5), kGrey);
    EXPECT_EQ(pixel(view, 63, 47), kGrey);
}

// The view's white lies under a page whose canvas lets it through, whatever the surface showed before;
// an opaque canvas is all that shows. A view that showed a black page first ends as a new one.
TEST_F(renderTest, TheViewsBackgroundLiesUnderACanvasThatLetsItThrough)
{
    const struct {
        const char* page;
        BGRA corner;
    } cases[] = {
        {"<html></html>", kWhite},
        {"<body style='margin:0'><p style='margin:20px'>text</p></body>", kWhite},
        {"<html style='background:#3355cc'><body></body></html>", {0xcc, 0x55, 0x33, 255}},
        {"<html style='background:rgba(0, 0, 255, 0.5)'><body></body></html>", {255, 128, 128, 255}},
        {"<html style='background:#3355cc'><body style='margin:0'><ul style='margin:0'><li>item</li></ul></body></html>",
         {0xcc, 0x55, 0x33, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        eawebkit::View* shown = newView(64, 48);
        ASSERT_EQ(loadPage(shown, "black", "<html style='background:#000'></html>"), eawebkit::kLoadCompleted);
        ASSERT_EQ(loadPage(shown, "page", c.page), eawebkit::kLoadCompleted);
        eawebkit::View* fresh = newView(64, 48);
        ASSERT_EQ(loadPage(fresh, "page", c.page), eawebkit::kLoadCompleted);
        EXPECT_EQ(pixel(shown, 63, 47), c.corner);
        EXPECT_TRUE(allPixels(shown) == allPixels(fresh));
        endView(shown);
        endView(fresh);
    }
}

// Boxes that hide their overflow, one inside the other: what the inner one draws shows only where both
// boxes are (x 40 to 60, y 10 to 30).
TEST_F(renderTest, NestedHiddenOverflowShowsOnlyWhereBothBoxesAre)
{
    eawebkit::View* view = newView(120, 80);
    ASSERT_EQ(loadPage(view, "nested",
                       "<body style='margin:0;background:#fff'>"
                       "<div style='position:absolute;left:10px;top:0;width:50px;height:30px;overflow:hidden'>"
                       "<div style='position:absolute;left:30px;top:10px;width:60px;height:40px;overflow:hidden'>"
                       "<div style='position:absolute;left:-100px;top:-100px;width:300px;height:300px;background:#0000ff'>"
                       "</div></div></div></body>"),
              eawebkit::kLoadCompleted);
    int wrong = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            wrong += pixel(view, x, y) != (x >= 40 && x < 60 && y >= 10 && y < 30 ? kBlue : kWhite);
    EXPECT_EQ(0, wrong);
}

// A bar of 400 x 15 pixels with 2 pixels of padding and a 1 pixel border, centred in a 640 pixel view with
// 10 pixels of padding: its border box spans x 117 to 522 and y 14 to 34; the progress starts at (120, 17).
const char* const kBarPage = R"(<html><head><style>
body { background: #aaa; padding: 10px; margin: 0; }
#bar { width: 400px; height: 15px; background: #eee; padding: 2px; margin: 4px auto; border: 1px double black; }
#progress { background-color: #3355CC; height: 15px; width: 0%; max-width: 100%; float: left; }
</style></head><body><div id="bar"><div id="progress"></div></div><pre id="status"></pre></body></html>)";

TEST_F(renderTest, TheBarSitsWhereItsStyleSheetPutsItAndFollowsTheProgress)
{
    eawebkit::View* view = newView(640, 120);
    ASSERT_EQ(loadPage(view, "bar", kBarPage), eawebkit::kLoadCompleted);
    EXPECT_EQ(pixel(view, 116, 20), kGrey);
    EXPECT_EQ(pixel(view, 117, 20), kBlack);
    EXPECT_EQ(pixel(view, 522, 20), kBlack);
    EXPECT_EQ(pixel(view, 523, 20), kGrey);
    EXPECT_EQ(pixel(view, 300, 13), kGrey);
    EXPECT_EQ(pixel(view, 300, 14), kBlack);
    EXPECT_EQ(pixel(view, 300, 34), kBlack);
    EXPECT_EQ(pixel(view, 120, 20), kTrack);

    int repaints = client.repaints;
    EXPECT_TRUE(view->EvaluateScript(progressStatement(50).c_str()));
    updateAFrameLater(view);
    keepPicture(view, "bar-half");
    EXPECT_EQ(client.repaints, repaints + 1);
    EXPECT_EQ(pixel(view, 120, 17), kBar);
    EXPECT_EQ(pixel(view, 319, 31), kBar);
    EXPECT_EQ(pixel(view, 320, 20), kTrack);

    // More than 100 % stops at the track's end.
    EXPECT_TRUE(view->EvaluateScript(progressStatement(150).c_str()));
    updateAFrameLater(view);
    EXPECT_EQ(pixel(view, 519, 20), kBar);
    EXPECT_EQ(pixel(view, 520, 20), kTrack);
}

TEST_F(renderTest, StatementsWithinAFrameAreLaidOutOnceAndTheNewestShows)
{
    eawebkit::View* view = newView(640, 120);
    ASSERT_EQ(loadPage(view, "bar", kBarPage), eawebkit::kLoadCompleted);
    int repaints = client.repaints;
    // In the frame of the page's own layout: applied, and laid out a frame later.
    EXPECT_TRUE(view->EvaluateScript(progressStatement(25).c_str()));
    EXPECT_TRUE(view->EvaluateScript(progressStatement(50).c_str()));
    view->Update(0);
    EXPECT_EQ(client.repaints, repaints);
    EXPECT_EQ(pixel(view, 120, 20), kTrack);
    updateAFrameLater(view);
    EXPECT_EQ(client.repaints, repaints + 1);
    EXPECT_EQ(pixel(view, 319, 31), kBar);
    EXPECT_EQ(pixel(view, 320, 20), kTrack);

    // A frame after the last layout, a statement shows at the next update.
    fakeTime += 1.0 / 60;
    EXPECT_TRUE(view->EvaluateScript(progressStatement(75).c_str()));
    view->Update(0);
    EXPECT_EQ(client.repaints, repaints + 2);
    EXPECT_EQ(pixel(view, 419, 20), kBar);

    // What the page shows already changes nothing.
    EXPECT_TRUE(view->EvaluateScript(statusStatement("Writing").c_str()));
    updateAFrameLater(view);
    EXPECT_EQ(client.repaints, repaints + 3);
    EXPECT_TRUE(view->EvaluateScript(progressStatement(75).c_str()));
    EXPECT_TRUE(view->EvaluateScript(statusStatement("Writing").c_str()));
    updateAFrameLater(view);
    EXPECT_EQ(client.repaints, repaints + 3);

    // A forced repaint lays out what was applied at once.
    EXPECT_TRUE(view->EvaluateScript(progressStatement(100).c_str()));
    view->Update(eawebkit::kUpdateForceRepaint);
    EXPECT_EQ(pixel(view, 519, 20), kBar);
}

// Only the last status and width taken in a frame are applied, with the outcome of each in its turn: here
// a status removes the bar that the width statements find.
TEST_F(renderTest, StatementsWithinAFrameShowAsIfAppliedInTurn)
{
    eawebkit::View* view = newView(200, 40);
    ASSERT_EQ(loadPage(view, "nested",
                       "<body style='margin:0;background:#aaa'><div id=status>"
                       "<div id=progress style='height:10px;background:#ff0000;width:100%'></div></div></body>"),
              eawebkit::kLoadCompleted);
    EXPECT_TRUE(view->EvaluateScript(progressStatement(75).c_str()));
    EXPECT_TRUE(view->EvaluateScript(progressStatement(50).c_str()));
    updateAFrameLater(view);
    EXPECT_EQ(pixel(view, 99, 5), kRed);
    EXPECT_EQ(pixel(view, 100, 5), kGrey);

    EXPECT_TRUE(view->EvaluateScript(progressStatement(25).c_str()));
    EXPECT_TRUE(view->EvaluateScript(statusStatement("<b></b>").c_str()));
    EXPECT_FALSE(view->EvaluateScript(progressStatement(75).c_str())) << "the status before it removed the bar";
    updateAFrameLater(view);
    EXPECT_EQ(pixel(view, 10, 5), kGrey);
}

// A width statement finds the first element with the id as the statuses before it left the page: one that
// gives a bar before the page's own, and one that takes it away again.
TEST_F(renderTest, AWidthFindsTheBarTheStatusesLeft)
{
    eawebkit::View* view = newView(200, 40);
    ASSERT_EQ(loadPage(view, "late",
                       "<body style='margin:0;background:#aaa'><div id=status></div>"
                       "<div id=progress style='height:10px;background:#0000ff;width:100%'></div></body>"),
              eawebkit::kLoadCompleted);
    EXPECT_TRUE(view->EvaluateScript(progressStatement(25).c_str()));
    EXPECT_TRUE(view->EvaluateScript(
        statusStatement("<div id=progress style='height:10px;background:#ff0000;width:100%'></div>").c_str()));
    EXPECT_TRUE(view->EvaluateScript(progressStatement(50).c_str()));
    updateAFrameLater(view);
    EXPECT_EQ(pixel(view, 99, 5), kRed);
    EXPECT_EQ(pixel(view, 100, 5), kGrey);
    EXPECT_EQ(pixel(view, 49, 15), kBlue);
    EXPECT_EQ(pixel(view, 50, 15), kGrey);

    EXPECT_TRUE(view->EvaluateScript(statusStatement("<b></b>").c_str()));
    EXPECT_TRUE(view->EvaluateScript(progressStatement(75).c_str()));
    updateAFrameLater(view);
    EXPECT_EQ(pixel(view, 149, 5), kBlue);
    EXPECT_EQ(pixel(view, 150, 5), kGrey);

    ASSERT_EQ(loadPage(view, "none", "<body><div id=status></div></body>"), eawebkit::kLoadCompleted);
    EXPECT_FALSE(view->EvaluateScript(progressStatement(50).c_str()));
    EXPECT_TRUE(view->EvaluateScript(statusStatement("<div id=progress></div>").c_str()));
    EXPECT_TRUE(view->EvaluateScript(progressStatement(50).c_str()));
}

// Elements a status brings stand where a fragment's would, directly in the status element: with their own
// inline style and no margin of a body around them.
TEST_F(renderTest, StatusMarkupStandsInTheStatusElementWithItsOwnStyle)
{
    eawebkit::View* view = newView(200, 40);
    ASSERT_EQ(loadPage(view, "styled",
                       "<body style='margin:0;background:#aaa'><div id=status></div></body>"),
              eawebkit::kLoadCompleted);
    EXPECT_TRUE(view->EvaluateScript(
        statusStatement("<div><p style='margin:0;height:10px;background:#ff0000;width:50%'></p></div>"
                        "<div style='height:10px;background:#0000ff'></div>")
            .c_str()));
    updateAFrameLater(view);
    EXPECT_EQ(pixel(view, 0, 0), kRed);
    EXPECT_EQ(pixel(view, 99, 5), kRed);
    EXPECT_EQ(pixel(view, 100, 5), kGrey);
    EXPECT_EQ(pixel(view, 5, 15), kBlue);
}

// A status's text and elements take the status's style, not the page body's: the status looks as the same
// markup written in the page looks (the parser drops white space before the first text).
TEST_F(renderTest, AStatusLooksAsItsMarkupWrittenInThePage)
{
    const std::string page = "<style>body{margin:0;font-size:40px;font-family:serif;background:#aaa} "
                             "#status{font-size:12px;font-family:monospace;white-space:pre-wrap}</style><body>";
    const std::pair<std::string, std::string> cases[] = {
        {"WW WW\tW\nW  W.", "WW WW\tW\nW  W."},
        {"WW", " \n\tWW"},
        {"Writing 'data/ui/sys.loadingScreenWindow/index.html' to Disk, a line the status wraps",
         "Writing 'data/ui/sys.loadingScreenWindow/index.html' to Disk, a line the status wraps"},
        {"<b>WW</b> W<i style='font-size:20px'>W</i>", "<b>WW</b> W<i style='font-size:20px'>W</i>"},
    };
    for (const auto& [written, stated] : cases) {
        SCOPED_TRACE(stated);
        eawebkit::View* own = newView(200, 60);
        ASSERT_EQ(loadPage(own, "written", page + "<div id=status>" + written + "</div>"), eawebkit::kLoadCompleted);
        eawebkit::View* view = newView(200, 60);
        ASSERT_EQ(loadPage(view, "stated", page + "<div id=status></div>"), eawebkit::kLoadCompleted);
        EXPECT_TRUE(view->EvaluateScript(statusStatement(stated).c_str()));
        updateAFrameLater(view);
        EXPECT_TRUE(allPixels(own) == allPixels(view));
    }
}

// A statement repaints the part it changed, and the surface is then as a whole repaint draws it: on the bar
// page, and on a page whose status is in glyphs whose ink reaches past their boxes, taken away again.
TEST_F(renderTest, AStatementRepaintsThePartItChangesAsAWholeRepaintDrawsThem)
{
    constexpr int kWidth = 640, kHeight = 200;
    const std::string inkPage = "<body style='background: #aaa'><div id=status style='font: italic 48px "
                                "\"Liberation Serif\"; line-height: 8px; margin: 40px'></div></body>";
    const struct {
        std::string page;
        std::vector<std::string> statements;
    } cases[] = {
        {kBarPage,
         {statusStatement("Writing 'data/ui/a.png' to Disk\n"), progressStatement(40),
          statusStatement("Writing 'data/ui/b.png' to Disk\n"),
          statusStatement("Receiving File (1/1 KByte)\nSpeed: 12.00 KByte/sec"),
          statusStatement("Receiving File (1/1 KByte)\nSpeed: 7.50 KByte/sec"),
          statusStatement("<b>Assetserver unavailable</b>"), statusStatement("<b>Assetserver</b> unavailable"),
          statusStatement("<b id=n>Writing 'data/ui/a.png' to Disk</b>"), statusStatement("<b id=m>Done</b>")}},
        {inkPage,
         {statusStatement("ffjfly"), statusStatement("gjpqy"), statusStatement("WWW"), statusStatement("WWW ffjfly"),
          statusStatement("WWW gjpqy"), statusStatement("jjj gjpqy")}},
    };
    for (const auto& [page, statements] : cases) {
        eawebkit::View* view = newView(kWidth, kHeight);
        ASSERT_EQ(loadPage(view, "page", page), eawebkit::kLoadCompleted);
        eawebkit::View* whole = newView(kWidth, kHeight);
        ASSERT_EQ(loadPage(whole, "page", page), eawebkit::kLoadCompleted);
        for (const std::string& statement : statements) {
            SCOPED_TRACE(statement);
            std::vector<BGRA> before = allPixels(view);
            int repaints = client.repaints;
            EXPECT_TRUE(view->EvaluateScript(statement.c_str()));
            updateAFrameLater(view);
            ASSERT_EQ(client.repaints, repaints + 1);
            const eawebkit::IntRect part = client.repainted;
            EXPECT_LT(int64_t(part.width) * part.height, int64_t(kWidth) * kHeight) << "a part";
            std::vector<BGRA> after = allPixels(view);
            for (int i = 0; i < kWidth * kHeight; ++i) {
                const int x = i % kWidth, y = i / kWidth;
                if (after[i] != before[i]) {
                    ASSERT_TRUE(x >= part.x && x < part.x + part.width && y >= part.y && y < part.y + part.height)
                        << "at " << x << "," << y;
                }
            }

            EXPECT_TRUE(whole->EvaluateScript(statement.c_str()));
            whole->Update(eawebkit::kUpdateForceRepaint);
            EXPECT_EQ(client.repainted.width, kWidth);
            EXPECT_EQ(client.repainted.height, kHeight);
            EXPECT_TRUE(after == allPixels(whole));
        }
    }
}

// A status that may give an id is applied when taken, before its layout: the repaint still covers what the
// status before it drew, also when another layout (here a resize's) came between.
TEST_F(renderTest, AStatusAppliedWhenTakenRepaintsWhatTheOneBeforeDrew)
{
    eawebkit::View* view = newView(640, 200);
    ASSERT_EQ(loadPage(view, "page", kBarPage), eawebkit::kLoadCompleted);
    EXPECT_TRUE(view->EvaluateScript(statusStatement("<b id=n>Writing 'data/ui/a.png' to Disk</b>").c_str()));
    updateAFrameLater(view);
    view->SetSize(640, 180);
    const std::string last = statusStatement("<b id=m>Done</b>");
    EXPECT_TRUE(view->EvaluateScript(last.c_str()));
    updateAFrameLater(view);
    eawebkit::View* whole = newView(640, 180);
    ASSERT_EQ(loadPage(whole, "page", kBarPage), eawebkit::kLoadCompleted);
    EXPECT_TRUE(whole->EvaluateScript(last.c_str()));
    whole->Update(eawebkit::kUpdateForceRepaint);
    EXPECT_TRUE(allPixels(view) == allPixels(whole));
}

// A status whose words stand where the last one's stood repaints only the words that changed: here the
// name, not the words before and after it.
TEST_F(renderTest, AStatusRepaintsTheWordsItChangedNotThoseItKept)
{
    eawebkit::View* view = newView(640, 200);
    ASSERT_EQ(loadPage(view, "page", kBarPage), eawebkit::kLoadCompleted);
    auto repainted = [&](const char* status) {
        EXPECT_TRUE(view->EvaluateScript(statusStatement(status).c_str()));
        updateAFrameLater(view);
        return client.repainted;
    };
    const eawebkit::IntRect whole = repainted("Writing 'data/ui/a.png' to Disk");
    const eawebkit::IntRect name = repainted("Writing 'data/ui/b.png' to Disk");
    EXPECT_GT(name.x, whole.x);
    EXPECT_LT(name.x + name.width, whole.x + whole.width);
}

// A repaint for another reason within the frame (here a hover) lays out what was taken first: the page is
// never drawn with a statement applied and not laid out.
TEST_F(renderTest, ARepaintWithinTheFrameDrawsTheTakenStatementsLaidOut)
{
    const char* const page = "<style>body{margin:0;background:#aaa} div{height:50px;background:#ff0000} "
                             "div:hover{background:#0000ff}</style><body><div></div><p id=status></p></body>";
    const std::string status = statusStatement("<i id=n>Writing</i> 'data/a.png'");
    eawebkit::View* early = newView(200, 100);
    ASSERT_EQ(loadPage(early, "hover", page), eawebkit::kLoadCompleted);
    EXPECT_TRUE(early->EvaluateScript(status.c_str()));
    early->OnMouseMoveEvent({10, 10, -1, -1, 0});
    early->Update(0);
    EXPECT_EQ(pixel(early, 10, 10), kBlue);

    eawebkit::View* framed = newView(200, 100);
    ASSERT_EQ(loadPage(framed, "hover", page), eawebkit::kLoadCompleted);
    EXPECT_TRUE(framed->EvaluateScript(status.c_str()));
    framed->OnMouseMoveEvent({10, 10, -1, -1, 0});
    updateAFrameLater(framed);
    EXPECT_TRUE(allPixels(early) == allPixels(framed));
}

TEST_F(renderTest, TheStatusTakesTheMarkupAndTheTitleIsStored)
{
    eawebkit::View* view = newView(640, 120);
    ASSERT_EQ(loadPage(view, "bar", kBarPage), eawebkit::kLoadCompleted);
    EXPECT_TRUE(view->EvaluateScript(statusStatement("<b>Assetserver unavailable</b>\nclose in 10 Seconds").c_str()));
    updateAFrameLater(view);
    keepPicture(view, "status");
    int ink = 0;
    for (int y = 40; y < 100; ++y)
        for (int x = 10; x < 300; ++x)
            ink += pixel(view, x, y) != kGrey;
    EXPECT_GT(ink, 100);

    EXPECT_TRUE(view->EvaluateScript("document.title = \"\\x73\\x79\\x73\\x2e\\x6d\\x65\\x6e\\x75\\x2f\\xe4\";"));
    EXPECT_NE(describe(view).find("title=sys.menu/\xc3\xa4\n"), std::string::npos);
}

// The bytes the screens send, byte for byte: every byte of a status as a lower-case \xhh escape, a
// percentage in decimal up to the largest 32-bit one.
TEST(pageStatements, TheScreensStatementsAreSpelledByteForByte)
{
    const struct {
        uint32_t percent;
        const char* statement;
    } widths[] = {
        {0, "document.getElementById('progress').style.width ='0%';"},
        {25, "document.getElementById('progress').style.width ='25%';"},
        {4294967196u, "document.getElementById('progress').style.width ='4294967196%';"},
        {std::numeric_limits<uint32_t>::max(), "document.getElementById('progress').style.width ='4294967295%';"},
    };
    for (const auto& c : widths)
        EXPECT_EQ(c.statement, eawebkit::script::progressStatement(c.percent));
    const struct {
        std::string text;
        const char* statement;
    } statuses[] = {
        {"a\"", "document.getElementById('status').innerHTML = \"\\x61\\x22\";"},
        {"\xe4", "document.getElementById('status').innerHTML = \"\\xe4\";"},
        {std::string("a\0b", 3), "document.getElementById('status').innerHTML = \"\\x61\\x00\\x62\";"},
        {"<b>\\\n'", "document.getElementById('status').innerHTML = \"\\x3c\\x62\\x3e\\x5c\\x0a\\x27\";"},
        {"", "document.getElementById('status').innerHTML = \"\";"},
    };
    for (const auto& c : statuses)
        EXPECT_EQ(c.statement, eawebkit::script::statusStatement(c.text));
}

TEST_F(renderTest, OnlyTheThreeStatementsAreRun)
{
    eawebkit::View* view = newView(640, 120);
    ASSERT_EQ(loadPage(view, "bar", kBarPage), eawebkit::kLoadCompleted);
    const char* const refused[] = {
        "",
        "alert(1);",
        "document.getElementById('progress').style.width = '50%';",
        "document.getElementById('progress').style.width ='50%'",
        "document.getElementById('progress').style.width ='50';",
        "document.getElementById('progress').style.width ='-5%';",
        "document.getElementById(\"progress\").style.width ='50%';",
        "document.getElementById('progress').style.width ='50%'; alert(1);",
        "document.getElementById('bar').style.width ='50%';",
        "document.getElementById('status').innerHTML = \"hello\";",
        "document.getElementById('status').innerHTML = \"\\x4\";",
        "document.getElementById('status').innerHTML = \"\\x4g\";",
        "document.getElementById('status').innerHTML = '\\x41';",
        "document.getElementById('status').innerHTML = \"\\x41\"",
        "document.title = \"\\u0041\";",
        "document.title=\"\\x41\";",
    };
    int repaints = client.repaints;
    std::string before = describe(view);
    for (const char* script : refused) {
        SCOPED_TRACE(script);
        EXPECT_FALSE(view->EvaluateScript(script));
    }
    EXPECT_FALSE(view->EvaluateScript(nullptr));
    view->Update(0);
    EXPECT_EQ(client.repaints, repaints);
    EXPECT_EQ(describe(view), before);
    EXPECT_EQ(pixel(view, 120, 20), kTrack);

    // A page without the elements refuses the statements that need them.
    ASSERT_EQ(loadPage(view, "plain", "<body>"), eawebkit::kLoadCompleted);
    EXPECT_FALSE(view->EvaluateScript(progressStatement(50).c_str()));
    EXPECT_FALSE(view->EvaluateScript(statusStatement("A").c_str()));
    EXPECT_TRUE(view->EvaluateScript("document.title = \"\";"));
}

// An image at its default inline display is sized as a browser sizes it and drawn: the red image's box
// (its size, its attributes, its style, one side given and the other by its aspect ratio) and nothing
// beyond it.
TEST_F(renderTest, AnInlineImageTakesItsSizeAndIsDrawn)
{
    handler.files["file://ui/img/s.png"] = {solidPng(20, 10, 1, 0, 0)};
    struct sizedCase {
        const char* img;
        int width, height;
    };
    const sizedCase cases[] = {
        {"<img src=s.png>", 20, 10},
        {"<img src=s.png width=40 height=30>", 40, 30},
        {"<img src=s.png style='width:50px;height:12px'>", 50, 12},
        {"<img src=s.png width=60>", 60, 30},
        {"<img src=s.png style='height:20px'>", 40, 20},
        {"<span>x</span><img src=s.png style='vertical-align:top'>", -1, 10},
    };
    eawebkit::View* view = newView(200, 100);
    for (const sizedCase& c : cases) {
        SCOPED_TRACE(c.img);
        ASSERT_EQ(loadPage(view, "img", std::string("<body style='margin:0;line-height:0;font-size:0'>") + c.img),
                  eawebkit::kLoadCompleted);
        if (c.width < 0) {
            const std::vector<BGRA> all = allPixels(view);
            EXPECT_EQ(std::count(all.begin(), all.end(), kRed), 20 * 10);
            continue;
        }
        EXPECT_EQ(pixel(view, 0, 0), kRed);
        EXPECT_EQ(pixel(view, c.width - 1, c.height - 1), kRed);
        EXPECT_NE(pixel(view, c.width, 0), kRed);
        EXPECT_NE(pixel(view, 0, c.height), kRed);
    }
}

TEST_F(renderTest, SetSizeRepaintsAtOnceWithTheNewSize)
{
    eawebkit::View* view = newView(64, 48);
    ASSERT_EQ(loadPage(view, "grey", "<body style='background:#aaa'>"), eawebkit::kLoadCompleted);
    int repaints = client.repaints;
    view->SetSize(200, 150);
    EXPECT_EQ(client.repaints, repaints + 1);
    eawebkit::Surface* surface = view->GetSurface();
    EXPECT_EQ(surface->GetContentWidth(), 200);
    EXPECT_EQ(surface->GetContentHeight(), 150);
    eawebkit::SurfaceDescriptor descriptor{};
    surface->Lock(&descriptor, nullptr);
    EXPECT_EQ(descriptor.stride, 800);
    surface->Unlock();
    EXPECT_EQ(pixel(view, 199, 149), kGrey);
    view->SetSize(0, 10);
    EXPECT_EQ(surface->GetContentWidth(), 200);
}

TEST_F(renderTest, AClickOnALinkLoadsItsTarget)
{
    eawebkit::View* view = newView(200, 100);
    handler.files["file://ui/other/index.html"] = {"<body style='background:#aaa'>"};
    ASSERT_EQ(loadPage(view, "menu",
                       "<body style='margin:0'><a href='../other/index.html' style='display:block;height:50px'>"
                       "Other</a></body>"),
              eawebkit::kLoadCompleted);
    keepPicture(view, "link");
    view->OnMouseMoveEvent({5, 5, -1, -1, 0});
    view->OnMouseButtonEvent({eawebkit::kMouseLeft, 5, 5, -1, -1, 0, 1, true});
    view->OnMouseButtonEvent({eawebkit::kMouseLeft, 5, 5, -1, -1, 0, 1, false});
    EXPECT_EQ(updateUntilLoaded(view), eawebkit::kLoadCompleted);
    EXPECT_EQ(client.loads.back().uri, "file://ui/other/index.html");
    EXPECT_EQ(pixel(view, 5, 5), kGrey);

    // Below the link nothing happens.
    size_t loads = client.loads.size();
    view->OnMouseButtonEvent({eawebkit::kMouseLeft, 5, 80, -1, -1, 0, 1, true});
    view->OnMouseButtonEvent({eawebkit::kMouseLeft, 5, 80, -1, -1, 0, 1, false});
    for (int i = 0; i < 5; ++i)
        view->Update(0);
    EXPECT_EQ(client.loads.size(), loads);
}

TEST_F(renderTest, TheWheelScrollsByItsDeltaWithinTheDocument)
{
    eawebkit::View* view = newView(100, 100);
    ASSERT_EQ(loadPage(view, "tall",
                       "<body style='margin:0'><div style='height:100px;background:#ff0000'></div>"
                       "<div style='height:200px;background:#0000ff'></div></body>"),
              eawebkit::kLoadCompleted);
    auto wheel = [&](int32_t delta, float lineDelta = 1.0f) {
        view->OnMouseWheelEvent({delta, lineDelta, -1, -1, -1, -1, 0});
        view->Update(0);
    };
    wheel(-32);
    EXPECT_NE(describe(view).find("scroll=0,32\n"), std::string::npos);
    EXPECT_EQ(pixel(view, 50, 67), kRed);
    EXPECT_EQ(pixel(view, 50, 68), kBlue);
    wheel(-1000);
    EXPECT_NE(describe(view).find("scroll=0,200\n"), std::string::npos);
    EXPECT_EQ(pixel(view, 50, 0), kBlue);
    int repaints = client.repaints;
    wheel(-32); // already at the bottom: nothing changes
    EXPECT_EQ(client.repaints, repaints);
    wheel(1000);
    EXPECT_NE(describe(view).find("scroll=0,0\n"), std::string::npos);
    EXPECT_EQ(pixel(view, 50, 0), kRed);

    // Distances beyond any pixel count stop at the ends too; one that is not a number moves nothing.
    const struct {
        int32_t delta;
        float lineDelta;
        const char* scroll;
    } extremes[] = {
        {INT32_MIN, 1.0f, "scroll=0,200\n"},
        {INT32_MAX, 1.0f, "scroll=0,0\n"},
        {-1, 1e30f, "scroll=0,200\n"},
        {1, std::numeric_limits<float>::infinity(), "scroll=0,0\n"},
        {-1, std::numeric_limits<float>::quiet_NaN(), "scroll=0,0\n"},
    };
    for (const auto& e : extremes) {
        wheel(e.delta, e.lineDelta);
        EXPECT_NE(describe(view).find(e.scroll), std::string::npos) << e.delta << " x " << e.lineDelta;
    }
}

TEST_F(renderTest, InputIsRecordedWithEdgeCoordinatesClamped)
{
    eawebkit::View* view = newView(100, 50);
    view->OnMouseMoveEvent({100, 50, -1, -1, 0});
    view->OnMouseButtonEvent({eawebkit::kMouseRight, 100, 0, -1, -1, 0, 1, true});
    view->OnKeyboardEvent({65, eawebkit::kModShift, false, true});
    view->OnKeyboardEvent({97, 0, true, true});
    view->SetFocus(true);
    EXPECT_NE(describe(view).find("focus=1\n"), std::string::npos);
    EXPECT_NE(describe(view).find("events=move 99,49;button 2 down 99,0;key 65 down 1;char 97;focus in\n"),
              std::string::npos);
}

TEST_F(renderTest, HoverRepaintsWhatItChanges)
{
    eawebkit::View* view = newView(100, 100);
    ASSERT_EQ(loadPage(view, "hover",
                       "<style>body{margin:0} div{height:50px;background:#ff0000} div:hover{background:#0000ff}</style>"
                       "<body><div></div></body>"),
              eawebkit::kLoadCompleted);
    EXPECT_EQ(pixel(view, 10, 10), kRed);
    view->OnMouseMoveEvent({10, 10, -1, -1, 0});
    view->Update(0);
    EXPECT_EQ(pixel(view, 10, 10), kBlue);
    view->OnMouseMoveEvent({10, 80, -1, -1, 0});
    view->Update(0);
    EXPECT_EQ(pixel(view, 10, 10), kRed);
}

// A word is drawn as each of its letters alone draws it: glyphs that overlap (the italic f's), a colour
// that lets the background through, a clip through the word, glyphs of several heights and a long word of
// large letters. The letters each in an element of their own stand at the same places, the font's advances
// being whole pixels.
TEST_F(renderTest, AWordIsDrawnAsItsLettersAloneDrawThem)
{
    const struct {
        const char* style;
        const char* word;
    } cases[] = {
        {"font: 20px 'Liberation Mono'; color: #e8e8e8", "Writing 'data/bench/f000123.bin'"},
        {"font: italic 60px 'Liberation Serif'; color: rgba(200, 30, 90, 0.6)", "ffjfffly"},
        {"font: 40px 'Liberation Sans'; color: rgba(0, 0, 0, 0.5); width: 90px; overflow: hidden", "WAVEwave"},
        {"font: 300px 'Liberation Mono'; color: #123456", "MWMW"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        std::string letters;
        for (const char* l = c.word; *l; ++l)
            letters += std::string("<span>") + *l + "</span>";
        auto page = [&](const std::string& text) {
            return "<body style='margin:0; background: #4a6a8a'><div style=\"white-space: pre; " +
                   std::string(c.style) + "\">" + text + "</div></body>";
        };
        eawebkit::View* word = newView(700, 340);
        ASSERT_EQ(loadPage(word, "word", page(c.word)), eawebkit::kLoadCompleted);
        eawebkit::View* alone = newView(700, 340);
        ASSERT_EQ(loadPage(alone, "letters", page(letters)), eawebkit::kLoadCompleted);
        const std::vector<BGRA> drawn = allPixels(word);
        EXPECT_TRUE(drawn == allPixels(alone));
        EXPECT_GT(std::count_if(drawn.begin(), drawn.end(), [&](const BGRA& p) { return p != drawn.front(); }), 100)
            << "no text drawn";
        endView(word);
        endView(alone);
    }
}

// A word of thin glyphs far wider than the view draws like any other: what the page draws after it (a
// positioned box) is drawn too.
TEST_F(renderTest, AVeryWideWordOfThinGlyphsLeavesTheRestDrawn)
{
    eawebkit::View* view = newView(200, 60);
    ASSERT_EQ(loadPage(view, "wide",
                       "<body style='margin:0;background:#aaa'><div style=\"white-space:pre;font:10px 'Liberation Mono'\">" +
                           std::string(8000, '-') +
                           "</div><div style='position:absolute;left:0;top:30px;width:200px;height:20px;background:#0000ff'>"
                           "</div></body>"),
              eawebkit::kLoadCompleted);
    EXPECT_EQ(pixel(view, 100, 40), kBlue);
}

// The engine is set up before the host's content holds the faces: pages are laid out without them, and
// the faces come later.
class lateFaceTest : public engineTest {
protected:
    void SetUp() override
    {
        engineTest::SetUp();
        setClientFamilies(*engine);
        serveFile();
    }

    // Red text (sans-serif only) above and below the bar of kBarPage.
    static constexpr const char* kPage = R"(<html><head><style>
body { background: #aaa; padding: 10px; margin: 0; color: #ff0000; font-family: Arial; }
#title { text-align: center; font-size: 18pt; }
#bar { width: 400px; height: 15px; background: #eee; padding: 2px; margin: 4px auto; border: 1px double black; }
#progress { background-color: #3355CC; height: 15px; width: 0%; max-width: 100%; float: left; }
</style></head><body><div id="title">L O A D I N G</div><div id="bar"><div id="progress"></div></div>
<div id="status"></div></body></html>)";
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 120;
    // Rows above the bar (the title) and below it (the status).
    static constexpr int kTitleEnd = 40;
    static constexpr int kStatusStart = 66;

    // The page with the screens' three statements applied.
    eawebkit::View* statedPage()
    {
        eawebkit::View* view = newView(kWidth, kHeight);
        EXPECT_EQ(loadPage(view, "loading", kPage), eawebkit::kLoadCompleted);
        EXPECT_TRUE(view->EvaluateScript(progressStatement(50).c_str()));
        EXPECT_TRUE(view->EvaluateScript(statusStatement("Assetserver unavailable").c_str()));
        EXPECT_TRUE(view->EvaluateScript("document.title = \"\\x4c\\x6f\\x61\\x64\";"));
        updateAFrameLater(view);
        return view;
    }

    // Red pixels in the rows [from, to).
    static int ink(eawebkit::View* view, int from, int to) { return engineTest::ink(view, kWidth, from, to, reddish); }

    static int differing(eawebkit::View* a, eawebkit::View* b)
    {
        int count = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                count += pixel(a, x, y) != pixel(b, x, y);
        return count;
    }

    bytesStream::counters fonts;
};

TEST_F(lateFaceTest, APageLaidOutBeforeItsFacesDrawsItsTextOnceTheyComeAndKeepsItsStatements)
{
    eawebkit::View* late = statedPage();
    keepPicture(late, "late-face-before");
    EXPECT_GT(ink(late, 0, kTitleEnd), 100) << "the title, with the installed face until the host's come";
    EXPECT_EQ(pixel(late, 120 + 199, 17 + 28), kBar) << "the bar is drawn all the same";

    addClientFaces(*engine, fonts);
    int repaints = client.repaints;
    late->Update(0);
    keepPicture(late, "late-face-after");
    EXPECT_EQ(client.repaints, repaints + 1) << "the host hears of the new image";
    EXPECT_GT(ink(late, 0, kTitleEnd), 100) << "the title";
    EXPECT_GT(ink(late, kStatusStart, kHeight), 100) << "the status the statement wrote";
    EXPECT_NE(describe(late).find("title=Load\n"), std::string::npos);

    // Measured and drawn with the faces: as a page laid out after they came, statements and all.
    eawebkit::View* early = statedPage();
    keepPicture(early, "late-face-reference");
    EXPECT_EQ(differing(late, early), 0);

    repaints = client.repaints;
    late->Update(0);
    EXPECT_EQ(client.repaints, repaints) << "laid out once for the faces";
}

} // namespace
} // namespace tavrix::test
