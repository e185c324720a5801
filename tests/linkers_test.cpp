// Where the linkers differ, as the guide says they do: the same objects give
// the same programs under GNU ld, gold, lld and mold, except for an archive
// named before the object that needs it, the symbol letters nm shows in a
// program, and the address a program starts at.
#include <map>

#include <gtest/gtest.h>

#include "support.h"

namespace {

class Linkers : public EachLinker {
protected:
    bool is_one_of(std::initializer_list<const char *> names) const
    {
        for (const char *n : names)
            if (linker() == n)
                return true;
        return false;
    }
};

// GNU ld and gold take a member from an archive only for a reference they
// have already seen; lld and mold remember the archive and use it later.
TEST_P(Linkers, ArchiveBeforeTheObjectThatNeedsIt)
{
    std::string dir = work_dir();
    std::string archive = dir + "/libpatch.a", prog = dir + "/prog";
    tool({"ar", "rcs", archive, object("phase3_patch")});
    Result linked = link(prog, {object("main"), archive, object("phase3")}, linker());
    if (is_one_of({"lld", "mold"})) {
        ASSERT_TRUE(linked.ok()) << linked.describe();
        EXPECT_EQ(run({prog}).out, kIdentifier + "\n");
    } else {
        EXPECT_NE(linked.status, 0);
        // GNU ld quotes `MwmaKAcZfZ', gold 'MwmaKAcZfZ'.
        EXPECT_NE(linked.err.find("undefined reference to "), std::string::npos) << linked.err;
        EXPECT_NE(linked.err.find(variant_values().table_name + "'"), std::string::npos) << linked.err;
    }
    // After the object, every linker finds the table in the archive.
    Result last = link(prog, {object("main"), object("phase3"), archive}, linker());
    ASSERT_TRUE(last.ok()) << last.describe();
    EXPECT_EQ(run({prog}).out, kIdentifier + "\n");
}

// nm's letter for each symbol: capital for global, small for local. mold
// makes the program's own globals local in its symbol table.
TEST_P(Linkers, SymbolLettersInTheProgram)
{
    auto letters = [](const std::string &prog) {
        std::map<std::string, std::string> m;
        for (const std::string &l : lines(tool({"nm", prog}))) {
            std::vector<std::string> w = words(l);
            if (w.size() == 3)
                m[w[2]] = w[1];
        }
        return m;
    };
    bool mold = is_one_of({"mold"});
    std::map<std::string, std::string> phase1 = letters(linked("phase1_prog"));
    EXPECT_EQ(phase1[variant_values().array_name], "d");
    EXPECT_EQ(phase1["do_phase"], mold ? "t" : "T");
    EXPECT_EQ(phase1["main"], mold ? "t" : "T");
    EXPECT_EQ(phase1["phase"], mold ? "d" : "D");
    EXPECT_EQ(letters(linked("phase2_prog"))[variant_values().function_name], "t");
    EXPECT_EQ(letters(linked("main_prog"))["phase"], mold ? "b" : "B");
}

// GNU ld and gold place a program's first segment at 0x400000, lld and mold
// at 0x200000.
TEST_P(Linkers, WhereTheProgramStarts)
{
    std::string prog = linked("main_prog");
    uint64_t lowest = UINT64_MAX;
    for (const Section &s : sections(prog))
        if (s.flags.find('A') != std::string::npos && s.addr != 0)
            lowest = std::min(lowest, s.addr);
    uint64_t base = is_one_of({"lld", "mold"}) ? 0x200000 : 0x400000;
    EXPECT_GE(lowest, base);
    EXPECT_LT(lowest, base + 0x1000) << std::hex << lowest;
}

INSTANTIATE_TEST_SUITE_P(Each, Linkers, testing::ValuesIn(kLinkers));

}  // namespace
