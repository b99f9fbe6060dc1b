// The DDS decoder: the top level of DXT5 data passed on unchanged, other formats refused without a word,
// headers whose image is not in the file, and images beyond the texture size limit.
#include <GL/glew.h>

#include "client/ddstexture.h"
#include "imagetest.h"
#include "platformlib/util/loggerinterface.h"

using namespace tavrix::test;
using tavrix::util::LOG_INFO;

namespace {

class ddsTextureTest : public imageTest {};

// Each case's file keeps the DXT5 data right behind the header, so the expected pixels are the
// file's own bytes and only the top level's length must be computed.
TEST_F(ddsTextureTest, theTopLevelIsPassedOnCompressed)
{
    struct levelCase {
        const char* name;
        byteString file;
        uint32_t width, height, bytes;
    };
    // DXT5 stores 16 bytes per 4 x 4 block, sides rounded up: 64 x 64 is 16 x 16 blocks, 4096
    // bytes; 5 x 3 is 2 x 1 blocks, 32 bytes; 8 x 8 is 2 x 2 blocks, 64 bytes.
    const levelCase cases[] = {
        // 4096 + 1024 + 256 + 64 + 16 + 16 + 16 bytes of levels.
        {"64 x 64 with 7 levels", ddsFile(64, 64, 7, 5488), 64, 64, 4096},
        {"partial blocks round up", ddsFile(5, 3, 1, 32), 5, 3, 32},
        {"no count, one level", ddsFile(8, 8, 0, 64), 8, 8, 64},
        // The upload takes exactly the top level; more would fail it.
        {"no count, more behind the level", ddsFile(8, 8, 0, 64 + 16 + 16), 8, 8, 64},
    };
    for (const levelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const decodeResult result = decode(tavrix::ddsTexture::load, c.file);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.width, c.width);
        EXPECT_EQ(result.height, c.height);
        EXPECT_EQ(result.glFormat, uint32_t(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT));
        EXPECT_EQ(result.bytes, c.bytes);
        // The DDS magic of 4 bytes and its 124-byte header put the top level at offset 128.
        EXPECT_EQ(result.pixels, byteString(c.file.begin() + 128, c.file.begin() + 128 + c.bytes));
    }
    // Checked once after the loop and never cleared in it, so a line logged by any case fails the
    // test.
    EXPECT_EQ(captured.texts(), std::vector<std::string>{});
}

TEST_F(ddsTextureTest, otherFormatsFailSilently)
{
    // The lower-case "dxt5" expects the format code to be matched case by case; each of these is
    // refused with an empty log.
    for (const char* fourCC : {"DXT1", "DXT3", "DX10", "dxt5"}) {
        SCOPED_TRACE(fourCC);
        expectFailure(decodeRefused(tavrix::ddsTexture::load, ddsFile(4, 4, 1, 16, fourCC)), captured, LOG_INFO, {});
    }
}

TEST_F(ddsTextureTest, headersWithoutTheirImageFail)
{
    // The fourth byte of the magic is replaced, leaving a full-length header that only the magic
    // check can reject.
    byteString wrongMagic = ddsFile(4, 4, 1, 16);
    wrongMagic[3] = '_';
    // A header with no data is exactly 128 bytes; one fewer cannot hold it.
    byteString shortHeader = ddsFile(4, 4, 0, 0);
    shortHeader.pop_back();
    struct failureCase {
        const char* name;
        byteString file;
        const char* line;
    };
    // 8 x 4 is 2 x 1 blocks, 32 bytes, so 31 is short; 8 x 8 needs 64, not 48; 16384 x 16384 is
    // 4096 x 4096 blocks of 16 bytes, 256 MiB against 16 present; zero sides are refused as a size
    // even with no level count.
    const failureCase cases[] = {
        {"127 bytes", shortHeader, "ddsTexture::load() -> NOT_HEADER\n"},
        {"no magic", wrongMagic, "ddsTexture::load() -> NOT_HEADER\n"},
        {"header only", ddsFile(4, 4, 0, 0), "ddsTexture::load() -> No Image Data (dwMipMapCount=0)\n"},
        {"header only with a level count", ddsFile(4, 4, 1, 0), "ddsTexture::load() -> file truncated / defect\n"},
        {"top level one byte short", ddsFile(8, 4, 2, 31), "ddsTexture::load() -> file truncated / defect\n"},
        {"no count, level short", ddsFile(8, 8, 0, 48), "ddsTexture::load() -> file truncated / defect\n"},
        {"256 MiB claimed", ddsFile(16384, 16384, 1, 16), "ddsTexture::load() -> file truncated / defect\n"},
        {"beyond any texture", ddsFile(0xFFFFFFFF, 0xFFFFFFFF, 1, 16), "ddsTexture::load() -> invalid image size\n"},
        {"no columns", ddsFile(0, 4, 1, 16), "ddsTexture::load() -> invalid image size\n"},
        {"no rows", ddsFile(4, 0, 0, 16), "ddsTexture::load() -> invalid image size\n"},
    };
    for (const failureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so each case is compared with its own single line.
        captured.clear();
        expectFailure(decodeRefused(tavrix::ddsTexture::load, c.file), captured, LOG_INFO, {c.line});
    }
}

TEST_F(ddsTextureTest, imagesBeyondTheTextureSizeLimitFail)
{
    // Sized to the exact top level: 16385 x 1 is 4097 x 1 blocks, 65552 bytes.
    expectTextureSizeLimit(
        tavrix::ddsTexture::load,
        [](uint32_t width, uint32_t height) { return ddsFile(width, height, 1, (width + 3) / 4 * ((height + 3) / 4) * 16); },
        captured, LOG_INFO, {"ddsTexture::load() -> invalid image size\n"});
}

} // namespace
