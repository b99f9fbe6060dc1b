// The configuration store: loading ./cvar.db (good, odd and broken files), saving it, the getters and
// setters, calls outside init/final, and concurrent registration.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/cvar.h"
#include "core/coremodules.h"
#include "platformlib/allocator/roalloc.h"
#include "platformlib/util/exception.h"

using namespace std::string_literals;
namespace cvar = tavrix::cvar;

namespace {

// Each test starts only the allocator in SetUp and brings the store up and down itself through
// start and stop. That lets it write ./cvar.db before the load, or run several load-and-save
// cycles in one test. stop saves the file, which the tests that read it afterwards rely on.
class cvarTest : public tavrix::test::moduleTest {
protected:
    // Only the allocator here: the store starts later, once the test has prepared ./cvar.db.
    void SetUp() override { moduleRun::start({tavrix::test::ALLOCATOR}); }

    void start() { moduleRun::start({tavrix::test::CVARS}); }
    void stop() { moduleRun::stop(tavrix::test::CVARS.name); }
    // The file has to be in place before start, because the load happens when the store starts.
    void startWith(const std::string& file)
    {
        dir.write("cvar.db", file);
        start();
    }
    // Returns a value's string form. On entry len holds the buffer's size, and on return the
    // number of bytes copied without the NUL, so embedded NULs survive. The 8 MiB buffer (1 << 23
    // = 8388608 bytes) holds a value of up to 8388607 bytes whole, which is past the 4 MiB length
    // the loader accepts.
    static std::string str(const char* name)
    {
        std::vector<char> buffer(1 << 23);
        uint32_t len = uint32_t(buffer.size());
        cvar::getStr(name, buffer.data(), &len);
        return std::string(buffer.data(), len);
    }
    // Only warnings: the load's complaints are logged at that level, while save failures go to
    // LOG_ERROR and are checked separately.
    std::vector<std::string> warnings() const { return captured.texts(tavrix::util::LOG_WARN); }
    // The saved entries after the version line, split at their line feeds, sorted.
    static std::vector<std::string> sortedLines(const std::string& file)
    {
        // A trailing line feed adds no empty entry, because the loop ends once at reaches the end;
        // "a\nb\n" and "a\nb" both give {"a", "b"}. A string value that holds line feeds is split
        // too, which is why expected texts pass through this same function.
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < file.size()) {
            const size_t end = file.find('\n', at);
            // When no line feed is left, end is npos and npos - at still exceeds the rest, so
            // substr takes the remainder.
            lines.push_back(file.substr(at, end - at));
            at = end == std::string::npos ? file.size() : end + 1;
        }
        // Sorting makes the comparison independent of the order in which the save writes its
        // entries.
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

// One load scenario: the file's bytes, the string forms expected afterwards, and the exact
// warnings in order.
struct loadCase {
    const char* what;
    // A version line, then entries of the form keyLength:key:type:value. A string value is
    // length:bytes followed by a line feed, as in 12:sound.device:s:8:Speakers.
    std::string file;
    // "0" can mean not loaded because reading a missing name creates it as the integer 0, whose
    // string form is "0".
    std::vector<std::pair<const char*, std::string>> values; // name -> string form ("0": not loaded)
    // Compared whole and in order, spelling included, so an empty list means the load logged no
    // warning at all.
    std::vector<std::string> warnings;
};

TEST_F(cvarTest, loadsFiles)
{
    // 20000 bytes is more than the 16382-byte line buffer, so the string has to be read past one
    // line.
    const std::string big(20000, 'x');
    // The prefix 1:s:s:16370: is 12 bytes, so 16370 value bytes end the line at byte 16382. The
    // CRLF version line keeps its carriage return, so it differs from 20131017 and nothing loads.
    // A syntax error stops the load and leaves later names at "0", while an unknown type skips
    // only its own entry, so f still loads as 6. In the cut value, abc and its line feed take 4 of
    // the 10 bytes, leaving the 6 the warning names. 4194305 is one byte over 4 MiB.
    const loadCase cases[] = {
        {"the example", "20131017\n9:video.bpp:i:32\n12:sound.device:s:8:Speakers\n",
         {{"video.bpp", "32"}, {"sound.device", "Speakers"}}, {}},
        {"CRLF lines", "20131017\r\n9:video.bpp:i:32\r\n", {{"video.bpp", "0"}},
         {"./cvar.db: Unknonwn Version 20131017\r - Expected 20131017\n"}},
        {"another version", "20120101\n9:video.bpp:i:32\n", {{"video.bpp", "0"}},
         {"./cvar.db: Unknonwn Version 20120101 - Expected 20131017\n"}},
        {"no version line", "", {}, {"./cvar.db: Syntax Error - Version Expected - got: null\n"}},
        {"first duplicate wins", "20131017\n1:a:i:1\n1:a:i:2\n", {{"a", "1"}}, {}},
        {"doubles", "20131017\n1:a:d:2.75\n1:b:d:-1e-300\n", {{"a", "2.75"}, {"b", "-1e-300"}}, {}},
        {"a key holding colons", "20131017\n3:a:b:i:7\n", {{"a:b", "7"}}, {}},
        {"a string holding a line feed", "20131017\n1:s:s:7:abc\ndef\n1:t:i:5\n", {{"s", "abc\ndef"}, {"t", "5"}}, {}},
        {"a string holding only line feeds", "20131017\n1:s:s:2:\n\n\n1:t:i:5\n", {{"s", "\n\n"}, {"t", "5"}}, {}},
        {"a string longer than a line", "20131017\n1:s:s:20000:" + big + "\n1:t:i:5\n", {{"s", big}, {"t", "5"}}, {}},
        // The line buffer holds 16382 bytes: a value ending exactly there, and one going one byte past it.
        {"a value filling the line buffer", "20131017\n1:s:s:16370:" + std::string(16370, 'z') + "\n1:t:i:5\n",
         {{"s", std::string(16370, 'z')}, {"t", "5"}}, {}},
        {"a value one byte past the line buffer", "20131017\n1:s:s:16371:" + std::string(16371, 'z') + "\n1:t:i:5\n",
         {{"s", std::string(16371, 'z')}, {"t", "5"}}, {}},
        {"an empty string", "20131017\n1:e:s:0:\n1:t:i:5\n", {{"e", ""}, {"t", "5"}}, {}},
        {"a NUL inside a line", "20131017\n1:n:s:3:a\0b\n1:t:i:5\n"s, {{"n", "a\0b"s}, {"t", "5"}}, {}},
        {"no final line feed after an integer", "20131017\n9:video.bpp:i:32", {{"video.bpp", "32"}}, {}},
        {"no final line feed after a string", "20131017\n12:sound.device:s:8:Speakers", {{"sound.device", "Speakers"}}, {}},
        {"syntax error on line 5", "20131017\n1:a:i:2\n1:b:i:3\n1:c:i:4\ngarbage\n1:f:i:6\n",
         {{"a", "2"}, {"b", "3"}, {"c", "4"}, {"f", "0"}}, {"./cvar.db:5 -> Syntax Error - expected Key\n"}},
        {"unknown type on line 5", "20131017\n1:a:i:2\n1:b:i:3\n1:c:i:4\n1:e:q:5\n1:f:i:6\n",
         {{"a", "2"}, {"e", "0"}, {"f", "6"}}, {"./cvar.db:5 Sntax Error - unknown type specifier 'q'\n"}},
        {"a value longer than its length", "20131017\n1:a:i:1\n1:s:s:3:abcdefgh\n1:t:i:5\n",
         {{"a", "1"}, {"s", "0"}, {"t", "0"}}, {"./cvar.db:3 Syntax Error - expected \n as var termination\n"}},
        {"a value longer than its length, no line feed", "20131017\n1:s:s:0:abc",
         {{"s", "0"}}, {"./cvar.db:2 Syntax Error - expected \n as var termination\n"}},
        {"a multi-line value not ended by a line feed", "20131017\n1:s:s:5:ab\ncdX1:t:i:5\n",
         {{"s", "0"}, {"t", "0"}}, {"./cvar.db:2 Syntax Error - expected \n as var termination\n"}},
        {"a value cut by the end of the file", "20131017\n1:s:s:10:abc\n", {{"s", "0"}},
         {"./cvar.db:2 IO Error - Tried to read 6 Bytes to complete reading strData - read failed\n"}},
        {"a length over 4 MiB", "20131017\n1:a:i:1\n1:s:s:4194305:abc\n1:t:i:5\n", {{"a", "1"}, {"t", "0"}},
         {"./cvar.db:3 Syntax Error - Str Length > 4M  - Report This.\n"}},
        {"a negative length", "20131017\n1:s:s:-1:abc\n", {{"s", "0"}},
         {"./cvar.db:2 Syntax Error - Str Length > 4M  - Report This.\n"}},
        {"no string length delimiter", "20131017\n1:s:s:abc\n", {{"s", "0"}},
         {"./cvar.db:2 Syntax Error, expected ':' as delimieter for str length an str data\n"}},
        {"a key length past the line", "20131017\n9:ab:i:1\n", {{"ab", "0"}},
         {"./cvar.db:2 Syntax Error - specified Key Length exceeds buffer length\n"}},
        {"a negative key length", "20131017\n-1:ab:i:1\n", {{"ab", "0"}},
         {"./cvar.db:2 Syntax Error - specified Key Length exceeds buffer length\n"}},
        {"a key shorter than its length", "20131017\n1:ab:i:1\n", {{"a", "0"}},
         {"./cvar.db:2 Sntax Error - expected ':' as delimeter between key and type\n"}},
        {"no delimiter after the type", "20131017\n1:a:i1\n", {{"a", "0"}},
         {"./cvar.db:2 Syntax Error - expected ':' as delimiter between type and data\n"}},
        {"a line ending at the type", "20131017\n1:a:i", {{"a", "0"}},
         {"./cvar.db:2 Syntax Error - expected ':' as delimiter between type and data\n"}},
    };
    // Each case gets a fresh store and a cleared log, so no value or warning carries over from the
    // previous case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        captured.clear();
        startWith(c.file);
        // Numbers are compared through their string form, so one table covers integers, doubles
        // and strings.
        for (const auto& [name, value] : c.values)
            EXPECT_EQ(str(name), value) << name;
        EXPECT_EQ(warnings(), c.warnings);
        // stop saves ./cvar.db, which the next case's startWith overwrites before its load.
        stop();
    }
}

// A missing ./cvar.db is not an error: the store starts empty and logs neither warnings nor
// errors.
TEST_F(cvarTest, missingFileLoadsNothingSilently)
{
    start();
    EXPECT_EQ(cvar::getInt("video.bpp"), 0);
    EXPECT_TRUE(captured.texts(tavrix::util::LOG_WARN | tavrix::util::LOG_ERROR).empty());
}

// Saves values at the edges of each type and checks the file's exact entries. A second run then
// loads them back and compares each value exactly.
TEST_F(cvarTest, roundTrip)
{
    const std::string big(20000, 'y');
    // Nine bytes holding a NUL, a line feed, a colon and a CRLF, matching the 9 in the expected
    // s.odd entry. The length prefix lets all of them through.
    const std::string odd = "a\0b\nc:d\r\n"s;
    start();
    // INT64_MIN is written as -9223372036854775807 - 1, because 9223372036854775808 does not fit a
    // signed 64-bit literal.
    cvar::initialize("i.neg", int64_t(-9223372036854775807LL - 1), 1);
    cvar::initialize("i.int", 42, 1);
    // Doubles are saved with enough digits to read back exactly. 0.1 appears as
    // 0.10000000000000000555111512312578, and the float 0.1f, widened, as
    // 0.100000001490116119384765625.
    cvar::initialize("d.tenth", 0.1, 1);
    cvar::initialize("d.float", 0.1f, 1);
    // A length of 0 takes the text up to its NUL. The key:with:colons entry shows this: it is
    // saved with length 1 for "v".
    cvar::initialize("s.empty", "", 0, 1);
    cvar::initialize("s.odd", odd.data(), uint32_t(odd.size()), 1);
    cvar::initialize("s.big", big.data(), uint32_t(big.size()), 1);
    cvar::initialize("key:with:colons", "v", 0, 1);
    // With persist 0 the value lives in memory but is left out of the file.
    cvar::initialize("not.saved", 7, 0);
    // Reading an unknown name creates it as the integer 0, yet the expected entries show it is not
    // saved.
    cvar::getInt("read.only");
    stop();

    std::string file = dir.read("cvar.db");
    // The version line comes first; the rest of the file is compared as a sorted set.
    ASSERT_EQ(file.substr(0, 9), "20131017\n");
    // The save goes through cvar.db.tmp, which must be gone once the save is done.
    EXPECT_FALSE(dir.exists("cvar.db.tmp"));
    // The long value is checked once here, so that a mismatch below stays readable.
    const size_t at = file.find(big);
    ASSERT_NE(at, std::string::npos);
    // The same <big> text is in the expected entries, so a mismatch elsewhere prints short lines.
    file.replace(at, big.size(), "<big>");
    // The key length counts every byte of the key, colons included: key:with:colons is 15. The
    // line feeds inside s.odd split its entry here just as they do in the file.
    const std::vector<std::string> expected = sortedLines("5:i.neg:i:-9223372036854775808\n"
                                                          "5:i.int:i:42\n"
                                                          "7:d.tenth:d:0.10000000000000000555111512312578\n"
                                                          "7:d.float:d:0.100000001490116119384765625\n"
                                                          "7:s.empty:s:0:\n"
                                                          "5:s.odd:s:9:" +
                                                          odd + "\n5:s.big:s:20000:<big>"
                                                          "\n15:key:with:colons:s:1:v\n");
    // substr(9) drops the version line checked above.
    EXPECT_EQ(sortedLines(file.substr(9)), expected);

    start();
    EXPECT_EQ(cvar::getInt("i.neg"), INT64_MIN);
    EXPECT_EQ(cvar::getInt("i.int"), 42);
    // The saved digits bring back the very same double.
    EXPECT_EQ(cvar::getDouble("d.tenth"), 0.1);
    EXPECT_EQ(cvar::getFloat("d.float"), 0.1f);
    EXPECT_EQ(str("s.empty"), "");
    EXPECT_EQ(str("s.odd"), odd);
    EXPECT_EQ(str("s.big"), big);
    EXPECT_EQ(str("key:with:colons"), "v");
    // not.saved was not in the file, so this read creates it as the integer 0.
    EXPECT_EQ(str("not.saved"), "0");
    EXPECT_TRUE(warnings().empty());
}

TEST_F(cvarTest, whatTheNextSaveKeeps)
{
    // Unregistered: i and d stay (persist 1 from the loader), s goes unless a module registers it again.
    startWith("20131017\n1:i:i:1\n1:d:d:1.5\n1:s:s:1:x\n1:r:s:1:y\n1:n:i:3\n");
    // The loaded y is kept over the default, and persist 1 keeps r in the file.
    cvar::initialize("r", "default", 0, 1);
    // Persist 0 drops n from the save, even though it was loaded with a value.
    cvar::initialize("n", 9, 0);
    stop();
    EXPECT_EQ(sortedLines(dir.read("cvar.db")), sortedLines("20131017\n1:i:i:1\n1:d:d:1.5\n1:r:s:1:y\n"));
}

// An integer initialize on a name already loaded as a double keeps the double. Integer reads
// truncate toward zero, 2.75 to 2 and -2.75 to -2, and the save writes the d entries unchanged.
TEST_F(cvarTest, anIntKeyStoredAsDoubleStaysDouble)
{
    startWith("20131017\n1:a:d:2.75\n1:b:d:-2.75\n");
    cvar::initialize("a", 5, 1);
    cvar::initialize("b", 5, 1);
    EXPECT_EQ(cvar::getI32("a"), 2);
    EXPECT_EQ(cvar::getI32("b"), -2);
    EXPECT_EQ(cvar::getDouble("a"), 2.75);
    stop();
    EXPECT_EQ(sortedLines(dir.read("cvar.db")), sortedLines("20131017\n1:a:d:2.75\n1:b:d:-2.75\n"));
}

// Entries under an unknown version are not loaded, so the save holds only what this run
// registered, under the current version.
TEST_F(cvarTest, anotherVersionIsRewritten)
{
    startWith("19990101\n1:a:i:1\n");
    cvar::initialize("b", 2, 1);
    stop();
    EXPECT_EQ(dir.read("cvar.db"), "20131017\n1:b:i:2\n");
}

// Files this process writes hold at most one byte while it lives: a longer write fails with EFBIG, as on a
// full disk, and SIGXFSZ is ignored meanwhile.
class fileSizeCap {
public:
    // SIGXFSZ is ignored before the limit drops. By default the first oversized write would end
    // the process instead of failing with EFBIG.
    fileSizeCap()
    {
        // Kept for the destructor.
        getrlimit(RLIMIT_FSIZE, &previousLimit);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previousAction);
        // Copying keeps the hard limit; only the soft limit drops, which needs no privilege.
        rlimit cap = previousLimit;
        cap.rlim_cur = 1;
        setrlimit(RLIMIT_FSIZE, &cap);
    }
    // The limit comes back before the handler, so SIGXFSZ stays ignored for as long as the cap
    // holds.
    ~fileSizeCap()
    {
        setrlimit(RLIMIT_FSIZE, &previousLimit);
        sigaction(SIGXFSZ, &previousAction, nullptr);
    }
    // A copy would restore the saved limit and handler a second time.
    fileSizeCap(const fileSizeCap&) = delete;
    fileSizeCap& operator=(const fileSizeCap&) = delete;

private:
    // The limit and the SIGXFSZ action found at construction, put back on destruction.
    rlimit previousLimit{};
    struct sigaction previousAction {};
};

TEST_F(cvarTest, aFailedSaveKeepsThePreviousFile)
{
    const std::string previous = "20131017\n1:a:i:1\n";
    // The temporary file cannot be made.
    startWith(previous);
    // A changed value, so a successful save would make the file differ from previous.
    cvar::set("a", 2);
    // A directory at the temporary name makes creating that file fail.
    ASSERT_EQ(mkdir("cvar.db.tmp", 0700), 0);
    stop();
    EXPECT_EQ(dir.read("cvar.db"), previous);
    // Named as the user knows it, whatever file the save goes through.
    EXPECT_TRUE(captured.contains("cvar::final() -> cannto open './cvar.db' for saving the current variable states\n"));
    // Removed so the second part can create the temporary file.
    ASSERT_EQ(rmdir("cvar.db.tmp"), 0);

    // No room for the file: the writes fail when the file is flushed and closed.
    captured.clear();
    start();
    cvar::set("a", 3);
    {
        // Scoped to stop alone: the save creates the temporary file, but its writes past one byte
        // fail. The old ./cvar.db stays and the temporary file is removed.
        const fileSizeCap noRoom;
        stop();
    }
    EXPECT_EQ(dir.read("cvar.db"), previous);
    EXPECT_FALSE(dir.exists("cvar.db.tmp"));
    // Exactly one error, and it names ./cvar.db rather than the temporary file.
    EXPECT_EQ(captured.texts(tavrix::util::LOG_ERROR),
              std::vector<std::string>{"cvar::final() -> saving './cvar.db' failed, the previous file is kept\n"});
}

// Covers conversions between the three forms, missing names, and initialize against an existing
// name.
TEST_F(cvarTest, formsAndGetters)
{
    start();
    // From this string, getInt reads the leading integer -12 and stops at the point, and getDouble
    // reads -12.5e1 = -125. Leading spaces are skipped and trailing text is ignored, while the
    // string itself stays as given.
    cvar::set("s", "  -12.5e1xyz", 0);
    EXPECT_EQ(cvar::getInt("s"), -12);
    EXPECT_EQ(cvar::getDouble("s"), -125.0);
    EXPECT_EQ(str("s"), "  -12.5e1xyz");

    cvar::set("d", 3.99);
    // Double to integer truncates toward zero: 3.99 becomes 3 and -3.99 becomes -3.
    EXPECT_EQ(cvar::getInt("d"), 3);
    cvar::set("d", -3.99);
    EXPECT_EQ(cvar::getInt("d"), -3);
    cvar::set("huge", 1e300);
    // A double beyond the int64 range gives INT64_MAX.
    EXPECT_EQ(cvar::getInt("huge"), INT64_MAX);

    // 0x100000002 is 2^32 + 2 = 4294967298. getI32 returns 2, its low 32 bits, while getDouble
    // keeps the whole value.
    cvar::set("i", int64_t(0x100000002LL));
    EXPECT_EQ(cvar::getI32("i"), 2);
    EXPECT_EQ(cvar::getDouble("i"), 4294967298.0);
    cvar::set("ll", 5LL);
    EXPECT_EQ(cvar::getInt("ll"), 5);

    cvar::set("b", 1);
    // Only 1 reads as true here: 2 is false.
    EXPECT_TRUE(cvar::getBool("b"));
    cvar::set("b", 2);
    EXPECT_FALSE(cvar::getBool("b"));

    // Reading a missing name makes it an integer 0.
    EXPECT_EQ(cvar::getInt("missing"), 0);
    // getStr on a missing name likewise creates it, with the string form 0.
    EXPECT_EQ(str("missing2"), "0");

    // The string form of a number is made on demand and refreshed by every later set.
    cvar::initialize("f", 1, 1);
    EXPECT_EQ(str("f"), "1");
    cvar::set("f", 0.1f);
    // The float is widened before formatting: 0.1f shows as 0.10000000149012, while the double 0.1
    // shows as 0.1.
    EXPECT_EQ(str("f"), "0.10000000149012");
    cvar::set("f", 0.1);
    EXPECT_EQ(str("f"), "0.1");
    cvar::set("f", 1.0 / 3.0);
    EXPECT_EQ(str("f"), "0.333333333333");
    cvar::set("f", -7);
    EXPECT_EQ(str("f"), "-7");
    cvar::set("f", int64_t(-9223372036854775807LL));
    EXPECT_EQ(str("f"), "-9223372036854775807");

    // initialize stores only when the name is new; persist changes in every case.
    cvar::initialize("f", 99, 1);
    // The second initialize left the earlier -9223372036854775807 in place.
    EXPECT_EQ(cvar::getInt("f"), -9223372036854775807LL);

    cvar::_delete("f");
    EXPECT_EQ(cvar::getInt("f"), 0);
    // Deleting a name that never existed does not throw.
    cvar::_delete("never.made");
}

// On entry len is the buffer's size, NUL included. At most size - 1 bytes are copied, then a NUL,
// and len comes back as the bytes copied. With size 5, hell is copied and len is 4.
TEST_F(cvarTest, getStrBufferSizes)
{
    start();
    cvar::set("s", "hello", 0);
    struct {
        uint32_t size;
        std::string text;
    } const cases[] = {{1, ""}, {2, "h"}, {5, "hell"}, {6, "hello"}, {100, "hello"}};
    for (const auto& c : cases) {
        char buffer[128];
        // Filled with # so that any byte written past the NUL shows.
        std::fill(std::begin(buffer), std::end(buffer), '#');
        uint32_t len = c.size;
        cvar::getStr("s", buffer, &len);
        EXPECT_EQ(len, c.text.size()) << c.size;
        EXPECT_EQ(std::string(buffer), c.text) << c.size;
        // The byte after the NUL: nothing is written beyond the terminator.
        EXPECT_EQ(buffer[len + 1], '#') << c.size;
    }
    // With a size of 0 nothing is written, not even a NUL, and len stays 0.
    char untouched = '#';
    uint32_t len = 0;
    cvar::getStr("s", &untouched, &len);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(len, 0u);
}

// In the listed cases, up to 64 bytes get 64. Above that, the capacity is the bytes plus the
// highest power of two not above them: 65 + 64 = 129, 101 + 64 = 165, 128 + 128 = 256, 4194305 +
// 4194304 = 8388609.
TEST(cvarCapacity, rule)
{
    // Keyed by the bytes to hold, the NUL included.
    struct {
        uint32_t bytes;
        uint32_t capacity;
    } const cases[] = {{1, 64}, {63, 64}, {64, 64}, {65, 129}, {101, 165}, {128, 256}, {4194305, 8388609}};
    for (const auto& c : cases)
        EXPECT_EQ(cvar::strCapacityFor(c.bytes - 1), c.capacity) << c.bytes;
}

// Whatever was planted at the temporary file's name or at ./cvar.db (a link to a file or to a directory in
// outside/, a dangling one, a FIFO), the save makes its own file: nothing is written through a link, the
// load does not wait on the FIFO, and ./cvar.db ends a regular file with the settings.
TEST_F(cvarTest, theSaveWritesNoFileItDidNotMake)
{
    namespace fs = std::filesystem;
    const std::string settings = "20131017\n1:a:i:1\n";
    const struct {
        const char* at;
        const char* target; // null: a FIFO
    } cases[] = {
        {"cvar.db.tmp", "outside/file"},
        {"cvar.db.tmp", "outside/missing"},
        {"cvar.db.tmp", "outside"},
        {"cvar.db.tmp", nullptr},
        {"cvar.db", "outside/file"},
        {"cvar.db", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.at) + " -> " + (c.target ? c.target : "FIFO"));
        // Each case starts with outside/ holding only file, and with no temporary file.
        fs::remove_all("outside");
        fs::remove("cvar.db.tmp");
        dir.write("outside/file", "kept");
        // When the trap is at ./cvar.db there is no settings file, so the store starts empty and
        // only the initialize below defines a.
        const bool atSettings = std::string(c.at) == "cvar.db";
        if (!atSettings)
            dir.write("cvar.db", settings);
        else
            fs::remove("cvar.db");
        // The target is absolute, so the link resolves the same way wherever it is followed from.
        if (c.target)
            fs::create_symlink(fs::absolute(c.target), c.at);
        else
            ASSERT_EQ(mkfifo(c.at, 0600), 0);
        start();
        // initialize and then set to 2, so the saved file must hold a changed value.
        cvar::initialize("a", 1, 1);
        cvar::set("a", 2);
        stop();

        EXPECT_EQ(dir.read("outside/file"), "kept");
        EXPECT_EQ(fs::directory_iterator("outside")->path().filename(), "file");
        // symlink_status is used so that a link left at ./cvar.db is not taken for the regular
        // file it points to.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("cvar.db")));
        EXPECT_EQ(dir.read("cvar.db"), "20131017\n1:a:i:2\n");
        // symlink_status is used so that a dangling link at the temporary name still counts as
        // present.
        EXPECT_FALSE(fs::exists(fs::symlink_status("cvar.db.tmp")));
        EXPECT_TRUE(captured.texts(tavrix::util::LOG_ERROR).empty());
        captured.clear();
    }
}

// Each entry point throws a FatalErrorException, thrown as a pointer, when the store is not
// running. The message records the arguments with the spelling shown. getBool's exception carries
// getI32's name and message.
TEST_F(cvarTest, callsOutsideInitAndFinal)
{
    struct {
        std::function<void()> call;
        const char* message;
        const char* function;
    } const cases[] = {
        {[] { cvar::_delete("k"); }, "cvar::delete(k) -> while subsystem is not initialized!\n", "tavrix::cvar::_delete"},
        {[] { cvar::initialize("k", int64_t(-5), 1); }, "cvar::initialize(k, (int64)-5 ) -> while subsystem is not initialized!\n", "tavrix::cvar::initialize"},
        {[] { cvar::initialize("k", 5LL, 1); }, "cvar::initialize(k, (int64)5 ) -> while subsystem is not initialized!\n", "tavrix::cvar::initialize"},
        {[] { cvar::initialize("k", 7, 1); }, "cvar::initialize(k, (int)7 ) -> while subsystem is not initialized!\n", "tavrix::cvar::initialize"},
        {[] { cvar::initialize("k", 1.5, 1); }, "cvar::initialize(k, (dobule)1.500000 ) -> while subsystem is not initialized!\n", "tavrix::cvar::initialize"},
        {[] { cvar::initialize("k", 2.5f, 1); }, "cvar::initialize(k, (float)2.500000 ) -> while subsystem is not initialized!\n", "tavrix::cvar::initialize"},
        {[] { cvar::initialize("k", "abc", 3, 1); }, "cvar::initialize(k, 'abc' (len: 3) ) -> while subsystem is not initialized!\n", "tavrix::cvar::initialize"},
        {[] { cvar::set("k", int64_t(9)); }, "cvar::set(k, (int64)9 ) -> while subsystem is not initialized!\n", "tavrix::cvar::set"},
        {[] { cvar::set("k", 7); }, "cvar::set(k, (int)7 ) -> while subsystem is not initialized!\n", "tavrix::cvar::set"},
        {[] { cvar::set("k", 1.5); }, "cvar::set(k, (dobule)1.500000 ) -> while subsystem is not initialized!\n", "tavrix::cvar::set"},
        {[] { cvar::set("k", 2.5f); }, "cvar::set(k, (float)2.500000 ) -> while subsystem is not initialized!\n", "tavrix::cvar::set"},
        {[] { cvar::set("k", "abc", 0); }, "cvar::set(k, 'abc' (len: 0) ) -> while subsystem is not initialized!\n", "tavrix::cvar::set"},
        {[] { char b[8]; uint32_t n = 8; cvar::getStr("k", b, &n); }, "cvar::getStr(k) -> while subsystem is not initialized!\n", "tavrix::cvar::getStr"},
        {[] { cvar::getInt("k"); }, "cvar::getInt(k) -> while subsystem is not initialized!\n", "tavrix::cvar::getInt"},
        {[] { cvar::getI32("k"); }, "cvar::getI32(k) -> while subsystem is not initialized!\n", "tavrix::cvar::getI32"},
        {[] { cvar::getBool("k"); }, "cvar::getI32(k) -> while subsystem is not initialized!\n", "tavrix::cvar::getI32"},
        {[] { cvar::getDouble("k"); }, "cvar::getDouble(k) -> while subsystem is not initialized!\n", "tavrix::cvar::getDouble"},
        {[] { cvar::getFloat("k"); }, "cvar::getFloat(k) -> while subsystem is not initialized!\n", "tavrix::cvar::getFloat"},
    };
    // Before init, and after final.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            // Stays null when nothing is thrown, which fails the assertion below.
            FatalErrorException* caught = nullptr;
            try {
                c.call();
            } catch (FatalErrorException* e) {
                caught = e;
            }
            ASSERT_NE(caught, nullptr) << c.message;
            EXPECT_STREQ(caught->getMessage(), c.message);
            EXPECT_STREQ(caught->getFunction(), c.function);
            EXPECT_STREQ(caught->getFile(), "client/cvar.cpp");
            // The exception was thrown by pointer, so the catcher frees it.
            delete caught;
        }
        // The first round runs before any start; after this start and stop, the second round runs
        // after final.
        start();
        stop();
    }
}

// The value a thread set that was never joined, as a worker left behind at shutdown: only the variable's
// own lock orders that write before the save.
TEST_F(cvarTest, theSaveReadsEachVariableUnderItsOwnLock)
{
    start();
    // Relaxed flags order nothing; they only pace the two threads. That leaves the variable's own
    // lock as the only ordering between the thread's set and the save.
    std::atomic<bool> set{false};
    std::atomic<bool> release{false};
    std::thread leftBehind([&] {
        cvar::initialize("left.behind", "", 0, 1);
        cvar::set("left.behind", "value", 0);
        set.store(true, std::memory_order_relaxed);
        while (!release.load(std::memory_order_relaxed))
            std::this_thread::yield();
    });
    // Waits until the set has returned, so the value is in the store before stop.
    while (!set.load(std::memory_order_relaxed))
        std::this_thread::yield();
    // stop saves while the thread is still alive and not yet joined.
    stop();
    // The thread is released and joined only after the save.
    release.store(true, std::memory_order_relaxed);
    leftBehind.join();
    // 11 is the length of left.behind.
    EXPECT_NE(dir.read("cvar.db").find("11:left.behind:s:5:value\n"), std::string::npos) << dir.read("cvar.db");
}

// For a shutdown that cannot finish: the file as the variables stand, and the store still whole for the
// threads that run on.
TEST_F(cvarTest, saveWritesTheFileAndReleasesNothing)
{
    // A save in mid-run: the file holds both the loaded and the registered values and the
    // temporary file is gone. The store keeps working for later reads, sets and the final save.
    startWith("20131017\n1:a:i:1\n");
    cvar::initialize("s", "text", 0, 1);
    cvar::save();
    EXPECT_EQ(sortedLines(dir.read("cvar.db")), (std::vector<std::string>{"1:a:i:1", "1:s:s:4:text", "20131017"}));
    EXPECT_FALSE(dir.exists("cvar.db.tmp"));
    EXPECT_EQ(str("s"), "text");
    cvar::set("a", 2);
    stop();
    EXPECT_EQ(sortedLines(dir.read("cvar.db")), (std::vector<std::string>{"1:a:i:2", "1:s:s:4:text", "20131017"}));
}

// Eight threads each run 2000 rounds at once, on a shared name, a name of their own and a deleted
// name.
TEST_F(cvarTest, concurrentUse)
{
    start();
    constexpr int threads = 8;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            const std::string own = "own." + std::to_string(t);
            for (int i = 0; i < 2000; ++i) {
                // Only the first initialize of shared stores its value, so shared always stays one
                // of the thread numbers 0 to 7.
                cvar::initialize("shared", t, 1);
                cvar::set(own.c_str(), i);
                EXPECT_EQ(cvar::getInt(own.c_str()), i);
                const int64_t shared = cvar::getInt("shared");
                EXPECT_TRUE(shared >= 0 && shared < threads);
                if (i % 100 == 0)
                    cvar::_delete(("gone." + std::to_string(t)).c_str());
                char text[32];
                uint32_t len = sizeof(text);
                cvar::getStr("shared", text, &len);
                // The string form of any of 0 to 7 is one digit.
                EXPECT_EQ(len, 1u);
            }
        });
    }
    for (auto& w : workers)
        w.join();
    // The value from whichever thread's initialize came first.
    const int64_t winner = cvar::getInt("shared");
    stop();
    const std::string file = dir.read("cvar.db");
    // 6 is the length of shared; the file must hold the winning value.
    EXPECT_NE(file.find("6:shared:i:" + std::to_string(winner) + "\n"), std::string::npos) << file;
    // The first and last matches of 6:shared: coincide, so the entry was saved exactly once.
    EXPECT_EQ(file.find("6:shared:"), file.rfind("6:shared:"));
}

} // namespace
