// Phase 4: the switch's dispatch table of 26 code addresses, as the object
// file leaves it and as the linker fills it in, and the substitution the
// module's own switch makes for every byte value.
#include <set>

#include <gtest/gtest.h>

#include "support.h"

namespace {

const std::string kPhase4 = object("phase4");

// The module's encoded string, and the character each case gives its letter
// ('A' to 'Z'): "A3SZ0XW4NH" and "74093519628031742558606832" in the shipped set.
const std::string &kEncoded = variant_values().encoded4;
const std::string &kKey = variant_values().key4;

TEST(Phase4, NeedsPutcharAndTheStackGuard)
{
    EXPECT_EQ(undefined_symbols(kPhase4), (std::set<std::string>{"__stack_chk_fail", "putchar"}));
    EXPECT_EQ(data_symbols(kPhase4), std::set<std::string>{"phase"}) << "the table has no symbol of its own";
}

TEST(Phase4, DispatchTableIs26AbsoluteCodeAddressesLeftToTheLinker)
{
    Section rodata = section(kPhase4, ".rodata");
    EXPECT_EQ(rodata.size, 26u * 8);
    EXPECT_EQ(rodata.align, 8u);
    EXPECT_EQ(section_bytes(kPhase4, ".rodata"), std::string(26 * 8, '\0'))
        << "the addresses are in the relocations, not in the section";

    Symbol do_phase = symbol(kPhase4, "do_phase");
    std::vector<Reloc> table = relocations(kPhase4, ".rela.rodata");
    ASSERT_EQ(table.size(), 26u);
    for (size_t k = 0; k < table.size(); ++k) {
        SCOPED_TRACE("entry " + std::to_string(k));
        EXPECT_EQ(table[k].offset, 8 * k);
        EXPECT_EQ(table[k].type, "R_X86_64_64");
        EXPECT_EQ(table[k].symbol, ".text");
        EXPECT_GE(table[k].addend, static_cast<int64_t>(do_phase.value));
        EXPECT_LT(table[k].addend, static_cast<int64_t>(do_phase.value + do_phase.size));
    }

    // The code reaches the table at its start, through an absolute address.
    std::vector<std::string> to_table;
    for (const Reloc &r : relocations(kPhase4, ".rela.text"))
        if (r.symbol == ".rodata")
            to_table.push_back(r.type + " " + std::to_string(r.addend));
    EXPECT_EQ(to_table, std::vector<std::string>{"R_X86_64_32S 0"});
}

// In each program, linked by each linker, entry k of the table holds the
// address the object's relocation k asked for, inside do_phase.
class Phase4Linked : public EachLinker {};

TEST_P(Phase4Linked, LinkerFilledTheTableWithAddressesInsideDoPhase)
{
    std::string prog = linked("phase4_prog");
    Symbol do_phase = symbol(prog, "do_phase");

    // The table's address, from the indexed load that the switch compiles to.
    std::string disassembly = tool({"objdump", "-d", "--no-show-raw-insn",
                                    "--disassemble=do_phase", prog});
    uint64_t table = 0;
    for (const std::string &l : lines(disassembly)) {
        size_t index = l.find("(,%rax,8)");
        if (index == std::string::npos)
            continue;
        size_t start = l.rfind("0x", index);
        ASSERT_NE(start, std::string::npos) << l;
        table = std::stoull(l.substr(start, index - start), nullptr, 16);
    }
    ASSERT_NE(table, 0u) << disassembly;
    EXPECT_EQ(table % 8, 0u);
    EXPECT_EQ(section_holding(prog, table, 26 * 8).name, ".rodata");

    std::vector<Reloc> relocs = relocations(kPhase4, ".rela.rodata");
    ASSERT_EQ(relocs.size(), 26u);
    uint64_t do_phase_in_object = symbol(kPhase4, "do_phase").value;
    for (size_t k = 0; k < 26; ++k) {
        uint64_t entry = u64_at(prog, table + 8 * k);
        EXPECT_GE(entry, do_phase.value) << "entry " << k;
        EXPECT_LT(entry, do_phase.value + do_phase.size) << "entry " << k;
        EXPECT_EQ(entry, do_phase.value + (relocs[k].addend - do_phase_in_object)) << "entry " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Linkers, Phase4Linked, testing::ValuesIn(kLinkers));

// The switch itself, fed every byte value: copies of phase4.o whose encoded
// string, set up by two immediate stores in do_phase, holds other
// characters. The first stores characters 0 to 7, the second 7 to 10.
class Phase4Switch : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = work_dir();
        std::string text = section_bytes(kPhase4, ".text");
        first_ = find_once(text, kEncoded.substr(0, 8));
        second_ = find_once(text, kEncoded.substr(7, 3) + std::string(1, '\0'));
    }

    static uint64_t find_once(const std::string &text, const std::string &bytes)
    {
        size_t at = text.find(bytes);
        if (at == std::string::npos || text.find(bytes, at + 1) != std::string::npos)
            throw std::runtime_error("the encoded string's constants are not found once in .text");
        return at;
    }

    // What do_phase writes when its encoded string holds `chars` (10 bytes).
    std::string substitute(const std::string &chars)
    {
        std::string copy = dir_ + "/phase4.o", prog = dir_ + "/prog";
        patch_copy(kPhase4, copy, ".text", first_, chars.substr(0, 8));
        patch(copy, ".text", second_, chars.substr(7, 3));
        Result r = link_and_run(prog, {object("main"), copy});
        EXPECT_TRUE(r.ok()) << r.describe();
        EXPECT_EQ(r.out.size(), 11u);
        EXPECT_EQ(r.out.back(), '\n');
        return r.out.substr(0, 10);
    }

    std::string dir_;
    uint64_t first_ = 0, second_ = 0;
};

TEST_F(Phase4Switch, EncodedStringHoldsTheEdgesAndAPassThrough)
{
    EXPECT_NE(kEncoded.find('A'), std::string::npos);
    EXPECT_NE(kEncoded.find('Z'), std::string::npos);
    EXPECT_NE(kEncoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
    EXPECT_EQ(substitute(kEncoded), kIdentifier);
}

TEST_F(Phase4Switch, MapsUpperCaseLettersAndPassesEverythingElse)
{
    std::string all(260, '.');
    for (int b = 0; b < 256; ++b)
        all[b] = static_cast<char>(b);
    for (int start = 0; start < 256; start += 10) {
        std::string in = all.substr(start, 10), out = substitute(in);
        for (size_t i = 0; i < 10 && start + i < 256; ++i) {
            unsigned char c = static_cast<unsigned char>(in[i]);
            char expected = c >= 'A' && c <= 'Z' ? kKey[c - 'A'] : static_cast<char>(c);
            EXPECT_EQ(out[i], expected) << "byte " << int(c);
        }
    }
}

}  // namespace
