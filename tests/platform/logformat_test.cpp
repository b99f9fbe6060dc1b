/*
 * Checks that tavrix::util::formatText writes the same bytes and returns the same length as
 * vsnprintf. Two variadic wrappers pass identical arguments to each. expectAsVsnprintf fills both
 * buffers with the same pattern, runs the two and compares their results and whole buffers, so a
 * byte written past size also shows. The cases cover plain conversions, other conversions handed
 * to the library, and buffers too small for the text.
 */
#include "platformlib/util/logformat.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace {

// A log record's text and its NUL.
constexpr size_t TEXT_BUFFER = 16384;

int formatFast(char* out, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = tavrix::util::formatText(out, size, format, args);
    va_end(args);
    return length;
}

int formatByLibc(char* out, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(out, size, format, args);
    va_end(args);
    return length;
}

// The same bytes as vsnprintf into a buffer of `size` (the NUL included, nothing written past it) and the
// same result.
template <typename... Args>
void expectAsVsnprintf(size_t size, const char* format, Args... args)
{
    SCOPED_TRACE(std::string("format \"") + format + "\", size " + std::to_string(size));
    // Extra bytes past size, pre-filled alike in both strings, so any write beyond the stated size
    // shows as a difference.
    constexpr size_t GUARD = 16;
    std::string mine(size + GUARD, '\x5A');
    std::string theirs(size + GUARD, '\x5A');
    EXPECT_EQ(formatFast(mine.data(), size, format, args...), formatByLibc(theirs.data(), size, format, args...));
    EXPECT_EQ(mine, theirs);
}

// Uses a buffer as large as one log record, which none of these texts outgrows except the long
// ones at the end.
template <typename... Args>
void expectAsVsnprintf(const char* format, Args... args)
{
    expectAsVsnprintf(TEXT_BUFFER, format, args...);
}

TEST(LogFormatTest, PlainConversionsMatchVsnprintf)
{
    expectAsVsnprintf("");
    expectAsVsnprintf("no conversion\n");
    for (const int value : {0, 1, -1, 9, 10, -10, 123456789, INT_MAX, INT_MIN, INT_MIN + 1})
        expectAsVsnprintf("[%d]", value);
    for (const unsigned value : {0u, 1u, 4294967295u, 2147483648u, 1000000000u})
        expectAsVsnprintf("[%u]", value);
    expectAsVsnprintf("%s|%s|%s", "", "abc", "x y\tz\n");
    // 255 is passed as an int; %c converts it to unsigned char.
    expectAsVsnprintf("%c%c%c", 'a', '%', 255);
    // A zero %c puts a NUL inside the text; the length counts it and the bytes after it are still
    // compared.
    expectAsVsnprintf("a%cb", 0);
    expectAsVsnprintf("%%|100%% of %d%%|%%%%", 7);
    expectAsVsnprintf("%s=%d (%u) '%c' %s\n", "key", -42, 42u, 'q', "end");
    expectAsVsnprintf("%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
}

// Flags, widths, precisions, length modifiers, other conversions, a null string and a conversion left
// unfinished: vsnprintf writes them all, from the first argument.
TEST(LogFormatTest, OtherConversionsMatchVsnprintf)
{
    for (const char* format : {"%5d", "%-5d|", "%05d", "%+d", "% d", "%.3d", "%'d", "%x", "%X", "%#x", "%o", "%i"})
        for (const int value : {0, 42, -42, INT_MIN})
            expectAsVsnprintf(format, value);
    expectAsVsnprintf("%ld %lu %lld %llu", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX);
    expectAsVsnprintf("%hd %hu %hhd %hhu", 70000, 70000, 300, 300);
    expectAsVsnprintf("%zu %zd %jd %td", size_t(12345), ptrdiff_t(-5), intmax_t(-6), ptrdiff_t(7));
    expectAsVsnprintf("%" PRId64 " %" PRIu64 " %" PRIx64, INT64_MIN, UINT64_MAX, UINT64_MAX);
    expectAsVsnprintf("%10s|%-10s|%.2s|%.0s|", "abc", "abc", "abc", "abc");
    expectAsVsnprintf("%*d|%-*d|%.*s", 6, 5, 6, 5, 2, "abcdef");
    expectAsVsnprintf("%f %.2f %e %g %a %5.1f", 3.25, -0.125, 1e300, 1e-5, 1.0, 2.0);
    expectAsVsnprintf("%f %f", std::numeric_limits<double>::infinity(), std::nan(""));
    int somewhere = 0;
    expectAsVsnprintf("%p %p", static_cast<void*>(nullptr), static_cast<void*>(&somewhere));
    // Positional arguments take the second before the first.
    expectAsVsnprintf("%2$s %1$s", "first", "second");
    expectAsVsnprintf("%3c|%-3c|", 'a', 'b');
    expectAsVsnprintf("[%s]", static_cast<const char*>(nullptr));
    expectAsVsnprintf("[%.1s]", static_cast<const char*>(nullptr));
    expectAsVsnprintf("trailing %");
    // Plain conversions before the first other one.
    expectAsVsnprintf("%d %s %u %c %5d %s", -1, "s", 2u, 'c', 3, "t");
    expectAsVsnprintf("%s %s", "fine", static_cast<const char*>(nullptr));
}

// Cut at size - 1 with a NUL, the whole length returned.
TEST(LogFormatTest, BuffersTooSmallForTheTextCutItAsVsnprintfDoes)
{
    // INT_MIN prints as 11 characters and needs 12 bytes. Size 11 cuts the last digit, 12 fits
    // exactly and 13 leaves one byte spare.
    for (const size_t size : {1, 2, 5, 11, 12, 13})
        expectAsVsnprintf(size, "%d", INT_MIN);
    // The full text "abxyzcd%" is 8 characters, so each size cuts it at a different part.
    for (const size_t size : {1, 3, 4, 10})
        expectAsVsnprintf(size, "ab%scd%%", "xyz");
    // Size 0 may write nothing, so both buffers keep only the pattern, and the result is still the
    // full length.
    expectAsVsnprintf(size_t(0), "nothing %d", 1);
    const std::string longText(TEXT_BUFFER + 99, 'w');
    expectAsVsnprintf("%s", longText.c_str());
    // TEXT_BUFFER - 1 characters fill the buffer exactly with the NUL; one more character, as in
    // the next line, drops the last 'w'.
    expectAsVsnprintf("%s", longText.substr(0, TEXT_BUFFER - 1).c_str());
    expectAsVsnprintf("x%s", longText.substr(0, TEXT_BUFFER - 1).c_str());
}

} // namespace
