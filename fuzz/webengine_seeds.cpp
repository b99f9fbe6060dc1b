// Writes the hostile pages the web engine target can take as seeds into its corpus directory, each under its
// name, in the target's sections: the page, an empty status text, then a.css, b.css, c.css and i.png. A page
// that loads other files is left out, and so is a large one: the longest seed sets how long the fuzzer lets
// its inputs grow, and a longer input slows every run.
#include "support/hostilepages.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tavrix::test;

constexpr const char* kSeparator = "\n--\n";
constexpr const char* kServed[] = {"a.css", "b.css", "c.css", "i.png"};
constexpr size_t kMaxSeedBytes = 16 << 10;

// The page as one input of the target; empty when the target cannot serve what the page loads.
std::string seed(const servedPage& served)
{
    std::vector<std::string> sections{served.page, ""};
    size_t found = 0;
    for (const char* name : kServed) {
        const auto file = served.files.find(name);
        sections.push_back(file == served.files.end() ? "" : file->second);
        found += file != served.files.end();
    }
    if (found < served.files.size())
        return "";
    while (sections.size() > 1 && sections.back().empty())
        sections.pop_back();
    std::string input = sections[0];
    for (size_t i = 1; i < sections.size(); ++i)
        input += kSeparator + sections[i];
    return input;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out);
    for (const hostilePage& page : hostilePages()) {
        const std::string input = seed(page.build());
        if (input.empty() || input.size() > kMaxSeedBytes)
            continue;
        std::ofstream file(out / page.name, std::ios::binary);
        file << input;
        file.close();
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", (out / page.name).c_str());
            return 1;
        }
    }
    return 0;
}
