#pragma once
// A queue of records from many producers to one reader, laid end to end in chunks in the order their
// producers reserved their places: a producer reserves under a short lock and fills its place after it, and
// the reader reads the places in that order, stopping at the first one not yet filled. Reading runs of
// adjacent records, the reader and the producers move their cache lines in streams rather than one record at
// a time. Chunks the reader has passed are kept for reuse until the queue goes, so a record costs no
// allocation once the queue fits the backlog, which is capped.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platformlib/spinlock.h"

namespace tavrix::util {

class recordQueue {
    // Ahead of each record: its state and the bytes to the next place.
    struct place {
        uint32_t state;
        uint32_t size;
    };

public:
    // The longest log record (16 KiB of text) and the place ahead of the next fit many times over.
    static constexpr size_t CHUNK_BYTES = 256 * 1024;
    // The backlog a log that cannot keep up (a disk that stalls, a hook that blocks) may hold: 64 MiB.
    // Reservations beyond it fail rather than take the process's memory; their callers count them as dropped.
    static constexpr size_t MAX_CHUNKS = 256;
    // The longest record: with the place ahead of it and the one after it, it fills a chunk.
    static constexpr size_t MAX_RECORD_BYTES = CHUNK_BYTES - 2 * sizeof(place);

    // What a record of `bytes` takes of its chunk: the place ahead of it, and the record rounded up to 8
    // bytes so that the next place and record are aligned.
    static constexpr size_t footprint(size_t bytes) { return (sizeof(place) + bytes + 7) & ~size_t(7); }

    // Throws std::bad_alloc when the first chunk cannot be had.
    recordQueue();
    ~recordQueue();
    recordQueue(const recordQueue&) = delete;
    recordQueue& operator=(const recordQueue&) = delete;

    // A place of `bytes`, aligned to 8, to be filled and then published; null when no chunk can be had (or
    // the record is longer than any chunk holds). With a place, `dropped` receives the calls counted as
    // dropped since the last one.
    void* reserve(size_t bytes, uint64_t* dropped);
    // Calls that found no place, reported with the next place reserved.
    void countDropped(uint64_t calls);
    static void publish(void* record);
    // Places reserved so far, filled or not. Read under the lock: a reservation is either counted here or
    // made after the call.
    uint64_t reserved();

    // The reader's side: the next published record in order, or null. The record stays valid until the
    // following call.
    const void* next();

private:
    enum : uint32_t { UNFILLED, FILLED, CHUNK_END };
    struct chunk {
        chunk* next;
        alignas(64) unsigned char bytes[CHUNK_BYTES];
    };

    // A producer asks for the lines of the places after its own for writing: the reader has read them on its
    // core, and the next producers' stores into them then need not wait for that core to give them up, nor
    // their locked instructions for those stores.
    static constexpr size_t WRITE_AHEAD = 512;

    static void prefetchForWriting(const unsigned char* from, const unsigned char* to)
    {
        for (; from < to; from += 64)
            asm volatile("prefetchw %0" : : "m"(*from));
    }
    static std::atomic_ref<uint32_t> stateOf(place* at) { return std::atomic_ref<uint32_t>(at->state); }
    static place* placeAt(chunk* c, size_t offset) { return reinterpret_cast<place*>(c->bytes + offset); }
    static chunk* newChunk();
    static void freeList(chunk* c);
    // Under the lock: moves the writing on to a spare or a new chunk and marks the end of the old one.
    bool nextChunk();
    // The reader's side: the chunk it has passed is kept as a spare.
    void passChunk();

    // The producers' side, and the spare chunks, under the lock.
    alignas(64) spinlock lock;
    chunk* writeChunk;
    size_t writeOffset = 0;
    chunk* spareChunks = nullptr;
    size_t chunkCount = 1;
    uint64_t reservedCount = 0;
    uint64_t droppedCount = 0;
    // The reader's side.
    alignas(64) chunk* readChunk;
    size_t readOffset = 0;
};

// Inline: every record takes these steps, on the producer's thread and on the reader's.
inline void* recordQueue::reserve(size_t bytes, uint64_t* dropped)
{
    if (bytes > MAX_RECORD_BYTES)
        return nullptr;
    const size_t size = footprint(bytes);
    std::lock_guard<spinlock> guard(lock);
    if (writeOffset + size + sizeof(place) > CHUNK_BYTES && !nextChunk())
        return nullptr;
    *dropped = droppedCount;
    droppedCount = 0;
    place* at = placeAt(writeChunk, writeOffset);
    at->size = uint32_t(size);
    writeOffset += size;
    // The place after it reads as unfilled before this one can be published.
    stateOf(placeAt(writeChunk, writeOffset)).store(UNFILLED, std::memory_order_relaxed);
    ++reservedCount;
    unsigned char* const chunkBytes = writeChunk->bytes;
    prefetchForWriting(chunkBytes + writeOffset, chunkBytes + std::min(writeOffset + WRITE_AHEAD, CHUNK_BYTES));
    return at + 1;
}

inline void recordQueue::publish(void* record)
{
    stateOf(static_cast<place*>(record) - 1).store(FILLED, std::memory_order_release);
}

inline const void* recordQueue::next()
{
    for (;;) {
        place* at = placeAt(readChunk, readOffset);
        const uint32_t state = stateOf(at).load(std::memory_order_acquire);
        if (state == UNFILLED)
            return nullptr;
        if (state == FILLED) {
            readOffset += at->size;
            return at + 1;
        }
        passChunk();
    }
}

} // namespace tavrix::util
