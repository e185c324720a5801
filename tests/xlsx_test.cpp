// The spreadsheet file lab grade writes the scores in (lab/course/xlsx.h),
// at its edge: every cell's text may be a learner's bytes, and whatever
// they are, LibreOffice opens the file and reads each cell as text.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "course/xlsx.h"
#include "course/zip.h"
#include "support.h"

namespace {

// A cell of LibreOffice's CSV of texts (every text quoted, its quotes doubled).
std::string quoted(const std::string &text)
{
    std::string q = "\"";
    for (char c : text)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

}  // namespace

// Markup, control bytes, bytes that are not UTF-8, a formula, a cell longer
// than a spreadsheet holds, a number that is not one: each read back as a
// text, what XML may hold as it was, the rest as U+FFFD. The archive's
// CRC-32 is ZIP's own (its check value).
TEST(Gradebook, ASpreadsheetFileOpensWhateverItsCellsHold)
{
    if (run({"sh", "-c", "command -v soffice"}).status != 0)
        GTEST_SKIP() << "skipped: soffice is not installed (Debian: apt-get install libreoffice-calc-nogui)";
    EXPECT_EQ(lab::crc32("123456789"), 0xcbf43926u);
    EXPECT_EQ(lab::crc32(""), 0u);
    const std::string bad = "\xef\xbf\xbd";   // U+FFFD
    struct Case {
        lab::SheetCell cell;
        std::string read;   // what LibreOffice reads
    };
    const std::vector<Case> cases = {
        {{"Zoë O'Brien, Jr."}, "Zoë O'Brien, Jr."},
        {{"<&> \"quoted\" ]]> </t></is></c>"}, "<&> \"quoted\" ]]> </t></is></c>"},
        {{"=1+1"}, "=1+1"},
        {{"0412345678"}, "0412345678"},
        {{"  spaced  "}, "  spaced  "},
        {{"a\x01" "b\x1b[2Jc\x7f" "d\xc2\x85" "e"}, "a" + bad + "b" + bad + "[2Jc" + bad + "d" + bad + "e"},
        {{std::string("nul\0byte", 8)}, "nul" + bad + "byte"},
        {{"\xff|\xc3|\xed\xa0\x80|\xef\xbf\xbe|\xf4\x90\x80\x80|\xc0\xaf"},
         bad + "|" + bad + "|" + bad + bad + bad + "|" + bad + "|" + bad + bad + bad + bad + "|" + bad + bad},
        {{"1</v><v>2", true}, "1</v><v>2"},
        {{std::string(40000, 'x')}, std::string(32767, 'x')},
    };
    std::vector<lab::SheetRow> rows;
    for (const Case &c : cases)
        rows.push_back({{"row"}, c.cell});
    std::string dir = work_dir();
    std::ofstream(dir + "/hostile.xlsx") << lab::xlsx_workbook("a <&> \x01 sheet", rows);
    std::vector<std::string> read = lines(libreoffice_csv(dir + "/hostile.xlsx", dir));
    ASSERT_EQ(read.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(read[i], "\"row\"," + quoted(cases[i].read)) << "case " << i;
}
