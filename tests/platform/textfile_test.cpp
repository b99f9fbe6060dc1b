#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platformlib/util/textfile.h"

namespace {

// Every line feed becomes CR LF, wherever it stands and however many there are.
std::string expected(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::vector<std::string> texts()
{
    std::string longText;
    for (int i = 0; longText.size() < 20000; ++i)
        longText += "line " + std::to_string(i) + (i % 7 ? "\n" : "\n\n");
    // Line feeds on both sides of the places where a long text is cut into pieces.
    std::string feeds(9000, 'x');
    for (size_t at : {size_t(0), size_t(4095), size_t(4096), size_t(8191), size_t(8192), size_t(8999)})
        feeds[at] = '\n';
    return {"", "a", "\n", "\n\n", "no line feed", "one\n", "a\nb\n\nc", "\r\n stays \r", longText, feeds};
}

TEST(TextFileTest, LineFeedsBecomeCrLfInABufferAndAFile)
{
    for (const std::string& text : texts()) {
        std::vector<char> out(2 * text.size() + 1);
        EXPECT_EQ(std::string(out.data(), tavrix::util::toTextMode(out.data(), text.data(), text.size())), expected(text));

        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        tavrix::util::writeTextMode(file, text.data(), text.size());
        std::rewind(file);
        std::string written;
        for (int c; (c = std::fgetc(file)) != EOF;)
            written += char(c);
        std::fclose(file);
        EXPECT_EQ(written, expected(text)) << "a text of " << text.size() << " bytes";
    }
}

} // namespace
