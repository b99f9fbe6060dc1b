/*
 * Recognises a script only if it is exactly one of three fixed statements, by matching its fixed
 * head and tail and decoding what lies between. A progress statement's middle must be decimal
 * digits that fit in 32 bits. A status or title statement's middle must be a whole run of \xHH
 * escapes, each decoded to one character and written as UTF-8. Anything that does not match
 * exactly yields nothing.
 */
#include "webengine/pagescript.h"

#include "webengine/asciitext.h"
#include "webengine/pagestatements.h"
#include "webengine/url.h"

namespace eawebkit::engine {
namespace {

using script::kProgressHead;
using script::kProgressTail;
using script::kStatusHead;
using script::kStringTail;
using script::kTitleHead;

std::optional<uint32_t> parsePercent(std::string_view digits)
{
    // Ten digits always fit in uint64_t, so the sum cannot overflow before the range check below.
    if (digits.empty() || digits.size() > 10)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
    }
    // Ten digits can still exceed 32 bits: "4294967296" is rejected here.
    if (value > UINT32_MAX)
        return std::nullopt;
    return uint32_t(value);
}

// A run of \xHH escapes; NUL becomes U+FFFD, as in a parsed page.
std::optional<std::string> parseEscapes(std::string_view escapes)
{
    if (escapes.size() % 4 != 0)
        return std::nullopt;
    std::string text;
    // Each four-byte escape decodes to a value up to 0xFF, which is at most two UTF-8 bytes, so
    // half the input is always enough.
    text.reserve(escapes.size() / 2);
    for (size_t i = 0; i < escapes.size(); i += 4) {
        if (escapes[i] != '\\' || escapes[i + 1] != 'x')
            return std::nullopt;
        int high = hexValue(escapes[i + 2]), low = hexValue(escapes[i + 3]);
        if (high < 0 || low < 0)
            return std::nullopt;
        char32_t c = char32_t(high * 16 + low);
        appendUTF8(text, c == 0 ? 0xFFFD : c);
    }
    return text;
}

std::optional<std::string_view> between(std::string_view script, std::string_view head, std::string_view tail)
{
    // Without the size check, a head and tail that overlap in a short script could both match.
    if (script.size() < head.size() + tail.size() || !script.starts_with(head) || !script.ends_with(tail))
        return std::nullopt;
    return script.substr(head.size(), script.size() - head.size() - tail.size());
}

std::optional<pageStatement> stringStatement(pageStatement::kind what, std::optional<std::string_view> escapes)
{
    if (!escapes)
        return std::nullopt;
    std::optional<std::string> text = parseEscapes(*escapes);
    if (!text)
        return std::nullopt;
    return pageStatement{what, 0, std::move(*text)};
}

} // namespace

std::optional<pageStatement> parsePageStatement(std::string_view script)
{
    if (auto digits = between(script, kProgressHead, kProgressTail)) {
        std::optional<uint32_t> percent = parsePercent(*digits);
        if (!percent)
            return std::nullopt;
        return pageStatement{pageStatement::kind::progressWidth, *percent, {}};
    }
    if (script.starts_with(kStatusHead))
        return stringStatement(pageStatement::kind::statusMarkup, between(script, kStatusHead, kStringTail));
    // Any script that matched neither head above lands here, and it yields nothing unless it is
    // exactly a title statement.
    return stringStatement(pageStatement::kind::title, between(script, kTitleHead, kStringTail));
}

} // namespace eawebkit::engine
