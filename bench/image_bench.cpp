// The PNG decoder against plain libpng use (png_read_png into its own rows, then the rows copied bottom
// first, as a caller would; and libpng's simplified reader with a negative stride), and the BMP, TGA and
// DDS decoders' throughput. Bytes per second count decoded bytes; "ratio" is the rival's time over ours.
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/bmptexture.h"
#include "client/ddstexture.h"
#include "client/pngtexture.h"
#include "client/tgatexture.h"
#include "platformlib/allocator/roalloc.h"
#include "support/bytegenerator.h"
#include "support/imagefiles.h"

namespace {

using tavrix::test::byteString;

// A texture-like image: smooth gradients with a little noise, 4 channels.
byteString texturePixels(uint32_t width, uint32_t height, uint32_t channels)
{
    // The size is computed in size_t, so width * height * channels cannot wrap at 32 bits. For
    // 1024 x 1024 x 4 that is 4194304 bytes.
    byteString pixels(size_t(width) * height * channels);
    tavrix::test::byteGenerator noise(2463534242u);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t x = noise.next();
        const size_t pixel = i / channels;
        const uint32_t column = uint32_t(pixel % width), row = uint32_t(pixel / width);
        // Each byte is (column * (channel + 1) + row * 2) / 4 plus 0 to 7 of noise, cut to 8 bits,
        // so later channels climb faster and large values wrap. Example: column 10, row 3, channel
        // 2 gives (30 + 6) / 4 = 9, so the byte is 9 to 16.
        pixels[i] = uint8_t((column * (i % channels + 1) + row * 2) / 4 + (x & 7));
    }
    return pixels;
}

// Rows of the given channels, top first, cut from the texture-like pixels.
std::vector<byteString> textureRows(uint32_t width, uint32_t height, uint32_t channels)
{
    // All pixels are built once, then sliced.
    const byteString pixels = texturePixels(width, height, channels);
    std::vector<byteString> rows;
    for (uint32_t y = 0; y < height; ++y)
        rows.emplace_back(pixels.begin() + size_t(y) * width * channels, pixels.begin() + size_t(y + 1) * width * channels);
    return rows;
}

byteString pngFile(uint32_t width, uint32_t height, bool alpha)
{
    // Eight bits per channel: RGBA with 4-channel rows, or RGB with 3.
    byteString file = tavrix::test::pngFile({width, height, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                                             textureRows(width, height, alpha ? 4 : 3)});
    // An empty result means no file was written. Without an input there is nothing to measure, so
    // the run stops.
    if (file.empty())
        std::abort();
    return file;
}

byteString bmpFile(uint32_t width, uint32_t height)
{
    // The 24-bit file takes 3-channel rows.
    return tavrix::test::bmpFile(int32_t(width), int32_t(height), 24, {}, textureRows(width, height, 3));
}

byteString tgaFile(uint32_t width, uint32_t height, bool runLength)
{
    const byteString pixels = texturePixels(width, height, 4);
    // Image type 2 is the uncompressed true-colour TGA. The 32-bit pixels are stored as they are.
    if (!runLength)
        return tavrix::test::tgaFile(2, uint16_t(width), uint16_t(height), 32, 0, pixels);
    // Runs of 8 equal pixels: what flat areas of a texture give.
    byteString packets;
    // The loop steps 32 bytes (8 pixels) at a time, so width * height must be a multiple of 8. For
    // 1024 x 1024 that gives 131072 packets of 5 bytes, 655360 bytes in all.
    for (size_t i = 0; i < pixels.size(); i += 4 * 8) {
        // In a run packet the high bit marks a run and the low 7 bits hold count - 1, so 7 repeats
        // the next pixel 8 times.
        packets.push_back(0x80 | 7);
        // Only the first pixel of each group of 8 is stored.
        packets.insert(packets.end(), pixels.begin() + i, pixels.begin() + i + 4);
    }
    // Image type 10 is the run-length true-colour TGA.
    return tavrix::test::tgaFile(10, uint16_t(width), uint16_t(height), 32, 0, packets);
}

byteString ddsFile(uint32_t width, uint32_t height)
{
    // Each 4 x 4 block of pixels gets 16 bytes of data. For 1024 x 1024 that is 256 * 256 * 16 =
    // 1048576 bytes.
    return tavrix::test::ddsFile(width, height, 1, size_t(width / 4) * (height / 4) * 16);
}

// One decode through a textureDecoder; the bytes it gave.
uint32_t ours(tavrix::textureDecoder load, const byteString& file)
{
    uint32_t width, height, format, bytes;
    // The decoder fills in the size, the format and the byte count, and returns a buffer that is
    // freed with rofree.
    void* pixels = load(file.data(), uint32_t(file.size()), &width, &height, &format, &bytes);
    if (!pixels)
        std::abort();
    rofree(pixels);
    // The decoder's own byte count feeds the bytes-per-second figure.
    return bytes;
}

// The read cursor handed to libpng through its io pointer: the whole file and the offset of the
// next unread byte.
struct memorySource {
    const byteString* file;
    size_t position;
};

void readFromMemory(png_structp png, png_bytep destination, size_t length)
{
    memorySource* source = static_cast<memorySource*>(png_get_io_ptr(png));
    // libpng asks for exactly length bytes. They are copied from the cursor, and the cursor moves
    // on so the next call continues from there.
    std::memcpy(destination, source->file->data() + source->position, length);
    source->position += length;
}

// The common way: png_read_png with the same transforms, then its rows copied into one buffer, bottom first.
uint32_t libpngReadPng(const byteString& file)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this must be set before any read call. Any
    // decode error ends the program.
    if (setjmp(png_jmpbuf(png)))
        std::abort();
    memorySource source{&file, 0};
    png_set_read_fn(png, &source, readFromMemory);
    // These transforms cut 16-bit samples to 8, unpack sub-byte pixels and expand palette or grey
    // images.
    png_read_png(png, info, PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_PACKING | PNG_TRANSFORM_EXPAND, nullptr);
    const uint32_t height = png_get_image_height(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    png_bytepp rows = png_get_rows(png, info);
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(rowBytes * height));
    for (uint32_t i = 0; i < height; ++i)
        std::memcpy(pixels + (height - 1 - i) * rowBytes, rows[i], rowBytes);
    // Destroying the structs frees libpng's rows, so the copy has to come first.
    png_destroy_read_struct(&png, &info, nullptr);
    // This keeps the copied buffer from being optimized away.
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
    return uint32_t(rowBytes * height);
}

// libpng's simplified reader, writing bottom row first through a negative stride.
uint32_t libpngSimplified(const byteString& file)
{
    png_image image;
    // The simplified reader wants a zeroed image whose version is set before the begin call.
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        std::abort();
    // The output is RGBA when the file has alpha, RGB otherwise.
    image.format = (image.format & PNG_FORMAT_FLAG_ALPHA) ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const uint32_t bytes = PNG_IMAGE_SIZE(image);
    void* pixels = std::malloc(bytes);
    // With a negative row stride, libpng writes the first row at the end of the buffer, so the
    // image comes out bottom first.
    if (!png_image_finish_read(&image, nullptr, pixels, -int32_t(PNG_IMAGE_ROW_STRIDE(image)), nullptr))
        std::abort();
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
    return bytes;
}

template <typename Decode>
double secondsPerDecode(Decode decode, const byteString& file)
{
    // Thirty decodes, timed as one span with a steady clock; the result is the average seconds per
    // decode.
    const int rounds = 30;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        decode(file);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count() / rounds;
}

// 512 x 512 RGBA, or 1024 x 1024 RGB.
const byteString& pngOfSide(int64_t side)
{
    // Static locals are built on the first call only, so making the files never falls inside a
    // timed loop. Any side other than 512 gets the 1024 RGB file.
    static const byteString rgba512 = pngFile(512, 512, true), rgb1024 = pngFile(1024, 1024, false);
    return side == 512 ? rgba512 : rgb1024;
}

uint32_t pngOurs(const byteString& file) { return ours(tavrix::pngTexture::load, file); }

void BM_pngTexture(benchmark::State& state)
{
    const byteString& file = pngOfSide(state.range(0));
    uint32_t bytes = 0;
    for (auto _ : state)
        bytes = pngOurs(file);
    // Iterations times the bytes of the last decode; each decode of the same file gives the same
    // count.
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    // These extra timings run after the state loop, outside the benchmark's own time. A ratio
    // above 1 means the rival was slower: 6 ms against 4 ms gives 1.5.
    const double mine = secondsPerDecode(pngOurs, file);
    state.counters["ratio_readPng"] = secondsPerDecode(libpngReadPng, file) / mine;
    state.counters["ratio_simplified"] = secondsPerDecode(libpngSimplified, file) / mine;
}

void BM_libpng_readPng(benchmark::State& state)
{
    const byteString& file = pngOfSide(state.range(0));
    uint32_t bytes = 0;
    for (auto _ : state)
        bytes = libpngReadPng(file);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void BM_libpng_simplified(benchmark::State& state)
{
    const byteString& file = pngOfSide(state.range(0));
    uint32_t bytes = 0;
    for (auto _ : state)
        bytes = libpngSimplified(file);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void throughput(benchmark::State& state, tavrix::textureDecoder load, const byteString& file)
{
    uint32_t bytes = 0;
    for (auto _ : state)
        bytes = ours(load, file);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    // The items counter is the decoded bytes divided by 4.
    state.SetItemsProcessed(int64_t(state.iterations()) * bytes / 4);
}

// The file argument is built before throughput starts, so the encode is not timed. It is redone on
// each call of this function.
void BM_bmpTexture_24bit(benchmark::State& state) { throughput(state, tavrix::bmpTexture::load, bmpFile(1024, 1024)); }
void BM_tgaTexture_32bit(benchmark::State& state)
{
    throughput(state, tavrix::tgaTexture::load, tgaFile(1024, 1024, false));
}
void BM_tgaTexture_runLength(benchmark::State& state)
{
    throughput(state, tavrix::tgaTexture::load, tgaFile(1024, 1024, true));
}
void BM_ddsTexture(benchmark::State& state) { throughput(state, tavrix::ddsTexture::load, ddsFile(1024, 1024)); }

// The argument picks the file in pngOfSide: 512 for RGBA, 1024 for RGB.
BENCHMARK(BM_pngTexture)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libpng_readPng)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libpng_simplified)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bmpTexture_24bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tgaTexture_32bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tgaTexture_runLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ddsTexture)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The allocator is set up before any decode, since decoded buffers are freed with rofree. It
    // is shut down only after the benchmarks end.
    roalloc_init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    roalloc_final();
    return 0;
}
