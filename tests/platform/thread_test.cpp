/*
 * Tests the thread wrapper: the names it logs and hands the OS, join with a time bound, how
 * priorities map onto nice values, and kill or delete detaching a running thread. They also cover
 * the stopWorkers helpers, a fatal error escaping an entry, and the clock functions. Tests that
 * change process-wide state run their body in an EXPECT_EXIT child under the threadsafe death-test
 * style, which re-runs the binary. This covers the default pthread attributes, capabilities, the
 * nice limit and the process's nice value, so the parent test process is left untouched. Each such
 * child prints a one-word verdict to stderr, which the expected pattern matches, then calls
 * _exit(0).
 */
#include "platformlib/posix/thread.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platformlib/taskqueue.h"
#include "platformlib/util/exception.h"
#include "platformlib/util/workerstop.h"
#include "support/capturelogger.h"
#include "support/eventually.h"

using namespace tavrix::util;
using namespace std::chrono_literals;
using tavrix::test::captureLogger;

namespace {

// A thread that reports its kernel id and OS name, then runs until told to stop.
struct parked {
    std::atomic<bool> stop{false};
    // Zero until parkedEntry stores the kernel id, which is what waitForStart polls for.
    std::atomic<pid_t> tid{0};
    // The entry's last touch of this record.
    std::atomic<bool> left{false};
    // Sixteen bytes because Linux thread names hold at most 15 characters plus the terminator.
    char osName[16]{};

    pid_t waitForStart() const
    {
        tavrix::test::eventually([&] { return tid.load() != 0; });
        return tid.load();
    }
};

// Reads the OS name before storing tid, so once waitForStart sees a nonzero id, osName is already
// filled in. The return value 42 shows up as the exit code in the termination log line.
uint32_t parkedEntry(thread* self)
{
    parked* p = static_cast<parked*>(self->getArg());
    pthread_getname_np(pthread_self(), p->osName, sizeof(p->osName));
    p->tid.store(gettid());
    while (!p->stop.load())
        std::this_thread::sleep_for(1ms);
    p->left.store(true);
    return 42;
}

uint32_t quickEntry(thread*) { return 7; }

int niceOf(pid_t tid)
{
    // getpriority can legitimately return -1, so errno is cleared to let a caller tell an error
    // from a nice of -1.
    errno = 0;
    return getpriority(PRIO_PROCESS, id_t(tid));
}

// Whether this process may raise a thread above normal (root or CAP_SYS_NICE or RLIMIT_NICE).
bool mayRaisePriority()
{
    bool allowed = false;
    // Probed on a throwaway thread because on Linux this call changes only the calling thread's
    // nice. A raise to -20 succeeds only with the privilege in question, and the test thread's own
    // nice is left as it was.
    std::thread probe([&] { allowed = setpriority(PRIO_PROCESS, 0, -20) == 0; });
    probe.join();
    return allowed;
}

// The task's directory exists only while that kernel thread does.
bool taskExists(pid_t tid) { return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0; }

} // namespace

TEST(thread, emptyOrMissingNameBecomesTheEntryAddress)
{
    char expected[64];
    // The expected fallback name is UnnamedThread_0x followed by the entry function's address in
    // hex.
    std::snprintf(expected, sizeof(expected), "UnnamedThread_0x%" PRIxPTR, reinterpret_cast<uintptr_t>(&quickEntry));
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        captureLogger log;
        thread t(name, quickEntry, nullptr);
        EXPECT_STREQ(t.getName(), expected);
        EXPECT_EQ(t.join(30000), JOIN_ENDED);
        EXPECT_TRUE(log.contains(std::string("[Platform] New Thread '") + expected + "'\n"));
    }
}

TEST(thread, keepsItsFullNameWhileTheOsGetsFifteenCharacters)
{
    captureLogger log;
    log.clear();
    parked p;
    // The name is longer than 15 characters, so the OS copy is cut to its first 15 while getName
    // keeps all of it.
    auto* t = new thread("Ordered Async Startup - Executor", parkedEntry, &p);
    ASSERT_NE(p.waitForStart(), 0);
    EXPECT_STREQ(p.osName, "Ordered Async S");
    EXPECT_STREQ(t->getName(), "Ordered Async Startup - Executor");
    EXPECT_EQ(t->getArg(), &p);
    EXPECT_TRUE(t->isRunning());
    p.stop = true;
    EXPECT_EQ(t->join(30000), JOIN_ENDED);
    EXPECT_FALSE(t->isRunning());
    delete t;
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "[Platform] New Thread 'Ordered Async Startup - Executor'\n",
                               "[Platform] Thread Terminated 'Ordered Async Startup - Executor' (ExitCode: 42)\n",
                           }));
    // The creation line is logged from inside threadMain, that is, from the new thread itself
    // rather than from the constructor.
    EXPECT_EQ(log.lines()[0].function, "tavrix::util::thread::threadMain");
}

TEST(thread, failedCreationIsLoggedAndLeavesAnObjectWithNothingToJoin)
{
    // The threadsafe style runs the body in a re-executed child, so the default stack size set
    // below never reaches the parent process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool sound = false;
            {
                // No stack of this size can be mapped, so every thread creation fails.
                pthread_attr_t huge;
                pthread_attr_init(&huge);
                pthread_attr_setstacksize(&huge, size_t(1) << 47);
                pthread_setattr_default_np(&huge);
                captureLogger log;
                thread t("Stillborn", quickEntry, nullptr);
                sound = !t.isRunning() && log.contains("[Platform] Thread: failed to create new Thread 'Stillborn'\n") &&
                        t.join(60000) == JOIN_ENDED && t.setPriority(PRIORITY_IDLE) == PRIORITY_NORMAL &&
                        log.contains("[Platform] Thread 'Stillborn' can't set Priority - Error: 3\n");
                t.kill();
            }
            std::fputs(sound ? "sound\n" : "unsound\n", stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0), "^sound\n");
}

TEST(thread, joinTimesOutOnARunningThreadAndReturnsAtOnceWhenItEnded)
{
    parked p;
    thread t("Joined", parkedEntry, &p);
    ASSERT_NE(p.waitForStart(), 0);
    const auto start = std::chrono::steady_clock::now();
    // With the thread parked, join waits its full 500 ms bound and reports JOIN_TIMEOUT, leaving
    // the thread running.
    EXPECT_EQ(t.join(500), JOIN_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_TRUE(t.isRunning());
    p.stop = true;
    EXPECT_EQ(t.join(30000), JOIN_ENDED);
    // Once the thread has ended, even a zero bound returns JOIN_ENDED.
    EXPECT_EQ(t.join(0), JOIN_ENDED);
}

TEST(thread, priorityOutsideTheTableAppliesNormalAndIsKept)
{
    captureLogger log;
    parked p;
    thread t("Prioritised", parkedEntry, &p);
    const pid_t tid = p.waitForStart();
    ASSERT_NE(tid, 0);
    // Drops the creation line, so the checks below see only what setPriority logs.
    log.clear();

    // 7 is not one of the known priorities, so setPriority returns the previous NORMAL, logs once
    // and applies nice 0.
    EXPECT_EQ(t.setPriority(7), PRIORITY_NORMAL);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"[Platform] Thread 'Prioritised' unknown Priority 7 assuming NORMAL Priority\n"});
    EXPECT_EQ(niceOf(tid), 0);

    // The current value makes no OS call: a nice value set from outside survives it.
    ASSERT_EQ(setpriority(PRIO_PROCESS, id_t(tid), 3), 0);
    // Returns the stored 7. Since the request equals the current value, no OS call is made and the
    // nice of 3 set from outside stays.
    EXPECT_EQ(t.setPriority(7), 7u);
    EXPECT_EQ(niceOf(tid), 3);

    // Lowering applies to the thread itself, never to the caller.
    const int callerNice = niceOf(gettid());
    EXPECT_EQ(t.setPriority(PRIORITY_IDLE), 7u);
    EXPECT_EQ(niceOf(tid), 19);
    EXPECT_EQ(niceOf(gettid()), callerNice);
    // Still only the line about priority 7: lowering to IDLE logs nothing.
    EXPECT_EQ(log.texts().size(), 1u);
    p.stop = true;
    EXPECT_EQ(t.join(30000), JOIN_ENDED);
}

TEST(thread, eachPriorityIsItsOwnNiceValue)
{
    if (!mayRaisePriority())
        GTEST_SKIP() << "raising a thread above normal needs CAP_SYS_NICE";
    parked p;
    thread t("Scaled", parkedEntry, &p);
    const pid_t tid = p.waitForStart();
    ASSERT_NE(tid, 0);
    const struct {
        uint32_t priority;
        int nice;
    } table[] = {{PRIORITY_TIME_CRITICAL, -20}, {PRIORITY_ABOVE_NORMAL, -5}, {PRIORITY_BELOW_NORMAL, 5},
                 {PRIORITY_IDLE, 19}, {PRIORITY_NORMAL, 0}};
    // Each call returns the priority requested before it, so previous tracks the row just applied.
    uint32_t previous = PRIORITY_NORMAL;
    for (const auto& row : table) {
        EXPECT_EQ(t.setPriority(row.priority), previous);
        EXPECT_EQ(niceOf(tid), row.nice) << row.priority;
        previous = row.priority;
    }
    p.stop = true;
    EXPECT_EQ(t.join(30000), JOIN_ENDED);
}

namespace {
// Takes CAP_SYS_NICE from the calling thread and allows no nice raise by limit either.
void dropNicePrivilege()
{
    // Version 3 capability data spans two 32-bit words. CAP_SYS_NICE lives in word
    // CAP_SYS_NICE/32, at bit CAP_SYS_NICE%32.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    syscall(SYS_capget, &header, data);
    // Only the effective set is changed. Capabilities are per thread on Linux, and threads created
    // afterward start from this thread's sets.
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    syscall(SYS_capset, &header, data);
    // An RLIMIT_NICE of 0 grants no raising, so neither path lets the process go above its current
    // priority.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_NICE, &none);
}
} // namespace

TEST(thread, refusedPriorityIsLoggedAndLeavesTheCurrentOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dropNicePrivilege();
            bool refused = false;
            {
                captureLogger log;
                parked p;
                thread t("Raiser", parkedEntry, &p);
                const pid_t tid = p.waitForStart();
                refused = t.setPriority(PRIORITY_TIME_CRITICAL) == PRIORITY_NORMAL &&
                          log.contains("[Platform] Thread 'Raiser' can't set Priority - Error: 13\n") &&
                          t.setPriority(PRIORITY_NORMAL) == PRIORITY_NORMAL && niceOf(tid) == 0;
                p.stop = true;
                t.join(30000);
            }
            std::fputs(refused ? "refused\n" : "not refused\n", stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0), "^refused\n");
}

namespace {
struct priorityStep {
    uint32_t priority;
    int nice;
    bool refused;
};

// In a process started as `nice -n 5` starts it: a new thread's nice value, then each step's; "as expected"
// or what differed.
std::string underNiceFive(bool privileged, std::initializer_list<priorityStep> steps)
{
    if (!privileged)
        dropNicePrivilege();
    // Sets the calling thread's nice before creating the thread, so the new thread should start
    // from 5 with no error logged.
    setpriority(PRIO_PROCESS, 0, 5);
    std::string differences;
    captureLogger log;
    parked p;
    thread t("Niced", parkedEntry, &p);
    const pid_t tid = p.waitForStart();
    if (niceOf(tid) != 5 || !log.texts(LOG_ERROR).empty())
        differences += "started at " + std::to_string(niceOf(tid)) + " with " + std::to_string(log.texts(LOG_ERROR).size()) + " errors\n";
    // Moves only on accepted steps, since a refused request leaves the stored priority unchanged.
    uint32_t current = PRIORITY_NORMAL;
    for (const priorityStep& step : steps) {
        log.clear();
        const uint32_t previous = t.setPriority(step.priority);
        const auto errors = log.lines();
        // A step counts as refused only with exactly one line, carrying this exact text, logged
        // from inside setPriority.
        const bool refused = errors.size() == 1 && errors[0].text == "[Platform] Thread 'Niced' can't set Priority - Error: 13\n" &&
                             errors[0].function == "tavrix::util::thread::setPriority";
        // A step differs if setPriority returns another previous value, the nice differs, the
        // refusal doesn't match, or an accepted step logged anything.
        if (previous != current || niceOf(tid) != step.nice || refused != step.refused || (!step.refused && !errors.empty()))
            differences += "priority " + std::to_string(step.priority) + ": nice " + std::to_string(niceOf(tid)) + ", " +
                           std::to_string(errors.size()) + " lines\n";
        if (!step.refused)
            current = step.priority;
    }
    p.stop = true;
    t.join(30000);
    return differences.empty() ? "as expected\n" : differences;
}
} // namespace

// A user's nice holds for every thread: the steps count from the process's own nice value, within what a
// nice value can take, and a refusal is logged by setPriority itself.
TEST(thread, prioritiesCountFromTheNiceTheProcessWasStartedWith)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Without privilege and starting from nice 5: BELOW_NORMAL gives 5+5=10, and IDLE gives 19.
    // NORMAL would mean going back down to 5 from 19, which is a raise, so it is refused and nice
    // stays 19.
    EXPECT_EXIT(
        {
            std::fputs(underNiceFive(false, {{PRIORITY_BELOW_NORMAL, 10, false}, {PRIORITY_IDLE, 19, false},
                                             {PRIORITY_NORMAL, 19, true}})
                           .c_str(),
                       stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0), "^as expected\n");
    if (!mayRaisePriority())
        GTEST_SKIP() << "raising a thread above normal needs CAP_SYS_NICE";
    // With privilege: TIME_CRITICAL gives 5-20=-15, ABOVE_NORMAL gives 5-5=0, IDLE is capped at
    // 19, and NORMAL returns to the starting 5.
    EXPECT_EXIT(
        {
            std::fputs(underNiceFive(true, {{PRIORITY_TIME_CRITICAL, -15, false}, {PRIORITY_ABOVE_NORMAL, 0, false},
                                            {PRIORITY_IDLE, 19, false}, {PRIORITY_NORMAL, 5, false}})
                           .c_str(),
                       stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0), "^as expected\n");
}

TEST(thread, killDetachesARunningThreadThatThenLeavesItsObjectAlone)
{
    captureLogger log;
    parked p;
    thread t("Stubborn", parkedEntry, &p);
    const pid_t tid = p.waitForStart();
    ASSERT_NE(tid, 0);
    // The thread is still parked, so kill only detaches it: the log says so and the kernel task
    // still exists.
    t.kill();
    EXPECT_TRUE(log.contains("[Platform] Thread 'Stubborn' is still running: detached, not terminated\n"));
    EXPECT_TRUE(taskExists(tid));
    p.stop = true;
    // Join reports JOIN_ENDED for the detached thread, yet isRunning stays true, because the
    // thread no longer touches its object on the way out.
    EXPECT_EQ(t.join(30000), JOIN_ENDED);
    // Cut off from its object, the thread skips its last steps.
    EXPECT_TRUE(t.isRunning());
    EXPECT_FALSE(log.contains("Thread Terminated"));
}

TEST(thread, deletingARunningThreadLeavesItRunningUntilItEnds)
{
    captureLogger log;
    parked p;
    auto* t = new thread("Orphan", parkedEntry, &p);
    const pid_t tid = p.waitForStart();
    ASSERT_NE(tid, 0);
    // Deleting logs the detach and leaves the task alive. p belongs to the test, so the thread can
    // keep reading it.
    delete t;
    EXPECT_TRUE(log.contains("[Platform] Thread 'Orphan' is still running: detached, not terminated\n"));
    EXPECT_TRUE(taskExists(tid));
    p.stop = true;
    // Waits until the thread is done with p and has exited, so p does not go out of scope while
    // the thread still uses it.
    tavrix::test::eventually([&] { return p.left.load() && !taskExists(tid); });
    EXPECT_FALSE(taskExists(tid));
    EXPECT_FALSE(log.contains("Thread Terminated"));
}

namespace {

// Workers that idle on a queue while their flag holds, each wait far longer than any join's bound: only the
// wake-up ends it in time.
struct idleWorkers {
    struct job {
        job* next;
    };
    std::atomic<bool> running{true};
    taskQueue<job> queue;
    int wakes = 0;
    bool flagClearedBeforeTheWake = false;

    static uint32_t entry(thread* self)
    {
        auto* workers = static_cast<idleWorkers*>(self->getArg());
        while (workers->running.load())
            workers->queue.waitWhileEmpty(workers->running, 600000);
        return 0;
    }
    static void wake(void* context)
    {
        auto* workers = static_cast<idleWorkers*>(context);
        ++workers->wakes;
        // Records whether stopWorkers cleared the flag before calling wake. A worker woken with
        // the flag still set would go straight back to waiting.
        workers->flagClearedBeforeTheWake = !workers->running.load();
        workers->queue.wakeAll();
    }
};

} // namespace

TEST(stopWorkers, clearsTheFlagWakesTheWorkersOnceAndDeletesEachThatEnded)
{
    idleWorkers idle;
    // The null middle slot stands for a worker that was never started and has to be skipped.
    thread* workers[3] = {new thread("Idle#0", idleWorkers::entry, &idle), nullptr,
                          new thread("Idle#2", idleWorkers::entry, &idle)};
    // True means each non-null worker ended within 30000 ms. Wake ran once for all of them, and
    // each ended worker was deleted and its slot set to null.
    EXPECT_TRUE(stopWorkers(&idle.running, idleWorkers::wake, &idle, workers, 3, 30000));
    EXPECT_EQ(idle.wakes, 1);
    EXPECT_TRUE(idle.flagClearedBeforeTheWake);
    for (thread* worker : workers)
        EXPECT_EQ(worker, nullptr);
}

TEST(stopWorkers, aModuleWithoutItsWorkerOnlyHasItsFlagCleared)
{
    idleWorkers idle;
    thread* none = nullptr;
    // With no worker, the flag is cleared, wake is not called and true is returned. The second
    // call, with a null flag and zero workers, does nothing either.
    EXPECT_TRUE(stopWorker(&idle.running, idleWorkers::wake, &idle, none, 30000));
    EXPECT_FALSE(idle.running.load());
    EXPECT_TRUE(stopWorkers(nullptr, idleWorkers::wake, &idle, nullptr, 0, 30000));
    EXPECT_EQ(idle.wakes, 0);
}

// The worker waits for the test, not for its flag: it cannot end within the bound, whatever the machine.
TEST(stopWorkers, aWorkerStillRunningAfterTheBoundKeepsItsObjectUntilItsOwnerLetsItGo)
{
    captureLogger log;
    std::atomic<bool> running{true};
    parked p;
    thread* worker = new thread("Held", parkedEntry, &p);
    ASSERT_NE(p.waitForStart(), 0);
    // The parked entry ignores running, so the 50 ms bound passes. stopWorker returns false and
    // leaves the object in place, not yet detached.
    EXPECT_FALSE(stopWorker(&running, nullptr, nullptr, worker, 50));
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(worker->isRunning());
    EXPECT_FALSE(log.contains("is still running: detached"));

    // letWorkerGo detaches the thread, which it logs, and sets the pointer to null.
    // workerLeftBehind then reports that a worker was left running.
    letWorkerGo(worker);
    EXPECT_EQ(worker, nullptr);
    EXPECT_TRUE(workerLeftBehind());
    EXPECT_TRUE(log.contains("[Platform] Thread 'Held' is still running: detached, not terminated\n"));
    p.stop = true;
    // The test waits for left so p outlives the thread's last touch of it.
    EXPECT_TRUE(tavrix::test::eventually([&] { return p.left.load(); }));
}

namespace {
uint32_t throwingEntry(thread*) { TAVRIX_FATAL("worker gave up: %d", 5); }
} // namespace

TEST(thread, exceptionEscapingTheEntryEndsTheProcessWithAReport)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The fatal error escapes the entry and ends the whole child with exit code 1. Its stderr
    // report includes the formatted detail.
    EXPECT_EXIT(
        {
            thread t("Thrower", throwingEntry, nullptr);
            t.join(60000);
        },
        testing::ExitedWithCode(1), "An Fatal Error occured,.*Detail:\nworker gave up: 5\n");
}

TEST(clock, countsMillisecondsFromItsStart)
{
    EXPECT_GE(tavrix::getTimeMs(), 0);
    tavrix::clockStart();
    const int32_t start = tavrix::getTimeMs();
    EXPECT_GE(start, 0);
    // Read right after clockStart, the count starts near zero, well under one second.
    EXPECT_LT(start, 1000);
    tavrix::sys::sleepMs(50);
    // Both readings are truncated to whole milliseconds.
    EXPECT_GE(tavrix::getTimeMs() - start, 49);
}

// The seconds reading is the millisecond one at full resolution, from the same zero, with no windowing
// library in the process.
TEST(clock, secondsReadTheSameClockFromTheSameZero)
{
    tavrix::clockStart();
    for (int i = 0; i < 3; ++i) {
        const int32_t before = tavrix::getTimeMs();
        const double seconds = tavrix::getTimeSeconds();
        const int32_t after = tavrix::getTimeMs();
        // Millisecond readings are truncated seconds readings from the same zero, so seconds*1000
        // must lie at or after before and below after+1.
        EXPECT_GE(seconds * 1000.0, double(before));
        EXPECT_LT(seconds * 1000.0, double(after) + 1.0);
        tavrix::sys::sleepMs(20);
    }
}

TEST(clock, frameStampIsWhatWasStored)
{
    // Negative and extreme values come back unchanged, so the stored stamp is neither clamped nor
    // rebased.
    for (int32_t stamp : {0, 123456, -5, INT32_MAX}) {
        tavrix::client::setFrameTimeMs(stamp);
        EXPECT_EQ(tavrix::client::getFrameTimeMs(), stamp);
    }
}
