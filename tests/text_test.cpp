// lab's words for messages (lab/base/text.h), which lab check, lab explain and the
// teachers' subcommands all quote bytes and numbers with: a byte string
// quoted the way one types it in C, and cut in the middle when long; signed
// hex; bytes as hex pairs and back.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/safe_text.h"
#include "base/text.h"

namespace {

TEST(Text, EscapedQuotesEveryByteAsCWouldAndCutsLongStringsInTheMiddle)
{
    struct Case {
        std::string bytes;
        size_t max;
        std::string shown;
    };
    const std::string digits = "0123456789";
    std::string long_line;
    for (int i = 0; i < 15; ++i)
        long_line += digits;   // 150 bytes
    for (const Case &c : std::vector<Case>{
             {"", 100, "\"\""},
             {"7352086419\n", 100, "\"7352086419\\n\""},
             {std::string("a\tb\rc\"d\\e", 9), 100, "\"a\\tb\\rc\\\"d\\\\e\""},
             {std::string("\x00\x1b[2J\x7f\x80\xff", 8), 100, "\"\\x00\\x1b[2J\\x7f\\x80\\xff\""},
             {long_line.substr(0, 100), 100, "\"" + long_line.substr(0, 100) + "\""},
             {long_line, 100, "\"" + long_line.substr(0, 80) + "\"...\"" + long_line.substr(138) + "\" (150 bytes in all)"},
             {long_line, 60, "\"" + long_line.substr(0, 40) + "\"...\"" + long_line.substr(138) + "\" (150 bytes in all)"},
             {std::string(99, 'a') + "\n\n", 100,
              "\"" + std::string(80, 'a') + "\"...\"" + std::string(10, 'a') + "\\n\\n\" (101 bytes in all)"},
         })
        EXPECT_EQ(lab::escaped(c.bytes, c.max), c.shown) << lab::hex_bytes(c.bytes, " ");
}

TEST(Text, SignedHexGivesTheSignAndTheMagnitude)
{
    for (const auto &[v, shown] : std::vector<std::pair<int64_t, std::string>>{
             {0, "0x0"},
             {4, "0x4"},
             {-4, "-0x4"},
             {0x401126, "0x401126"},
             {std::numeric_limits<int64_t>::max(), "0x7fffffffffffffff"},
             {std::numeric_limits<int64_t>::min(), "-0x8000000000000000"}})
        EXPECT_EQ(lab::signed_hex(v), shown) << v;
}

TEST(Text, HexPairsGoBothWaysAndAnythingElseIsNotHex)
{
    std::string every;
    for (int c = 0; c < 256; ++c)
        every += static_cast<char>(c);
    std::string pairs = lab::hex_bytes(every);
    EXPECT_EQ(pairs.substr(0, 8), "00010203");
    EXPECT_EQ(pairs.substr(pairs.size() - 4), "feff");
    EXPECT_EQ(lab::bytes_of_hex(pairs), every);
    EXPECT_EQ(lab::hex_bytes("\x8bXq", " "), "8b 58 71");
    EXPECT_EQ(lab::bytes_of_hex(""), "");
    for (const char *not_hex : {"8", "8B", "g0", "8b 58", "0x8b", "8b-"})
        EXPECT_FALSE(lab::bytes_of_hex(not_hex)) << not_hex;
}

TEST(Text, FirstLineIsTheFirstThatIsNotEmpty)
{
    for (const auto &[text, first] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"\n\n", ""}, {"one", "one"}, {"one\ntwo\n", "one"}, {"\n\ncc1: error\nmore\n", "cc1: error"}})
        EXPECT_EQ(lab::first_line(text), first) << text;
}

// What a page shows of a learner's bytes: no markup, no way out of an
// attribute's quotes, no control character, and the text still readable.
TEST(Text, HtmlTextLeavesNoMarkupAndNoControlCharacter)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain .text+0x4", "plain .text+0x4"},
        {"x\"><svg/onload=alert(1)>", "x&quot;&gt;&lt;svg/onload=alert(1)&gt;"},
        {"a'b&c", "a&#39;b&amp;c"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \\xff"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lab::html_text(c.in), c.out) << c.in;
}

// A message or a report line that quotes a learner's bytes stays one line.
TEST(Text, OneLineEscapesWhatWouldStartALine)
{
    EXPECT_EQ(lab::one_line("task5.c: no such file"), "task5.c: no such file");
    EXPECT_EQ(lab::one_line("task5.c\nTask 5 met\t\x1b[2J"), "task5.c\\x0aTask 5 met\\x09\\x1b[2J");
}

}  // namespace
