// Phase 2: the file-local function zKlIjzNp, the module's one identifier
// string, and what zKlIjzNp does with other strings.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "support.h"

namespace {

const std::string kPhase2 = object("phase2");

TEST(Phase2, CompareAndPrintIsAFileLocalFunction)
{
    EXPECT_EQ(kind(kPhase2, "zKlIjzNp"), "FUNC LOCAL .text");
    for (const Symbol &s : symbols(kPhase2))
        EXPECT_NE(s.name.rfind("_Z", 0), 0u) << "mangled: " << s.name;
    EXPECT_EQ(data_symbols(kPhase2), std::set<std::string>{"phase"}) << "the identifier has no symbol";
    EXPECT_EQ(undefined_symbols(kPhase2), (std::set<std::string>{"puts", "strcmp"}));
}

// One copy of the identifier, in .rodata, reached from both functions at the
// same address; the call from do_phase to zKlIjzNp needs no relocation.
TEST(Phase2, BothFunctionsUseTheOneIdentifier)
{
    EXPECT_EQ(section_bytes(kPhase2, ".rodata"), kIdentifier + std::string(1, '\0'));
    for (const Section &s : sections(kPhase2)) {
        if (s.name != ".rodata" && s.flags.find('A') != std::string::npos) {
            EXPECT_EQ(section_bytes(kPhase2, s.name).find(kIdentifier), std::string::npos) << s.name;
        }
    }

    Symbol zk = symbol(kPhase2, "zKlIjzNp"), do_phase = symbol(kPhase2, "do_phase");
    auto in = [](const Symbol &f, const Reloc &r) {
        return r.offset >= f.value && r.offset < f.value + f.size;
    };
    std::vector<std::string> from_zk, from_do_phase;
    for (const Reloc &r : relocations(kPhase2, ".rela.text")) {
        std::string what = r.describe();
        if (in(zk, r))
            from_zk.push_back(what);
        else if (in(do_phase, r))
            from_do_phase.push_back(what);
        else
            ADD_FAILURE() << "relocation outside both functions: " << what;
    }
    EXPECT_EQ(from_zk, (std::vector<std::string>{"R_X86_64_32 .rodata 0", "R_X86_64_PLT32 strcmp -4",
                                                 "R_X86_64_PLT32 puts -4"}));
    EXPECT_EQ(from_do_phase, std::vector<std::string>{"R_X86_64_32 .rodata 0"});
}

// zKlIjzNp itself, on the module's own code: objcopy makes its symbol global
// in a copy of phase2.o, and a small driver calls it with one string.
TEST(Phase2, CompareAndPrintWritesOnlyAnEqualString)
{
    std::string dir = work_dir();
    tool({"objcopy", "--globalize-symbol=zKlIjzNp", kPhase2, dir + "/phase2_global.o"});
    EXPECT_EQ(symbol(dir + "/phase2_global.o", "zKlIjzNp").bind, "GLOBAL");
    Result linked = link(dir + "/driver", {build_dir() + "/tests/zk_driver.o", dir + "/phase2_global.o"});
    ASSERT_TRUE(linked.ok()) << linked.describe();

    struct Case {
        std::string s, out;
    } cases[] = {
        {kIdentifier, kIdentifier + "\n"},   // an equal string at another address
        {"", ""},
        {"735208641", ""},                   // a proper prefix
        {"73520864190", ""},                 // a character added
        {"7352086418", ""},                  // the last character changed
        {"8352086419", ""},                  // the first character changed
        {"hello", ""},
    };
    for (const Case &c : cases) {
        Result r = run({dir + "/driver", c.s});
        EXPECT_EQ(r.out, c.out) << "zKlIjzNp(\"" << c.s << "\")";
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.ok()) << r.describe();
    }
}

}  // namespace
