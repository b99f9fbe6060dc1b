// Pages from the asset server are untrusted: hostile pages, style sheets and images fail to load by a bound
// instead of crashing the engine, holding it or taking its memory, while pages near the bounds still load;
// NUL bytes and huge sizes in a page are read safely, and a transfer's time-out counts its transfer only.
#include "enginefixture.h"
#include "support/hostilepages.h"

#include <map>

namespace tavrix::test {
namespace {

// Pixels are read in BGRA order, so kGreen has its 255 in the second byte and kRed in the third.
const BGRA kGreen{0, 255, 0, 255};
const BGRA kRed{0, 0, 255, 255};

// A selector of `steps` descendant steps that never matches (no span), over `depth` nested divs.
std::string descendantSelector(size_t steps, size_t depth)
{
    // The markup has no span, so the rule never applies; steps and depth set how much work trying
    // it can cost.
    return "<style>span" + repeat(" div", steps) + " { color: red }</style>" + nested("<div>", "</div>", depth);
}

struct hostileCase {
    const char* name;
    std::string page;
    std::map<std::string, std::string> files; // beside the page
    int32_t event;
    uint32_t code;
};

class pageBoundsTest : public engineTest {
protected:
    void SetUp() override
    {
        engineTest::SetUp();
        addClientFonts(fonts);
        serveFile();
        // In this 64 by 64 view, pixel 10,10 tells whether the green page loaded before a case
        // still shows.
        view = newView(64, 64);
    }

    int32_t loadCase(const hostileCase& c)
    {
        // Earlier cases' files are dropped first, so no case is served another's sheet or image.
        handler.files.clear();
        for (const auto& [name, data] : c.files)
            handler.files["file://ui/case/" + name] = {data};
        return loadPage(view, "case", c.page);
    }

    eawebkit::View* view = nullptr;
    bytesStream::counters fonts;
};

TEST_F(pageBoundsTest, HostilePagesFailByABoundAndKeepTheOldContent)
{
    const std::string link = "<link rel=stylesheet href=s0.css><p>x</p>";
    // Each 4096-square image has 16,777,216 pixels. Three of them are refused, while two
    // 2048-square images of 4,194,304 pixels each load in PagesWithinTheBoundsLoad.
    const std::string bigPng = solidPng(4096, 4096, 1, 0, 0);
    // Several cases sit one step past a case that PagesWithinTheBoundsLoad expects to load:
    // imports nine deep against eight, 300 nested divs against 200, 100,000-column spans against
    // 1000, and 500,000 words against 100,000.
    const hostileCase cases[] = {
        {"sheets imported nine deep", link, importChain(9, 1, "p { margin: 1px }"), eawebkit::kLoadFailed,
         eawebkit::kLoadErrorTooComplex},
        {"eight nested tables around much content", nested("<table><tr><td>", "</td></tr></table>", 8, repeat("<i>a</i>", 2000)),
         {}, eawebkit::kLoadFailed, eawebkit::kLoadErrorTooComplex},
        {"a descendant selector over 32 nested divs from a style sheet",
         "<link rel=stylesheet href=s.css>" + nested("<div>", "</div>", 32),
         {{"s.css", "span" + repeat(" div", 16) + " { color: red }"}}, eawebkit::kLoadFailed, eawebkit::kLoadErrorTooComplex},
        {"twenty divs made tables by a style sheet", "<link rel=stylesheet href=s.css>" + nested("<div>", "</div>", 20),
         {{"s.css", "div { display: table-cell }"}}, eawebkit::kLoadFailed, eawebkit::kLoadErrorTooComplex},
        {"twenty divs made tables by their style", nested("<div style='display:table'>", "</div>", 20), {},
         eawebkit::kLoadFailed, eawebkit::kLoadErrorTooComplex},
        {"a cell spanning 10^10 columns", "<table><tr><td colspan=10000000000>x</td></tr></table>", {}, eawebkit::kLoadFailed,
         eawebkit::kLoadErrorTooComplex},
        {"fifty rows of cells spanning 100,000 columns", "<table>" + repeat("<tr><td colspan=100000>x</td></tr>", 50) + "</table>",
         {}, eawebkit::kLoadFailed, eawebkit::kLoadErrorTooComplex},
        {"300 nested divs", nested("<div>", "</div>", 300), {}, eawebkit::kLoadFailed, eawebkit::kLoadErrorTooComplex},
        {"formatting elements reopened in every paragraph", "<p>" + repeat("<b class=a>", 300) + repeat("<p>x", 300), {},
         eawebkit::kLoadFailed, eawebkit::kLoadErrorTooComplex},
        {"a million one-letter words and spaces", repeat("a ", 500000), {}, eawebkit::kLoadFailed, eawebkit::kLoadErrorTooComplex},
        {"a selector of 40 compounds", "<style>" + repeat("p > ", 39) + "p { color: red }</style>", {}, eawebkit::kLoadFailed,
         eawebkit::kLoadErrorTooComplex},
        {"a page that the repair of its style lengthens past the bound", "<style>p{margin:" + repeat("9e9 ", 160000) + "}</style>",
         {}, eawebkit::kLoadFailed, eawebkit::kLoadErrorTooLarge},
        {"a style sheet that its repair lengthens past the bound", "<link rel=stylesheet href=s.css><p>x</p>",
         {{"s.css", "p{margin:" + repeat("9e9 ", 160000) + "}"}}, eawebkit::kLoadFailed, eawebkit::kLoadErrorTooLarge},
        {"images above the page's budget", "<img src=a.png><img src=b.png><img src=c.png>",
         {{"a.png", bigPng}, {"b.png", bigPng}, {"c.png", bigPng}}, eawebkit::kLoadFailed, eawebkit::kLoadErrorTooLarge},
    };
    // Checks one refused case: the case's event and code, a new warning naming the page, the green
    // page still drawn, and no transport job left open.
    const auto refused = [&](const hostileCase& c) {
        SCOPED_TRACE(c.name);
        size_t warnings = client.warnings.size();
        EXPECT_EQ(loadCase(c), c.event);
        EXPECT_EQ(client.loads.back().code, c.code);
        // ASSERT leaves only the lambda, so a case with no new warning skips its last checks and
        // the loop goes on.
        ASSERT_GT(client.warnings.size(), warnings);
        // rfind from position 0 returns 0 only when the warning starts with the prefix.
        EXPECT_EQ(client.warnings.back().rfind("Refused 'file://ui/case/index.html': ", 0), 0u) << client.warnings.back();
        EXPECT_EQ(pixel(view, 10, 10), kGreen);
        EXPECT_EQ(handler.liveJobs, 0);
    };
    // Green is loaded once. Every refused load keeps the old content, so green must last through
    // all the cases in turn.
    ASSERT_EQ(loadPage(view, "green", "<body style='background:#00ff00'>"), eawebkit::kLoadCompleted);
    // The shared hostile pages are checked first, each expected to fail with its own code.
    for (const hostilePage& hostile : hostilePages()) {
        servedPage served = hostile.build();
        refused({hostile.name, std::move(served.page), std::move(served.files), eawebkit::kLoadFailed, hostile.code});
    }
    for (const hostileCase& c : cases)
        refused(c);
}

// Plain paragraphs of words of one to nine letters, `bytes` long or a little more.
std::string prose(size_t bytes)
{
    std::string page = "<body style='margin:0'>";
    // Word n has 1 + n % 9 copies of letter n % 26: word 0 is a, word 1 is bb, word 9 is j. A new
    // paragraph opens every hundred words, and the loop overshoots bytes by at most one word and a
    // paragraph break.
    for (size_t word = 0; page.size() < bytes; ++word) {
        if (word % 100 == 0)
            page += word ? "</p>\n<p>" : "<p>";
        page.append(1 + word % 9, char('a' + word % 26)).append(" ");
    }
    return page + "</p><div style='height:64px;background:#00ff00'></div></body>";
}

// Tables, text and images spelled in other ways than the cases above, each refused by its bound or its
// budget, or loaded without passing them; either way the view keeps working.
TEST_F(pageBoundsTest, TablesTextAndImagesInOtherSpellingsAreBoundedByWhatTheLibraryBuilds)
{
    constexpr int32_t kAny = -1; // refused by a bound or loaded: what matters is that the view comes back
    const std::string divs = nested("<div>", "</div>", 24);
    std::string manyImages;
    // 1500 absolutely placed images, all at 0,0 and drawn 64 by 64 from one 2048-square source of
    // 4,194,304 pixels.
    for (int i = 0; i < 1500; ++i)
        manyImages += "<img src=s.png width=64 height=64 style='position:absolute;left:0;top:0'>";
    const hostileCase cases[] = {
        {"cells alone, spelled with a character reference", nested("<div style=\"display:&#116;able-cell\">", "</div>", 24),
         {}, eawebkit::kLoadFailed, eawebkit::kLoadErrorTooComplex},
        {"rows and cells spelled with comments",
         "<style>i{display:table-/**/row}b{display:/**/table-cell}</style>" + nested("<i><b>", "</b></i>", 24), {},
         eawebkit::kLoadFailed, eawebkit::kLoadErrorTooComplex},
        {"tables from an imported sheet", "<style>@import 't.css';</style>" + divs, {{"t.css", "div { display: table }"}},
         eawebkit::kLoadFailed, eawebkit::kLoadErrorTooComplex},
        {"tables in upper case", "<STYLE>DIV { DISPLAY: TABLE }</STYLE>" + nested("<DIV STYLE='DISPLAY:TABLE'>", "</DIV>", 24),
         {}, kAny, 0},
        {"a property name in a character reference", nested("<div style=\"&#100;isplay:table\">", "</div>", 24), {},
         kAny, 0},
        {"nested inline tables", nested("<span style='display:inline-table'>", "</span>", 24), {}, kAny, 0},
        {"CSS escapes in the property and value", "<style>div{d\\69splay:t\\61ble}</style>" + divs, {}, kAny, 0},
        {"cells made by a selector spelled with an escape", "<style>\\64iv{display:table-cell}</style>" + divs, {}, kAny, 0},
        {"a row of a thousand cells spanning a thousand columns beside a thousand rows",
         "<div style='display:table'><div style='display:table-row'>" +
             repeat("<b style='display:table-cell' colspan=1000>x</b>", 1000) + "</div>" +
             repeat("<i style='display:table-row'></i>", 1000) + "</div>",
         {}, eawebkit::kLoadFailed, eawebkit::kLoadErrorTooComplex},
        {"a cell spanning 10^10 columns made by a style", "<div style='display:table-cell' colspan=10000000000>x</div>", {},
         eawebkit::kLoadFailed, eawebkit::kLoadErrorTooComplex},
        {"a span written after spaces and a sign", "<table><tr><td colspan=' +10000000000'>x</td></tr></table>", {},
         eawebkit::kLoadFailed, eawebkit::kLoadErrorTooComplex},
        {"a huge image", "<img src=big.png>", {{"big.png", solidPng(8192, 8192, 1, 0, 0)}}, eawebkit::kLoadFailed,
         eawebkit::kLoadErrorTooLarge},
        {"a large image drawn many times", manyImages, {{"s.png", solidPng(2048, 2048, 1, 0, 0)}}, eawebkit::kLoadFailed,
         eawebkit::kLoadErrorTooComplex},
        {"many large glyphs drawn over one another", "<body style='line-height:0;font-size:512px'>" + repeat("W ", 150000), {},
         eawebkit::kLoadFailed, eawebkit::kLoadErrorTooComplex},
        {"prose in two nested tables", "<table><tr><td><table><tr><td>" + prose(900 * 1024), {}, kAny, 0},
        {"many glyphs measured", "<body style='font-size:2px'>" + repeat("<p>" + std::string(1000, 'w') + "</p>", 1020), {},
         kAny, 0},
    };
    ASSERT_EQ(loadPage(view, "green", "<body style='background:#00ff00'>"), eawebkit::kLoadCompleted);
    for (const hostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t event = loadCase(c);
        // For kAny only the event's kind is checked, not its code or a warning.
        if (c.event == kAny) {
            // Either outcome passes, as long as the green page loads again after it.
            EXPECT_TRUE(event == eawebkit::kLoadCompleted || event == eawebkit::kLoadFailed) << event;
        } else {
            EXPECT_EQ(event, c.event);
            EXPECT_EQ(client.loads.back().code, c.code);
            ASSERT_FALSE(client.warnings.empty());
            EXPECT_EQ(client.warnings.back().rfind("Refused 'file://ui/case/index.html': ", 0), 0u) << client.warnings.back();
            EXPECT_EQ(pixel(view, 10, 10), kGreen);
        }
        // The green page is reloaded after every case, so a case that loads still leaves green for
        // the next refused one to keep.
        ASSERT_EQ(loadPage(view, "green", "<body style='background:#00ff00'>"), eawebkit::kLoadCompleted);
    }
}

TEST_F(pageBoundsTest, APageWhoseFirstPaintRunsOutOfItsBudgetLeavesTheOldPageScrolledAsItWas)
{
    ASSERT_EQ(loadPage(view, "tall", "<body style='margin:0'><div style='height:1000px;background:#00ff00'></div>"),
              eawebkit::kLoadCompleted);
    // A wheel delta of -120 scrolls the 1000px page down, and the next Update applies it.
    view->OnMouseWheelEvent({-120, 1.0f, -1, -1, -1, -1, 0});
    view->Update(0);
    const std::string before = describe(view);
    // Cuts the description from scroll= up to the newline before events=, which leaves the scroll
    // position alone.
    const std::string scrolled = before.substr(before.find("scroll="), before.find("\nevents=") - before.find("scroll="));
    ASSERT_NE(scrolled, "scroll=0,0");

    // The image is served before the page; loadPage adds only index.html and leaves this entry in
    // the table.
    handler.files["file://ui/drawn/s.png"] = {solidPng(2048, 2048, 1, 0, 0)};
    EXPECT_EQ(loadPage(view, "drawn", repeat("<img src=s.png width=64 height=64 style='position:absolute;left:0;top:0'>", 1500)),
              eawebkit::kLoadFailed);
    EXPECT_EQ(client.loads.back().code, eawebkit::kLoadErrorTooComplex);
    EXPECT_EQ(client.warnings.back(), "Refused 'file://ui/drawn/index.html': the budget of 64000000 image pixels drawn ran out");
    // The old page's scroll line must come back unchanged; the trailing newline stops a longer
    // value from matching as a prefix.
    EXPECT_NE(describe(view).find(scrolled + "\n"), std::string::npos) << describe(view);
    EXPECT_EQ(pixel(view, 10, 10), kGreen);
}

TEST_F(pageBoundsTest, PagesWithinTheBoundsLoad)
{
    const std::string link = "<link rel=stylesheet href=s0.css><p>x</p>";
    // Two sheets importing one c.css, and a.css importing a.css?again, must both load, since
    // neither chain repeats an address.
    const hostileCase cases[] = {
        {"200 nested divs", nested("<div>", "</div>", 200), {}, eawebkit::kLoadCompleted, 0},
        {"100,000 words", repeat("a ", 100000), {}, eawebkit::kLoadCompleted, 0},
        {"divs made tables by a style sheet", "<link rel=stylesheet href=s.css>" + nested("<div>", "</div>", 8),
         {{"s.css", "div { display: table-cell }"}}, eawebkit::kLoadCompleted, 0},
        {"a table of 60 by 60 cells", "<table>" + repeat("<tr>" + repeat("<td>x", 60), 60) + "</table>", {},
         eawebkit::kLoadCompleted, 0},
        {"ten rows of cells spanning 1000 columns", "<table>" + repeat("<tr><td colspan=1000>x</td></tr>", 10) + "</table>", {},
         eawebkit::kLoadCompleted, 0},
        {"nine nested tables", nested("<table><tr><td>", "</td></tr></table>", 9), {}, eawebkit::kLoadCompleted, 0},
        {"sheets imported eight deep", link, importChain(8, 1, "p { margin: 1px }"), eawebkit::kLoadCompleted, 0},
        {"one sheet imported by two", "<link rel=stylesheet href=a.css><link rel=stylesheet href=b.css>",
         {{"a.css", "@import 'c.css';"}, {"b.css", "@import 'c.css';"}, {"c.css", "p { margin: 0 }"}}, eawebkit::kLoadCompleted, 0},
        {"a sheet imported by itself from another address", "<link rel=stylesheet href=a.css>",
         {{"a.css", "@import 'a.css?again';"}, {"a.css?again", "p { margin: 0 }"}}, eawebkit::kLoadCompleted, 0},
        {"a descendant selector over few divs", descendantSelector(8, 10), {}, eawebkit::kLoadCompleted, 0},
        {"images within the budget", "<img src=a.png><img src=b.png>",
         {{"a.png", solidPng(2048, 2048, 1, 0, 0)}, {"b.png", solidPng(2048, 2048, 0, 1, 0)}}, eawebkit::kLoadCompleted, 0},
    };
    for (const hostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadCase(c), c.event);
        // Code 0 is expected alongside each completed load.
        EXPECT_EQ(client.loads.back().code, 0u);
    }
}

TEST_F(pageBoundsTest, APageOfPlainParagraphsNearThePageBoundLoads)
{
    // 921,600 bytes of prose, just over 900 KiB, must load; on failure the last warning is
    // printed.
    ASSERT_EQ(loadPage(view, "prose", prose(900 * 1024)), eawebkit::kLoadCompleted) << client.warnings.back();
    // The prose, not the green block closing the page, fills the top of the view.
    EXPECT_NE(pixel(view, 10, 10), kGreen);
}

TEST_F(pageBoundsTest, AStatusTextOverABoundIsRefusedAndThePageStays)
{
    ASSERT_EQ(loadPage(view, "bar", "<body style='background:#00ff00'><pre id=status></pre></body>"), eawebkit::kLoadCompleted);
    // 300 nested divs, refused in a page, are refused in a status too, and EvaluateScript reports
    // it.
    EXPECT_FALSE(view->EvaluateScript(statusStatement(nested("<div>", "</div>", 300)).c_str()));
    // Plain text is a piece a word and a space in the parser's html, head and body: at the bound in as many
    // bytes and in more, and one piece over it.
    const std::string atTheBound = repeat("a ", 199998) + "a";
    // atTheBound is 199,998 pairs of a and a space plus a final a, 399,997 bytes in all.
    EXPECT_TRUE(view->EvaluateScript(statusStatement(atTheBound).c_str()));
    // An extra letter lengthens the last word without adding a piece, so it still passes.
    EXPECT_TRUE(view->EvaluateScript(statusStatement(atTheBound + "b").c_str()));
    // A trailing space adds one piece past the bound and is refused.
    EXPECT_FALSE(view->EvaluateScript(statusStatement(atTheBound + " ").c_str()));
    EXPECT_TRUE(view->EvaluateScript(statusStatement(nested("<div>", "</div>", 20)).c_str()));
    view->Update(0);
    // The refused statuses left the page in place, so its green shows at 50,50.
    EXPECT_EQ(pixel(view, 50, 50), kGreen);
}

// A status is bounded as a page is: its tables on the document with it in, its text by a layout's budget.
// The page stays, and the log says what cut the status or the layout short.
TEST_F(pageBoundsTest, AStatusPassingABoundOrTheBudgetIsCutShortAndLogged)
{
    ASSERT_EQ(loadPage(view, "bar", "<body style='background:#00ff00'><pre id=status></pre></body>"), eawebkit::kLoadCompleted);
    const std::string cut = "Cut short 'file://ui/bar/index.html': ";
    // The table display is spelled with a character reference. The statement is accepted, and the
    // cut shows only at the layout a frame later.
    EXPECT_TRUE(view->EvaluateScript(statusStatement(nested("<div style=\"display:&#116;able\">", "</div>", 24)).c_str()));
    updateAFrameLater(view);
    ASSERT_FALSE(client.warnings.empty());
    EXPECT_EQ(client.warnings.back(), cut + "status refused: tables nested too deep for their content");
    EXPECT_EQ(pixel(view, 50, 50), kGreen);

    // The 512px text passes the layout's budget rather than a bound; only the message's start is
    // fixed.
    EXPECT_TRUE(view->EvaluateScript(statusStatement("<span style='font-size:512px'>" + longWord(30000, 17700)).c_str()));
    updateAFrameLater(view);
    EXPECT_EQ(client.warnings.back().rfind(cut + "the budget of ", 0), 0u) << client.warnings.back();

    EXPECT_TRUE(view->EvaluateScript(statusStatement("done").c_str()));
    // Counted before the layout, so the check below sees that the short status adds no warning.
    size_t warnings = client.warnings.size();
    updateAFrameLater(view);
    EXPECT_EQ(client.warnings.size(), warnings) << "the next layout has a budget of its own";
}

TEST_F(pageBoundsTest, ANulByteInAPageIsReadAsAReplacementCharacter)
{
    std::string page = "<body style='margin:0'>a";
    // The NUL byte is appended on its own, since inside a string literal it would end the C string
    // there.
    page += '\0';
    page += "b<div style='height:64px;background:#00ff00'></div></body>";
    ASSERT_EQ(loadPage(view, "nul", page), eawebkit::kLoadCompleted);
    // The green block after the text reaches y 40, so reading went on past the NUL to the rest of
    // the page.
    EXPECT_EQ(pixel(view, 10, 40), kGreen);
}

TEST_F(pageBoundsTest, AHugeSizeIsClampedBeforeItBecomesAPixelCount)
{
    // Taken as the largest size the engine passes on: the red block covers the view, the page scrolls.
    const std::string green = "<div style='height:8px;background:#00ff00'></div></body>";
    // The same 10^10 height is spelled five ways: plain, as an exponent, as forty nines, from a
    // style sheet, and as an image's height attribute.
    const std::string pages[] = {
        "<body style='margin:0'><div style='height:10000000000px;background:#ff0000'></div>" + green,
        "<body style='margin:0'><div style='height:1e10px;background:#ff0000'></div>" + green,
        "<body style='margin:0'><div style='height:" + std::string(40, '9') + "px;background:#ff0000'></div>" + green,
        "<style>#red { height: 10000000000px; background: #ff0000 }</style><body style='margin:0'><div id=red></div>" + green,
        "<body style='margin:0'><img style='display:block' width=64 height=10000000000 src='" + dataPng(1, 1, 1, 0, 0) + "'>" +
            green,
    };
    for (const std::string& page : pages) {
        SCOPED_TRACE(page);
        // Each spelling must load completely rather than be refused as too large.
        ASSERT_EQ(loadPage(view, "huge", page), eawebkit::kLoadCompleted);
        // Red at rows 10 and 63 means the clamped block still fills the 64px view.
        EXPECT_EQ(pixel(view, 10, 10), kRed);
        EXPECT_EQ(pixel(view, 10, 63), kRed);
        // A wheel delta of -1,000,000 scrolls to the end, where the 8px green block must cover y
        // 60.
        view->OnMouseWheelEvent({-1000000, 1.0f, -1, -1, -1, -1, 0});
        view->Update(0);
        EXPECT_EQ(pixel(view, 10, 60), kGreen);
    }

    // A status's markup is mended as a page's is.
    ASSERT_EQ(loadPage(view, "stated", "<body style='margin:0'><div id=status></div>" + green), eawebkit::kLoadCompleted);
    // The status div comes before the green block, so the clamped height again pushes green to the
    // page's end.
    EXPECT_TRUE(view->EvaluateScript(statusStatement("<div style='height:10000000000px;background:#ff0000'></div>").c_str()));
    updateAFrameLater(view);
    EXPECT_EQ(pixel(view, 10, 63), kRed);
    view->OnMouseWheelEvent({-1000000, 1.0f, -1, -1, -1, -1, 0});
    view->Update(0);
    EXPECT_EQ(pixel(view, 10, 60), kGreen);
}

TEST_F(pageBoundsTest, ATimeOutCountsTransferTimeOnlyNotTheEnginesWorkInTheSameCycle)
{
    // The host's clock moves on while the first image is handed over, as it does while the engine decodes
    // one: the images served at once are not late.
    handler.files["file://ui/two/a.png"] = {solidPng(4, 4, 1, 0, 0)};
    handler.files["file://ui/two/b.png"] = {solidPng(4, 4, 0, 1, 0)};
    // The host clock jumps 20 seconds inside a.png's transfer, within the same update cycle as
    // b.png's.
    handler.onTransfer = [](const std::string& url) {
        if (url == "file://ui/two/a.png")
            fakeTime += 20;
    };
    // Both images are handed over at their first Transfer, so only the clock jump could make b.png
    // late.
    EXPECT_EQ(loadPage(view, "two", "<img src=a.png><img src=b.png>"), eawebkit::kLoadCompleted);
    // No network error means b.png's time-out did not count the 20 seconds spent inside a.png's
    // transfer.
    EXPECT_EQ(client.networkErrors, 0);
}

} // namespace
} // namespace tavrix::test
