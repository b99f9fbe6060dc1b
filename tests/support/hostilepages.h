#pragma once
// Pages that fail to load by one of the web engine's bounds, each named, with the files it loads beside it
// and the load error it fails with. The engine's bound tests load every one, the process test serves some
// to the client as its menu, and the engine's fuzz target is seeded with the small ones.
#include "webengine/eawebkit.h"

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace tavrix::test {

// A page as it is served: its index.html and the files beside it, by name.
struct servedPage {
    std::string page;
    std::map<std::string, std::string> files;
};

struct hostilePage {
    const char* name;
    servedPage (*build)(); // built on demand: some are tens of MiB
    eawebkit::LoadError code;
};

std::span<const hostilePage> hostilePages();
// The page of that name; null when the set has none.
const hostilePage* hostilePageNamed(std::string_view name);

// What the pages are made of, for pages of the same kinds within or near the bounds.
std::string repeat(const std::string& text, size_t times);
std::string nested(const std::string& open, const std::string& close, size_t depth, const std::string& inside = "x");
// Sheets s0.css ... s<n-1>.css, each importing the next `times` times and holding `rules`; the last imports none.
std::map<std::string, std::string> importChain(int n, int times, const std::string& rules);
// One word of `length` characters cycling over `distinct` code points from U+0100, in UTF-8.
std::string longWord(size_t length, char32_t distinct);

} // namespace tavrix::test
