// Shader programs, their attributes and uniforms, built by the real driver: a textured quad drawn through
// both buffer roads and read back, the failure reports of every kind of broken shader, shaders from the
// content store, and the checks that skip attributes and silence uniforms.
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <functional>
#include <memory>
#include <regex>

#include "client/r_buffer.h"
#include "client/r_program.h"
#include "client/r_programattribs.h"
#include "client/r_programvar.h"
#include "glfixture.h"
#include "platformlib/posix/thread.h"

namespace r = tavrix::r;
namespace vfs = tavrix::vfs;
using tavrix::test::thrownMessage;
using tavrix::util::LOG_ERROR;

namespace {

// Vertex stage of the user interface's program: two attributes, texPos (two floats) then vtxPos
// (three floats), which together fill one five-value row of a format-2 buffer; the position is
// shifted by WindowPos before MVP is applied, and the texture coordinate is passed on as uv.
const char* const UI_VERTEX = R"(#version 120
attribute vec2 texPos;
attribute vec3 vtxPos;
uniform mat4 MVP;
uniform vec3 WindowPos;
varying vec2 uv;
void main()
{
    uv = texPos;
    gl_Position = MVP * vec4(vtxPos + WindowPos, 1.0);
}
)";

// Samples tex0 at uv; the texture unit it reads is whatever integer the tex0 uniform holds, so a
// test that binds its texture elsewhere than unit 0 must set that uniform.
const char* const UI_FRAGMENT = R"(#version 120
uniform sampler2D tex0;
varying vec2 uv;
void main()
{
    gl_FragColor = texture2D(tex0, uv);
}
)";

// A matrix attribute and a uniform array declared first: the driver's locations no longer equal the active
// indices of the attributes and uniforms behind them. "unused" is removed by the linker.
const char* const MIXED_VERTEX = R"(#version 120
attribute vec2 texPos;
attribute mat4 model;
attribute vec3 vtxPos;
attribute vec2 unused;
uniform vec4 pad[4];
uniform vec3 WindowPos;
uniform vec4 color;
uniform mat3 rot;
uniform mat4 MVP;
uniform int count;
uniform float scale;
varying vec4 tint;
void main()
{
    tint = color + pad[3] * float(count) + vec4(rot[0], scale);
    gl_Position = MVP * model * vec4(vtxPos + WindowPos, 1.0) + vec4(texPos, 0.0, 0.0);
}
)";

// Reads tex0 and tint, which keeps tex0 and every uniform feeding tint active after the link;
// UniformChecks looks up each of them by name.
const char* const MIXED_FRAGMENT = R"(#version 120
uniform sampler2D tex0;
varying vec4 tint;
void main()
{
    gl_FragColor = tint * texture2D(tex0, vec2(0.5));
}
)";

// Fixture helpers that read vertex attribute state and captured log lines back from the driver,
// plus one draw routine shared by the drawing tests.
class programTest : public tavrix::test::glFixture {
protected:
    // glGetVertexAttribiv reads the state of the vertex array object currently bound, so callers
    // bind the attributes first and bind vertex array 0 afterwards.
    static GLint attribParameter(GLint location, GLenum name)
    {
        GLint value = 0;
        glGetVertexAttribiv(GLuint(location), name, &value);
        return value;
    }
    // With a buffer object bound, the stored attribute "pointer" is a byte offset into that
    // buffer, so it is turned into an integer for comparison.
    static uintptr_t attribOffset(GLint location)
    {
        void* pointer = nullptr;
        glGetVertexAttribPointerv(GLuint(location), GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        return reinterpret_cast<uintptr_t>(pointer);
    }
    // Only the error lines captured by the fixture, in the order they were logged.
    std::vector<std::string> errors() const { return captured.texts(LOG_ERROR); }
    // On black, four rows as a triangle strip with the program in use, which is then left.
    static void drawStrip(r::ProgramAttribs& attribs)
    {
        // Covers the whole target, so the orthographic projection used by the tests maps one unit
        // to one pixel.
        glViewport(0, 0, WIDTH, HEIGHT);
        glClearColor(0, 0, 0, 1);
        // Clearing to opaque black is what makes pixels outside the quad read {0, 0, 0, 255}.
        glClear(GL_COLOR_BUFFER_BIT);
        // Sets up the vertex arrays only; the caller must already have made the program current
        // with useProgram.
        attribs.bind();
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // Both bindings are reset so that attribute queries and draws in later checks do not see
        // this draw's state.
        glBindVertexArray(0);
        glUseProgram(0);
        // Waits until the draw has finished before the caller reads pixels back.
        glFinish();
    }
};

// The quad's four rows (u, v, x, y, z), 32 pixels wide, as a triangle strip.
const float QUAD[20] = {0, 0, 0, 0, 0, 1, 0, 32, 0, 0, 0, 1, 0, 32, 0, 1, 1, 32, 32, 0};

// The user interface's program draws a 2x2 texture through a format-2 buffer filled either way; the texture
// sits on unit 1, so only a working sampler uniform finds it.
TEST_F(programTest, DrawsTexturedQuad)
{
    // Built from the two source strings; the constructor logs an info line with the load time.
    r::Program program("ui", UI_VERTEX, UI_FRAGMENT);
    // The load time is printed with exactly five decimals, for example "0.01234 Seconds".
    const std::regex loaded("new Program: loaded Shader 'ui' in [0-9]+\\.[0-9]{5} Seconds\n");
    bool reported = false;
    // Every info line is scanned because other info lines may be logged alongside the load report.
    for (const std::string& line : captured.texts(tavrix::util::LOG_INFO))
        reported |= std::regex_match(line, loaded);
    EXPECT_TRUE(reported);

    // Four RGBA texels in upload order: red, green, blue, white; the first two form the row at
    // texture coordinate v = 0.
    const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // The texture goes to unit 1 while unit 0 is made active again below, so unit 0 holds no
    // texture and the draw only shows texels if the sampler uniform points at 1.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Nearest filtering keeps each quarter of the quad exactly one texel; without setting the
    // minification filter the default needs mipmaps, which this texture lacks.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Texel rows are read with no padding between them.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glActiveTexture(GL_TEXTURE0);

    // The same draw through both buffer roads: raw data into an allocated store, and rows compiled
    // into one store.
    for (bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "allocated stream buffer" : "compiled static buffer");
        auto buffer = std::make_unique<r::Buffer>(2, "quad", 1, 0, streamed ? r::BUFFER_STREAM : r::BUFFER_STATIC);
        if (streamed) {
            // The store must exist before the raw setter can bind it; rawSetBufferData then
            // replaces it with the 80 bytes of QUAD.
            buffer->allocate();
            buffer->rawSetBufferData(QUAD, sizeof(QUAD));
        } else {
            // Each QUAD row of five floats (u, v, x, y, z) becomes one row of column 0, so the
            // compiled store holds the same 80 bytes.
            for (int row = 0; row < 4; ++row) {
                const float* v = QUAD + 5 * row;
                buffer->addRow(0, double(v[0]), double(v[1]), double(v[2]), double(v[3]), double(v[4]));
            }
            buffer->compile();
        }
        // The attributes take their offsets in the order added: texPos at byte 0, vtxPos at byte
        // 8, with the row size of 20 bytes as stride.
        auto attribs = std::make_unique<r::ProgramAttribs>(&program, buffer.get());
        attribs->addAttrib("texPos", r::VEC2);
        attribs->addAttrib("vtxPos", r::VEC3);
        attribs->compile();

        // The program must be current before the uniform setters below, which act on the program
        // in use.
        ASSERT_TRUE(r::useProgram(&program));
        // Each handle looks up its uniform by name and checks the requested type against the
        // shader's.
        r::ProgramVar mvp(&program, r::MAT4, "MVP");
        r::ProgramVar sampler(&program, r::SAMPLER2D, "tex0");
        r::ProgramVar windowPos(&program, r::VEC3, "WindowPos");
        // Maps window coordinates (0 to WIDTH, 0 to HEIGHT) straight onto pixels, origin at the
        // bottom left.
        mvp.setMat4(glm::ortho(0.0f, float(WIDTH), 0.0f, float(HEIGHT), -1.0f, 1.0f));
        sampler.setInt(1);
        // Shifts the 32-pixel quad to cover x and y from 16 to 48.
        windowPos.setVec3(glm::vec3(16, 16, 0));

        // The strip's four rows give two triangles that together cover the whole quad.
        drawStrip(*attribs);

        // At (20, 20) the texture coordinate is (4/32, 4/32) = (0.125, 0.125), inside the first
        // texel, red; (44, 20) gives u = 0.875, the green texel; (20, 44) the blue one; (44, 44)
        // the white one.
        EXPECT_EQ(std::vector<uint8_t>({255, 0, 0, 255}), pixel(20, 20));
        EXPECT_EQ(std::vector<uint8_t>({0, 255, 0, 255}), pixel(44, 20));
        EXPECT_EQ(std::vector<uint8_t>({0, 0, 255, 255}), pixel(20, 44));
        EXPECT_EQ(std::vector<uint8_t>({255, 255, 255, 255}), pixel(44, 44));
        // (8, 8) and (52, 52) lie outside 16 to 48, so they keep the black clear colour.
        EXPECT_EQ(std::vector<uint8_t>({0, 0, 0, 255}), pixel(8, 8));
        EXPECT_EQ(std::vector<uint8_t>({0, 0, 0, 255}), pixel(52, 52));
    }
    // Neither road may log an error.
    EXPECT_EQ(std::vector<std::string>(), errors());
    glDeleteTextures(1, &texture);
}

// Each attribute starts where the one before it ends; a matrix takes one location per column.
TEST_F(programTest, AttributesFollowEachOtherInTheRow)
{
    // One expected attribute location: a vector has a single entry, a matrix one entry per column.
    struct column {
        const char* name;
        GLint index; // the matrix column, 0 for a vector
        GLint size;
        uintptr_t offset;
    };
    struct layoutCase {
        const char* program;
        const char* vertex;
        const char* fragment;
        int32_t format;
        std::vector<std::pair<const char*, int32_t>> attribs;
        GLint stride;
        std::vector<column> columns;
    };
    // The stride is the buffer's row size, values per row times 4: 5 * 4 = 20 for format 2, 10 * 4
    // = 40 for format 4. In the mixed case offsets accumulate: texPos takes 8 bytes, the mat4
    // columns sit 16 bytes apart at 8, 24, 40 and 56, and vtxPos follows at 8 + 64 = 72, while the
    // stride stays at the row size of 40.
    const layoutCase cases[] = {
        {"ui", UI_VERTEX, UI_FRAGMENT, 2, {{"texPos", r::VEC2}, {"vtxPos", r::VEC3}}, 20,
         {{"texPos", 0, 2, 0}, {"vtxPos", 0, 3, 8}}},
        {"mixed", MIXED_VERTEX, MIXED_FRAGMENT, 4, {{"texPos", r::VEC2}, {"model", r::MAT4}, {"vtxPos", r::VEC3}}, 40,
         {{"texPos", 0, 2, 0}, {"model", 0, 4, 8}, {"model", 1, 4, 24}, {"model", 2, 4, 40}, {"model", 3, 4, 56}, {"vtxPos", 0, 3, 72}}},
    };
    for (const layoutCase& c : cases) {
        SCOPED_TRACE(c.program);
        r::Program program(c.program, c.vertex, c.fragment);
        // An allocated stream buffer already has its object, which compiling the attributes has to
        // bind.
        r::Buffer buffer(c.format, "rows", 1, 0, r::BUFFER_STREAM);
        buffer.allocate();
        r::ProgramAttribs attribs(&program, &buffer);
        for (const auto& [name, type] : c.attribs)
            attribs.addAttrib(name, type);
        attribs.compile();
        // Every attribute here exists in its program with the given type, so nothing may be
        // logged.
        EXPECT_EQ(std::vector<std::string>(), errors());
        // Binds the vertex array, so the queries below read the state that compile recorded.
        attribs.bind();
        for (const column& col : c.columns) {
            SCOPED_TRACE(std::string(col.name) + " column " + std::to_string(col.index));
            // A matrix column's location is the matrix's base location plus the column index.
            const GLint location = glGetAttribLocation(program.getId(), col.name) + col.index;
            EXPECT_EQ(1, attribParameter(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED));
            EXPECT_EQ(c.stride, attribParameter(location, GL_VERTEX_ATTRIB_ARRAY_STRIDE));
            EXPECT_EQ(col.size, attribParameter(location, GL_VERTEX_ATTRIB_ARRAY_SIZE));
            EXPECT_EQ(col.offset, attribOffset(location));
            // Every attribute must source its data from this buffer's object.
            EXPECT_EQ(GLint(buffer.getVbo()), attribParameter(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING));
        }
        glBindVertexArray(0);
    }
}

// Attributes are checked by name, so those behind a matrix attribute pass; one removed by the linker or of
// the wrong type is skipped but still counts its bytes.
TEST_F(programTest, AttributeChecks)
{
    // MIXED_VERTEX puts a mat4 before vtxPos and drops "unused", so driver locations differ from
    // declaration order.
    r::Program program("mixed", MIXED_VERTEX, MIXED_FRAGMENT);
    const GLint texPos = glGetAttribLocation(program.getId(), "texPos");
    const GLint vtxPos = glGetAttribLocation(program.getId(), "vtxPos");
    // The checks are meant to show that attributes are found by name; a driver that puts texPos,
    // the first declared attribute, at location 0 leaves nothing for the test to tell apart.
    ASSERT_NE(0, texPos) << "this driver gives the first attribute its first location";

    // Format 4 gives a 40-byte row, the stride expected below.
    r::Buffer buffer(4, "wide", 1, 0, r::BUFFER_STREAM);
    buffer.allocate();
    r::ProgramAttribs attribs(&program, &buffer);
    // Offsets are traced through the five calls: "unused" is skipped and counts 8 bytes; texPos as
    // FLOAT is skipped and counts 4, reaching 12; vtxPos as VEC3 is valid at 12 and counts 12,
    // reaching 24; texPos as VEC2 is valid at 24; vtxPos as VEC2 is skipped and leaves vtxPos at
    // offset 12.
    attribs.addAttrib("unused", r::VEC2);
    attribs.addAttrib("texPos", r::FLOAT);
    attribs.addAttrib("vtxPos", r::VEC3);
    attribs.addAttrib("texPos", r::VEC2);
    attribs.addAttrib("vtxPos", r::VEC2);
    attribs.compile();
    // After compile the log holds the three rejections in the order of the calls.
    EXPECT_EQ(std::vector<std::string>({
                  "ProgramAttribs::addAtrib() -> 'unused' does not exist in Program 'mixed' - skipping\n",
                  "ProgramAttribs::addAtrib() -> Specified type (FLOAT) for attribute 'texPos' in Program 'mixed' does not match the shaders type (Float Vec2)\n",
                  "ProgramAttribs::addAtrib() -> Specified type (VEC2) for attribute 'vtxPos' in Program 'mixed' does not match the shaders type (Float Vec3)\n",
              }),
              errors());
    attribs.bind();
    EXPECT_EQ(8u + 4u, attribOffset(vtxPos));
    EXPECT_EQ(8u + 4u + 12u, attribOffset(texPos));
    // The stride stays the buffer's row size whatever the attributes add up to.
    EXPECT_EQ(40, attribParameter(texPos, GL_VERTEX_ATTRIB_ARRAY_STRIDE));
    EXPECT_EQ(1, attribParameter(texPos, GL_VERTEX_ATTRIB_ARRAY_ENABLED));
    glBindVertexArray(0);
}

// A matrix attribute is fed column by column: each column its own location, one after the other in the row.
const char* const MATRIX_VERTEX = R"(#version 120
attribute mat3 frame;
attribute float shade;
varying vec3 colour;
void main()
{
    colour = frame[1] * shade;
    gl_Position = vec4(frame[0].xy * frame[2].x, 0.0, 1.0);
}
)";

// The colour computed per vertex is written out opaque.
const char* const MATRIX_FRAGMENT = R"(#version 120
varying vec3 colour;
void main()
{
    gl_FragColor = vec4(colour, 1.0);
}
)";

// Rows of format 4: a mat3 of position, colour and scale, then the shade. The quad covers the middle half.
TEST_F(programTest, DrawsThroughAMatrixAttribute)
{
    // Format-4 rows carry 10 values: the nine of the mat3 followed by the shade.
    r::Program program("matrix", MATRIX_VERTEX, MATRIX_FRAGMENT);
    r::Buffer buffer(4, "frames", 1, 0, r::BUFFER_STATIC);
    // Per corner, frame column 0 is (x, y, 0), column 1 the colour (1, 0, 1), column 2 the scale
    // (0.5, 0, 0), and the shade 0.6; each corner lands at (x * 0.5, y * 0.5), the middle half of
    // the target.
    for (const auto& [x, y] : {std::pair{-1.0, -1.0}, {1.0, -1.0}, {-1.0, 1.0}, {1.0, 1.0}})
        buffer.addRow(0, x, y, 0.0, 1.0, 0.0, 1.0, 0.5, 0.0, 0.0, 0.6);
    buffer.compile();
    r::ProgramAttribs attribs(&program, &buffer);
    // A mat3 takes three locations of 12 bytes each, at offsets 0, 12 and 24, so shade follows at
    // 36, inside the 40-byte row.
    attribs.addAttrib("frame", r::MAT3);
    attribs.addAttrib("shade", r::FLOAT);
    attribs.compile();
    EXPECT_EQ(std::vector<std::string>(), errors());

    ASSERT_TRUE(r::useProgram(&program));
    drawStrip(attribs);
    // The colour (1, 0, 1) times 0.6 gives 0.6 * 255 = 153 in red and blue.
    EXPECT_EQ(std::vector<uint8_t>({153, 0, 153, 255}), pixel(32, 32));
    EXPECT_EQ(std::vector<uint8_t>({0, 0, 0, 255}), pixel(8, 8));
}

// Attributes with one position, compiled: the buffer has its store.
r::ProgramAttribs* compiledPositions(r::Program& program, r::Buffer& buffer)
{
    // Allocation gives the buffer its object; compiling the attributes fails on a streamed buffer
    // without one.
    buffer.allocate();
    // The caller owns the returned attributes; deleting them also deletes their vertex array.
    auto* attribs = new r::ProgramAttribs(&program, &buffer);
    attribs->addAttrib("vtxPos", r::VEC3);
    attribs->compile();
    return attribs;
}

TEST_F(programTest, AttribsCompileOnce)
{
    r::Program program("ui", UI_VERTEX, UI_FRAGMENT);
    r::Buffer buffer(2, "rows", 1, 0, r::BUFFER_STREAM);
    r::ProgramAttribs* attribs = compiledPositions(program, buffer);
    const GLuint vao = attribs->getVao();
    ASSERT_NE(r::INVALID_ID, vao);
    // A second compile only logs and keeps the first vertex array.
    attribs->compile();
    EXPECT_EQ(std::vector<std::string>({"ProgramAttribs::compile() -> Already Compiled!\n"}), errors());
    EXPECT_EQ(vao, attribs->getVao());
    EXPECT_TRUE(glIsVertexArray(vao));
    // Deleting the attributes removes their vertex array from the driver.
    delete attribs;
    EXPECT_FALSE(glIsVertexArray(vao));

    // Never compiled: its records go with it (the fixture's leak check).
    auto* pending = new r::ProgramAttribs(&program, &buffer);
    // Records added but never compiled, one of them under a name the program lacks, still have to
    // be released by the destructor.
    pending->addAttrib("texPos", r::VEC2);
    pending->addAttrib("nothing", r::VEC2);
    delete pending;
}

TEST_F(programTest, AttribsCompileFailures)
{
    r::Program program("ui", UI_VERTEX, UI_FRAGMENT);
    // Never allocated, so this buffer has no object for compile to bind.
    r::Buffer unallocated(2, "unallocated", 1, 0, r::BUFFER_STREAM);
    {
        r::ProgramAttribs attribs(&program, &unallocated);
        attribs.addAttrib("texPos", r::VEC2);
        EXPECT_EQ("ProgramAttribs::compile() -> Failed to bind the asociated VertexBuffer @ GFX-Adapter (associated Program: 'ui')  (GL errno: 1282 / Unknown error)\n",
                  thrownMessage([&] { attribs.compile(); }, true));
        // The failed bind must not have created a buffer object under the placeholder id.
        EXPECT_FALSE(glIsBuffer(r::INVALID_ID));
    }
    r::Buffer buffer(2, "rows", 1, 0, r::BUFFER_STREAM);
    buffer.allocate();
    {
        // An unknown type passes the lookup and fails on its size; the records left are still released.
        r::ProgramAttribs attribs(&program, &buffer);
        attribs.addAttrib("texPos", r::VEC2);
        // Type 9 is not one of the known attribute types.
        attribs.addAttrib("vtxPos", 9);
        attribs.addAttrib("texPos", r::VEC2);
        EXPECT_EQ("ProgramAttribs, getTypeSpace() 9 is unknown!\n", thrownMessage([&] { attribs.compile(); }, true));
    }
    // Restores vertex array binding 0 for the checks that follow.
    glBindVertexArray(0);
    // Thrown failures are reported through the exceptions only, not as logged errors.
    EXPECT_EQ(std::vector<std::string>(), errors());
}

// Byte size and OpenGL type per attribute type: each float or integer takes 4 bytes, so MAT3 takes
// 9 * 4 = 36 and MAT4 16 * 4 = 64.
TEST(typeSpace, Table)
{
    const struct {
        int32_t type;
        uint32_t bytes;
        GLenum glType;
    } cases[] = {{r::VEC2, 8, GL_FLOAT_VEC2}, {r::VEC3, 12, GL_FLOAT_VEC3}, {r::MAT3, 36, GL_FLOAT_MAT3}, {r::MAT4, 64, GL_FLOAT_MAT4},
                 {r::SAMPLER2D, 4, GL_SAMPLER_2D}, {r::FLOAT, 4, GL_FLOAT}, {r::INT, 4, GL_INT}, {r::UINT, 4, GL_UNSIGNED_INT}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.bytes, r::getTypeSpace(c.type)) << c.type;
        EXPECT_EQ(c.glType, r::glTypeOf(c.type)) << c.type;
    }
    // The type is printed as unsigned, so -3 appears as 4294967293.
    for (int32_t type : {0, 9, -3})
        EXPECT_EQ("ProgramAttribs, getTypeSpace() " + std::to_string(uint32_t(type)) + " is unknown!\n", thrownMessage([&] { r::getTypeSpace(type); }, true));
    // glTypeName names OpenGL type constants; GL_UNSIGNED_INT and 0 both get "Unknown".
    EXPECT_STREQ("Sampler Cube", r::glTypeName(GL_SAMPLER_CUBE));
    EXPECT_STREQ("Mat4x3", r::glTypeName(GL_FLOAT_MAT4x3));
    EXPECT_STREQ("Unknown", r::glTypeName(GL_UNSIGNED_INT));
    EXPECT_STREQ("Unknown", r::glTypeName(0));
}

TEST_F(programTest, UniformChecks)
{
    r::Program program("mixed", MIXED_VERTEX, MIXED_FRAGMENT);
    const GLuint id = program.getId();
    // Every uniform failure line ends with the program's id and name.
    const std::string tail = " [ID: " + std::to_string(id) + ", ShaderName: mixed]\n";
    // kept is the type the handle holds afterwards: the requested one on a match, 0 on a mismatch.
    // An INT uniform also accepts UINT. The expected text is matched exactly, so each message must
    // stay as written.
    const struct {
        const char* name;
        int32_t type;
        int32_t kept;
        std::string error;
    } cases[] = {
        {"WindowPos", r::VEC3, r::VEC3, ""},
        {"MVP", r::MAT4, r::MAT4, ""},
        {"tex0", r::SAMPLER2D, r::SAMPLER2D, ""},
        {"count", r::INT, r::INT, ""},
        {"scale", r::FLOAT, r::FLOAT, ""},
        {"rot", r::MAT3, r::MAT3, ""},
        {"count", r::UINT, r::UINT, ""},
        {"color", r::VEC3, 0, "ProgramVar(color): Requested Type (VEC3) does'nt match the shader's type, Uniform Type: Float Vec4" + tail},
        {"WindowPos", r::VEC2, 0, "ProgramVar(WindowPos): Requested Type (VEC2) does'nt match the shader's type, Uniform Type: Float Vec3" + tail},
        {"rot", r::MAT4, 0, "ProgramVar(rot): Requested Type (MAT4) doesn't match the shader's type, Uniform Type: Mat3" + tail},
        {"MVP", r::MAT3, 0, "ProgramVar(MVP): Requested Type (MAT3) doesn't match the shader's type, Uniform Type: Mat4" + tail},
        {"count", r::SAMPLER2D, 0, "ProgramVar(count): Requested Type (SAMPLER2D) doesn't match the shader's type, Uniform Type: Int" + tail},
        {"count", r::FLOAT, 0, "ProgramVar(count): Requested Type (FLOAT) doesn't match the shader's type, Uniform Type: Int" + tail},
        {"scale", r::INT, 0, "ProgramVar(scale): Requested Type (INT) doesn't match the shader's type, Uniform Type: Float" + tail},
        // At location -1 there is no uniform whose type could be asked for.
        {"missing", r::VEC3, 0, "ProgramVar(missing): get uniform type, Uniform Type: Unknown" + tail},
    };
    // The log is cleared before each case so that only that case's line is compared.
    for (const auto& c : cases) {
        captured.clear();
        r::ProgramVar var(&program, c.type, c.name);
        EXPECT_EQ(c.kept, var.getType()) << c.name << " " << c.type;
        EXPECT_EQ(c.error.empty() ? std::vector<std::string>() : std::vector<std::string>({c.error}), errors());
    }

    // Only a failing location lookup is the missing variable: a program the driver no longer knows.
    {
        // Deleting the program's name behind the object makes the uniform location lookup itself
        // fail.
        r::Program gone("gone", UI_VERTEX, UI_FRAGMENT);
        glDeleteProgram(gone.getId());
        captured.clear();
        r::ProgramVar var(&gone, r::VEC3, "WindowPos");
        // The handle stays inert with type 0.
        EXPECT_EQ(0, var.getType());
        EXPECT_EQ(std::vector<std::string>({"ProgramVar(WindowPos): get uniform location (Var is Missing in Shader), Uniform Type: Unknown [ID: " +
                                            std::to_string(gone.getId()) + ", ShaderName: gone]\n"}),
                  errors());
    }
    // Its own delete of the vanished name only sets an error.
    while (glGetError() != GL_NO_ERROR) {
    }
}

// Each setter acts only on a handle of its own type, and an inert handle sets nothing.
TEST_F(programTest, UniformSetters)
{
    // The mixed program has uniforms of every type that a setter is checked on here.
    r::Program program("mixed", MIXED_VERTEX, MIXED_FRAGMENT);
    const GLuint id = program.getId();
    // useProgram returns true for a program object, and that program becomes the current one.
    ASSERT_TRUE(r::useProgram(&program));
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLint(id), current);

    r::ProgramVar windowPos(&program, r::VEC3, "WindowPos");
    // color is a vec4 in the shader, so this VEC3 handle is inert and its setVec3 must leave color
    // untouched.
    r::ProgramVar asVec3(&program, r::VEC3, "color");
    r::ProgramVar mvp(&program, r::MAT4, "MVP");
    r::ProgramVar count(&program, r::INT, "count");
    r::ProgramVar sampler(&program, r::SAMPLER2D, "tex0");
    windowPos.setVec3(glm::vec3(1, 2, 3));
    asVec3.setVec3(glm::vec3(4, 5, 6));
    // A translation, so the matrix is not symmetric and a transposed upload would read back
    // differently.
    const glm::mat4 matrix = glm::translate(glm::mat4(1.0f), glm::vec3(7, 8, 9));
    mvp.setMat4(matrix);
    count.setInt(5);
    sampler.setInt(3);
    // Setters of other types on the same handles change nothing.
    windowPos.setInt(9);
    mvp.setVec3(glm::vec3(9, 9, 9));
    sampler.setMat4(glm::mat4(2.0f));

    // Sized for the 16 floats of MVP; the shorter uniforms overwrite only their leading values.
    float values[16] = {};
    glGetUniformfv(id, glGetUniformLocation(id, "WindowPos"), values);
    EXPECT_EQ(std::vector<float>({1, 2, 3}), std::vector<float>(values, values + 3));
    glGetUniformfv(id, glGetUniformLocation(id, "color"), values);
    // color keeps its initial value of all zeros.
    EXPECT_EQ(std::vector<float>({0, 0, 0, 0}), std::vector<float>(values, values + 4));
    glGetUniformfv(id, glGetUniformLocation(id, "MVP"), values);
    // Read back in column-major order, the same layout as glm's value_ptr.
    EXPECT_EQ(std::vector<float>(glm::value_ptr(matrix), glm::value_ptr(matrix) + 16), std::vector<float>(values, values + 16));
    GLint integer = -1;
    glGetUniformiv(id, glGetUniformLocation(id, "count"), &integer);
    // The INT handle count still reads 0 after setInt(5), while the sampler handle tex0 reads the
    // 3 it was given.
    EXPECT_EQ(0, integer);
    glGetUniformiv(id, glGetUniformLocation(id, "tex0"), &integer);
    EXPECT_EQ(3, integer);
    glUseProgram(0);
    // A null program returns false.
    EXPECT_FALSE(r::useProgram(nullptr));
}

// An error after glUseProgram is logged; the call still counts as made.
TEST_F(programTest, UseProgramReportsErrors)
{
    auto program = std::make_unique<r::Program>("ui", UI_VERTEX, UI_FRAGMENT);
    // With its name deleted behind it, the program makes glUseProgram raise an error.
    glDeleteProgram(program->getId());
    // useProgram still returns true and only logs the driver error it finds.
    EXPECT_TRUE(r::useProgram(program.get()));
    EXPECT_EQ(std::vector<std::string>({"r::useProgramm - error 1281 / Unknown error\n"}), errors());
    // Its own delete of the vanished name only sets an error.
    program.reset();
    while (glGetError() != GL_NO_ERROR) {
    }
}

// A failed build: the stage, the code and the three logs, each under its own heading.
struct reportParts {
    // The report split at its three log headings, with the trailing separator kept apart.
    std::string head, fragmentLog, vertexLog, programLog, end;
};

// Finds the three headings, checks they appear fragment, vertex, program, and cuts the report at
// them; on any other layout it records a failure with the whole report and returns empty parts.
reportParts splitReport(const std::string& report)
{
    reportParts parts;
    const size_t fragment = report.find("GL Fragment Shader Log:\n");
    const size_t vertex = report.find("GL Vertex Shader Log:\n");
    const size_t program = report.find("GL Program Log:\n");
    const std::string separator = "== == == == == == == == == == == == == == == == == ==\n";
    if (fragment == std::string::npos || vertex < fragment || program < vertex || report.size() < separator.size()) {
        ADD_FAILURE() << report;
        return parts;
    }
    parts.head = report.substr(0, fragment);
    // 24, 22 and 16 are the lengths of the three headings, newline included, so each log starts
    // right after its heading.
    parts.fragmentLog = report.substr(fragment + 24, vertex - fragment - 24);
    parts.vertexLog = report.substr(vertex + 22, program - vertex - 22);
    // The program log runs up to the trailing separator.
    parts.programLog = report.substr(program + 16, report.size() - separator.size() - program - 16);
    parts.end = report.substr(report.size() - separator.size());
    return parts;
}

TEST_F(programTest, FailedBuildReports)
{
    const std::string separator = "== == == == == == == == == == == == == == == == == ==\n";
    // Every failed build so far is reported under the same stage and error number, whether a
    // shader failed to compile or only the link did.
    const std::string linkCheck = "Error in Stage 'Link (check)'\nOpenGL errno 1282 (Unknown error)\n";
    const char* const noMain = "#version 120\nvoid helper() {}\n";
    const char* const badFragment = "#version 120\nvoid main() { gl_FragColor = vec4(1.0) +; }\n";
    const char* const badVertex = "#version 120\nvoid main() { gl_Position = undefinedThing; }\n";
    // The driver quotes the offending token, a percent sign that must reach the report as it is.
    const char* const percentFragment = "#version 120\nvoid main() { gl_FragColor = vec4(1.0) % 2.0; }\n";
    // Counts live driver objects, so a failed build must leave behind no shader or program it
    // made.
    const int before = liveObjects();

    // The temporary Program is constructed inside the lambda, so its constructor's throw is what
    // gets captured.
    reportParts parts = splitReport(thrownMessage([&] { r::Program("brokenFragment", UI_VERTEX, badFragment); }, false));
    EXPECT_EQ(separator + "Loading of Shader 'brokenFragment' failed.\n" + linkCheck, parts.head);
    // Only the broken stage's log may mention an error.
    EXPECT_NE(std::string::npos, parts.fragmentLog.find("error")) << parts.fragmentLog;
    EXPECT_EQ(std::string::npos, parts.vertexLog.find("error")) << parts.vertexLog;
    EXPECT_EQ(separator, parts.end);

    parts = splitReport(thrownMessage([&] { r::Program("brokenVertex", badVertex, UI_FRAGMENT); }, false));
    EXPECT_EQ(separator + "Loading of Shader 'brokenVertex' failed.\n" + linkCheck, parts.head);
    EXPECT_NE(std::string::npos, parts.vertexLog.find("undefinedThing")) << parts.vertexLog;
    EXPECT_EQ(std::string::npos, parts.fragmentLog.find("error")) << parts.fragmentLog;

    // Both compile; only the link fails.
    parts = splitReport(thrownMessage([&] { r::Program("noMain", noMain, UI_FRAGMENT); }, false));
    EXPECT_EQ(separator + "Loading of Shader 'noMain' failed.\n" + linkCheck, parts.head);
    EXPECT_EQ(std::string::npos, parts.vertexLog.find("error")) << parts.vertexLog;
    // A program without main compiles but fails at link, and the program log names the missing
    // main.
    EXPECT_NE(std::string::npos, parts.programLog.find("main")) << parts.programLog;

    parts = splitReport(thrownMessage([&] { r::Program("percent", UI_VERTEX, percentFragment); }, false));
    EXPECT_NE(std::string::npos, parts.fragmentLog.find('%')) << parts.fragmentLog;

    EXPECT_EQ(before, liveObjects());
    EXPECT_EQ(std::vector<std::string>(), errors());
}

// The shaders are deleted with their program, not left behind.
TEST_F(programTest, ProgramOwnsItsShaders)
{
    // Nothing may remain in the driver once the program is deleted.
    const int before = liveObjects();
    auto* program = new r::Program("ui", UI_VERTEX, UI_FRAGMENT);
    EXPECT_STREQ("ui", program->getName());
    // Room for more shaders than the two expected, so an extra one would show in the count.
    GLuint shaders[4] = {};
    GLsizei count = 0;
    glGetAttachedShaders(program->getId(), 4, &count, shaders);
    EXPECT_EQ(2, count);
    delete program;
    // Each attached shader is gone together with the program.
    for (GLsizei i = 0; i < count; ++i)
        EXPECT_FALSE(glIsShader(shaders[i])) << shaders[i];
    EXPECT_EQ(before, liveObjects());
}

TEST_F(programTest, ProgramFromContentFiles)
{
    // A program built by name alone finds its sources at data/shader/<name>.vertex.glsl and
    // data/shader/<name>.fragment.glsl.
    vfs::fileDataINFO* vertex = addFile("data/shader/ui.vertex.glsl", UI_VERTEX);
    vfs::fileDataINFO* fragment = addFile("data/shader/ui.fragment.glsl", UI_FRAGMENT);
    {
        r::Program program("ui");
        EXPECT_STREQ("ui", program.getName());
        EXPECT_NE(r::INVALID_ID, program.getId());
        r::ProgramVar mvp(&program, r::MAT4, "MVP");
        EXPECT_EQ(r::MAT4, mvp.getType());
    }
    // No reference to either file is left once the program is gone.
    EXPECT_EQ(0u, vertex->refCount);
    EXPECT_EQ(0u, fragment->refCount);

    vfs::fileDataINFO* broken = addFile("data/shader/broken.fragment.glsl", "#version 120\nvoid main() { nope }\n");
    vfs::fileDataINFO* fine = addFile("data/shader/broken.vertex.glsl", UI_VERTEX);
    // A build from files fails with the same report as from strings, and both files are released
    // afterwards.
    EXPECT_EQ(0u, thrownMessage([&] { r::Program program("broken"); }, false).find("== == == == == == == == == == == == == == == == == ==\nLoading of Shader 'broken' failed.\n"));
    EXPECT_EQ(0u, broken->refCount);
    EXPECT_EQ(0u, fine->refCount);

    // With neither file present, the fragment shader is the one reported missing.
    EXPECT_EQ("Program::Program(absent): fragment shader does not exist\n", thrownMessage([&] { r::Program program("absent"); }, false));
    vfs::fileDataINFO* lonely = addFile("data/shader/half.fragment.glsl", UI_FRAGMENT);
    // With only the fragment file present, the missing vertex file is reported and the fragment
    // file is released.
    EXPECT_EQ("Program::Program(half): vertex shader does not exist\n", thrownMessage([&] { r::Program program("half"); }, false));
    EXPECT_EQ(0u, lonely->refCount);
}

#ifndef NDEBUG
// Runs `work` on a thread with the render role but no OpenGL context, so that only the context is missing.
void onThreadWithoutContext(std::function<void()> work)
{
    // A lambda with no captures converts to the thread's entry function type; the thread's
    // argument is a pointer to the std::function.
    const tavrix::util::threadEntry entry = [](tavrix::util::thread* self) -> uint32_t {
        (*static_cast<std::function<void()>*>(self->getArg()))();
        return 0;
    };
    tavrix::util::thread other("RenderThread", entry, &work, tavrix::util::ROLE_RENDER);
    // Joining keeps `work`, a local of this function, alive until the thread is done with it.
    other.join(60000);
}

std::string fatalWithoutContext(const std::string& function)
{
    // A pattern for the fatal report naming the function on both mentions.
    return "An Fatal Error occured,.*" + function + " called with no OpenGL context current.*Function: " + function;
}

// An OpenGL object deleted on a thread with no context current ends with the fatal report, named after its
// destructor, where the driver would crash without a name.
TEST_F(programTest, DestroyingObjectsWithNoCurrentContextIsFatal)
{
    // The child process starts threads, which the threadsafe death test style supports.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each object is made while this thread's context is current and destroyed on a thread with
    // none, so the destructor's own OpenGL call is the one that has no context.
    EXPECT_EXIT(
        {
            auto* buffer = new r::Buffer(2, "rows", 1, 0, r::BUFFER_STREAM);
            buffer->allocate();
            onThreadWithoutContext([buffer] { delete buffer; });
        },
        testing::ExitedWithCode(1), fatalWithoutContext("tavrix::r::Buffer::~Buffer"));
    EXPECT_EXIT(
        {
            auto* program = new r::Program("ui", UI_VERTEX, UI_FRAGMENT);
            onThreadWithoutContext([program] { delete program; });
        },
        testing::ExitedWithCode(1), fatalWithoutContext("tavrix::r::Program::~Program"));
    // Here the attributes' vertex array is what gets deleted without a context.
    EXPECT_EXIT(
        {
            r::Program program("ui", UI_VERTEX, UI_FRAGMENT);
            r::Buffer buffer(2, "rows", 1, 0, r::BUFFER_STREAM);
            r::ProgramAttribs* attribs = compiledPositions(program, buffer);
            onThreadWithoutContext([attribs] { delete attribs; });
        },
        testing::ExitedWithCode(1), fatalWithoutContext("tavrix::r::ProgramAttribs::~ProgramAttribs"));
}
#endif

} // namespace
