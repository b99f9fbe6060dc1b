// The PNG decoder: colour types and depths reduced to 8-bit RGB or RGBA, the bottom row first, interlaced
// images, damaged or oversized files, images beyond the texture size or decoded size limit, and many
// decodes at once.
#include <GL/glew.h>
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <thread>

#include "client/pngtexture.h"
#include "imagetest.h"
#include "platformlib/util/loggerinterface.h"

using namespace tavrix::test;
using tavrix::util::LOG_ERROR;

namespace {

// Offset of the first chunk of the given type.
size_t chunkOffset(const byteString& file, const char* type)
{
    // Chunks follow the 8-byte signature as length, type, data and CRC, so the next one is 12
    // bytes past this one's data; the bound keeps the length and type inside the file.
    for (size_t at = 8; at + 8 <= file.size();) {
        const uint32_t length = readBe<uint32_t>(file, at);
        if (std::equal(type, type + 4, file.begin() + at + 4))
            return at;
        at += 12 + length;
    }
    // An absent type fails the test and yields offset 0.
    ADD_FAILURE() << "no " << type << " chunk";
    return 0;
}

class pngTextureTest : public imageTest {};

TEST_F(pngTextureTest, twoByTwoWithAlphaComesOutBottomRowFirst)
{
    // Rows are given top row first; the decoder's output begins with the last of them.
    const byteString file = pngFile({2, 2, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                                     {rgba({0x10203040, 0x50607080}), rgba({0x90A0B0C0, 0xD0E0F0FF})}});
    const decodeResult result = decode(tavrix::pngTexture::load, file);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.width, 2u);
    EXPECT_EQ(result.height, 2u);
    EXPECT_EQ(result.glFormat, uint32_t(GL_RGBA));
    EXPECT_EQ(result.bytes, 16u);
    EXPECT_EQ(result.pixels, rgba({0x90A0B0C0, 0xD0E0F0FF, 0x10203040, 0x50607080}));
    EXPECT_EQ(captured.texts(), std::vector<std::string>{});
}

TEST_F(pngTextureTest, everyColourTypeBecomesEightBitRgbOrRgba)
{
    const std::vector<png_color> palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    struct formatCase {
        const char* name;
        pngContent image;
        uint32_t glFormat;
        byteString pixels; // bottom row first
    };
    // In the 2-bit case the byte holds indices 1, 2 and 0; with transparency, index 1 takes alpha
    // 0 and index 2, past the two alpha entries, is opaque; 1-bit grey 101 gives white, black,
    // white; the grey value 5 alone becomes transparent.
    const formatCase cases[] = {
        {"palette", {2, 1, 8, PNG_COLOR_TYPE_PALETTE, {{2, 0}}, palette}, GL_RGB, {7, 8, 9, 1, 2, 3}},
        {"palette with transparency", {2, 1, 8, PNG_COLOR_TYPE_PALETTE, {{1, 2}}, palette, {0x80, 0x00}}, GL_RGBA,
         {4, 5, 6, 0, 7, 8, 9, 255}},
        {"2-bit palette", {3, 1, 2, PNG_COLOR_TYPE_PALETTE, {{0b01'10'00'00}}, palette}, GL_RGB,
         {4, 5, 6, 7, 8, 9, 1, 2, 3}},
        {"16-bit RGB keeps the high bytes", {1, 2, 16, PNG_COLOR_TYPE_RGB, {{1, 0xFF, 2, 0xFF, 3, 0xFF}, {4, 0, 5, 0, 6, 0}}},
         GL_RGB, {4, 5, 6, 1, 2, 3}},
        {"16-bit RGBA", {1, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA, {{9, 1, 8, 1, 7, 1, 6, 1}}}, GL_RGBA, {9, 8, 7, 6}},
        {"odd-width RGB rows are packed", {3, 2, 8, PNG_COLOR_TYPE_RGB, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}}},
         GL_RGB, {9, 8, 7, 6, 5, 4, 3, 2, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"grey", {2, 1, 8, PNG_COLOR_TYPE_GRAY, {{0x11, 0xEE}}}, GL_RGB, {0x11, 0x11, 0x11, 0xEE, 0xEE, 0xEE}},
        {"1-bit grey", {3, 1, 1, PNG_COLOR_TYPE_GRAY, {{0b101'00000}}}, GL_RGB, {255, 255, 255, 0, 0, 0, 255, 255, 255}},
        {"grey with alpha", {1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {{0x40, 0x80}}}, GL_RGBA, {0x40, 0x40, 0x40, 0x80}},
        {"16-bit grey", {1, 1, 16, PNG_COLOR_TYPE_GRAY, {{0xAB, 0xCD}}}, GL_RGB, {0xAB, 0xAB, 0xAB}},
        {"grey with a transparent value", {2, 1, 8, PNG_COLOR_TYPE_GRAY, {{5, 6}}, {}, {}, 5}, GL_RGBA,
         {5, 5, 5, 0, 6, 6, 6, 255}},
    };
    for (const formatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const decodeResult result = decode(tavrix::pngTexture::load, pngFile(c.image));
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.width, c.image.width);
        EXPECT_EQ(result.height, c.image.height);
        EXPECT_EQ(result.glFormat, c.glFormat);
        EXPECT_EQ(result.bytes, c.pixels.size());
        EXPECT_EQ(result.pixels, c.pixels);
    }
}

TEST_F(pngTextureTest, interlacedImagesDecodeToTheSamePixels)
{
    // With 11 x 9, neither side is a multiple of the 8-pixel Adam7 tile, so some passes hold
    // partial rows.
    pngContent image{11, 9, 8, PNG_COLOR_TYPE_RGB_ALPHA, {}};
    for (uint32_t y = 0; y < image.height; ++y) {
        byteString row;
        for (uint32_t x = 0; x < image.width; ++x)
            row.insert(row.end(), {uint8_t(x * 20), uint8_t(y * 25), uint8_t(x * y), uint8_t(255 - x - y)});
        image.rows.push_back(row);
    }
    const decodeResult plain = decode(tavrix::pngTexture::load, pngFile(image));
    image.interlace = PNG_INTERLACE_ADAM7;
    const decodeResult interlaced = decode(tavrix::pngTexture::load, pngFile(image));
    ASSERT_TRUE(plain.ok);
    ASSERT_TRUE(interlaced.ok);
    EXPECT_EQ(interlaced.pixels, plain.pixels);
    // The first 44 bytes, 11 pixels of 4, are the bottom row, which is the last row given.
    EXPECT_EQ(byteString(plain.pixels.begin(), plain.pixels.begin() + 44), image.rows.back());
}

TEST_F(pngTextureTest, damagedAndOversizedFilesFail)
{
    pngContent image{16, 16, 8, PNG_COLOR_TYPE_RGB, {}};
    for (uint32_t y = 0; y < image.height; ++y) {
        byteString row;
        for (uint32_t i = 0; i < image.width * 3; ++i)
            row.push_back(uint8_t(i * 31 + y * 17));
        image.rows.push_back(row);
    }
    const byteString good = pngFile(image);
    const size_t idat = chunkOffset(good, "IDAT");

    // 20 bytes past the chunk's start are its 8 bytes of length and type and 12 bytes of data.
    byteString cutInData(good.begin(), good.begin() + idat + 20);
    byteString badCrc = good;
    // A changed data byte leaves the length right but fails the chunk's CRC, so the decode fails
    // without reading past the end.
    badCrc[idat + 10] ^= 0x55;
    // A header claiming 30000 x 30000 pixels of RGBA (3.6 GB), with its CRC made right: the file cannot hold
    // them.
    byteString huge = good;
    // Width and height sit at 16 and 20: 8 bytes of signature, then IHDR's length and type.
    putBe<uint32_t>(huge, 16, 30000);
    putBe<uint32_t>(huge, 20, 30000);
    // Colour type follows the bit depth at 24.
    huge[25] = PNG_COLOR_TYPE_RGB_ALPHA;
    // The CRC at 29 covers IHDR's type and 13 data bytes, 17 from offset 12; with it right, only
    // the size claim remains to be refused.
    putBe<uint32_t>(huge, 29, uint32_t(crc32(0, huge.data() + 12, 17)));
    // An unknown chunk claiming 8 MB after the header of a file of a few hundred bytes: one read past the
    // end ends the decode, not one per piece of the chunk.
    byteString longChunk(good.begin(), good.begin() + 33);
    // 33 bytes are the signature and the whole IHDR chunk (12 + 13), so the long chunk comes
    // straight after the header.
    append(longChunk, {0x00, 0x7A, 0x12, 0x00, 'a', 'b', 'C', 'd', 1, 2, 3});
    // A suggested palette claiming 800 MB: skipped, never allocated.
    byteString longPalette(good.begin(), good.begin() + 33);
    append(longPalette, {0x30, 0x00, 0x00, 0x00, 's', 'P', 'L', 'T', 1, 2, 3});
    byteString notPng = good;
    notPng[1] = 'Q';

    const std::string readPast = "pngReadData: request exceeds file length\n";
    const std::string failed = "pngTexture: Decoding ran on error [3]\n";
    struct failureCase {
        const char* name;
        byteString file;
        std::vector<std::string> lines;
    };
    // Damaged data and a wrong signature fail before any read past the end, so they log only the
    // error line.
    const failureCase cases[] = {
        {"cut inside the image data", cutInData, {readPast, failed}},
        {"signature only", byteString(good.begin(), good.begin() + 8), {readPast, failed}},
        {"empty", {}, {readPast, failed}},
        {"damaged image data", badCrc, {failed}},
        {"not a PNG", notPng, {failed}},
        {"huge image from a small file", huge, {failed}},
        {"chunk longer than the file", longChunk, {readPast, failed}},
        {"suggested palette longer than the file", longPalette, {readPast, failed}},
    };
    for (const failureCase& c : cases) {
        SCOPED_TRACE(c.name);
        captured.clear();
        expectFailure(decodeRefused(tavrix::pngTexture::load, c.file), captured, LOG_ERROR, c.lines);
    }
}

TEST_F(pngTextureTest, imagesBeyondTheSizeLimitsFail)
{
    const std::string failed = "pngTexture: Decoding ran on error [3]\n";
    // Grey images of one byte a pixel make files at the limit cheap to build.
    expectTextureSizeLimit(
        tavrix::pngTexture::load,
        [](uint32_t width, uint32_t height) {
            return pngFile({width, height, 8, PNG_COLOR_TYPE_GRAY, std::vector<byteString>(height, byteString(width, 0x40))});
        },
        captured, LOG_ERROR, {failed});

    // One bit per pixel in a file of a few kB, as RGBA one row more than 256 MiB.
    const uint32_t width = 16384, height = 4097;
    const byteString file = pngFile({width, height, 1, PNG_COLOR_TYPE_PALETTE,
                                     std::vector<byteString>(height, byteString(width / 8, 0)), {{1, 2, 3}, {4, 5, 6}},
                                     {0x80}});
    captured.clear();
    expectFailure(decodeRefused(tavrix::pngTexture::load, file), captured, LOG_ERROR, {failed});
}

TEST_F(pngTextureTest, decodesRunOnManyThreadsAtOnce)
{
    pngContent image{64, 32, 8, PNG_COLOR_TYPE_RGB_ALPHA, {}};
    for (uint32_t y = 0; y < image.height; ++y) {
        byteString row;
        for (uint32_t x = 0; x < image.width; ++x)
            row.insert(row.end(), {uint8_t(x), uint8_t(y), uint8_t(x ^ y), 200});
        image.rows.push_back(row);
    }
    const byteString good = pngFile(image);
    byteString damaged = good;
    damaged[chunkOffset(good, "IDAT") + 12] ^= 0xFF;
    const decodeResult expected = decode(tavrix::pngTexture::load, good);
    ASSERT_TRUE(expected.ok);

    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    // Six threads run 40 decodes each, every third one of the damaged file, so failing and
    // succeeding decodes overlap.
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const bool useDamaged = (t + i) % 3 == 0;
                const decodeResult result = decode(tavrix::pngTexture::load, useDamaged ? damaged : good);
                // A damaged file that decodes, or a good one whose pixels differ from the
                // single-threaded result, counts; the atomic counter is read only after every
                // thread has joined.
                if (useDamaged ? result.ok : result.pixels != expected.pixels)
                    ++mismatches;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
