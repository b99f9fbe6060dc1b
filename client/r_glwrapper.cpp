/*
 * Helpers for the program, attribute and uniform code. They find the type a linked program reports
 * for an active attribute or uniform, map the engine's type values to byte sizes and OpenGL type
 * enums, and name OpenGL types for log messages. They also drain pending GL errors and turn error
 * codes into text. The attribute and uniform checks compare glTypeOf against the reported type,
 * and attribute layout uses getTypeSpace, so the two mappings must cover the same types.
 */
#include "client/r_glwrapper.h"

#include <cstring>

#include "client/windowing.h"
#include "platformlib/util/exception.h"

namespace tavrix::r {

namespace {

// GL reports an array variable under its name plus "[0]", so "bones" matches a reported "bones" of
// length 5 or "bones[0]" of length 8, but not "bones[1]" or "bonesX".
bool nameMatches(const char* active, GLsizei length, const char* name)
{
    const size_t wanted = std::strlen(name);
    if (size_t(length) == wanted)
        return std::memcmp(active, name, wanted) == 0;
    return size_t(length) == wanted + 3 && std::memcmp(active, name, wanted) == 0 && std::memcmp(active + wanted, "[0]", 3) == 0;
}

// glGetActiveAttrib and glGetActiveUniform share this signature.
bool findActiveType(PFNGLGETACTIVEATTRIBPROC query, GLenum countName, GLuint program, const char* name, GLenum* type)
{
    GLint count = 0;
    glGetProgramiv(program, countName, &count);
    if (glGetError() != GL_NO_ERROR)
        return false;
    // Walks the active indices until a name matches; any GL error, or no match, gives false and
    // leaves *type untouched.
    for (GLint index = 0; index < count; ++index) {
        // A reported name is cut to 255 characters plus the terminator, so a longer name can never
        // match.
        char active[256];
        GLsizei length = 0;
        GLint size = 0;
        GLenum found = 0;
        query(program, GLuint(index), GLsizei(sizeof(active)), &length, &size, &found, active);
        if (glGetError() != GL_NO_ERROR)
            return false;
        if (nameMatches(active, length, name)) {
            *type = found;
            return true;
        }
    }
    return false;
}

} // namespace

bool getActiveAttribType(GLuint program, const char* name, GLenum* type)
{
    TAVRIX_CHECK_GL_CONTEXT();
    return findActiveType(glGetActiveAttrib, GL_ACTIVE_ATTRIBUTES, program, name, type);
}

bool getActiveUniformType(GLuint program, const char* name, GLenum* type)
{
    TAVRIX_CHECK_GL_CONTEXT();
    return findActiveType(glGetActiveUniform, GL_ACTIVE_UNIFORMS, program, name, type);
}

// Bytes a variable of the type takes in a row, 4 per float component: VEC3 is 3 times 4 = 12 and
// MAT4 is 16 times 4 = 64. An unknown type is fatal.
uint32_t getTypeSpace(int32_t type)
{
    switch (type) {
    case VEC2:
        return 8;
    case VEC3:
        return 12;
    case MAT3:
        return 36;
    case MAT4:
        return 64;
    case SAMPLER2D:
    case FLOAT:
    case INT:
    case UINT:
        return 4;
    default:
        TAVRIX_FATAL("ProgramAttribs, getTypeSpace() %u is unknown!\n", uint32_t(type));
    }
}

// Gives the enum a linked program reports for a variable of the type, for comparison by the
// attribute and uniform checks.
GLenum glTypeOf(int32_t type)
{
    switch (type) {
    case VEC2:
        return GL_FLOAT_VEC2;
    case VEC3:
        return GL_FLOAT_VEC3;
    case MAT3:
        return GL_FLOAT_MAT3;
    case MAT4:
        return GL_FLOAT_MAT4;
    case SAMPLER2D:
        return GL_SAMPLER_2D;
    case FLOAT:
        return GL_FLOAT;
    case INT:
        return GL_INT;
    case UINT:
        return GL_UNSIGNED_INT;
    default:
        return 0;
    }
}

// Display names for log messages; any other enum reads as "Unknown".
const char* glTypeName(GLenum type)
{
    switch (type) {
    case GL_INT:
        return "Int";
    case GL_FLOAT:
        return "Float";
    case GL_FLOAT_VEC2:
        return "Float Vec2";
    case GL_FLOAT_VEC3:
        return "Float Vec3";
    case GL_FLOAT_VEC4:
        return "Float Vec4";
    case GL_INT_VEC2:
        return "Int Vec2";
    case GL_INT_VEC3:
        return "Int Vec3";
    case GL_INT_VEC4:
        return "Int Vec4";
    case GL_BOOL:
        return "Bool";
    case GL_BOOL_VEC2:
        return "Bool Vec2";
    case GL_BOOL_VEC3:
        return "Bool Vec3";
    case GL_BOOL_VEC4:
        return "Bool Vec4";
    case GL_FLOAT_MAT2:
        return "Mat2";
    case GL_FLOAT_MAT3:
        return "Mat3";
    case GL_FLOAT_MAT4:
        return "Mat4";
    case GL_SAMPLER_1D:
        return "Sampler1D";
    case GL_SAMPLER_2D:
        return "Sampler2D";
    case GL_SAMPLER_3D:
        return "Sampler3D";
    case GL_SAMPLER_CUBE:
        return "Sampler Cube";
    case GL_SAMPLER_1D_SHADOW:
        return "Sampler1D Shadow";
    case GL_SAMPLER_2D_SHADOW:
        return "Sampler2D Shadow";
    case GL_FLOAT_MAT2x3:
        return "Mat2x3";
    case GL_FLOAT_MAT2x4:
        return "Mat2x4";
    case GL_FLOAT_MAT3x2:
        return "Mat3x2";
    case GL_FLOAT_MAT3x4:
        return "Mat3x4";
    case GL_FLOAT_MAT4x2:
        return "Mat4x2";
    case GL_FLOAT_MAT4x3:
        return "Mat4x3";
    default:
        return "Unknown";
    }
}

void clearErrors()
{
    TAVRIX_CHECK_GL_CONTEXT();
    // One read clears one flag and a driver may hold several; bounded, since without a current context
    // some drivers report an error on every read.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// The returned text belongs to GLEW and must not be freed.
const char* errorText(GLenum code) { return reinterpret_cast<const char*>(glewGetErrorString(code)); }

} // namespace tavrix::r
