#pragma once
// SIGTERM, SIGINT and SIGHUP, the requests to close the program that do not come through its window; and
// SIGPIPE, which a write to a closed pipe or socket would otherwise end the process with.

namespace tavrix::sys {

// Holds the close requests back from here on, pending, in the calling thread and every thread it starts
// later; called first thing at process entry, before any thread exists.
void blockCloseSignals();
// For the whole process: a write to a closed pipe or socket then fails with EPIPE, as any failed write.
void ignoreBrokenPipes();
// The calling thread takes them from here on, those pending included: each runs the handler, which may
// only do what a signal handler may (store to a lock-free atomic, say).
void takeCloseSignals(void (*handler)(int));

} // namespace tavrix::sys
