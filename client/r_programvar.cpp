/*
 * Looks up one uniform of a linked program at construction and checks the type the program reports
 * against the requested one. Any failure is logged and the stored type becomes 0. After that every
 * setter does nothing, since each writes only when the stored type is its own. Uniform calls act
 * on the current program, so useProgram must have selected this one first.
 */
#include "client/r_programvar.h"

#include <glm/gtc/type_ptr.hpp>

#include "client/clientlogger.h"
#include "client/windowing.h"

namespace tavrix::r {

namespace {

// Indexed by rType; UINT and beyond are not checked.
const char* const TYPE_MISMATCH[] = {
    nullptr,
    "Requested Type (VEC2) does'nt match the shader's type",
    "Requested Type (VEC3) does'nt match the shader's type",
    "Requested Type (MAT3) doesn't match the shader's type",
    "Requested Type (MAT4) doesn't match the shader's type",
    "Requested Type (SAMPLER2D) doesn't match the shader's type",
    "Requested Type (FLOAT) doesn't match the shader's type",
    "Requested Type (INT) doesn't match the shader's type",
};

} // namespace

ProgramVar::ProgramVar(Program* program_, int32_t type_, const char* name) : program(program_), type(type_), location(-1)
{
    TAVRIX_CHECK_GL_CONTEXT();
    const char* reason = nullptr;
    GLenum shaderType = 0;
    clearErrors();
    location = glGetUniformLocation(program->getId(), name);
    if (glGetError() != GL_NO_ERROR)
        reason = "get uniform location (Var is Missing in Shader)";
    // Nothing active answers at location -1, so its type cannot be had.
    else if (location == -1 || !getActiveUniformType(program->getId(), name, &shaderType))
        reason = "get uniform type";
    else if (type >= VEC2 && type <= INT && shaderType != glTypeOf(type))
        reason = TYPE_MISMATCH[type];
    if (reason) {
        // When the shader's type could not be read it is still 0, which glTypeName shows as
        // Unknown.
        CLIENT_LOG(util::LOG_ERROR, "ProgramVar(%s): %s, Uniform Type: %s [ID: %u, ShaderName: %s]\n", name, reason, glTypeName(shaderType), program->getId(), program->getName());
        type = 0;
    }
}

void ProgramVar::setMat4(const glm::mat4& matrix)
{
    TAVRIX_CHECK_GL_CONTEXT();
    if (type == MAT4)
        glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(matrix));
}

void ProgramVar::setInt(int32_t value)
{
    TAVRIX_CHECK_GL_CONTEXT();
    // A sampler uniform takes a texture unit number, so only a SAMPLER2D variable accepts an int
    // here.
    if (type == SAMPLER2D)
        glUniform1i(location, value);
}

void ProgramVar::setVec3(const glm::vec3& vector)
{
    TAVRIX_CHECK_GL_CONTEXT();
    if (type == VEC3)
        glUniform3fv(location, 1, glm::value_ptr(vector));
}

} // namespace tavrix::r
