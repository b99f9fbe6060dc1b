/*
 * Starts pthreads with a heap handle that carries the entry, its argument and the thread roles to
 * the new thread, which sets its roles, runs the entry and ends the process on any escaping
 * exception. Only the failure path in start and a join that sees the thread end free the handle,
 * so each started thread is joined once.
 */
#include "platformlib/posix/plainthread.h"

#include <cerrno>
#include <ctime>
#include <new>

#include <pthread.h>

#include "platformlib/hooks.h"

namespace tavrix::sys {

struct plainThread {
    pthread_t id;
    plainThreadEntry entry;
    void* argument;
    uint32_t roles;
};

namespace {

void* plainThreadMain(void* handle)
{
    const plainThread* self = static_cast<plainThread*>(handle);
    util::setThreadRoles(self->roles);
    try {
        self->entry(self->argument);
    } catch (...) {
        platform_exitOnUncaught();
    }
    return nullptr;
}

} // namespace

plainThread* startPlainThread(plainThreadEntry entry, void* argument, uint32_t* error, uint32_t roles)
{
    // The new thread reads entry, argument and roles from this handle, so it must exist before
    // pthread_create.
    plainThread* handle = new (std::nothrow) plainThread{pthread_t{}, entry, argument, roles};
    if (!handle) {
        *error = ENOMEM;
        return nullptr;
    }
    const int result = pthread_create(&handle->id, nullptr, plainThreadMain, handle);
    if (result != 0) {
        delete handle;
        *error = uint32_t(result);
        return nullptr;
    }
    return handle;
}

void joinPlainThread(plainThread* handle)
{
    pthread_join(handle->id, nullptr);
    delete handle;
}

// The timed join measures against the wall clock.
bool joinPlainThread(plainThread* handle, uint32_t milliseconds)
{
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    // With tv_nsec 900000000 and 1500 ms, nanoseconds is 1400000000: tv_sec gains 1 + 1 and
    // tv_nsec becomes 400000000, kept below a billion.
    const int64_t nanoseconds = int64_t(deadline.tv_nsec) + int64_t(milliseconds % 1000) * 1000000;
    deadline.tv_sec += time_t(milliseconds / 1000 + nanoseconds / 1000000000);
    deadline.tv_nsec = long(nanoseconds % 1000000000);
    if (pthread_timedjoin_np(handle->id, nullptr, &deadline) != 0)
        return false;
    delete handle;
    return true;
}

} // namespace tavrix::sys
