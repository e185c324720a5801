// What every phase module owes the main module: a global function do_phase,
// and `phase` defined with an initialiser in .data, 8 bytes, whose one
// relocation fills it with the address of do_phase.
#include <gtest/gtest.h>

#include "support.h"

namespace {

class PhaseModule : public testing::TestWithParam<std::string> {};

TEST_P(PhaseModule, DefinesDoPhaseAndPhasePointingAtIt)
{
    std::string o = object(GetParam());
    EXPECT_EQ(kind(o, "do_phase"), "FUNC GLOBAL .text");
    EXPECT_EQ(kind(o, "phase"), "OBJECT GLOBAL .data");
    Symbol phase = symbol(o, "phase");
    EXPECT_EQ(phase.size, 8u);
    EXPECT_EQ(phase.value % 8, 0u);
    EXPECT_EQ(section(o, ".data").flags, "WA");

    std::vector<Reloc> relocs = relocations(o, ".rela.data");
    ASSERT_EQ(relocs.size(), 1u);
    EXPECT_EQ(relocs[0].offset, phase.value);
    EXPECT_EQ(relocs[0].type, "R_X86_64_64");
    EXPECT_EQ(relocs[0].symbol, "do_phase");
    EXPECT_EQ(relocs[0].addend, 0);
}

INSTANTIATE_TEST_SUITE_P(Modules, PhaseModule, testing::Values("phase1", "phase2", "phase3", "phase4"),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });

}  // namespace
