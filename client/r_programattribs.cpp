/*
 * Describes how the rows of one Buffer feed the vertex attributes of one Program through a vertex
 * array object. addAttrib records attributes in the order their values sit in a row and checks
 * each against the linked program. An attribute that fails the check is kept as skipped, so its
 * bytes still advance the offset. compile then creates and binds the vertex array and the buffer,
 * points each usable attribute at its running byte offset within the row stride, and consumes the
 * list. The buffer must already own a GL object from its compile or allocate, and bind selects the
 * vertex array for drawing.
 */
#include "client/r_programattribs.h"

#include <cstdint>

#include "client/clientlogger.h"
#include "client/windowing.h"
#include "platformlib/util/exception.h"

namespace tavrix::r {

namespace {

// Indexed by rType.
const char* const TYPE_MISMATCH[] = {
    nullptr,
    "ProgramAttribs::addAtrib() -> Specified type (VEC2) for attribute '%s' in Program '%s' does not match the shaders type (%s)\n",
    "ProgramAttribs::addAtrib() -> Specified type (VEC3) for attribute '%s' in Program '%s' does not match the shaders type (%s)\n",
    "ProgramAttribs::addAtrib() -> Specified type (MAT3) for attribute '%s' in Program '%s' does not match the shaders type (%s)\n",
    "ProgramAttribs::addAtrib() -> Specified type (MAT4) for attribute '%s' in Program '%s' does not match the shaders type (%s)\n",
    "ProgramAttribs::addAtrib() -> Specified type (SAMPLER2D) for attribute '%s' in Program '%s' does not match the shaders type (%s)\n",
    "ProgramAttribs::addAtrib() -> Specified type (FLOAT) for attribute '%s' in Program '%s' does not match the shaders type (%s)\n",
    "ProgramAttribs::addAtrib() -> Specified type (INT) for attribute '%s' in Program '%s' does not match the shaders type (%s)\n",
    "ProgramAttribs::addAtrib() -> Specified type (UINT) for attribute '%s' in Program '%s' does not match the shaders type (%s)\n",
};

// A matrix attribute takes one location per column, each column a vector of the matrix's order.
uint32_t columnsOf(int32_t type)
{
    if (type == MAT3)
        return 3;
    if (type == MAT4)
        return 4;
    return 1;
}

} // namespace

ProgramAttribs::ProgramAttribs(Program* program_, Buffer* buffer_)
    : vao(INVALID_ID), program(program_), buffer(buffer_), head(nullptr), tail(nullptr)
{
}

// Frees the attribute records still listed, which remain when compile never ran or stopped at a
// fatal error, and deletes the vertex array if compile created one.
ProgramAttribs::~ProgramAttribs()
{
    while (attribute* a = head) {
        head = a->next;
        rofree(a->name);
        rofree(a);
    }
    if (vao == INVALID_ID)
        return;
    TAVRIX_CHECK_GL_CONTEXT_IN_DESTRUCTOR();
    glDeleteVertexArrays(1, &vao);
}

// True only when the name has an active location and, for a checked type, the program reports the
// matching GL type. Every refusal is logged and skips the attribute rather than ending the
// program.
bool ProgramAttribs::checkAttrib(const char* name, int32_t type, GLint* location)
{
    TAVRIX_CHECK_GL_CONTEXT();
    clearErrors();
    *location = glGetAttribLocation(program->getId(), name);
    // -1 without an error means the name is not an active attribute, for instance one the shader
    // compiler dropped as unused.
    if (glGetError() != GL_NO_ERROR || *location == -1) {
        CLIENT_LOG(util::LOG_ERROR, "ProgramAttribs::addAtrib() -> '%s' does not exist in Program '%s' - skipping\n", name, program->getName());
        return false;
    }
    GLenum shaderType = 0;
    if (!getActiveAttribType(program->getId(), name, &shaderType)) {
        CLIENT_LOG(util::LOG_ERROR, "ProgramAttribs::addAtrib() -> cannot get information about attribute '%s' in Program '%s' - skipping\n", name, program->getName());
        return false;
    }
    // Other types are refused by compile.
    if (type >= VEC2 && type <= UINT && shaderType != glTypeOf(type)) {
        CLIENT_LOG(util::LOG_ERROR, TYPE_MISMATCH[type], name, program->getName(), glTypeName(shaderType));
        return false;
    }
    return true;
}

// Recorded even when unusable, with location -1 and skipped set, because compile still adds its
// size to the offset of the attributes after it. If a VEC3 position is skipped, a following VEC2
// still starts at byte 12.
void ProgramAttribs::addAttrib(const char* name, int32_t type)
{
    GLint location = -1;
    const bool usable = checkAttrib(name, type, &location);
    auto* a = static_cast<attribute*>(roalloc(sizeof(attribute)));
    a->next = nullptr;
    a->name = rostrdup(name);
    a->location = usable ? location : -1;
    a->type = type;
    a->skipped = usable ? 0 : 1;
    if (tail)
        tail->next = a;
    else
        head = a;
    tail = a;
}

void ProgramAttribs::compile()
{
    TAVRIX_CHECK_GL_CONTEXT();
    if (vao != INVALID_ID) {
        CLIENT_LOG(util::LOG_ERROR, "ProgramAttribs::compile() -> Already Compiled!\n");
        return;
    }
    const char* programName = program->getName();
    clearErrors();
    glGenVertexArrays(1, &vao);
    if (GLenum error = glGetError())
        TAVRIX_FATAL("ProgramAttribs::compile() -> Failed to Create a new VertexArray @ GFX-Adapter (associated Program: '%s')  (GL errno: %u / %s)\n", programName, error, errorText(error));
    glBindVertexArray(vao);
    if (GLenum error = glGetError())
        TAVRIX_FATAL("ProgramAttribs::compile() -> Failed to bind the VertexArray @ GFX-Adapter (associated Program: '%s')  (GL errno: %u / %s)\n", programName, error, errorText(error));
    // A buffer without an object would be bound as a new, empty one.
    GLenum bindError = GL_INVALID_OPERATION;
    if (buffer->getVbo() != INVALID_ID) {
        glBindBuffer(GL_ARRAY_BUFFER, buffer->getVbo());
        bindError = glGetError();
    }
    if (GLenum error = bindError)
        TAVRIX_FATAL("ProgramAttribs::compile() -> Failed to bind the asociated VertexBuffer @ GFX-Adapter (associated Program: '%s')  (GL errno: %u / %s)\n", programName, error, errorText(error));

    // Each attribute is read at its byte offset within every row, stepping by the buffer's row
    // size from one row to the next.
    const GLsizei stride = GLsizei(buffer->getRowSize());
    uintptr_t offset = 0;
    // Each record goes once described, so a failure leaves the rest to the destructor.
    while (attribute* a = head) {
        const uint32_t size = getTypeSpace(a->type);
        if (!a->skipped) {
            const uint32_t columns = columnsOf(a->type);
            const uint32_t columnSize = size / columns;
            for (uint32_t column = 0; column < columns; ++column) {
                // A matrix spans consecutive locations. A MAT4 at location 3 uses locations 3 to
                // 6, each a 4-float column at offsets +0, +16, +32 and +48 bytes; a MAT3 uses 3
                // columns of 12 bytes.
                const GLuint location = GLuint(a->location) + column;
                glEnableVertexAttribArray(location);
                if (GLenum error = glGetError())
                    TAVRIX_FATAL("ProgramAttribs::compile() -> Failed enable Vertex Attribute '%s' @ GFX-Adapter (associated Program: '%s')  (GL errno: %u / %s)\n", a->name, programName, error, errorText(error));
                // columnSize / 4 gives the float component count per location. The offset is
                // passed as a pointer because it is relative to the bound array buffer.
                glVertexAttribPointer(location, GLint(columnSize / 4), GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offset + column * columnSize));
                if (GLenum error = glGetError())
                    TAVRIX_FATAL("ProgramAttribs::compile() -> Failed to Describe Vertex Attribute '%s' @ GFX-Adapter (associated Program: '%s')  (GL errno: %u / %s)\n", a->name, programName, error, errorText(error));
            }
        }
        offset += size;
        head = a->next;
        rofree(a->name);
        rofree(a);
    }
    tail = nullptr;
    // Unbinding leaves no vertex array current, so later attribute calls elsewhere do not change
    // this one.
    glBindVertexArray(0);
}

// Selects the described attribute setup only; it does not make the program current.
void ProgramAttribs::bind() { glBindVertexArray(vao); }

} // namespace tavrix::r
