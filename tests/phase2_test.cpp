// Phase 2: the file-local compare-and-print function (zKlIjzNp in the
// shipped set), the module's one identifier string, and what the function
// does with other strings.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "support.h"

namespace {

// Another digit than d.
std::string other(char d) { return std::string(1, d == '9' ? '0' : static_cast<char>(d + 1)); }

const std::string kPhase2 = object("phase2");
const std::string &kFunction = variant_values().function_name;

TEST(Phase2, CompareAndPrintIsAFileLocalFunction)
{
    EXPECT_EQ(kind(kPhase2, kFunction), "FUNC LOCAL .text");
    for (const Symbol &s : symbols(kPhase2))
        EXPECT_NE(s.name.rfind("_Z", 0), 0u) << "mangled: " << s.name;
    EXPECT_EQ(data_symbols(kPhase2), std::set<std::string>{"phase"}) << "the identifier has no symbol";
    EXPECT_EQ(undefined_symbols(kPhase2), (std::set<std::string>{"puts", "strcmp"}));
}

// One copy of the identifier, in .rodata, reached from both functions at the
// same address; the call from do_phase to the function needs no relocation.
TEST(Phase2, BothFunctionsUseTheOneIdentifier)
{
    EXPECT_EQ(section_bytes(kPhase2, ".rodata"), kIdentifier + std::string(1, '\0'));
    for (const Section &s : sections(kPhase2)) {
        if (s.name != ".rodata" && s.flags.find('A') != std::string::npos) {
            EXPECT_EQ(section_bytes(kPhase2, s.name).find(kIdentifier), std::string::npos) << s.name;
        }
    }

    Symbol zk = symbol(kPhase2, kFunction), do_phase = symbol(kPhase2, "do_phase");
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

// The function itself, on the module's own code: objcopy gives it a name the
// driver knows and makes it global in a copy of phase2.o, and a small driver
// calls it with one string.
TEST(Phase2, CompareAndPrintWritesOnlyAnEqualString)
{
    std::string dir = work_dir();
    tool({"objcopy", "--redefine-sym=" + kFunction + "=compare_and_print",
          "--globalize-symbol=compare_and_print", kPhase2, dir + "/phase2_global.o"});
    EXPECT_EQ(symbol(dir + "/phase2_global.o", "compare_and_print").bind, "GLOBAL");
    Result linked = link(dir + "/driver", {build_dir() + "/tests/zk_driver.o", dir + "/phase2_global.o"});
    ASSERT_TRUE(linked.ok()) << linked.describe();

    struct Case {
        std::string s, out;
    } cases[] = {
        {kIdentifier, kIdentifier + "\n"},   // an equal string at another address
        {"", ""},
        {kIdentifier.substr(0, 9), ""},                  // a proper prefix
        {kIdentifier + "0", ""},                         // a character added
        {kIdentifier.substr(0, 9) + other(kIdentifier[9]), ""},   // the last character changed
        {other(kIdentifier[0]) + kIdentifier.substr(1), ""},      // the first character changed
        {"hello", ""},
    };
    for (const Case &c : cases) {
        Result r = run({dir + "/driver", c.s});
        EXPECT_EQ(r.out, c.out) << kFunction << "(\"" << c.s << "\")";
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.ok()) << r.describe();
    }
}

}  // namespace
