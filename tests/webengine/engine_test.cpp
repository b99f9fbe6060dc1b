// The instance: version, initialisation, font faces from the host's streams, settings and handlers.
#include "enginefixture.h"

#include "support/tempdir.h"

namespace tavrix::test {
namespace {

TEST_F(engineTest, ReportsTheVersionTheClientChecks)
{
    // GetVersion is compared as a whole string, so any change to it fails here. The fixture's
    // SetUp has already run Init, so CreateView must give a view.
    EXPECT_STREQ(engine->GetVersion(), "13.3.2.0.0");
    EXPECT_NE(engine->CreateView(), nullptr);
}

TEST_F(engineTest, GivesNoViewBeforeItIsInitialised)
{
    // A second instance comes from the same exported entry the fixture uses, and Init is never
    // called on it. The check therefore sees the uninitialised state, not the fixture's engine.
    auto create = reinterpret_cast<eawebkit::Instance* (*)()>(library->getProcAddress("CreateEAWebkitInstance"));
    eawebkit::Instance* fresh = create();
    EXPECT_EQ(fresh->CreateView(), nullptr);
    fresh->Destroy();
}

TEST_F(engineTest, EveryFontStreamIsReadOnceAndReleasedOnce)
{
    bytesStream::counters count;
    addClientFonts(count);
    // Three families by four styles make twelve streams. Twelve of each count means each stream
    // got one AddRef and one Release, and Release deletes a stream whose count is below two, so
    // each release destroyed its stream.
    EXPECT_EQ(count.addRefs, 12);
    EXPECT_EQ(count.releases, 12);
    EXPECT_EQ(count.destroyed, 12);
}

TEST_F(engineTest, AStreamThatHoldsNoFaceIsRefusedAndStillReleased)
{
    bytesStream::counters count;
    // A refused stream must still be released. With no reference taken, its one Release finds a
    // count below two and deletes it, so two releases give two destructions.
    EXPECT_FALSE(engine->GetTextSystem()->AddFace(new bytesStream("not a font face", count)));
    EXPECT_FALSE(engine->GetTextSystem()->AddFace(new bytesStream("", count)));
    // A null stream is refused too and touches no counter, so the totals below count only the two
    // streams above.
    EXPECT_FALSE(engine->GetTextSystem()->AddFace(nullptr));
    EXPECT_EQ(count.releases, 2);
    EXPECT_EQ(count.destroyed, 2);
}

class fontTest : public engineTest {
protected:
    void SetUp() override
    {
        engineTest::SetUp();
        serveFile();
        view = newView(400, 40);
    }

    // The page's surface with one run of text in the given font on a red background.
    std::vector<BGRA> render(const std::string& font, const std::string& text)
    {
        // The font text is pasted verbatim into the style, so a caller can append more
        // declarations after a semicolon, as the weight test does with font-weight.
        std::string html = "<body style='margin:0'><span style=\"font: " + font + "; background: #ff0000\">" + text +
                           "</span></body>";
        EXPECT_EQ(loadPage(view, "font" + std::to_string(++pages), html), eawebkit::kLoadCompleted);
        return surfacePixels(view, 400, 40);
    }

    // How wide the run is: its red background along the top row.
    int width(const std::string& font, const std::string& text)
    {
        render(font, text);
        int red = 0;
        // Counts pure red pixels from the left of row 0, stopping at the first other colour or at
        // 400. This equals the run's width only while the run starts at x 0, as margin 0 makes it,
        // and fits in the view.
        while (red < 400 && pixel(view, red, 0) == BGRA{0, 0, 255, 255})
            ++red;
        return red;
    }

    eawebkit::View* view = nullptr;
    int pages = 0;
};

TEST_F(fontTest, FamiliesResolveByFaceNameThenBySlot)
{
    bytesStream::counters count;
    addClientFonts(count);
    const int mono = width("20px 'Liberation Mono'", "MMMMMMMMMM");
    EXPECT_EQ(mono, 120); // 0.6 em a character
    EXPECT_EQ(width("20px monospace", "MMMMMMMMMM"), mono);
    EXPECT_EQ(width("20px Nothing, monospace", "MMMMMMMMMM"), mono);
    const int sans = width("20px 'Liberation Sans'", "MMMMMMMMMM");
    EXPECT_GT(sans, mono);
    EXPECT_EQ(width("20px Arial", "MMMMMMMMMM"), sans);  // unknown: the standard slot
    EXPECT_EQ(width("20px serif", "MMMMMMMMMM"), sans);  // the client puts Liberation Sans there
    // The lower-case name must still reach the serif face rather than fall to the standard slot,
    // so face names are matched regardless of case.
    EXPECT_NE(width("20px 'liberation serif'", "MMMMMMMMMM"), sans);
}

TEST_F(fontTest, WeightFromSixHundredPicksTheBoldFace)
{
    bytesStream::counters count;
    addClientFonts(count);
    const int regular = width("20px 'Liberation Sans'; font-weight: 500", "iiiiiiiiii");
    EXPECT_EQ(width("20px 'Liberation Sans'", "iiiiiiiiii"), regular);
    const int bold = width("20px 'Liberation Sans'; font-weight: 600", "iiiiiiiiii");
    EXPECT_GT(bold, regular);
    EXPECT_EQ(width("bold 20px 'Liberation Sans'", "iiiiiiiiii"), bold);
}

TEST_F(fontTest, AMissingFaceFallsBackWithinItsFamily)
{
    bytesStream::counters count;
    for (const char* family : kFamilies) {
        for (const char* style : kStyles) {
            if (std::string(family) != "LiberationMono" || std::string(style) != "Italic") {
                EXPECT_TRUE(addFace(std::string(kFontDir) + family + "-" + style + ".ttf", count));
            }
        }
    }
    // Eleven destructions mean each stream had already been released by the time its AddFace
    // returned.
    EXPECT_EQ(count.destroyed, 11);
    // With no mono italic face, italic mono draws as regular mono. Sans still has its own italic,
    // and mono its bold italic, so those two differ.
    EXPECT_EQ(render("italic 20px 'Liberation Mono'", "Tavrix"), render("20px 'Liberation Mono'", "Tavrix"));
    EXPECT_NE(render("italic 20px 'Liberation Sans'", "Tavrix"), render("20px 'Liberation Sans'", "Tavrix"));
    EXPECT_NE(render("bold italic 20px 'Liberation Mono'", "Tavrix"), render("20px 'Liberation Mono'", "Tavrix"));

    // Once the face comes, the page shown draws with it, as one loaded after it.
    const std::vector<BGRA> fallback = render("italic 20px 'Liberation Mono'", "Tavrix");
    EXPECT_TRUE(addFace(std::string(kFontDir) + "LiberationMono-Italic.ttf", count));
    // Only an Update, with no new load, may pick up the new face. The surface is read before the
    // next render, which would load a new page over it.
    view->Update(0);
    const std::vector<BGRA> shown = surfacePixels(view, 400, 40);
    EXPECT_NE(shown, fallback);
    EXPECT_EQ(shown, render("italic 20px 'Liberation Mono'", "Tavrix"));
}

TEST_F(engineTest, SettingsAreKeptAndNoDirectoryIsCreated)
{
    tempDir dir;
    eawebkit::Parameters& parameters = engine->GetParameters();
    std::snprintf(parameters.applicationName, sizeof parameters.applicationName, "Tavrix");
    parameters.minFontSizeForSmoothing = 0;
    parameters.pluginsEnabled = false;
    engine->SetParameters(parameters);
    engine->SetRAMCacheUsage(134217728, 0, 33554432);
    engine->SetDiskCacheUsage(134217728, 16384, 64, 1024, "cache/webkit/");
    engine->SetCookieUsage(4096, 8388608, 256, "cache/cookie/");
    // GetParameters hands back a reference to the engine's own object, and the same address comes
    // back after SetParameters.
    EXPECT_EQ(&engine->GetParameters(), &parameters);
    EXPECT_STREQ(engine->GetParameters().applicationName, "Tavrix");
    EXPECT_FALSE(engine->GetParameters().pluginsEnabled);
    EXPECT_FALSE(dir.exists("cache"));
}

TEST_F(engineTest, HandlersStartWithTheirRegistrationAndEndWithTheEngine)
{
    serveFile();
    EXPECT_EQ(handler.calls, std::vector<std::string>{"Init file"});
    // The never flag keeps the transfer pending, so the page's job is still live when the engine
    // shuts down.
    handler.files["file://ui/stuck/index.html"] = {"", 0, true};
    eawebkit::View* view = newView(32, 32);
    ASSERT_TRUE(view->SetURI("file://ui/stuck/index.html"));
    view->Update(0);
    views.clear(); // the engine's shutdown ends the view
    engine->Shutdown();
    // The pending job must be ended, and its data freed, before the scheme's Shutdown.
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"Init file", "InitJob file://ui/stuck/index.html",
                                                       "ShutdownJob file://ui/stuck/index.html", "Shutdown file"}));
    EXPECT_EQ(handler.liveJobs, 0);
}

} // namespace
} // namespace tavrix::test
