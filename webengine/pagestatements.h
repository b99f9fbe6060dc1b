#pragma once
// The statements the client's screens hand their pages, spelled once: the screens and the tests build them
// here and the engine's parser (pagescript.cpp) recognises exactly these. A header only, so that the
// client builds them without linking the engine.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace eawebkit::script {

inline constexpr std::string_view kProgressHead = "document.getElementById('progress').style.width ='";
inline constexpr std::string_view kProgressTail = "%';";
inline constexpr std::string_view kStatusHead = "document.getElementById('status').innerHTML = \"";
inline constexpr std::string_view kTitleHead = "document.title = \"";
inline constexpr std::string_view kStringTail = "\";";

// Room for any progress statement and its NUL: a percentage has at most ten digits.
inline constexpr size_t kProgressStatementSize = kProgressHead.size() + 10 + kProgressTail.size() + 1;

// The progress bar's width as `percent` in decimal, NUL-terminated in `out`, which holds at least
// kProgressStatementSize bytes.
inline void writeProgressStatement(char* out, uint32_t percent)
{
    char* at = std::copy(kProgressHead.begin(), kProgressHead.end(), out);
    at = std::to_chars(at, out + kProgressStatementSize, percent).ptr;
    at = std::copy(kProgressTail.begin(), kProgressTail.end(), at);
    *at = '\0';
}

// The length of the status statement of `bytes` bytes of text, without a NUL.
constexpr size_t statusStatementLength(size_t bytes) { return kStatusHead.size() + 4 * bytes + kStringTail.size(); }

// Every byte of the text as \xhh, so quotes, backslashes, line breaks and NULs stand in a string intact, one
// character per byte. Returns the end of what it wrote.
inline char* writeEscaped(char* out, const char* text, size_t bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes; ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        *out++ = '\\';
        *out++ = 'x';
        *out++ = kHex[byte >> 4];
        *out++ = kHex[byte & 15];
    }
    return out;
}

// The status line's markup, every byte escaped. Writes statusStatementLength(bytes) bytes, no NUL, and
// returns their end.
inline char* writeStatusStatement(char* out, const char* text, size_t bytes)
{
    out = std::copy(kStatusHead.begin(), kStatusHead.end(), out);
    out = writeEscaped(out, text, bytes);
    return std::copy(kStringTail.begin(), kStringTail.end(), out);
}

// The length of a window's title statement, without a NUL.
constexpr size_t titleStatementLength(size_t nameBytes, size_t pageBytes)
{
    return kTitleHead.size() + 4 * (nameBytes + pageBytes) + 1 + kStringTail.size();
}

// A window's title: its name, a slash and its page, every byte escaped. Writes titleStatementLength bytes,
// no NUL, and returns their end.
inline char* writeTitleStatement(char* out, std::string_view name, std::string_view page)
{
    out = std::copy(kTitleHead.begin(), kTitleHead.end(), out);
    out = writeEscaped(out, name.data(), name.size());
    *out++ = '/';
    out = writeEscaped(out, page.data(), page.size());
    return std::copy(kStringTail.begin(), kStringTail.end(), out);
}

inline std::string progressStatement(uint32_t percent)
{
    char statement[kProgressStatementSize];
    writeProgressStatement(statement, percent);
    return statement;
}

inline std::string statusStatement(std::string_view text)
{
    std::string statement(statusStatementLength(text.size()), '\0');
    writeStatusStatement(statement.data(), text.data(), text.size());
    return statement;
}

} // namespace eawebkit::script
