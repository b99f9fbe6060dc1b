/*
 * Checks copyImage against every case in CASES, once with cached and once with streamed writes. A
 * seeded source is copied into a target filled with 0xA5, each buffer placed at a chosen offset
 * from a 64-byte boundary. Each target row must then equal its source row, and every target byte
 * before, after or between the rows must be unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "platformlib/util/imagecopy.h"
#include "support/bytegenerator.h"

namespace {

struct imageCase {
    const char* name;
    size_t rowBytes;
    size_t padding;   // bytes after each source row
    size_t toPadding; // bytes after each target row (a part of a wider image)
    size_t rows;
    // Offsets here reach at most 48, so even a 63-byte shift to the next line plus the offset
    // stays within the guard bytes.
    size_t toOffset;   // from a 64-byte boundary
    size_t fromOffset; // from a 64-byte boundary
};

// Packed and padded rows, rows that are no multiple of a cache line, buffers that start anywhere in a line,
// and rows written into a part of a wider image; each copied both ways.
const imageCase CASES[] = {
    {"emptyImage", 0, 0, 0, 0, 0, 0},
    {"onePixel", 4, 0, 0, 1, 3, 1},
    {"smallPacked", 400, 0, 0, 100, 0, 0},
    {"smallPadded", 400, 12, 0, 100, 16, 4},
    {"fullScreenPacked", 5120, 0, 0, 1024, 0, 0},
    {"fullScreenPackedInLine", 5120, 0, 0, 1024, 16, 7},
    {"oddRows", 1332, 0, 0, 800, 60, 0},
    {"oddRowsPadded", 1332, 52, 0, 800, 16, 16},
    {"oddRowsPaddedUnaligned", 1300, 3, 0, 900, 5, 33},
    {"rowsShorterThanALine", 20, 44, 0, 300, 8, 0},
    {"partOfAScreen", 1936, 3184, 3184, 82, 0, 0},
    {"partOfAScreenInLine", 1936, 3184, 3184, 82, 48, 48},
    {"partWiderApartInTarget", 100, 0, 36, 50, 4, 0},
};

using tavrix::util::imageWrite;

class imageCopyTest : public testing::TestWithParam<std::tuple<imageCase, imageWrite>> {};

TEST_P(imageCopyTest, RowsArriveAndNothingAroundOrBetweenChanges)
{
    const imageCase& c = std::get<0>(GetParam());
    constexpr size_t GUARD = 128;
    const size_t stride = c.rowBytes + c.padding;
    const size_t toStride = c.rowBytes + c.toPadding;
    // The 2 * GUARD spare bytes leave room for the shift to a line start plus fromOffset: 63 + 48
    // = 111 is less than 256.
    std::vector<uint8_t> source = tavrix::test::byteGenerator(0x1234567u).bytes(stride * c.rows + 2 * GUARD);
    // The line search starts GUARD bytes in, so at least 128 filled bytes precede the image; the
    // third GUARD covers the shift and toOffset after it.
    std::vector<uint8_t> target(toStride * c.rows + 3 * GUARD, 0xA5);
    // Rounds up to the next 64-byte address: a pointer 40 bytes past a boundary moves 24 on, and
    // the outer % 64 keeps an aligned pointer where it is.
    auto lineStart = [](uint8_t* p) { return p + (64 - reinterpret_cast<uintptr_t>(p) % 64) % 64; };
    uint8_t* from = lineStart(source.data()) + c.fromOffset;
    uint8_t* to = lineStart(target.data() + GUARD) + c.toOffset;
    const std::vector<uint8_t> before = target;

    tavrix::util::copyImage(to, toStride, from, stride, c.rowBytes, c.rows, std::get<1>(GetParam()));

    for (size_t y = 0; y < c.rows; ++y)
        ASSERT_EQ(0, std::memcmp(to + y * toStride, from + y * stride, c.rowBytes)) << "row " << y;
    const size_t first = size_t(to - target.data());
    const size_t end = first + toStride * c.rows;
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + long(first), target.begin())) << "a byte before the image changed";
    EXPECT_TRUE(std::equal(before.begin() + long(end), before.end(), target.begin() + long(end))) << "a byte after the image changed";
    // Each row's toPadding gap, the last one included, must keep its fill; the last gap ends
    // exactly at end.
    for (size_t y = 0; y < c.rows; ++y) {
        const long gap = long(first + y * toStride + c.rowBytes);
        EXPECT_TRUE(std::equal(before.begin() + gap, before.begin() + gap + long(c.toPadding), target.begin() + gap))
            << "a byte after row " << y << " changed";
    }
}

// Names join case and write mode, for example "oddRowsPaddedStreamed".
INSTANTIATE_TEST_SUITE_P(Cases, imageCopyTest, testing::Combine(testing::ValuesIn(CASES), testing::Values(imageWrite::cached, imageWrite::streamed)),
                         [](const testing::TestParamInfo<imageCopyTest::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == imageWrite::cached ? "Cached" : "Streamed");
                         });

} // namespace
