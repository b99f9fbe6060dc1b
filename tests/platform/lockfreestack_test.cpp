/*
 * Tests the atomic helpers' return conventions and a tagged lock-free stack. The first two tests
 * fix what each atomic call returns and which half of a 64-bit pair sits at which address. The
 * stack tests push and pop testNode objects, which the stack links through their first pointer.
 * They check that init resets the head, tag and depth, and that each push, pop or chain push adds
 * one to the tag, while an empty pop leaves it alone. Eight threads then cycle twelve nodes to
 * show none is handed out twice or lost.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platformlib/allocator/atomic.h"
#include "platformlib/allocator/lockfreestack.h"

using namespace tavrix::util;

namespace {

TEST(atomics, resultsAreTheNewValueForCountersAndThePreviousForExchanges)
{
    volatile int32_t word = 5;
    // The arguments are the new value, then the comparand, and the result is the previous value
    // either way.
    EXPECT_EQ(atomicCas32(&word, 9, 4), 5); // comparand differs: unchanged
    EXPECT_EQ(word, 5);
    EXPECT_EQ(atomicCas32(&word, 9, 5), 5);
    EXPECT_EQ(word, 9);
    EXPECT_EQ(atomicCas32(&word, 9, 9), 9); // the atomic read
    // Exchanges return the old value, 9, while the counters below return the new one: -1 + 1 gives
    // 0, and 0 - 1 gives -1.
    EXPECT_EQ(atomicXchg32(&word, -1), 9);
    EXPECT_EQ(atomicInc32(&word), 0);
    EXPECT_EQ(atomicDec32(&word), -1);
    EXPECT_EQ(atomicDec32(&word), -2);

    static void (*drawCallback)() = nullptr;
    void (*const draw)() = [] {};
    // The pointer exchange also returns what was there before, first null, then the lambda stored
    // by the first call.
    EXPECT_EQ(atomicXchgPointer(&drawCallback, draw), nullptr);
    EXPECT_EQ(atomicXchgPointer(&drawCallback, static_cast<void (*)()>(nullptr)), draw);
}

TEST(atomics, pairOperationsTakeTheLowHalfAtTheLowerAddress)
{
    alignas(8) volatile uint64_t pair = 0;
    const volatile uint32_t* halves = reinterpret_cast<const volatile uint32_t*>(&pair);
    // The new value is passed as low half, then high half, and the low half lands at the lower
    // address.
    EXPECT_EQ(atomicStore64(&pair, 0x11111111, 0x22222222), 0u);
    EXPECT_EQ(halves[0], 0x11111111u);
    EXPECT_EQ(halves[1], 0x22222222u);
    // A wrong expected half fails the whole exchange.
    EXPECT_EQ(atomicCas64(&pair, 1, 2, 0x11111111, 0x33333333), 0x2222222211111111u);
    EXPECT_EQ(pair, 0x2222222211111111u);
    // The arguments are the new low and high halves, then the expected low and high halves; the
    // previous value comes back.
    EXPECT_EQ(atomicCas64(&pair, 1, 2, 0x11111111, 0x22222222), 0x2222222211111111u);
    EXPECT_EQ(pair, 0x0000000200000001u);
}

// link comes first because the stack writes its successor into a node's first pointer. onStack
// marks a node as on the stack (1) or held by a thread (0).
struct testNode {
    testNode* link;
    std::atomic<int32_t> onStack;
};

TEST(lockFreeStack, isLastInFirstOutAndCountsEveryChangeFromTag43)
{
    lockFreeStack stack;
    stack.head = &stack; // garbage that init must clear
    stack.tag = 7;
    stack.depth = 9;
    lfStackInit(&stack);
    EXPECT_EQ(stack.head, nullptr);
    EXPECT_EQ(stack.tag, 43u);
    EXPECT_EQ(lfStackDepth(&stack), 0u);
    EXPECT_EQ(lfStackPop(&stack), nullptr);
    EXPECT_EQ(stack.tag, 43u); // an empty pop changes nothing

    testNode a{}, b{};
    lfStackPush(&stack, &a);
    lfStackPush(&stack, &b);
    EXPECT_EQ(b.link, &a);
    EXPECT_EQ(lfStackDepth(&stack), 2u);
    uint32_t left = 99;
    EXPECT_EQ(lfStackPop(&stack, &left), &b);
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(lfStackPop(&stack, &left), &a);
    EXPECT_EQ(left, 0u);
    left = 99;
    EXPECT_EQ(lfStackPop(&stack, &left), nullptr);
    EXPECT_EQ(left, 99u); // an empty pop reports nothing
    // 43 plus two pushes and two pops gives 47; the empty pop added nothing.
    EXPECT_EQ(stack.tag, 47u);

    // A chain goes on in one exchange and counts every node in it.
    testNode c{};
    c.link = &b;
    b.link = &a;
    lfStackPush(&stack, &a);
    // Pushes the chain c→b, given its first node, last node and length, in one exchange. b is
    // relinked onto the current head, the tag goes 48→49 and the depth grows by the count, 1 + 2 =
    // 3.
    lfStackPushChain(&stack, &c, &b, 2);
    EXPECT_EQ(b.link, &a);
    EXPECT_EQ(stack.tag, 49u);
    EXPECT_EQ(lfStackDepth(&stack), 3u);
    for (testNode* expected : {&c, &b, &a})
        EXPECT_EQ(lfStackPop(&stack), expected);

    stack.tag = UINT32_MAX;
    lfStackPush(&stack, &a);
    EXPECT_EQ(stack.tag, 0u); // wraps
    EXPECT_EQ(lfStackPop(&stack), &a);
}

// Few nodes and many threads turn the same heads over constantly: without the tag a stale exchange
// would hand a node out twice, lose part of the list or miscount it.
TEST(lockFreeStack, eightThreadsNeverPopANodeTwiceNorLoseOne)
{
    constexpr int NODES = 12;
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 100000;
    lockFreeStack stack;
    lfStackInit(&stack);
    std::vector<testNode> nodes(NODES);
    for (auto& n : nodes) {
        n.onStack = 1;
        lfStackPush(&stack, &n);
    }
    std::atomic<int32_t> doublePops{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                // Popping two before pushing either back keeps several nodes out at once, so heads
                // change under other threads' exchanges.
                testNode* held[2] = {static_cast<testNode*>(lfStackPop(&stack)),
                                     static_cast<testNode*>(lfStackPop(&stack))};
                for (testNode* n : held)
                    if (n && n->onStack.exchange(0) != 1)
                        ++doublePops;
                for (testNode* n : held)
                    if (n) {
                        // The flag is set before the push because another thread may pop the node
                        // as soon as it is on the stack.
                        n->onStack = 1;
                        lfStackPush(&stack, n);
                    }
            }
        });
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(doublePops.load(), 0);
    EXPECT_EQ(lfStackDepth(&stack), uint32_t(NODES));
    int count = 0;
    while (testNode* n = static_cast<testNode*>(lfStackPop(&stack))) {
        // Bounds the drain so a cyclic list fails the test instead of looping forever.
        ASSERT_LE(++count, NODES) << "the list has a cycle";
        EXPECT_EQ(n->onStack.exchange(0), 1);
    }
    EXPECT_EQ(count, NODES);
}

} // namespace
