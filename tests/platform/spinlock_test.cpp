/*
 * Tests the spinlock in four ways. Four threads check that it keeps holders apart. A crowd of
 * waiters larger than the core count checks that all of them get through after a long hold. A
 * captured log checks that destroying a held lock writes one line while the process goes on. A
 * forked, self-traced child checks that the same destruction stops it with a trap signal. The last
 * test forks a child and uses ptrace, so it needs a platform where both exist.
 */
#include "platformlib/spinlock.h"

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/capturelogger.h"

using tavrix::test::captureLogger;
using tavrix::util::spinlock;

TEST(spinlock, excludesConcurrentHolders)
{
    // Four threads each add 100000 under the lock, so any increment lost to overlapping holders
    // leaves the counter below 400000.
    spinlock lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100000; ++i) {
                lock.lock();
                ++counter;
                lock.unlock();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 400000);
}

// More waiters than cores, held a while: the waiters that spin past their turn give up their time
// slices, and every one of them gets the lock once it is let go.
TEST(spinlock, aLongHoldLetsEveryWaiterThroughOnceReleased)
{
    spinlock lock;
    std::atomic<int> started{0};
    long counter = 0;
    // Taken before any waiter exists, so every waiter has to wait for the release below.
    lock.lock();
    std::vector<std::thread> threads;
    // Twice the core count plus two guarantees more waiters than cores, even on a single-core
    // machine.
    const int waiters = int(std::thread::hardware_concurrency()) * 2 + 2;
    for (int t = 0; t < waiters; ++t)
        threads.emplace_back([&] {
            started.fetch_add(1);
            lock.lock();
            ++counter;
            lock.unlock();
        });
    // started is bumped just before lock(), so this only ensures every waiter has reached its lock
    // call, not that it is spinning.
    while (started.load() != waiters)
        std::this_thread::yield();
    lock.unlock();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, waiters);
}

TEST(spinlock, destroyingAHeldLockIsLoggedAndTheProcessGoesOn)
{
    captureLogger log;
    // Drops whatever earlier code logged, so the emptiness check below covers only the released
    // lock's destruction.
    log.clear();
    {
        spinlock released;
        released.lock();
        released.unlock();
    }
    EXPECT_TRUE(log.texts().empty());
    {
        spinlock held;
        held.lock();
    }
    EXPECT_EQ(log.texts(), std::vector<std::string>{"[Platform] ~spinlock() -> lock is not fully released\n"});
}

TEST(spinlock, destroyingAHeldLockStopsInAnAttachedDebugger)
{
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Makes the parent the tracer, so a trap signal taken by the child stops it and shows up
        // in the parent's waitpid as a stopped status.
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        {
            spinlock held;
            held.lock();
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool trapped = WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP;
    // The child stays stopped under tracing, so it is killed outright, and the second waitpid
    // reaps it.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    EXPECT_TRUE(trapped);
}
