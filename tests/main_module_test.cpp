// The main module's object file: `phase` as a common symbol, the welcome
// message as unnamed read-only data, and the relocations through which main
// reaches `phase`, the message and puts.
#include <set>

#include <gtest/gtest.h>

#include "support.h"

namespace {

const std::string kMain = object("main");

TEST(MainModule, PhaseIsACommonSymbolOf8Bytes8Aligned)
{
    EXPECT_EQ(kind(kMain, "phase"), "OBJECT GLOBAL COM");
    Symbol phase = symbol(kMain, "phase");
    EXPECT_EQ(phase.size, 8u);
    EXPECT_EQ(phase.value, 8u) << "a common symbol's value is its alignment";
}

TEST(MainModule, DefinesMainAndNeedsOnlyPuts)
{
    EXPECT_EQ(kind(kMain, "main"), "FUNC GLOBAL .text");

    std::set<std::string> globals, named_locals;
    for (const Symbol &s : symbols(kMain)) {
        if (s.bind == "GLOBAL")
            globals.insert(s.name);
        if (s.bind == "LOCAL" && (s.type == "OBJECT" || s.type == "FUNC" || s.type == "NOTYPE") &&
            !s.name.empty())
            named_locals.insert(s.name);
    }
    EXPECT_EQ(globals, (std::set<std::string>{"main", "phase", "puts"}));
    EXPECT_EQ(undefined_symbols(kMain), (std::set<std::string>{"puts"}));
    EXPECT_TRUE(named_locals.empty()) << "the welcome message has no symbol of its own";
}

TEST(MainModule, HoldsOnlyTheWelcomeMessageAsData)
{
    Section rodata = section(kMain, ".rodata");
    EXPECT_EQ(rodata.align, 8u);
    EXPECT_EQ(section_bytes(kMain, ".rodata"),
              kWelcome.substr(0, kWelcome.size() - 1) + std::string(1, '\0'));
    EXPECT_EQ(rodata.size, 116u);

    // No initialised writable data and no zero-filled data of its own: the
    // space for `phase` is the linker's to give.
    for (const Section &s : sections(kMain)) {
        if (s.flags.find('W') != std::string::npos && s.flags.find('A') != std::string::npos) {
            EXPECT_EQ(s.size, 0u) << s.name;
        }
    }
}

TEST(MainModule, CodeReachesPhaseTheMessageAndPutsThroughItsRelocations)
{
    std::vector<std::string> seen;
    for (const Reloc &r : relocations(kMain, ".rela.text"))
        seen.push_back(r.describe());
    // Test `phase`, fetch `phase` for the call, pass the message (the very
    // start of .rodata, as an absolute 32-bit address), call puts.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "R_X86_64_PC32 phase -4",
                        "R_X86_64_PC32 phase -4",
                        "R_X86_64_32 .rodata 0",
                        "R_X86_64_PLT32 puts -4",
                    }));
}

// A phase that writes nothing and returns 42: main writes no welcome
// message, ignores the result and exits 0.
TEST(MainModule, ExitsZeroWhateverThePhaseDoes)
{
    std::string dir = work_dir();
    Result linked = link(dir + "/prog", {kMain, build_dir() + "/tests/silent_phase.o"});
    ASSERT_TRUE(linked.ok()) << linked.describe();
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"a", "", "b"}}) {
        std::vector<std::string> argv = {dir + "/prog"};
        argv.insert(argv.end(), args.begin(), args.end());
        Result r = run(argv);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.ok()) << r.describe();
    }
}

}  // namespace
