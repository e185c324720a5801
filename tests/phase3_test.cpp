// Phase 3: phase3.o's undefined reference to the table (MwmaKAcZfZ in the
// shipped set), the patch module's one definition of it, and patch modules
// of the tests' own linked in its place.
#include <set>

#include <gtest/gtest.h>

#include "support.h"

namespace {

const std::string kPhase3 = object("phase3");
const std::string kPatch = object("phase3_patch");
const std::string &kTable = variant_values().table_name;

TEST(Phase3, PhaseModuleOnlyNamesTheTable)
{
    EXPECT_EQ(kind(kPhase3, kTable), "NOTYPE GLOBAL UND");
    // __stack_chk_fail: the stack guard around the encoded string.
    EXPECT_EQ(undefined_symbols(kPhase3),
              (std::set<std::string>{kTable, "__stack_chk_fail", "putchar"}));
    EXPECT_EQ(data_symbols(kPhase3), std::set<std::string>{"phase"});

    int table_refs = 0;
    for (const Reloc &r : relocations(kPhase3, ".rela.text"))
        if (r.symbol == kTable) {
            ++table_refs;
            EXPECT_EQ(r.type, "R_X86_64_32S");
            EXPECT_EQ(r.addend, 0);
        }
    EXPECT_EQ(table_refs, 1);
}

TEST(Phase3, PatchModuleAloneDefinesTheTable)
{
    EXPECT_EQ(kind(kPatch, kTable), "OBJECT GLOBAL .data");
    Symbol table = symbol(kPatch, kTable);
    EXPECT_EQ(table.size, 256u);
    EXPECT_EQ(table.value % 32, 0u);
    Section data = section(kPatch, ".data");
    EXPECT_EQ(data.flags, "WA");
    EXPECT_EQ(data.align % 32, 0u);
    EXPECT_EQ(data.size, 256u);

    for (const char *other : {"main", "phase3"}) {
        for (const Symbol &s : symbols(object(other))) {
            if (s.name == kTable) {
                EXPECT_EQ(s.ndx, "UND") << other << ".o";
            }
        }
    }
}

// Fixtures: copies of phase3_patch.o with another table, linked in its place.
class Phase3Patches : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = work_dir();
        table_ = section_bytes(kPatch, ".data");
        ASSERT_EQ(table_.size(), 256u);
    }

    // What phase3_prog prints when linked with a patch module holding `table`.
    Result print_with(const std::string &table)
    {
        std::string patch = dir_ + "/patch.o", prog = dir_ + "/prog";
        patch_copy(kPatch, patch, ".data", symbol(kPatch, kTable).value, table);
        return link_and_run(prog, {object("main"), kPhase3, patch});
    }

    // With entry i holding i, the phase prints its own encoded string.
    std::string encoded()
    {
        std::string identity(256, '\0');
        for (int i = 0; i < 256; ++i)
            identity[i] = static_cast<char>(i);
        Result r = print_with(identity);
        EXPECT_TRUE(r.ok()) << r.describe();
        EXPECT_EQ(r.out.size(), 11u);
        return r.out.substr(0, 10);
    }

    std::string dir_, table_;
};

TEST_F(Phase3Patches, IdentityTableRevealsTheEncodedString)
{
    std::string e = encoded();
    ASSERT_EQ(e.size(), 10u);
    EXPECT_EQ(e, variant_values().encoded3);
    EXPECT_EQ(table_, variant_values().table3);
    bool high = false;
    for (size_t k = 0; k < e.size(); ++k) {
        unsigned char c = static_cast<unsigned char>(e[k]);
        // The shipped table turns each encoded character into the identifier.
        EXPECT_EQ(table_[c], kIdentifier[k]) << "character " << k;
        high = high || c > 127;
    }
    EXPECT_TRUE(high) << "a byte above 127 shows a lookup with a signed index going wrong";

    // Set up from constants in the code, not kept in data.
    EXPECT_NE(section_bytes(kPhase3, ".text").find(e.substr(0, 8)), std::string::npos);
    EXPECT_EQ(section_bytes(kPhase3, ".data").find(e.substr(0, 4)), std::string::npos);
}

TEST_F(Phase3Patches, SelectedZeroEntryIsWrittenAsAZeroByte)
{
    std::string e = encoded();
    ASSERT_EQ(e.size(), 10u);
    for (size_t k : {size_t{0}, size_t{4}, size_t{9}}) {
        std::string table = table_;
        table[static_cast<unsigned char>(e[k])] = '\0';
        std::string line = kIdentifier + "\n";
        for (size_t j = 0; j < 10; ++j)
            if (e[j] == e[k])
                line[j] = '\0';
        Result r = print_with(table);
        EXPECT_EQ(r.out, line) << "zero at the entry of character " << k;
        EXPECT_TRUE(r.ok()) << r.describe();
    }
}

TEST_F(Phase3Patches, EntriesNotSelectedChangeNothing)
{
    std::string e = encoded();
    std::string table(256, '#');
    for (char c : e)
        table[static_cast<unsigned char>(c)] = table_[static_cast<unsigned char>(c)];
    Result r = print_with(table);
    EXPECT_EQ(r.out, kIdentifier + "\n");
    EXPECT_TRUE(r.ok()) << r.describe();
}

TEST_F(Phase3Patches, LinkingWithoutAPatchModuleFailsNamingTheTable)
{
    Result r = link(dir_ + "/prog", {object("main"), kPhase3});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("undefined reference to `" + kTable + "'"), std::string::npos) << r.err;
}

// In the linked program the phase module's data comes first, the patch
// module's table after it, as the link order has them; with every linker.
class Phase3Linked : public EachLinker {};

TEST_P(Phase3Linked, PhaseModuleDataComesBeforeTheTable)
{
    std::string prog = linked("phase3_prog");
    Symbol phase = symbol(prog, "phase"), table = symbol(prog, kTable);
    EXPECT_EQ(section_name(prog, phase.ndx), ".data");
    EXPECT_EQ(section_name(prog, table.ndx), ".data");
    EXPECT_LT(phase.value, table.value);
    EXPECT_EQ(table.size, 256u);
    EXPECT_EQ(table.value % 32, 0u);
}

INSTANTIATE_TEST_SUITE_P(Linkers, Phase3Linked, testing::ValuesIn(kLinkers));

}  // namespace
