#pragma once
// Busy waiting for very short critical sections: one turn of a wait, and the lock built on it.
#include <cstdint>

namespace tavrix::util {

// One turn of a busy wait: the CPU's pause, and after a while the rest of the time slice, so that a holder
// that was descheduled gets its core back soon.
class spinWait {
public:
    void pause();

private:
    int32_t spins = 0;
};

// Busy-waiting lock for short critical sections; not re-entrant, no owner.
class spinlock {
public:
    spinlock();
    ~spinlock();
    spinlock(const spinlock&) = delete;
    spinlock& operator=(const spinlock&) = delete;

    void lock();
    void unlock();

private:
    volatile int32_t word;
};

} // namespace tavrix::util
