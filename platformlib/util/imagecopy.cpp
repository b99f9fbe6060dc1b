#include "platformlib/util/imagecopy.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace tavrix::util {
namespace {

constexpr size_t LINE = 64;

void plainBytes(uint8_t* to, const uint8_t* from, size_t bytes) { std::memcpy(to, from, bytes); }

// Whole cache lines of `to` with streaming stores, the parts of lines before and after them plainly. The
// caller fences once after the last.
void streamBytes(uint8_t* to, const uint8_t* from, size_t bytes)
{
    const size_t head = std::min(bytes, size_t(-reinterpret_cast<uintptr_t>(to) & (LINE - 1)));
    std::memcpy(to, from, head);
    size_t done = head;
    for (; done + LINE <= bytes; done += LINE) {
        const auto* source = reinterpret_cast<const __m128i*>(from + done);
        auto* target = reinterpret_cast<__m128i*>(to + done);
        const __m128i a = _mm_loadu_si128(source);
        const __m128i b = _mm_loadu_si128(source + 1);
        const __m128i c = _mm_loadu_si128(source + 2);
        const __m128i d = _mm_loadu_si128(source + 3);
        _mm_stream_si128(target, a);
        _mm_stream_si128(target + 1, b);
        _mm_stream_si128(target + 2, c);
        _mm_stream_si128(target + 3, d);
    }
    std::memcpy(to + done, from + done, bytes - done);
}

// Rows packed on both sides are one copy.
void copyRows(void (*copy)(uint8_t*, const uint8_t*, size_t), uint8_t* to, size_t toStride, const uint8_t* from,
              size_t fromStride, size_t rowBytes, size_t rows)
{
    if (toStride == rowBytes && fromStride == rowBytes) {
        copy(to, from, rowBytes * rows);
        return;
    }
    for (size_t y = 0; y < rows; ++y)
        copy(to + y * toStride, from + y * fromStride, rowBytes);
}

} // namespace

void copyImage(uint8_t* to, size_t toStride, const uint8_t* from, size_t fromStride, size_t rowBytes, size_t rows,
               imageWrite write)
{
    if (write == imageWrite::cached) {
        copyRows(plainBytes, to, toStride, from, fromStride, rowBytes, rows);
        return;
    }
    copyRows(streamBytes, to, toStride, from, fromStride, rowBytes, rows);
    // Streaming stores are not ordered with later stores: the image is whole before the caller hands it
    // over.
    _mm_sfence();
}

} // namespace tavrix::util
