/*
 * Makes a fresh directory under the system temporary folder and makes it the working directory
 * while the object lives; reads, writes and existence checks take paths relative to it, and the
 * destructor goes back to the former working directory and deletes the whole tree.
 */
#include "support/tempdir.h"

#include <filesystem>
#include <stdexcept>
#include <unistd.h>

#include "support/bytes.h"

namespace tavrix::test {

tempDir::tempDir()
{
    previous = std::filesystem::current_path().string();
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrix-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, so afterwards the string holds the created
    // path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    std::filesystem::current_path(dir);
}

tempDir::~tempDir()
{
    std::error_code ec;
    std::filesystem::current_path(previous, ec);
    std::filesystem::remove_all(dir, ec);
}

std::string tempDir::read(const std::string& relative) const
{
    return readWhole(dir + "/" + relative);
}

void tempDir::write(const std::string& relative, const std::string& bytes) const
{
    const std::filesystem::path p = std::filesystem::path(dir) / relative;
    std::filesystem::create_directories(p.parent_path());
    writeWhole(p, bytes);
}

bool tempDir::exists(const std::string& relative) const
{
    return std::filesystem::exists(std::filesystem::path(dir) / relative);
}

} // namespace tavrix::test
