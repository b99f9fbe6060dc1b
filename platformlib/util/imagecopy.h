#pragma once
// Copies of images that another thread reads later (the UI Worker's copy of a view's surface, which the
// OpenGL thread uploads).
#include <cstddef>
#include <cstdint>

namespace tavrix::util {

// How a copy writes: through the caches, where its reader finds it if it comes before they are filled with
// other data, or past them, for an image that would leave them before it is read. A line written past the
// caches is neither read in first nor taken over from the core that read it last, and it evicts nothing.
enum class imageWrite { cached, streamed };

// `rows` rows of `rowBytes` bytes, `fromStride` bytes apart in `from`, to rows `toStride` bytes apart in `to`
// (a part of a larger image); the buffers do not overlap, and the bytes between the rows of `to` are left
// as they are. Once it returns, a streamed image is whole for any thread the caller hands it to.
void copyImage(uint8_t* to, size_t toStride, const uint8_t* from, size_t fromStride, size_t rowBytes, size_t rows,
               imageWrite write);

} // namespace tavrix::util
