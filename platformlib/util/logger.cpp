#include "platformlib/util/logger.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platformlib/posix/files.h"
#include "platformlib/posix/udpsocket.h"
#include "platformlib/spinlock.h"
#include "platformlib/util/exception.h"
#include "platformlib/util/littleendian.h"
#include "platformlib/util/logformat.h"
#include "platformlib/util/recordqueue.h"
#include "platformlib/util/textfile.h"
#include "platformlib/util/threadcheck.h"
#include "platformlib/util/workerstop.h"

namespace tavrix::util {

namespace {

constexpr uint32_t IDLE_WAIT_MS = 3000;
constexpr uint32_t GATHER_MS = 1;
constexpr uint32_t JOIN_MS = 500;
// A call takes microseconds; the bound only matters for a caller preempted in the middle of one.
constexpr uint32_t CALLS_WAIT_MS = 500;
constexpr uint32_t MIN_TEXT = 63;
constexpr uint32_t HOOK_ALL = 0xFFFF;
// Records a hold of the hooks lock runs: a hook registered meanwhile waits for no more than these.
constexpr uint64_t HOOKS_BATCH = 64;
// Up to here a double's rounding of the milliseconds over 1000 stays far inside the fifth decimal.
constexpr int64_t EXACT_SECONDS_MS = 10000000000000;

constexpr size_t RECORD_HEAD = offsetof(logger::message, text);
// The bytes a record of `length` text characters takes in the queue: the fixed fields, the text and its NUL.
constexpr size_t recordBytes(uint32_t length) { return RECORD_HEAD + std::max(length, MIN_TEXT) + 1; }

struct logFile {
    logFile* next;
    FILE* file;
    char* path;
    uint32_t mask;
};

// "..." and the name's last 44 characters when it does not fit.
void copyName(char (&field)[logger::NAME_SIZE], const char* name)
{
    const size_t length = name ? std::strlen(name) : 0;
    if (length < logger::NAME_SIZE) {
        std::memcpy(field, name ? name : "", length + 1);
        return;
    }
    constexpr size_t tail = logger::NAME_SIZE - 4;
    std::memcpy(field, "...", 3);
    std::memcpy(field + 3, name + length - tail, tail + 1);
}

constexpr size_t PREFIX_SIZE = 64;

// A file line's prefix into PREFIX_SIZE bytes, "[%0.5f] %-9s " of the time over 1000 and the level's tag "(%s)". Below
// EXACT_SECONDS_MS the seconds are the milliseconds as they stand with two zeros after them: written here
// digit by digit, far faster than printing a double. Returns the length.
size_t formatPrefix(char* out, int64_t ms, uint32_t level)
{
    char tag[16];
    const char* name = logger::levelName(level);
    const size_t nameLength = std::strlen(name);
    tag[0] = '(';
    std::memcpy(tag + 1, name, nameLength);
    tag[nameLength + 1] = ')';
    tag[nameLength + 2] = '\0';
    if (ms <= -EXACT_SECONDS_MS || ms >= EXACT_SECONDS_MS)
        return size_t(std::snprintf(out, PREFIX_SIZE, "[%0.5f] %-9s ", double(ms) / 1000.0, tag));
    char* at = out;
    *at++ = '[';
    if (ms < 0)
        *at++ = '-';
    uint64_t whole = uint64_t(ms < 0 ? -ms : ms);
    const uint32_t thousandths = uint32_t(whole % 1000);
    whole /= 1000;
    char digits[20];
    size_t count = 0;
    do {
        digits[count++] = char('0' + whole % 10);
        whole /= 10;
    } while (whole);
    while (count)
        *at++ = digits[--count];
    const char tail[] = {'.', char('0' + thousandths / 100), char('0' + thousandths / 10 % 10), char('0' + thousandths % 10), '0', '0', ']', ' '};
    std::memcpy(at, tail, sizeof(tail));
    at += sizeof(tail);
    // The longest tag, "(UNKNOWN)", fills the nine places.
    std::memcpy(at, tag, nameLength + 2);
    std::memset(at + nameLength + 2, ' ', 9 - (nameLength + 2) + 1);
    return size_t(at - out) + 10;
}

bool endsWithLineFeed(const char* format)
{
    const size_t length = std::strlen(format);
    return length > 0 && format[length - 1] == '\n';
}

// Fills a reserved place with `length` characters of `text` and their NUL, and publishes it.
void fillRecord(logger::message* record, uint32_t level, const char* file, int32_t line, const char* function,
                const char* text, uint32_t length, int64_t time)
{
    record->next = nullptr;
    record->level = int32_t(level);
    record->time = time;
    record->line = line;
    copyName(record->file, file);
    copyName(record->function, function);
    std::memcpy(record->text, text, length + 1);
    record->textLength = length;
    recordQueue::publish(record);
}
} // namespace

struct logger::core {
    core() = default;
    core(const core&) = delete;
    core& operator=(const core&) = delete;
    ~core();

    // Counts a call from before its look at running until its last touch of the logger, so that stop can
    // wait for the calls under way. Both sides are sequentially consistent: either the call sees running
    // cleared, or stop sees the call counted.
    class call {
    public:
        explicit call(core& s) : counted(s), admitted((s.callsUnderWay.fetch_add(1), s.running.load())) {}
        ~call() { counted.callsUnderWay.fetch_sub(1); }
        call(const call&) = delete;
        call& operator=(const call&) = delete;

    private:
        core& counted;

    public:
        const bool admitted;
    };

    // The last of the logger and its worker to let go frees it all.
    void release()
    {
        if (owners.fetch_sub(1) == 1)
            delete this;
    }
    bool waitForCalls();

    // The "Logger - Worker" thread's side: the records published since the last run through the hooks, unless
    // destruction told the worker to drop what is left, and the files flushed. Returns how many.
    uint64_t writeRun();
    // The worker's too: until a call reserves a place, the stop or the idle bound.
    void idleWait();
    // A caller's side, after it published a record: a worker waiting for one is woken.
    void wakeIdleWorker()
    {
        if (!waiting.load())
            return;
        std::lock_guard<mutex> guard(waitLock);
        wake.signal();
    }
    // A line that says how many calls the backlog had no room for.
    void reportDropped(uint64_t dropped, int64_t time);
    void wakeAll()
    {
        std::lock_guard<mutex> guard(waitLock);
        wake.broadcast();
    }

    // Up to `most` published records through the hooks in one hold of the hooks lock; how many it took.
    uint64_t runHooks(uint64_t most);
    void flushFiles();
    void sendName(uint8_t type);
    void sendDatagram(const uint8_t* data, size_t size) { sys::udpSendTo(udpSocket, udpTarget, data, size); }

    // Each group on a cache line of its own: the flags that every call and every record the worker writes
    // read, the count that every call writes, the count the worker writes; the queue keeps its callers'
    // and its worker's sides apart itself.
    alignas(64) std::atomic<bool> running{false};
    // Set when the worker outlived the first join: it writes nothing more.
    std::atomic<bool> dropping{false};
    // Set by stop once the calls under way are done (or waited for in vain): the worker ends when it has
    // written what they reserved.
    std::atomic<bool> ending{false};
    // Set while the worker waits for a call; changed under waitLock.
    std::atomic<bool> waiting{false};
    alignas(64) std::atomic<int32_t> callsUnderWay{0};
    // Records through the hooks, for flush; the queue counts those reserved.
    alignas(64) std::atomic<uint64_t> handled{0};
    // The worker's own count of the records it has taken, written or dropped.
    uint64_t taken = 0;
    recordQueue queue;
    mutex waitLock;
    condVar wake;
    spinlock hooksLock;
    hook* hookHead = nullptr;
    hook* hookTail = nullptr;
    spinlock filesLock;
    logFile* logFiles = nullptr;
    char* udpName = nullptr;
    int udpSocket = sys::INVALID_UDP_SOCKET;
    sys::udpAddress udpTarget{};
    std::atomic<int32_t> owners{1};
};

logger::core::~core()
{
    while (logFiles) {
        logFile* next = logFiles->next;
        std::fclose(logFiles->file);
        std::free(logFiles->path);
        std::free(logFiles);
        logFiles = next;
    }
    while (hookHead) {
        hook* next = hookHead->next;
        std::free(hookHead);
        hookHead = next;
    }
    hookTail = nullptr;
    if (udpSocket != sys::INVALID_UDP_SOCKET) {
        std::free(udpName);
        udpName = nullptr;
        sys::udpClose(udpSocket);
        udpSocket = sys::INVALID_UDP_SOCKET;
    }
}

bool logger::core::waitForCalls()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CALLS_WAIT_MS);
    while (callsUnderWay.load() != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        sys::yield();
    }
    return true;
}

uint64_t logger::core::writeRun()
{
    TAVRIX_CHECK_THREAD(ROLE_LOGGER);
    // What was reserved before the run bounds it, as a flush's count does: callers faster than the worker
    // do not keep the files unflushed and a flush waiting.
    const uint64_t due = queue.reserved() - taken;
    uint64_t count = 0;
    while (count < due) {
        const uint64_t taking = runHooks(std::min(due - count, HOOKS_BATCH));
        count += taking;
        if (taking < HOOKS_BATCH)
            break;
    }
    if (count == 0)
        return 0;
    taken += count;
    // A run's lines reach the files together, and only then count as written for a flush.
    flushFiles();
    handled.fetch_add(count);
    return count;
}

// A reservation made after the worker's look under the queue's lock finds waiting set, so its caller
// signals under waitLock, which the worker holds until it waits.
void logger::core::idleWait()
{
    TAVRIX_CHECK_THREAD(ROLE_LOGGER);
    std::lock_guard<mutex> guard(waitLock);
    waiting.store(true);
    if (queue.reserved() == taken && !ending.load())
        wake.wait(waitLock, IDLE_WAIT_MS);
    waiting.store(false);
}

void logger::core::flushFiles()
{
    std::lock_guard<spinlock> guard(filesLock);
    for (logFile* f = logFiles; f; f = f->next)
        std::fflush(f->file);
}

uint64_t logger::core::runHooks(uint64_t most)
{
    std::lock_guard<spinlock> guard(hooksLock);
    uint64_t count = 0;
    const message* record;
    for (; count < most && (record = static_cast<const message*>(queue.next())); ++count) {
        if (dropping.load(std::memory_order_relaxed))
            continue;
        for (const hook* h = hookHead; h; h = h->next)
            if (h->mask & uint32_t(record->level))
                h->callback(h->user, record);
    }
    return count;
}

void logger::core::sendName(uint8_t type)
{
    const size_t length = std::strlen(udpName);
    auto* datagram = static_cast<uint8_t*>(std::malloc(length + 2));
    if (!datagram)
        return;
    datagram[0] = type;
    std::memcpy(datagram + 1, udpName, length + 1);
    sendDatagram(datagram, length + 2);
    std::free(datagram);
}

logger::logger(noWorker) : workerThread(nullptr), shared(new core), callsLeftBehind(false), joinMs(JOIN_MS) {}

logger::logger() : logger(noWorker{})
{
    shared->running.exchange(true);
    shared->owners.fetch_add(1);
    workerThread = new thread("Logger - Worker", worker, shared, ROLE_LOGGER);
    // A worker that never started has no share to give back.
    if (!workerThread->isRunning())
        shared->owners.fetch_sub(1);
}

logger::~logger()
{
    stop();
    // A worker left behind gives its share back when it ends; a call left behind may touch all of it.
    if (!callsLeftBehind)
        shared->release();
}

bool logger::stop()
{
    core& s = *shared;
    if (!s.running.exchange(false))
        return !callsLeftBehind;
    callsLeftBehind = !s.waitForCalls();
    s.ending.store(true);
    stopWorker();
    if (s.udpSocket != sys::INVALID_UDP_SOCKET)
        s.sendName('S');
    return !callsLeftBehind;
}

// A thread cannot be killed safely here. When the worker outlives the join, what is still queued is dropped
// unwritten, so it ends once the hooks of its current record return. A worker stuck even then is left running
// on its share of the state. What it did not reach goes with the queue.
void logger::stopWorker()
{
    // stop cleared the running flag: its exchange tells a second stop that there is nothing to do.
    const wakeWorkers wake = [](void* state) { static_cast<core*>(state)->wakeAll(); };
    if (util::stopWorker(nullptr, wake, shared, workerThread, joinMs))
        return;
    shared->dropping.store(true);
    // Kept for a worker stuck even now: its share of the state, which it gives back when it ends.
    if (!util::stopWorker(nullptr, nullptr, nullptr, workerThread, joinMs))
        letWorkerGo(workerThread);
}

bool logger::droppingQueued() const { return shared->dropping.load(); }

void logger::vlogEx(uint32_t level, const char* file, int32_t line, const char* function, const char* format,
                    va_list args)
{
    core& s = *shared;
    const core::call call(s);
    if (!call.admitted)
        return;
    char text[MAX_TEXT + 1];
    const int formatted = formatText(text, sizeof(text), format, args);
    // The formatter reports the untruncated length; only what fits in the buffer was stored.
    const uint32_t length = formatted < 0 ? 0 : formatted > int(MAX_TEXT) ? MAX_TEXT : uint32_t(formatted);
    if (formatted < 0)
        text[0] = '\0';
    // A message cut for length keeps the line feed it ends with, so the next line is not glued to it.
    if (formatted > int(MAX_TEXT) && endsWithLineFeed(format))
        text[MAX_TEXT - 1] = '\n';
    const int64_t time = getTime();
    // The place is counted as it is reserved: the worker never gets ahead of the count a flush waits for.
    uint64_t dropped = 0;
    auto* record = static_cast<message*>(s.queue.reserve(recordBytes(length), &dropped));
    if (!record) {
        s.queue.countDropped(1);
        return;
    }
    fillRecord(record, level, file, line, function, text, length, time);
    if (dropped)
        s.reportDropped(dropped, time);
    s.wakeIdleWorker();
}

// After the first record that found room again, so that the log shows where its gap is. Calls dropped
// meanwhile, or the report itself, are left to the next record that finds room.
void logger::core::reportDropped(uint64_t dropped, int64_t time)
{
    char text[128];
    const int length = std::snprintf(text, sizeof(text), "Logger - %" PRIu64 " messages dropped while the log could not keep up\n", dropped);
    uint64_t more = 0;
    auto* record = static_cast<message*>(queue.reserve(recordBytes(uint32_t(length)), &more));
    if (!record) {
        queue.countDropped(dropped);
        return;
    }
    fillRecord(record, LOG_WARN, __FILE__, __LINE__, __func__, text, uint32_t(length), time);
    if (more)
        queue.countDropped(more);
}

uint32_t logger::worker(thread* self)
{
    core& s = *static_cast<core*>(self->getArg());
    for (;;) {
        if (s.writeRun()) {
            // Lines seldom come alone: a short nap, announced to no caller, lets the next ones gather, so
            // that the worker is woken once a run rather than once a line.
            sys::sleepMs(GATHER_MS);
            continue;
        }
        // A place reserved but not yet filled: its caller is under way, and its line is waited for unless
        // what is left is dropped anyway. The end is read first: stop sets it once every call has reserved
        // its place, so a line logged just before stop is still seen here and written.
        const bool ending = s.ending.load();
        const bool unfilled = s.queue.reserved() != s.taken;
        if (ending && (!unfilled || s.dropping.load()))
            break;
        if (unfilled)
            sys::sleepMs(GATHER_MS);
        else
            s.idleWait();
    }
    s.release();
    return 0;
}

bool logger::flush(uint32_t milliseconds)
{
    const uint64_t target = shared->queue.reserved();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (shared->handled.load() < target) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        sys::sleepMs(1);
    }
    return true;
}

void logger::registerHook(uint32_t mask, void* user, hookCallback callback)
{
    auto* h = static_cast<hook*>(std::malloc(sizeof(hook)));
    if (!h)
        TAVRIX_FATAL("Logger - Out of Memory\nHook Registration failed\n");
    h->next = nullptr;
    h->mask = mask;
    h->callback = callback;
    h->user = user;
    core& s = *shared;
    std::lock_guard<spinlock> guard(s.hooksLock);
    if (s.hookTail)
        s.hookTail->next = h;
    else
        s.hookHead = h;
    s.hookTail = h;
}

void logger::unregisterHook(uint32_t mask, void* user, hookCallback callback)
{
    core& s = *shared;
    std::lock_guard<spinlock> guard(s.hooksLock);
    hook* previous = nullptr;
    for (hook* h = s.hookHead; h; previous = h, h = h->next) {
        if (h->mask != mask || h->callback != callback || h->user != user)
            continue;
        if (previous)
            previous->next = h->next;
        else
            s.hookHead = h->next;
        if (s.hookTail == h)
            s.hookTail = previous;
        std::free(h);
        break;
    }
}

bool logger::addLogFile(const char* path, uint32_t mask)
{
    FILE* file = sys::openLogStream(path);
    if (!file)
        return false;
    auto* node = static_cast<logFile*>(std::malloc(sizeof(logFile)));
    char* copy = strdup(path);
    if (!node || !copy) {
        std::free(node);
        std::free(copy);
        std::fclose(file);
        return false;
    }
    node->file = file;
    node->path = copy;
    node->mask = mask;
    {
        core& s = *shared;
        std::lock_guard<spinlock> guard(s.filesLock);
        node->next = s.logFiles;
        s.logFiles = node;
    }
    registerHook(mask, node, fileHook);
    return true;
}

const char* logger::levelName(uint32_t level)
{
    switch (level) {
    case LOG_INFO:
        return "INFO";
    case LOG_WARN:
        return "WARN";
    case LOG_ERROR:
        return "ERROR";
    case LOG_MEMMGR:
        return "MEMMGR";
    case LOG_DEBUG:
        return "DEBUG";
    default:
        return "UNKNOWN";
    }
}

void logger::fileHook(void* user, const message* record)
{
    TAVRIX_CHECK_THREAD(ROLE_LOGGER);
    // The whole line in one write. Only the worker writes and flushes the log files, which are closed once
    // it is gone, so the file's own lock is not taken.
    char line[PREFIX_SIZE + 2 * MAX_TEXT];
    const size_t prefix = formatPrefix(line, record->time, uint32_t(record->level));
    const size_t text = toTextMode(line + prefix, record->text, record->textLength);
    fwrite_unlocked(line, 1, prefix + text, static_cast<logFile*>(user)->file);
}

// Sockets need no start-up or clean-up here, unlike Winsock; the console starts with its socket.
void logger::enableUDPConsole(const char* name, const char* address, uint16_t port)
{
    core& s = *shared;
    if (s.udpSocket != sys::INVALID_UDP_SOCKET)
        return;
    const int socket = sys::udpOpen();
    if (socket == sys::INVALID_UDP_SOCKET) {
        log(LOG_ERROR, "enableUDPConsole: failed to create socket - got Error: %d\n", sys::udpLastError());
        return;
    }
    char* copy = strdup(name ? name : "");
    if (!copy) {
        sys::udpClose(socket);
        return;
    }
    s.udpSocket = socket;
    s.udpTarget = sys::udpTarget(address, port);
    s.udpName = copy;
    log(LOG_INFO, "Enabled UDP Logging to %s:%u\n", address, unsigned(port));
    s.sendName('H');
    // The console's state is the worker's share: a worker left behind sends from it safely.
    registerHook(HOOK_ALL, &s, udpHook);
}

void logger::udpHook(void* user, const message* record)
{
    TAVRIX_CHECK_THREAD(ROLE_LOGGER);
    uint8_t datagram[10 + MAX_TEXT + 1];
    datagram[0] = 'M';
    putI64(datagram + 1, record->time);
    datagram[9] = uint8_t(record->level);
    std::memcpy(datagram + 10, record->text, record->textLength);
    datagram[10 + record->textLength] = '\0';
    static_cast<core*>(user)->sendDatagram(datagram, 10 + record->textLength + 1);
}

void logger::sendPerf(int32_t first, int32_t second, int32_t third)
{
    core& s = *shared;
    const core::call call(s);
    if (!call.admitted || s.udpSocket == sys::INVALID_UDP_SOCKET)
        return;
    uint8_t datagram[13];
    datagram[0] = 'P';
    putU32(datagram + 1, uint32_t(first));
    putU32(datagram + 5, uint32_t(second));
    putU32(datagram + 9, uint32_t(third));
    s.sendDatagram(datagram, sizeof(datagram));
}

} // namespace tavrix::util
