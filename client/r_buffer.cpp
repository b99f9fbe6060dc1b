/*
 * Collects vertex rows in per-column linked lists on the CPU, then packs them column after column
 * into one block and uploads it as an OpenGL array buffer. Rows come first from a free list
 * threaded through one preallocated block, and otherwise one at a time from the allocator; a row's
 * flag tells freeRow which kind it is. The expected order is construction, then addRow calls, then
 * a single compile. Alternatively, allocate makes an empty object for a non-static buffer that is
 * later filled through rawSetBufferData or rawSetBufferSubData. After compile the row lists are
 * gone, and only each column's row offset and count remain, read through getColOffset and
 * getRowCount.
 */
#include "client/r_buffer.h"

#include <cstdarg>
#include <cstring>

#include "client/clientlogger.h"
#include "client/windowing.h"
#include "platformlib/util/exception.h"

namespace tavrix::r {

// Copies the name and sets every pointer to null first, so release can run on a half-built object:
// if reserve throws, whatever it already allocated is freed before the exception goes on.
Buffer::Buffer(rBufferFormat format_, const char* name_, uint32_t numCols_, uint32_t preallocRows, int32_t bufferType_)
    : name(rostrdup(name_)), format(format_), vbo(INVALID_ID), bufferType(bufferType_), colHead(nullptr),
      colTail(nullptr), freeRows(nullptr), colRowCount(nullptr), numCols(numCols_), colOffset(nullptr),
      preallocBegin(nullptr), preallocEnd(nullptr)
{
    try {
        reserve(preallocRows);
    } catch (...) {
        release();
        throw;
    }
}

void Buffer::reserve(uint32_t preallocRows)
{
    // With zero columns the four per-column arrays stay null and addRow rejects every column
    // index.
    if (numCols != 0) {
        const uint32_t pointers = blockSize(numCols, sizeof(row*));
        const uint32_t counts = blockSize(numCols, sizeof(int32_t));
        colHead = static_cast<row**>(roalloc(pointers));
        colTail = static_cast<row**>(roalloc(pointers));
        colRowCount = static_cast<int32_t*>(roalloc(counts));
        colOffset = static_cast<int32_t*>(roalloc(counts));
        // Zeroed so each column starts as an empty list, with null head and tail and a row count
        // and offset of 0.
        std::memset(colHead, 0, pointers);
        std::memset(colTail, 0, pointers);
        std::memset(colRowCount, 0, counts);
        std::memset(colOffset, 0, counts);
    }
    if (preallocRows != 0) {
        // blockSize rejects a block larger than UINT32_MAX bytes, for example 100,000,000 rows of
        // 48 bytes, before anything is allocated.
        const uint32_t stride = rowRecordSize();
        const uint32_t bytes = blockSize(preallocRows, stride);
        preallocBegin = static_cast<uint8_t*>(roalloc(bytes));
        preallocEnd = preallocBegin + bytes;
        // Pushed in block order: the block's last row is handed out first.
        for (uint8_t* at = preallocBegin; at < preallocEnd; at += stride) {
            row* r = reinterpret_cast<row*>(at);
            // Flag 1 marks a row inside the block, which freeRow must not free on its own; it goes
            // when preallocBegin is freed.
            r->flag = 1;
            r->next = freeRows;
            freeRows = r;
        }
    }
}

Buffer::~Buffer()
{
    // Frees the rows still in lists, the per-column arrays, the preallocated block and the name;
    // the GL object is deleted only if allocate or compile created one.
    release();
    if (vbo == INVALID_ID)
        return;
    TAVRIX_CHECK_GL_CONTEXT_IN_DESTRUCTOR();
    glDeleteBuffers(1, &vbo);
}

void Buffer::release()
{
    // After compile colHead is null, so only rows of a buffer that was never compiled are walked
    // here.
    if (colHead) {
        for (uint32_t col = 0; col < numCols; ++col) {
            for (row* r = colHead[col]; r;) {
                row* next = r->next;
                freeRow(r);
                r = next;
            }
        }
    }
    rofree(colOffset);
    rofree(colTail);
    rofree(colHead);
    rofree(colRowCount);
    rofree(preallocBegin);
    rofree(name);
}

// Multiplies in 64 bits so the product cannot wrap before the check; a size above UINT32_MAX is
// fatal rather than returned truncated.
uint32_t Buffer::blockSize(uint64_t count, uint32_t recordSize) const
{
    const uint64_t bytes = count * recordSize;
    if (bytes > UINT32_MAX)
        TAVRIX_FATAL("Buffer(%s) -> %u Records of %u Bytes do not fit in one allocation\n", name, uint32_t(count), recordSize);
    return uint32_t(bytes);
}

// Maps the format to the number of 4-byte value slots per row that addRow fills; an unknown format
// is fatal.
uint32_t Buffer::getNumValuesPerRow() const
{
    switch (format) {
    case 1:
        return 3;
    case 2:
        return 5;
    case 3:
    case 6:
    case 7:
        return 8;
    case 4:
        return 10;
    case 5:
        return 6;
    default:
        TAVRIX_FATAL("Buffer::getNumValuesPerRow(%s) -> unsupported Buffer Format: %d\n", name, format);
    }
}

// Pops the most recently pushed preallocated row while one is left; otherwise it allocates a row
// with flag 0 so freeRow will release it.
Buffer::row* Buffer::getNewRow()
{
    if (row* r = freeRows) {
        freeRows = r->next;
        return r;
    }
    row* r = static_cast<row*>(roalloc(rowRecordSize()));
    r->flag = 0;
    return r;
}

void Buffer::freeRow(row* r)
{
    // Preallocated rows are neither freed here nor pushed back onto freeRows, so each row of the
    // block is handed out at most once.
    if (r->flag != 1)
        rofree(r);
}

// Appends one row to the end of a column's list. Variadic values arrive as double by default
// argument promotion, so each is read as double and narrowed to float. For a format with 5 values
// per row, a pure format reads five numbers. A non-pure format reads four numbers and then a
// uint32_t whose bits are copied unchanged into the fifth slot.
void Buffer::addRow(uint32_t col, ...)
{
    // Rows after compile would have no list to join, and a column past the arrays would write beyond them.
    if (vbo != INVALID_ID)
        TAVRIX_FATAL("Buffer(%s)::addRow() -> Buffer has been already Compiled!\n", name);
    if (col >= numCols)
        TAVRIX_FATAL("Buffer(%s)::addRow(%u) -> this buffer has only %u Columns!\n", name, col, numCols);
    const uint32_t values = getNumValuesPerRow();
    row* r = getNewRow();
    va_list args;
    va_start(args, col);
    const uint32_t floats = isPureFormat() ? values : values - 1;
    for (uint32_t i = 0; i < floats; ++i)
        r->values[i] = float(va_arg(args, double));
    if (!isPureFormat()) {
        const uint32_t word = va_arg(args, uint32_t);
        std::memcpy(&r->values[floats], &word, sizeof(word));
    }
    va_end(args);
    // Cleared because a row taken from the free list still holds its old link.
    r->next = nullptr;
    if (colTail[col])
        colTail[col]->next = r;
    else
        colHead[col] = r;
    colTail[col] = r;
    // The count later sets the column's offset and the size of the uploaded block.
    ++colRowCount[col];
}

// Creates the GL buffer and leaves it bound to GL_ARRAY_BUFFER, so the caller's next glBufferData
// targets it. It returns the usage hint for the buffer type, and any other type is fatal.
GLenum Buffer::createObject()
{
    TAVRIX_CHECK_GL_CONTEXT();
    clearErrors();
    glGenBuffers(1, &vbo);
    if (GLenum error = glGetError())
        TAVRIX_FATAL("Buffer::compile(%s) -> cannot create Vertex Buffer @ GFX-Adapter (errno: %u / %s)\n", name, error, errorText(error));
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    if (GLenum error = glGetError())
        TAVRIX_FATAL("Buffer::compile(%s) -> cannot bind Vertex Buffer (errno: %u / %s)\n", name, error, errorText(error));
    switch (bufferType) {
    case BUFFER_STATIC:
        return GL_STATIC_DRAW;
    case BUFFER_STREAM:
        return GL_STREAM_DRAW;
    case BUFFER_DYNAMIC:
        return GL_DYNAMIC_DRAW;
    default:
        TAVRIX_FATAL("Buffer::compile(%s) -> Unsupported BufferrType\n", name);
    }
}

// Creates the object without storage; data arrives later through the raw setters, which accept
// only non-static buffers.
void Buffer::allocate()
{
    TAVRIX_CHECK_GL_CONTEXT();
    // A second object would replace the first without deleting it.
    if (vbo != INVALID_ID)
        TAVRIX_FATAL("Buffer(%s)::allocate() -> Buffer has been already Compiled!\n", name);
    createObject();
}

void Buffer::compile()
{
    TAVRIX_CHECK_GL_CONTEXT();
    if (vbo != INVALID_ID)
        TAVRIX_FATAL("Buffer(%s)::compile() -> Buffer has been already Compiled!\n", name);
    // Offsets are prefix sums of row counts: counts 3, 0 and 5 give offsets 0, 3 and 3 and a total
    // of 8 rows, so the block is 8 times the row size.
    uint64_t total = 0;
    for (uint32_t col = 0; col < numCols; ++col) {
        colOffset[col] = int32_t(total);
        total += uint32_t(colRowCount[col]);
    }
    const uint32_t rowSize = getRowSize();
    const uint32_t bytes = blockSize(total, rowSize);
    // An empty store uploads nothing; the allocator refuses blocks of 0 bytes.
    uint8_t* block = bytes ? static_cast<uint8_t*>(roalloc(bytes)) : nullptr;
    uint8_t* at = block;
    for (uint32_t col = 0; col < numCols; ++col) {
        for (row* r = colHead[col]; r;) {
            row* next = r->next;
            // Copies getRowSize bytes of each row's values in column order, so each column's rows
            // sit together starting at its offset.
            std::memcpy(at, r->values, rowSize);
            at += rowSize;
            freeRow(r);
            r = next;
        }
    }
    // The lists and the preallocated rows are spent here, while colRowCount and colOffset are kept
    // for getRowCount and getColOffset.
    rofree(colTail);
    rofree(colHead);
    colTail = nullptr;
    colHead = nullptr;
    rofree(preallocBegin);
    preallocBegin = nullptr;
    preallocEnd = nullptr;
    // Cleared so no later call can pop a row from the freed block.
    freeRows = nullptr;

    GLenum usage;
    // If creating the object throws, the packed block is freed before the exception goes on.
    try {
        usage = createObject();
    } catch (...) {
        rofree(block);
        throw;
    }
    // Uploads the packed block; GL copies the data, so the CPU block is freed right after.
    glBufferData(GL_ARRAY_BUFFER, bytes, block, usage);
    rofree(block);
    if (GLenum error = glGetError())
        TAVRIX_FATAL("Buffer::compile(%s) -> dataTransfer (rawBuffer->VertexBuffer) failed (errno: %u / %s)\n", name, error, errorText(error));
}

// Shared guard of the raw setters. A static buffer is logged with misuseFormat and refused with
// false; otherwise the object is bound, and a missing object or a bind error is fatal with
// bindFormat.
bool Buffer::bindStreamed(const char* misuseFormat, const char* bindFormat)
{
    TAVRIX_CHECK_GL_CONTEXT();
    if (bufferType == BUFFER_STATIC) {
        CLIENT_LOG(util::LOG_ERROR, misuseFormat, name);
        return false;
    }
    clearErrors();
    // Binding a name that was never created would quietly make a new object in a compatibility context.
    if (vbo == INVALID_ID)
        TAVRIX_FATAL(bindFormat, name, uint32_t(GL_INVALID_OPERATION), errorText(GL_INVALID_OPERATION));
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    if (GLenum error = glGetError())
        TAVRIX_FATAL(bindFormat, name, error, errorText(error));
    return true;
}

void Buffer::rawSetBufferData(const void* data, uint32_t size)
{
    if (!bindStreamed("Buffer(%s)::rawSetBufferData() -> invalid call to this method! the specified buffer is'nt streamed.\n",
                      "Buffer::rawSetBufferData(%s) -> cannot bind Vertex Buffer (errno: %u / %s)\n"))
        return;
    // Replaces the whole store with size bytes from data, using the stream usage hint whatever
    // bufferType is.
    glBufferData(GL_ARRAY_BUFFER, size, data, GL_STREAM_DRAW);
    if (GLenum error = glGetError())
        TAVRIX_FATAL("Buffer::rawSetBufferData(%s) -> dataTransfer (rawBuffer->VertexBuffer) failed (errno: %u / %s)\n", name, error, errorText(error));
}

void Buffer::rawSetBufferSubData(uint32_t offset, const void* data, uint32_t size)
{
    if (!bindStreamed("Buffer(%s)::rawSetBufferSubData() -> invalid call to this method! the specified buffer is'nt streamed.\n",
                      "Buffer::rawSetBufferSubData(%s) -> cannot bind Vertex Buffer (errno: %u / %s)\n"))
        return;
    // Overwrites size bytes starting at byte offset; GL requires the range to lie inside the store
    // set by compile or rawSetBufferData.
    glBufferSubData(GL_ARRAY_BUFFER, offset, size, data);
    if (GLenum error = glGetError())
        TAVRIX_FATAL("Buffer::rawSetBufferSubData(%s) -> dataTransfer (rawBuffer->VertexBuffer) failed (errno: %u / %s)\n", name, error, errorText(error));
}

// Column check shared by the getters; format_ receives the name, the column and the column count,
// in that order.
void Buffer::checkColumn(uint32_t col, const char* format_) const
{
    if (col >= numCols)
        TAVRIX_FATAL(format_, name, col, numCols);
}

int32_t Buffer::getColOffset(uint32_t col) const
{
    checkColumn(col, "Buffer(%s)::getColOffset(%u) -> this buffer has only %u Columns!\n");
    // Counted in rows, not bytes, and 0 until compile sets it.
    return colOffset[col];
}

int32_t Buffer::getRowCount(uint32_t col) const
{
    checkColumn(col, "Buffer(%s)::getRowCount(%u) -> this buffer has only %u Columns!\n");
    return colRowCount[col];
}

} // namespace tavrix::r
