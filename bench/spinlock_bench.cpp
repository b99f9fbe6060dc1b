// The spin lock against std::mutex, from 1, 2, 4 and 8 threads that take one shared lock around a short
// critical section and do a little work of their own between two takes. Ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "bench/ratioreporter.h"
#include "platformlib/spinlock.h"

namespace {

tavrix::util::spinlock spin;
std::mutex standard;
// Written only under the lock being measured.
uint64_t shared;

// Work outside the lock, so that a thread is not always at the lock.
void ownWork()
{
    uint64_t local = 0;
    for (int i = 0; i < 32; ++i)
        benchmark::DoNotOptimize(local += i);
}

template <class LOCK>
void contended(benchmark::State& state, LOCK& lock)
{
    for (auto _ : state) {
        {
            std::lock_guard<LOCK> guard(lock);
            ++shared;
            benchmark::ClobberMemory();
        }
        ownWork();
    }
    state.SetItemsProcessed(state.iterations());
}

void spinlockContended(benchmark::State& state) { contended(state, spin); }
void stdMutexContended(benchmark::State& state) { contended(state, standard); }

BENCHMARK(spinlockContended)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(stdMutexContended)->ThreadRange(1, 8)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    tavrix::bench::ratioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const std::string threads : {"1", "2", "4", "8"})
        reporter.printCounterRatio("spinlockContended / stdMutexContended, " + threads + " thread(s)",
                                   "spinlockContended/real_time/threads:" + threads,
                                   "stdMutexContended/real_time/threads:" + threads, "items_per_second");
    return 0;
}
