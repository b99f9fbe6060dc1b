/*
 * Exercises httpGET, a blocking HTTP GET that returns a read-only, NUL-terminated copy of the body
 * and its size, or nothing and size 0 with an error logged. The tests run against a local test
 * server whose answers can be shaped per path (status, framing, stalls, trickles, early closes,
 * redirects), and they read back the requests it saw and the log lines written. A global
 * environment sets up the allocator and HTTP modules once for the program. Each test restores the
 * progress clock and transfer bounds on teardown, because those settings are process-wide and
 * later tests would inherit them. The last two tests call the pacing and rate helpers directly,
 * with hand-picked clock values.
 */
#include "client/vfshttplib.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contentmodules.h"
#include "platformlib/allocator/roalloc.h"
#include "platformlib/posix/heap.h"
#include "support/capturelogger.h"
#include "support/eventually.h"
#include "support/httpfixture.h"

using tavrix::test::httpAnswer;
using tavrix::vfsHttpLib::httpGET;
using testing::ElementsAre;
using testing::StartsWith;

namespace {

// Once for the whole program, as the client sets the HTTP library up once.
class httpEnvironment : public testing::Environment {
public:
    // Starts the modules once before any test runs; every httpGET below relies on them being up.
    void SetUp() override
    {
        run = std::make_unique<tavrix::test::moduleRun>();
        run->start({tavrix::test::ALLOCATOR, tavrix::test::HTTP});
    }
    // Resetting the pointer stops the modules after the last test.
    void TearDown() override { run.reset(); }

private:
    std::unique_ptr<tavrix::test::moduleRun> run;
};

// Registering at static initialisation makes gtest call SetUp before the first test; gtest takes
// ownership of the environment.
[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new httpEnvironment);

// Builds n deterministic bytes that include zeros and every byte value, so a body with an embedded
// NUL, a byte dropped or a block repeated shows up in a comparison.
std::string pattern(size_t n)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Every read is a tenth of a second after the previous one, so each is reported.
std::atomic<int32_t> fakeNow{0};
// The atomic += returns the new value, so with fakeNow reset to 900 the first call gives 1000, the
// next 1100, and so on.
int32_t steppingClock() { return fakeNow += 100; }

// One call to the progress callback, compared field by field through the defaulted ==.
struct progressCall {
    uint32_t received, total, rate;
    bool operator==(const progressCall&) const = default;
};
// Shared by every test that passes recordProgress; cleared in SetUp so each test sees only its own
// calls.
std::vector<progressCall> progressCalls;
void recordProgress(uint32_t received, uint32_t total, uint32_t rate) { progressCalls.push_back({received, total, rate}); }

class httpGetTest : public testing::Test {
protected:
    void SetUp() override
    {
        progressCalls.clear();
        // Chosen so the first clock reading, taken when the transfer begins, is 1000.
        fakeNow = 900;
    }
    void TearDown() override
    {
        // A null clock restores the library's default clock.
        tavrix::vfsHttpLib::setProgressClock(nullptr);
        // Puts back the default speed window and query limit, which some tests shrink.
        tavrix::vfsHttpLib::setTransferBounds(tavrix::vfsHttpLib::SPEED_WINDOW_MS, tavrix::vfsHttpLib::QUERY_LIMIT_MS);
    }

    // The body as a string; empty with size 0 when nothing came.
    std::string get(const std::string& target, tavrix::vfsHttpLib::httpProgressCallback progress = nullptr)
    {
        // server.url turns a path into a full URL on the test server.
        return fetch(server.url(target), progress);
    }
    std::string fetch(const std::string& url, tavrix::vfsHttpLib::httpProgressCallback progress = nullptr)
    {
        // Seeded with a value httpGET would never set, so the check below proves a failure writes
        // 0 rather than leaving the size alone.
        uint32_t size = 12345;
        const tavrix::roPtr<char> body = httpGET(url.c_str(), &size, progress);
        if (!body) {
            EXPECT_EQ(size, 0u);
            return "";
        }
        // The returned buffer has one byte past the body, holding a terminating NUL.
        EXPECT_EQ(body.get()[size], '\0');
        return std::string(body.get(), size);
    }

    // Collects what the library logs during the test, by level.
    tavrix::test::captureLogger log;
    tavrix::test::httpFixture server;
};

TEST_F(httpGetTest, ReadsTheBodyIn4096ByteReadsAndReportsEachPacedRead)
{
    // 10000 bytes make two full 4096-byte reads and a last one of 1808.
    const std::string bytes = pattern(10000);
    server.put("/data/ten", bytes);
    tavrix::vfsHttpLib::setProgressClock(steppingClock);
    // Rates: 4096 bytes at 1100 is 100 ms after the start at 1000, so 40960 B/s; 8192 at 1200 is
    // 200 ms, again 40960; 10000 at 1300 is 300 ms, so 10000000/300, truncated to 33333.
    EXPECT_EQ(get("/data/ten", recordProgress), bytes);
    // The transfer begins at 1000 and each read is 100 ms later: the rate is the average since the
    // beginning. The end reports nothing.
    EXPECT_THAT(progressCalls, ElementsAre(progressCall{4096, 10000, 40960}, progressCall{8192, 10000, 40960},
                                           progressCall{10000, 10000, 33333}));
    EXPECT_TRUE(log.texts(tavrix::util::LOG_ERROR).empty());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/data/ten");
    // The request carries a fixed User-Agent of the library.
    EXPECT_EQ(requests[0].header("User-Agent"), "tavrixVFS/1.0");
    // An empty header value means no Accept-Encoding is sent, so no compressed body is asked for.
    EXPECT_EQ(requests[0].header("Accept-Encoding"), "");
}

// One way the server can fail a request, with the error expected first in the log.
struct failureCase {
    const char* name;
    httpAnswer how;
    // "%s" stands for the URL.
    std::string message;
    // Given up on by a speed window of one second.
    bool stalls = false;
};

// Only the first "%s" is replaced; text without one comes back as it is.
std::string withUrl(std::string text, const std::string& url)
{
    const size_t at = text.find("%s");
    return at == std::string::npos ? text : text.replace(at, 2, url);
}

// An answer that states its own Content-Length, which may be any text and need not match the body.
httpAnswer given(const char* length, std::string body)
{
    httpAnswer how;
    how.frame = httpAnswer::GIVEN_LENGTH;
    how.contentLength = length;
    how.body = std::move(body);
    return how;
}

// Takes the answer by value, so a default {} or a status answer is copied and given the body.
httpAnswer answerWith(httpAnswer how, std::string body)
{
    how.body = std::move(body);
    return how;
}

TEST_F(httpGetTest, FailuresYieldNothingAndSayWhy)
{
    // The misspelling and mixed capitals are part of the logged text and must match as they are.
    const std::string unsuccessful = "httpGet() -> Request for '%s' unsucessful - Error ";
    const std::string noLength = "httpGET() -> failed to receive the content-length of '%s'\n";
    httpAnswer chunked = answerWith({}, pattern(10000));
    chunked.frame = httpAnswer::CHUNKED;
    httpAnswer closeDelimited = answerWith({}, pattern(10000));
    closeDelimited.frame = httpAnswer::NO_LENGTH;
    httpAnswer halfThenClose = answerWith({}, pattern(10000));
    halfThenClose.closeAfter = 5000;
    // Copied from halfThenClose and then set to close at 0, so the headers go out and no body byte
    // does.
    httpAnswer nothingAfterHeaders = halfThenClose;
    nothingAfterHeaders.closeAfter = 0;
    httpAnswer stallBeforeHeaders = answerWith({}, "late");
    stallBeforeHeaders.stallMs = 20000;
    httpAnswer stallInBody = answerWith({}, pattern(10000));
    stallInBody.stallMs = 20000;
    // The stall starts after 3000 bytes, so that case fails inside the body with 3000 bytes
    // counted.
    stallInBody.stallAfter = 3000;

    // Only the 200-range counts as success: 300 fails as 404 and 500 do. Chunked and
    // close-delimited answers fail for lack of a Content-Length, and with default flags a
    // Content-Length of 0 is a failure too.
    const failureCase cases[] = {
        {"404 with a body", answerWith(httpAnswer::withStatus(404), "no such file"), unsuccessful + "404\n"},
        {"500 without a body", answerWith(httpAnswer::withStatus(500), ""), unsuccessful + "500\n"},
        {"300 is past the range", answerWith(httpAnswer::withStatus(300), "x"), unsuccessful + "300\n"},
        {"Content-Length 0", answerWith({}, ""), "httpGET() -> executed code, that's impossible to reach!\n"},
        {"half the body, then close", halfThenClose, "httpGET() -> broken pipe after 5000 bytes while reading '%s'\n"},
        {"closed right after the headers", nothingAfterHeaders,
         "httpGET() -> broken pipe after 0 bytes while reading '%s'\n"},
        {"chunked", chunked, noLength},
        {"close-delimited", closeDelimited, noLength},
        {"stall in the body", stallInBody, "httpGET() -> broken pipe after 3000 bytes while reading '%s'\n", true},
        {"stall before the headers", stallBeforeHeaders, "httpGET() -> failed to get '%s' returned 28 (", true},
    };
    for (const failureCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Only stalling cases get a one-second speed window, so they end in about a second instead
        // of the default.
        tavrix::vfsHttpLib::setTransferBounds(c.stalls ? 1000 : tavrix::vfsHttpLib::SPEED_WINDOW_MS, tavrix::vfsHttpLib::QUERY_LIMIT_MS);
        server.answer("/case", c.how);
        // recordProgress is passed so a failing transfer also runs through progress reporting.
        EXPECT_EQ(get("/case", recordProgress), "");
        const std::string url = server.url("/case");
        // StartsWith, because the logged text can go on past the expected prefix, as with the
        // "returned 28 (" case.
        EXPECT_THAT(log.texts(tavrix::util::LOG_ERROR), ElementsAre(StartsWith(withUrl(c.message, url))));
    }
}

// Lengths above 536870912, including ones that overflow 32 and 64 bits, are refused by httpGET
// itself; -5 and abc are turned down by libcurl while reading the headers.
TEST_F(httpGetTest, AnUntrustworthyContentLengthIsRefusedBeforeAnyAllocation)
{
    const std::string refused = "httpGET() -> failed to receive the content-length of '%s'\n";
    // What is no number at all, libcurl already rejects.
    const std::string rejected = "httpGET() -> failed to get '%s' returned 8 (Invalid Content-Length: value)\n";
    const struct {
        const char* length;
        std::string message;
    } cases[] = {
        {"99999999999", refused}, {"4294967295", refused}, {"4294967296", refused}, {"536870913", refused},
        {"99999999999999999999999999", refused}, {"-5", rejected}, {"abc", rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        log.clear();
        // The body is only 1000 bytes, so any of these lengths is false.
        server.answer("/lying", given(c.length, pattern(1000)));
        // An allocation would find the heap refusing once and pause before its retry.
        const uint32_t pauses = tavrix::sys::heapRetryPauses();
        // Arms the heap to refuse the next allocation once; if httpGET allocated for the body, the
        // retry would add a pause to the count.
        tavrix::sys::heapFailNext(1);
        EXPECT_EQ(get("/lying"), "");
        // Disarmed straight after, so a refusal that was never used up cannot hit a later
        // allocation.
        tavrix::sys::heapFailNext(0);
        // An unchanged pause count shows no allocation was attempted for the refused length.
        EXPECT_EQ(tavrix::sys::heapRetryPauses(), pauses);
        EXPECT_THAT(log.texts(tavrix::util::LOG_ERROR), ElementsAre(withUrl(c.message, server.url("/lying"))));
    }
}

TEST_F(httpGetTest, ABodyLongerThanItsContentLengthIsCut)
{
    const std::string bytes = pattern(10000);
    // The server sends all 10000 bytes but announces 5000; only the announced length is kept, and
    // this is not an error.
    server.answer("/long", given("5000", bytes));
    EXPECT_EQ(get("/long"), bytes.substr(0, 5000));
}

// Observer callback: appends each piece it is shown to the std::string passed as user data.
void appendSeen(const char* data, uint32_t length, void* user) { static_cast<std::string*>(user)->append(data, length); }

// What the observer is shown is the body itself: every byte once and in order, however the body arrives, and
// nothing of what follows the announced length.
TEST_F(httpGetTest, TheObserverSeesExactlyTheBody)
{
    const std::string bytes = pattern(9000);
    httpAnswer pieces = given("9000", bytes);
    // With trickling, the body comes in 700-byte pieces 1 ms apart, so the observer sees many
    // small reads instead of a few full ones.
    pieces.stallAfter = 0;
    pieces.trickleBytes = 700;
    pieces.trickleMs = 1;
    server.answer("/pieces", pieces);
    server.answer("/long", given("5000", bytes));
    server.answer("/empty", given("0", ""));
    const struct {
        const char* target;
        std::string body;
    } cases[] = {{"/pieces", bytes}, {"/long", bytes.substr(0, 5000)}, {"/empty", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        std::string seen;
        const tavrix::vfsHttpLib::bodyObserver observer = {appendSeen, &seen};
        uint32_t size = 0;
        const tavrix::roPtr<char> body =
            httpGET(server.url(c.target).c_str(), &size, nullptr, tavrix::vfsHttpLib::EMPTY_BODY_VALID, &observer);
        ASSERT_TRUE(body);
        EXPECT_EQ(std::string(body.get(), size), c.body);
        EXPECT_EQ(seen, c.body);
    }
}

// What an observer was shown of a request that fails, and a read of it all once told of the failure.
struct failureWatch {
    // Pointers into the library's buffer plus lengths, not copies; they are read only inside
    // noteFailure.
    std::vector<std::pair<const char*, uint32_t>> pieces;
    std::string readWhenFailed;
    int failures = 0;
};

// Observer callback that records where each piece lies without copying it.
void notePiece(const char* data, uint32_t length, void* user)
{
    static_cast<failureWatch*>(user)->pieces.emplace_back(data, length);
}

// Failure callback: counts the call and copies every piece it was shown while the buffer still
// holds them.
void noteFailure(void* user)
{
    failureWatch& watch = *static_cast<failureWatch*>(user);
    ++watch.failures;
    for (const auto& [data, length] : watch.pieces)
        watch.readWhenFailed.append(data, length);
}

// An observer is told once of a failed request, while the bytes it was shown are still in place; a request
// that succeeds tells it nothing.
TEST_F(httpGetTest, TheObserverIsToldOfAFailureWhileItsBytesAreThere)
{
    const std::string bytes = pattern(9000);
    httpAnswer halfThenClose = given("9000", bytes);
    // The server announces 9000 bytes but closes after 5000, so the transfer fails after pieces
    // were shown.
    halfThenClose.closeAfter = 5000;
    halfThenClose.stallAfter = 0;
    halfThenClose.trickleBytes = 700;
    halfThenClose.trickleMs = 1;
    server.answer("/half", halfThenClose);
    server.answer("/whole", given("9000", bytes));
    const struct {
        const char* target;
        int failures;
        std::string read;
    } cases[] = {{"/half", 1, bytes.substr(0, 5000)}, {"/whole", 0, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        failureWatch watch;
        // The third member is the failure callback; a successful request never calls it, leaving
        // failures 0 and readWhenFailed empty.
        const tavrix::vfsHttpLib::bodyObserver observer = {notePiece, &watch, noteFailure};
        uint32_t size = 0;
        // Flags 0: default handling, with no special case for an empty body.
        const tavrix::roPtr<char> body = httpGET(server.url(c.target).c_str(), &size, nullptr, 0, &observer);
        // A body comes back exactly when the observer was told of no failure.
        EXPECT_EQ(bool(body), c.failures == 0);
        EXPECT_EQ(watch.failures, c.failures);
        EXPECT_EQ(watch.readWhenFailed, c.read);
    }
}

TEST_F(httpGetTest, TheLargestAcceptedLengthIsAllocated)
{
    // The whole bound is allocated before the server's early close is seen.
    httpAnswer how = given("536870912", pattern(100));
    server.answer("/bound", how);
    EXPECT_EQ(get("/bound"), "");
    EXPECT_THAT(log.texts(tavrix::util::LOG_ERROR),
                ElementsAre("httpGET() -> broken pipe after 100 bytes while reading '" + server.url("/bound") + "'\n"));
}

TEST_F(httpGetTest, RedirectsAreFollowed)
{
    const std::string bytes = pattern(777);
    server.put("/new", bytes);
    // A redirect answer for /new, with a body of its own that must not end up in the result.
    httpAnswer moved = httpAnswer::redirectTo("/new");
    moved.body = "see /new";
    server.answer("/old", moved);
    EXPECT_EQ(get("/old"), bytes);
    const auto requests = server.requests();
    // Two requests, one per hop, show the redirect was followed by the client itself.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/old");
    EXPECT_EQ(requests[1].target, "/new");
}

// A redirect that cannot be followed is reported with why, not as the redirect's own status.
TEST_F(httpGetTest, ARedirectThatFailsSaysWhy)
{
    // A port on which connections are refused, so a redirect there cannot be followed.
    tavrix::test::refusingPort closed;
    const struct {
        const char* name;
        std::string location;
        uint32_t code;
    } cases[] = {
        {"a loop", "/loop", 47},
        {"another scheme", "file:///etc/passwd", 1},
        {"a closed port", "http://127.0.0.1:" + std::to_string(closed.port()) + "/x", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Each case rewrites /loop, so all three start from the same path.
        server.answer("/loop", httpAnswer::redirectTo(c.location));
        EXPECT_EQ(get("/loop"), "");
        // The logged code is the transfer error, not the redirect status.
        const std::string failed = "httpGET() -> failed to get '" + server.url("/loop") + "' returned " + std::to_string(c.code) + " (";
        EXPECT_THAT(log.texts(tavrix::util::LOG_ERROR), ElementsAre(StartsWith(failed)));
    }
}

TEST_F(httpGetTest, TheBytesComeAsServedWithoutDecoding)
{
    httpAnswer how = answerWith({}, "plainly not gzip");
    // The header claims gzip, yet the body must come back byte for byte, undecoded.
    how.headers.push_back("Content-Encoding: gzip");
    server.answer("/encoded", how);
    EXPECT_EQ(get("/encoded"), "plainly not gzip");
}

TEST_F(httpGetTest, AProxyInTheEnvironmentIsNotUsed)
{
    // If httpGET went through the proxy from the environment, the refused connection would make it
    // fail.
    tavrix::test::refusingPort proxy;
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
    // Both spellings are set, since the lower-case and upper-case variables can each be read.
    setenv("http_proxy", proxyUrl.c_str(), 1);
    setenv("HTTP_PROXY", proxyUrl.c_str(), 1);
    server.put("/direct", "direct");
    EXPECT_EQ(get("/direct"), "direct");
    // Unset again so the proxy does not leak into later tests.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
}

TEST_F(httpGetTest, ARefusedConnectionFailsToGet)
{
    tavrix::test::refusingPort nobody;
    const std::string url = "http://127.0.0.1:" + std::to_string(nobody.port()) + "/version";
    // fetch takes the URL as given, since this one is not on the test server.
    EXPECT_EQ(fetch(url), "");
    EXPECT_THAT(log.texts(tavrix::util::LOG_ERROR), ElementsAre(StartsWith("httpGET() -> failed to get '" + url + "' returned 7 (")));
}

TEST_F(httpGetTest, CallsOnSeveralThreadsAtOnceEachGetTheirOwnBody)
{
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 10;
    for (int i = 0; i < THREADS; ++i)
        server.put("/file" + std::to_string(i), pattern(20000 + size_t(i) * 1000));
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        // Each thread gets its own copy of i; everything else is by reference and outlives the
        // threads through the join below.
        threads.emplace_back([&, i] {
            const std::string url = server.url("/file" + std::to_string(i));
            const std::string expected = pattern(20000 + size_t(i) * 1000);
            for (int round = 0; round < ROUNDS; ++round) {
                uint32_t size = 0;
                const tavrix::roPtr<char> body = httpGET(url.c_str(), &size);
                // A failure or a wrong body is simply not counted; the total below shows it.
                if (body && std::string(body.get(), size) == expected)
                    ++right;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(right, THREADS * ROUNDS);
}

// An answer that holds back "late" for ms milliseconds; with no stallAfter, the stall comes before
// the headers.
httpAnswer stalled(uint32_t ms)
{
    httpAnswer how = answerWith({}, "late");
    how.stallMs = ms;
    return how;
}

// A body of bytes sent piece bytes at a time, everyMs apart.
httpAnswer trickled(size_t bytes, size_t piece, uint32_t everyMs)
{
    httpAnswer how = answerWith({}, pattern(bytes));
    how.trickleBytes = piece;
    how.trickleMs = everyMs;
    return how;
}

// Without SMALL_QUERY only the speed window applies: the steady case takes about 2.5 s against a
// 100 ms query limit and still succeeds. With SMALL_QUERY the query limit also ends the transfer.
TEST_F(httpGetTest, ATransferIsGivenUpWhenTooSlowOrAQueryWhenTooLong)
{
    using tavrix::vfsHttpLib::SMALL_QUERY;
    const struct {
        const char* name;
        httpAnswer how;
        uint32_t flags;
        uint32_t speedWindowMs;
        uint32_t queryLimitMs;
        // "%s" stands for the URL; none when the body comes.
        std::string warning;
        std::string error;
    } cases[] = {
        {"a trickle of 20 Bytes/sec", trickled(100, 1, 50), 0, 500, 100,
         "httpGET() -> '%s' received ", "httpGET() -> broken pipe after "},
        {"headers that never come", stalled(20000), 0, 500, 100,
         "httpGET() -> '%s' received 0 Bytes in ", "httpGET() -> failed to get '%s' returned 28 (the transfer was too slow)\n"},
        // Twelve times the least speed: a loaded machine may hold the server back for most of a window.
        {"a steady 12800 Bytes/sec", trickled(32000, 64, 5), 0, 2000, 100, "", ""},
        {"a query of 10 Bytes/sec past its limit", trickled(100, 1, 100), SMALL_QUERY, 30000, 500,
         "httpGET() -> '%s' took longer than 500 ms - aborted\n", "httpGET() -> broken pipe after "},
        {"a query within its limit", trickled(10, 1, 10), SMALL_QUERY, 30000, 20000, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        tavrix::vfsHttpLib::setTransferBounds(c.speedWindowMs, c.queryLimitMs);
        server.answer("/slow", c.how);
        const std::string url = server.url("/slow");
        uint32_t size = 0;
        const tavrix::roPtr<char> body = httpGET(url.c_str(), &size, nullptr, c.flags);
        // An empty warning marks a case that must succeed with no warning at all.
        if (c.warning.empty()) {
            ASSERT_NE(body, nullptr);
            // how.body is optional-like and read through *; it holds what the server sent.
            EXPECT_EQ(std::string(body.get(), size), *c.how.body);
            EXPECT_TRUE(log.texts(tavrix::util::LOG_WARN).empty());
            continue;
        }
        EXPECT_EQ(body, nullptr);
        EXPECT_THAT(log.texts(tavrix::util::LOG_WARN), ElementsAre(StartsWith(withUrl(c.warning, url))));
        EXPECT_THAT(log.texts(tavrix::util::LOG_ERROR), ElementsAre(StartsWith(withUrl(c.error, url))));
    }
}

// Shutting down ends a transfer stuck on a stalled server at once, and every later one before it asks.
std::atomic<uint32_t> receivedSoFar{0};
// Keeps only the latest received count, for the waiting thread to poll.
void recordReceived(uint32_t received, uint32_t, uint32_t) { receivedSoFar = received; }

// Cut off before the headers or in the body, a transfer says only that the shutdown ended it: the server
// broke nothing.
TEST_F(httpGetTest, AbortingEndsTransfersUnderWayAndRefusesLaterOnes)
{
    // The first whole read is reported: the body has begun.
    httpAnswer inTheBody = answerWith({}, pattern(10000));
    // The stall starts after 5000 bytes, so the first 4096-byte read gets through and is reported,
    // then the transfer hangs in the body.
    inTheBody.stallMs = 60000;
    inTheBody.stallAfter = 5000;
    const struct {
        const char* name;
        httpAnswer how;
        // Bytes the progress callback must have reported before the abort: 0 before the headers,
        // 4096 in the body.
        uint32_t receivedFirst;
        std::vector<std::string> errors;
    } cases[] = {
        {"before the headers", stalled(60000), 0, {"httpGET() -> failed to get '%s' returned 42 (aborted, the client is shutting down)\n"}},
        {"in the body", inTheBody, 4096, {}},
    };
    // Every read is reported.
    tavrix::vfsHttpLib::setProgressClock(steppingClock);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        receivedSoFar = 0;
        server.answer("/stalled", c.how);
        const std::string url = server.url("/stalled");
        std::string got = "(running)";
        // got is written on the worker thread and read only after join.
        std::thread waiting([&] { got = fetch(url, recordReceived); });
        // Waits until the server has the request, so the abort hits a transfer under way and not
        // one not yet started.
        ASSERT_TRUE(tavrix::test::eventually([&] { return server.asked("/stalled"); }));
        // Not asserted here, since the exact count is checked just below; this only gives the read
        // time to be reported.
        tavrix::test::eventually([&] { return receivedSoFar >= c.receivedFirst; });
        ASSERT_EQ(receivedSoFar, c.receivedFirst);
        tavrix::vfsHttpLib::abortTransfers();
        waiting.join();
        EXPECT_EQ(got, "");
        EXPECT_TRUE(tavrix::vfsHttpLib::transfersAborted());
        // contains, not texts at one level: this line is checked whatever level it is logged at.
        EXPECT_TRUE(log.contains("httpGET() -> '" + url + "' aborted, the client is shutting down\n"));
        std::vector<std::string> errors;
        for (const std::string& error : c.errors)
            errors.push_back(withUrl(error, url));
        EXPECT_EQ(log.texts(tavrix::util::LOG_ERROR), errors);

        server.clearRequests();
        server.put("/later", "later");
        // After an abort, a new request fails at once and never reaches the server.
        EXPECT_EQ(get("/later"), "");
        EXPECT_TRUE(server.requests().empty());

        // The next start sets the library up again.
        tavrix::vfsHttpLib::final();
        // final() followed by init() clears the aborted state, so requests work again.
        tavrix::vfsHttpLib::init();
        EXPECT_FALSE(tavrix::vfsHttpLib::transfersAborted());
        EXPECT_EQ(get("/later"), "later");
    }
}

// The library is not cleaned up under a transfer that has not returned yet; that transfer ends.
TEST_F(httpGetTest, FinalLeavesTheLibraryToATransferUnderWay)
{
    server.answer("/stalled", stalled(60000));
    std::string got = "(running)";
    // A 60 s stall before the headers keeps this transfer under way while final() runs.
    std::thread waiting([&] { got = get("/stalled"); });
    ASSERT_TRUE(tavrix::test::eventually([&] { return server.asked("/stalled"); }));
    // final() is called with the transfer still running: it logs that the library stays set up,
    // and the stalled transfer then returns nothing.
    tavrix::vfsHttpLib::final();
    waiting.join();
    EXPECT_EQ(got, "");
    EXPECT_TRUE(log.contains("vfsHttpLib::final() -> a transfer is still under way, the HTTP library stays set up\n"));

    // init() is called again to match the final() above; afterwards requests work as before.
    tavrix::vfsHttpLib::init();
    server.put("/after", "after");
    EXPECT_EQ(get("/after"), "after");
}

// Each request has a handle of its own, yet a server that keeps its connections sees one for all of
// them, also from several threads one after another; a server that closes them is asked anew each time.
TEST_F(httpGetTest, RequestsReuseAConnectionTheServerKeeps)
{
    server.put("/a", "alpha");
    server.put("/b", pattern(10000));
    EXPECT_EQ(get("/a"), "alpha");
    EXPECT_EQ(get("/b"), pattern(10000));
    // The default server closes each connection, so two requests need two connections.
    EXPECT_EQ(server.acceptedConnections(), 2u);

    tavrix::test::httpFixture keeping;
    keeping.keepConnections();
    keeping.put("/a", "alpha");
    keeping.put("/b", pattern(10000));
    EXPECT_EQ(fetch(keeping.url("/a")), "alpha");
    EXPECT_EQ(fetch(keeping.url("/b")), pattern(10000));
    // Run on another thread after the first two: that thread's request still uses the kept
    // connection, so only one is accepted in all.
    std::thread([&] { EXPECT_EQ(fetch(keeping.url("/a")), "alpha"); }).join();
    EXPECT_EQ(keeping.acceptedConnections(), 1u);
    EXPECT_EQ(keeping.requests().size(), 3u);
}

// One read given to paceProgress: the clock, bytes so far, whether it should be reported, and
// pacer.rate afterwards.
struct paceStep {
    uint32_t now;
    uint32_t received;
    bool reported;
    uint32_t rate;
};

TEST(paceProgress, ReportsAtMostEvery31MsWithTheAverageRateSoFar)
{
    const struct {
        const char* name;
        uint32_t started;
        std::vector<paceStep> steps;
    } cases[] = {
        {"a read within 30 ms of the clock's zero is not reported", 0,
         {{10, 4096, false, 0}, {30, 8192, false, 0}, {31, 12288, true, 396387}}},
        {"reports are more than 30 ms apart", 0,
         {{40, 4096, true, 102400}, {70, 8192, false, 102400}, {71, 12288, true, 173070}, {101, 16384, false, 173070},
          {102, 20480, true, 200784}}},
        // 244 KB/s, in reads of 4096 bytes 16 or 17 ms apart: the first report already shows it.
        {"a 2 Mbit/s link", 5000,
         {{5017, 4096, true, 240941}, {5033, 8192, false, 240941}, {5050, 12288, true, 245760},
          {5066, 16384, false, 245760}, {5083, 20480, true, 246746}}},
        {"a read in the transfer's first millisecond", 3000, {{3000, 4096, true, 4096000}}},
        {"the clock wraps", 0xFFFFFF00u, {{0xFFFFFFF0u, 100, true, 416}, {0x10, 300, true, 1102}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tavrix::vfsHttpLib::progressPacer pacer;
        // Only started is set; every other field of the pacer is left as default-constructed.
        pacer.started = c.started;
        for (const paceStep& step : c.steps) {
            SCOPED_TRACE(step.now);
            EXPECT_EQ(tavrix::vfsHttpLib::paceProgress(pacer, step.now, step.received), step.reported);
            EXPECT_EQ(pacer.rate, step.rate);
        }
    }
}

TEST(averageRate, IsBytesPerSecondAndBounded)
{
    // No time and no bytes give 0 rather than a division by zero.
    EXPECT_EQ(tavrix::vfsHttpLib::averageRate(0, 0), 0u);
    EXPECT_EQ(tavrix::vfsHttpLib::averageRate(250000, 1000), 250000u);
    // 1 byte in 3 ms is 1000/3, truncated to 333.
    EXPECT_EQ(tavrix::vfsHttpLib::averageRate(1, 3), 333u);
    // 536870912 bytes in 1 ms would be 536870912000 B/s, beyond 32 bits, so the result is capped
    // at UINT32_MAX.
    EXPECT_EQ(tavrix::vfsHttpLib::averageRate(536870912, 1), UINT32_MAX);
    // 536870912000 / 4294967295 is just over 125; the bytes times 1000 must not overflow 32 bits
    // before dividing.
    EXPECT_EQ(tavrix::vfsHttpLib::averageRate(536870912, UINT32_MAX), 125u);
}

} // namespace
