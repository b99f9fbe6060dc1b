/*
 * Allocates, chains, recycles and frees the chunks behind recordQueue, and keeps its lock-held
 * counters. Producers call nextChunk under the lock when a reservation does not fit. The reader
 * calls passChunk on meeting a CHUNK_END mark, handing the chunk back through the spare list,
 * which both sides share under the lock.
 */
#include "platformlib/util/recordqueue.h"

#include <cstdlib>
#include <new>

namespace tavrix::util {

recordQueue::recordQueue()
{
    writeChunk = readChunk = newChunk();
    if (!writeChunk)
        throw std::bad_alloc();
}

recordQueue::~recordQueue()
{
    // The chunks in use form one chain from readChunk to writeChunk.
    freeList(readChunk);
    freeList(spareChunks);
}

void recordQueue::countDropped(uint64_t calls)
{
    std::lock_guard<spinlock> guard(lock);
    droppedCount += calls;
}

uint64_t recordQueue::reserved()
{
    std::lock_guard<spinlock> guard(lock);
    return reservedCount;
}

recordQueue::chunk* recordQueue::newChunk()
{
    auto* fresh = static_cast<chunk*>(std::malloc(sizeof(chunk)));
    if (fresh) {
        fresh->next = nullptr;
        // The reader stops at a fresh chunk's first place until it is reserved and filled.
        placeAt(fresh, 0)->state = UNFILLED;
    }
    return fresh;
}

void recordQueue::freeList(chunk* c)
{
    while (c) {
        chunk* next = c->next;
        std::free(c);
        c = next;
    }
}

bool recordQueue::nextChunk()
{
    chunk* fresh = spareChunks;
    if (fresh) {
        spareChunks = fresh->next;
        fresh->next = nullptr;
        stateOf(placeAt(fresh, 0)).store(UNFILLED, std::memory_order_relaxed);
    } else if (chunkCount == MAX_CHUNKS || !(fresh = newChunk())) {
        return false;
    } else {
        ++chunkCount;
    }
    writeChunk->next = fresh;
    // The link is stored before the release, so a reader that sees CHUNK_END finds next set.
    stateOf(placeAt(writeChunk, writeOffset)).store(CHUNK_END, std::memory_order_release);
    writeChunk = fresh;
    writeOffset = 0;
    return true;
}

void recordQueue::passChunk()
{
    chunk* passed = readChunk;
    readChunk = passed->next;
    readOffset = 0;
    // Only the spare list is shared; the reader's fields need no lock.
    std::lock_guard<spinlock> guard(lock);
    passed->next = spareChunks;
    spareChunks = passed;
}

} // namespace tavrix::util
