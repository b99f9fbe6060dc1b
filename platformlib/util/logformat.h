#pragma once
// printf formatting for log lines with vsnprintf's contract and bytes, faster for the lines most calls make:
// a format whose conversions are all plain (%d %u %s %c %% without flags, width, precision or length) is
// written here, any other by vsnprintf from the start.
#include <cstdarg>
#include <cstddef>

namespace tavrix::util {

// Writes at most size - 1 characters and a NUL; returns the untruncated length, or vsnprintf's negative
// result on an error.
int formatText(char* out, size_t size, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

} // namespace tavrix::util
