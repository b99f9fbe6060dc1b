#include "platformlib/util/recordqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using tavrix::util::recordQueue;

// A record that says who made it and checks itself: producer, sequence and length, then bytes that follow
// from the sequence.
constexpr size_t HEAD_BYTES = 3 * sizeof(uint32_t);

void fill(void* place, uint32_t producer, uint32_t sequence, size_t bytes)
{
    auto* at = static_cast<unsigned char*>(place);
    const uint32_t head[3] = {producer, sequence, uint32_t(bytes)};
    std::memcpy(at, head, HEAD_BYTES);
    for (size_t i = HEAD_BYTES; i < bytes; ++i)
        at[i] = static_cast<unsigned char>(sequence + i);
}

struct readRecord {
    uint32_t producer;
    uint32_t sequence;
    bool whole;
};

readRecord read(const void* record)
{
    const auto* at = static_cast<const unsigned char*>(record);
    uint32_t head[3];
    std::memcpy(head, at, HEAD_BYTES);
    bool whole = true;
    for (size_t i = HEAD_BYTES; i < head[2]; ++i)
        whole = whole && at[i] == static_cast<unsigned char>(head[1] + i);
    return {head[0], head[1], whole};
}

void* reserveFilled(recordQueue& queue, uint32_t sequence, size_t bytes)
{
    uint64_t dropped = 0;
    void* place = queue.reserve(bytes, &dropped);
    if (place)
        fill(place, 0, sequence, bytes);
    return place;
}

// The sequences the queue gives back, in its order, until it has none published.
std::vector<uint32_t> readAll(recordQueue& queue)
{
    std::vector<uint32_t> sequences;
    while (const void* record = queue.next()) {
        const readRecord r = read(record);
        EXPECT_TRUE(r.whole) << r.sequence;
        sequences.push_back(r.sequence);
    }
    return sequences;
}

// Records of a quarter chunk: four fill a chunk, the fifth starts the next.
constexpr size_t QUARTER = recordQueue::CHUNK_BYTES / 4 - 16;
constexpr size_t PER_CHUNK = 4;

// The reader takes the places in the order they were reserved, whatever the order they are filled in: it
// stops at the first place not yet published, also at the last of a chunk and at the first of the next.
TEST(RecordQueueTest, ReadsInTheOrderOfReservation)
{
    recordQueue queue;
    EXPECT_EQ(queue.next(), nullptr);
    std::vector<void*> places;
    for (uint32_t i = 0; i < 3; ++i)
        places.push_back(reserveFilled(queue, i, 100));
    EXPECT_EQ(queue.reserved(), 3u);
    recordQueue::publish(places[2]);
    recordQueue::publish(places[1]);
    EXPECT_EQ(queue.next(), nullptr);
    recordQueue::publish(places[0]);
    EXPECT_EQ(readAll(queue), (std::vector<uint32_t>{0, 1, 2}));

    recordQueue chunks;
    places.clear();
    for (uint32_t i = 0; i < 2 * PER_CHUNK; ++i)
        places.push_back(reserveFilled(chunks, i, QUARTER));
    for (size_t i = places.size(); i-- > 0;)
        if (i != PER_CHUNK - 1 && i != PER_CHUNK)
            recordQueue::publish(places[i]);
    EXPECT_EQ(readAll(chunks), (std::vector<uint32_t>{0, 1, 2}));
    recordQueue::publish(places[PER_CHUNK - 1]);
    EXPECT_EQ(readAll(chunks), (std::vector<uint32_t>{3}));
    recordQueue::publish(places[PER_CHUNK]);
    EXPECT_EQ(readAll(chunks), (std::vector<uint32_t>{4, 5, 6, 7}));
    EXPECT_EQ(chunks.reserved(), 2 * PER_CHUNK);
}

// A chunk ends with the place after its last record: a record fits when that place still does, and one more
// byte moves it to the next chunk. Every record comes back whole.
TEST(RecordQueueTest, ChunkBoundaries)
{
    // Four quarters leave the room of a record of 16 bytes and the place after it.
    static_assert(recordQueue::footprint(QUARTER) * PER_CHUNK + recordQueue::footprint(16) + 8 ==
                  recordQueue::CHUNK_BYTES);
    const struct {
        size_t lastBytes;
        bool sameChunk;
    } rows[] = {{HEAD_BYTES, true}, {16, true}, {17, false}, {24, false}, {QUARTER, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lastBytes);
        recordQueue queue;
        std::vector<void*> places;
        for (uint32_t i = 0; i <= PER_CHUNK; ++i)
            places.push_back(reserveFilled(queue, i, i < PER_CHUNK ? QUARTER : row.lastBytes));
        const auto distance = [&](size_t i) { return static_cast<char*>(places[i]) - static_cast<char*>(places[i - 1]); };
        for (size_t i = 1; i < PER_CHUNK; ++i)
            EXPECT_EQ(distance(i), ptrdiff_t(recordQueue::footprint(QUARTER)));
        EXPECT_EQ(distance(PER_CHUNK) == ptrdiff_t(recordQueue::footprint(QUARTER)), row.sameChunk);
        for (void* place : places)
            recordQueue::publish(place);
        EXPECT_EQ(readAll(queue), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    }

    // The longest record fills a chunk of its own; a longer one has no place and is not counted.
    recordQueue queue;
    std::vector<void*> places = {reserveFilled(queue, 0, 100),
                                 reserveFilled(queue, 1, recordQueue::MAX_RECORD_BYTES),
                                 reserveFilled(queue, 2, 100)};
    uint64_t dropped = 0;
    EXPECT_EQ(queue.reserve(recordQueue::MAX_RECORD_BYTES + 1, &dropped), nullptr);
    EXPECT_EQ(queue.reserved(), 3u);
    for (void* place : places)
        recordQueue::publish(place);
    EXPECT_EQ(readAll(queue), (std::vector<uint32_t>{0, 1, 2}));
}

// The backlog holds at most MAX_CHUNKS chunks: reservations beyond fail until the reader has passed some, and
// the calls counted as dropped meanwhile are handed to the next reservation that succeeds, once.
TEST(RecordQueueTest, TheBacklogIsCappedAndDropsAreReportedOnce)
{
    recordQueue queue;
    std::vector<void*> places;
    uint64_t dropped = 0;
    while (void* place = queue.reserve(QUARTER, &dropped)) {
        EXPECT_EQ(dropped, 0u);
        places.push_back(place);
        ASSERT_LE(places.size(), recordQueue::MAX_CHUNKS * PER_CHUNK);
    }
    EXPECT_EQ(places.size(), recordQueue::MAX_CHUNKS * PER_CHUNK);
    EXPECT_EQ(queue.reserve(100, &dropped), nullptr);
    EXPECT_EQ(queue.reserved(), places.size());
    queue.countDropped(1);
    queue.countDropped(2);

    for (void* place : places)
        recordQueue::publish(place);
    size_t read = 0;
    while (queue.next())
        ++read;
    EXPECT_EQ(read, places.size());

    // The chunks passed are reused: a reused chunk shows nothing of the records it held before, and once the
    // reader has followed into it, the backlog holds as many places as it did at first.
    void* first = queue.reserve(QUARTER, &dropped);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(dropped, 3u);
    EXPECT_EQ(queue.next(), nullptr);
    size_t again = 1;
    while (queue.reserve(QUARTER, &dropped)) {
        EXPECT_EQ(dropped, 0u);
        ++again;
        ASSERT_LE(again, recordQueue::MAX_CHUNKS * PER_CHUNK);
    }
    EXPECT_EQ(again, recordQueue::MAX_CHUNKS * PER_CHUNK);
}

// Producers on many threads, each filling its places while the others reserve theirs, and one reader taking
// them as they come: every record arrives whole, and each producer's in the order it made them.
TEST(RecordQueueTest, ManyProducersAndOneReader)
{
    constexpr uint32_t PRODUCERS = 8;
    constexpr uint32_t RECORDS = 20000;
    recordQueue queue;
    // The records of all producers fit the backlog even if the reader took none: none fails.
    std::atomic<uint32_t> failed{0};
    std::atomic<uint32_t> finished{0};
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < PRODUCERS; ++p)
        producers.emplace_back([&, p] {
            for (uint32_t i = 0; i < RECORDS; ++i) {
                const size_t bytes = HEAD_BYTES + (i * 7 + p) % 300;
                uint64_t dropped = 0;
                void* place = queue.reserve(bytes, &dropped);
                if (!place) {
                    ++failed;
                    continue;
                }
                fill(place, p, i, bytes);
                recordQueue::publish(place);
            }
            ++finished;
        });
    uint32_t next[PRODUCERS] = {};
    uint64_t taken = 0, outOfOrder = 0, broken = 0;
    for (;;) {
        // Read before the look at the producers: once all are finished, what they published is there.
        const bool allFinished = finished.load() == PRODUCERS;
        const void* record = queue.next();
        if (!record) {
            if (allFinished)
                break;
            std::this_thread::yield();
            continue;
        }
        const readRecord r = read(record);
        ++taken;
        if (r.producer >= PRODUCERS || r.sequence != next[r.producer]) {
            ++outOfOrder;
            continue;
        }
        broken += !r.whole;
        ++next[r.producer];
    }
    for (auto& t : producers)
        t.join();
    EXPECT_EQ(failed.load(), 0u);
    EXPECT_EQ(outOfOrder, 0u);
    EXPECT_EQ(broken, 0u);
    EXPECT_EQ(taken, uint64_t(PRODUCERS) * RECORDS);
    EXPECT_EQ(queue.reserved(), taken);
}

} // namespace
