// The linker's map as lab explain --map reads it, line by line: which lines
// of GNU ld's, gold's, lld's and mold's maps place an object's section (and
// at which address), and which near misses place nothing. Each line is
// written as that linker writes it (-Wl,-Map=FILE); the whole maps of real
// links are checked against the programs in explain_test.cpp.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf/elf.h"
#include "explain/model.h"
#include "support.h"

namespace {

struct MapLines {
    const char *what;
    std::vector<std::string> lines;
    const char *object, *section;   // the place asked for
    std::vector<uint64_t> addresses;   // empty: the map places nothing there
};

const MapLines kMapLines[] = {
    {"GNU ld and gold, one line", {" .text          0x0000000000401126       0x37 /o/main.o"}, "/o/main.o", ".text",
     {0x401126}},
    {"GNU ld, a long name alone, the rest on the next line",
     {" .text.startup", "                0x0000000000401040       0x25 /o/main.o"}, "/o/main.o", ".text.startup",
     {0x401040}},
    {"a long name, then a line of something else", {" .text.startup", "junk", "    0x401040 0x25 /o/main.o"},
     "/o/main.o", ".text.startup", {}},
    {"a name alone that is not a section's", {" text.startup", "                0x401040       0x25 /o/main.o"},
     "/o/main.o", "text.startup", {}},
    {"two sections of one name", {" .text 0x10 0x2 /o/a.o", " .text 0x20 0x2 /o/a.o"}, "/o/a.o", ".text",
     {0x10, 0x20}},
    {"lld, hexadecimal columns",
     {"          201856           201856       37     1         /o/main.o:(.text)"}, "/o/main.o", ".text",
     {0x201856}},
    {"lld, a piece of .eh_frame", {"  200728  200728  20  1  /o/main.o:(.eh_frame+0x18)"}, "/o/main.o",
     ".eh_frame+0x18", {0x200728}},
    {"lld, an archive's member", {"  401000 401000 10 16 /l/libx.a(x.o):(.text)"}, "/l/libx.a(x.o)", ".text",
     {0x401000}},
    {"mold, a decimal size", {"          0x201856         55     1         /o/main.o:(.text)"}, "/o/main.o",
     ".text", {0x201856}},
    {"GNU ld, two spaces before the file", {" .text 0x10 0x2  /o/a.o"}, "/o/a.o", ".text", {}},
    {"GNU ld, an address without 0x", {" .text 401126 0x37 /o/a.o"}, "/o/a.o", ".text", {}},
    {"GNU ld, indented twice", {"  .text 0x10 0x2 /o/a.o"}, "/o/a.o", ".text", {}},
    {"GNU ld, something after the file", {" .text 0x10 0x2 /o/a.o extra"}, "/o/a.o", ".text", {}},
    {"GNU ld, capital hexadecimal digits", {" .text 0x4011A6 0x37 /o/a.o"}, "/o/a.o", ".text", {}},
    {"lld, a column short", {"  201856  37  1  /o/main.o:(.text)"}, "/o/main.o", ".text", {}},
    {"lld, an alignment in hexadecimal", {"  201856 201856 37 1f /o/main.o:(.text)"}, "/o/main.o", ".text", {}},
    {"mold, a size in hexadecimal", {"  0x201856 3f 1 /o/main.o:(.text)"}, "/o/main.o", ".text", {}},
    {"an address more than 64 bits hold", {" .text 0x10000000000000000 0x2 /o/a.o"}, "/o/a.o", ".text", {}},
    {"lld, an address more than 64 bits hold", {"  10000000000000000 0 2 1 /o/a.o:(.text)"}, "/o/a.o", ".text", {}},
    {"no section in the brackets", {"  0x201856 55 1 /o/main.o:()"}, "/o/main.o", "", {}},
    {"no brackets", {"  0x201856 55 1 /o/main.o"}, "/o/main.o", "", {}},
};

class LinkerMapLines : public testing::TestWithParam<MapLines> {};

TEST_P(LinkerMapLines, PlaceWhatTheLinkerWrote)
{
    const MapLines &c = GetParam();
    SCOPED_TRACE(c.what);
    std::string path = work_dir() + "/link.map";
    std::ofstream out(path);
    // A line that always places something, so that every map is one.
    out << " .data 0x1 0x1 /o/other.o\n";
    for (const std::string &line : c.lines)
        out << line << "\n";
    out.close();
    lab::explaining::LinkerMap map(path);
    const std::vector<uint64_t> *found = map.find(c.object, c.section);
    EXPECT_EQ(found ? *found : std::vector<uint64_t>{}, c.addresses);
}

INSTANTIATE_TEST_SUITE_P(Lines, LinkerMapLines, testing::ValuesIn(kMapLines),
                         [](const testing::TestParamInfo<MapLines> &i) { return "case" + std::to_string(i.index); });

}  // namespace
