#include "platformlib/util/textfile.h"

#include <algorithm>
#include <cstring>

namespace tavrix::util {

namespace {
// Text is converted and written this many bytes at a time.
constexpr std::size_t PIECE = 4096;
} // namespace

std::size_t toTextMode(char* out, const char* text, std::size_t length)
{
    const char* end = text + length;
    char* at = out;
    while (text < end) {
        const char* lf = static_cast<const char*>(std::memchr(text, '\n', std::size_t(end - text)));
        const char* stop = lf ? lf : end;
        std::memcpy(at, text, std::size_t(stop - text));
        at += stop - text;
        if (!lf)
            break;
        *at++ = '\r';
        *at++ = '\n';
        text = lf + 1;
    }
    return std::size_t(at - out);
}

// The file's lock is taken once for the whole text, not once for each piece.
void writeTextMode(FILE* file, const char* text, std::size_t length)
{
    char converted[2 * PIECE];
    flockfile(file);
    for (std::size_t done = 0; done < length; done += PIECE)
        fwrite_unlocked(converted, 1, toTextMode(converted, text + done, std::min(length - done, PIECE)), file);
    funlockfile(file);
}

} // namespace tavrix::util
