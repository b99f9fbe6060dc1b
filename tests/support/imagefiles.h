#pragma once
// Image files made in memory for the tests and benchmarks, in each format the texture decoders read: PNG
// through libpng in any colour type, depth and interlace, or 8-bit RGB(A) by hand; BMP with any header
// size, palette and row padding; TGA of any type and depth; DDS with any four-character code and level
// count. The short makers give a whole image of one colour or a pattern.
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace tavrix::test {

namespace detail {
inline void pngChunk(std::string& out, const char* type, const std::string& data)
{
    out += beBytes(uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    out += beBytes(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

inline void appendWritten(png_structp png, png_bytep data, size_t length)
{
    byteString* out = static_cast<byteString*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
} // namespace detail

inline std::string asText(const byteString& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Pixel (x, y), top row 0, as 0xRRGGBBAA.
using pixelFn = std::function<uint32_t(uint32_t x, uint32_t y)>;
inline uint32_t opaqueRed(uint32_t, uint32_t) { return 0xFF0000FF; }

// What libpng is given to write: the rows as stored, in the header's colour type and depth.
struct pngContent {
    uint32_t width;
    uint32_t height;
    int bitDepth;
    int colourType;
    std::vector<byteString> rows; // top row first, as stored
    std::vector<png_color> palette = {};
    byteString transparency = {};
    int transparentGrey = -1;
    int interlace = PNG_INTERLACE_NONE;
};

// The file libpng writes; empty when libpng refuses the content. Chunks that do not shape the pixels (a
// compressed comment and a gamma) ride along in every image.
inline byteString pngFile(const pngContent& image)
{
    byteString file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &file, detail::appendWritten, nullptr);
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_zTXt;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>("a test image, compressed");
    png_set_text(png, info, &text, 1);
    png_set_gAMA(png, info, 1 / 2.2);
    png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colourType, image.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!image.palette.empty())
        png_set_PLTE(png, info, image.palette.data(), int(image.palette.size()));
    if (!image.transparency.empty())
        png_set_tRNS(png, info, image.transparency.data(), int(image.transparency.size()), nullptr);
    if (image.transparentGrey >= 0) {
        png_color_16 key{};
        key.gray = png_uint_16(image.transparentGrey);
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    std::vector<png_bytep> rows;
    for (const byteString& row : image.rows)
        rows.push_back(const_cast<png_bytep>(row.data()));
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

namespace detail {
// 8-bit RGB or RGBA, every row unfiltered, with no chunk but the three it needs. fillRow(y, row) writes
// row y's pixels behind its filter byte; a row it leaves alone keeps the pixels of the one before. Row by
// row through one deflate stream, so an image of thousands of pixels a side never stands in memory unpacked.
inline std::string pngRows(uint32_t width, uint32_t height, bool alpha,
                           const std::function<void(uint32_t y, char* pixels)>& fillRow)
{
    std::string row(1 + size_t(width) * (alpha ? 4 : 3), '\0');
    std::string packed;
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    const auto feed = [&](std::string& bytes, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(bytes.data());
        z.avail_in = uInt(bytes.size());
        int result;
        do {
            char out[65536];
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof(out);
            result = deflate(&z, flush);
            packed.append(out, sizeof(out) - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    };
    for (uint32_t y = 0; y < height; ++y) {
        fillRow(y, &row[1]);
        feed(row, Z_NO_FLUSH);
    }
    std::string none;
    feed(none, Z_FINISH);
    deflateEnd(&z);

    std::string header = beBytes(width) + beBytes(height);
    header += std::string{char(8), char(alpha ? 6 : 2), 0, 0, 0};
    std::string file = "\x89PNG\r\n\x1a\n";
    pngChunk(file, "IHDR", header);
    pngChunk(file, "IDAT", packed);
    pngChunk(file, "IEND", "");
    return file;
}

inline char* putPixel(char* at, uint32_t p, bool alpha)
{
    *at++ = char(p >> 24);
    *at++ = char(p >> 16);
    *at++ = char(p >> 8);
    if (alpha)
        *at++ = char(p);
    return at;
}
} // namespace detail

// 8-bit RGB or RGBA of pixel(x, y).
inline std::string pngImage(uint32_t width, uint32_t height, bool alpha, pixelFn pixel = opaqueRed)
{
    return detail::pngRows(width, height, alpha, [&](uint32_t y, char* at) {
        for (uint32_t x = 0; x < width; ++x)
            at = detail::putPixel(at, pixel(x, y), alpha);
    });
}

// 8-bit RGB or RGBA all of one colour, 0xRRGGBBAA: one row made and packed height times.
inline std::string solidPngImage(uint32_t width, uint32_t height, bool alpha, uint32_t colour)
{
    return detail::pngRows(width, height, alpha, [&](uint32_t y, char* at) {
        for (uint32_t x = 0; y == 0 && x < width; ++x)
            at = detail::putPixel(at, colour, alpha);
    });
}

// A bitmap with the file header and an information header of infoSize bytes (40 unless given, its fields
// beyond the first 40 zero), the palette right behind it and the stored rows (bottom row first), each
// padded to 4 bytes with 0xEE unless the last row's padding is left out.
inline byteString bmpFile(int32_t width, int32_t height, uint16_t depth, const byteString& palette,
                          const std::vector<byteString>& storedRows, bool padLastRow = true, uint32_t infoSize = 40)
{
    const uint32_t headers = 14 + infoSize;
    byteString file(headers, 0);
    file[0] = 'B';
    file[1] = 'M';
    putLe(file, 10, uint32_t(headers + palette.size()));
    putLe(file, 14, infoSize);
    putLe(file, 18, width);
    putLe(file, 22, height);
    putLe<uint16_t>(file, 26, 1);
    putLe(file, 28, depth);
    append(file, palette);
    for (size_t i = 0; i < storedRows.size(); ++i) {
        append(file, storedRows[i]);
        if (padLastRow || i + 1 < storedRows.size())
            while ((file.size() - headers - palette.size()) % 4)
                file.push_back(0xEE);
    }
    putLe(file, 2, uint32_t(file.size()));
    return file;
}

// A TGA header of the given image type, the optional image id and the body as given.
inline byteString tgaFile(uint8_t type, uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor,
                          const byteString& body, const byteString& id = {})
{
    byteString file(18, 0);
    file[0] = uint8_t(id.size());
    file[2] = type;
    putLe(file, 12, width);
    putLe(file, 14, height);
    file[16] = depth;
    file[17] = descriptor;
    append(file, id);
    append(file, body);
    return file;
}

// Uncompressed 32-bit true colour, top row first, 8 bits of alpha.
inline std::string tgaImage(uint32_t width, uint32_t height, pixelFn pixel = opaqueRed)
{
    byteString body;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = pixel(x, y);
            body.insert(body.end(), {uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24), uint8_t(p)});
        }
    return asText(tgaFile(2, uint16_t(width), uint16_t(height), 32, 0x28, body));
}

// A 128-byte header and the given number of payload bytes counting up in steps of 7.
inline byteString ddsFile(uint32_t width, uint32_t height, uint32_t mipMapCount, size_t payload,
                          const char* fourCC = "DXT5")
{
    byteString file(128, 0);
    file[0] = 'D';
    file[1] = 'D';
    file[2] = 'S';
    file[3] = ' ';
    putLe(file, 4, uint32_t(124));
    putLe(file, 12, height);
    putLe(file, 16, width);
    putLe(file, 28, mipMapCount);
    putLe(file, 76, uint32_t(32));
    for (int i = 0; i < 4; ++i)
        file[84 + i] = uint8_t(fourCC[i]);
    for (size_t i = 0; i < payload; ++i)
        file.push_back(uint8_t(i * 7));
    return file;
}

// One level of DXT5 blocks.
inline std::string ddsImage(uint32_t width, uint32_t height)
{
    return asText(ddsFile(width, height, 1, size_t((width + 3) / 4) * ((height + 3) / 4) * 16));
}

} // namespace tavrix::test
