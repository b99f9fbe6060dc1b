#include "platformlib/spinlock.h"

#include "platformlib/hooks.h"
#include "platformlib/posix/debugger.h"
#include "platformlib/posix/thread.h"

namespace tavrix::util {
namespace {

// Spins on a held lock before the waiter gives up its time slice: enough for a short critical section.
constexpr int32_t SPINS_BEFORE_YIELD = 128;

// Reads leave the lock's line shared among the waiters, and the pause eases the holder's way out; only an
// exchange that may win writes the line.
void waitWhileHeld(const volatile int32_t* word)
{
    spinWait wait;
    while (__atomic_load_n(word, __ATOMIC_RELAXED) != 0)
        wait.pause();
}

} // namespace

void spinWait::pause()
{
    if (spins < SPINS_BEFORE_YIELD) {
        __builtin_ia32_pause();
        ++spins;
    } else {
        tavrix::sys::yield();
        spins = 0;
    }
}

spinlock::spinlock() { __atomic_exchange_n(&word, 0, __ATOMIC_SEQ_CST); }

spinlock::~spinlock()
{
    if (__atomic_load_n(&word, __ATOMIC_SEQ_CST) == 0)
        return;
    PLATFORM_LOG(LOG_INFO, "[Platform] ~spinlock() -> lock is not fully released\n");
    // A programming error worth stopping for under a debugger; without one the trap would end the process.
    if (tavrix::sys::debuggerAttached())
        tavrix::sys::debugBreak();
}

void spinlock::lock()
{
    while (__atomic_exchange_n(&word, 1, __ATOMIC_ACQUIRE) != 0)
        waitWhileHeld(&word);
}

// A release store frees it as an exchange would, without a locked instruction.
void spinlock::unlock() { __atomic_store_n(&word, 0, __ATOMIC_RELEASE); }

} // namespace tavrix::util
