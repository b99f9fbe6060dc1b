#pragma once
// Text files (client.log, memleak.log) are written as Windows text mode writes them: every line feed as CR LF.
#include <cstddef>
#include <cstdio>

namespace tavrix::util {
// The text into `out` with every line feed as CR LF; `out` has room for twice `length`. Returns the bytes
// written.
std::size_t toTextMode(char* out, const char* text, std::size_t length);
void writeTextMode(FILE* file, const char* text, std::size_t length);
} // namespace tavrix::util
