// The relocation table's two judgements, on hand-made bytes: which rewrite
// a linker made of a relaxable instruction (reloc::recognise, from the
// object's and the program's bytes around the field), and whether a value
// fits a field (reloc::fits). Each window is an instruction as the
// compiler and as the linker wrote it, byte for byte.
#include <elf.h>

#include <string>

#include <gtest/gtest.h>

#include "elf/reloc.h"

namespace reloc = lab::reloc;

namespace {

// Builds a byte string from a list of ints, one char per int, so each window can be written out
// byte for byte; a value above 127 wraps into char's range and keeps its low eight bits.
std::string b(std::initializer_list<int> bytes)
{
    std::string s;
    for (int c : bytes)
        s += static_cast<char>(c);
    return s;
}

// One case for reloc::recognise: the relocation type, the window as the object holds it and as the
// linked program holds it, and what the rewrite found there must report.
struct Relaxed {
    const char *what;
    uint32_t type;
    std::string object, program;   // the type's window: bytes before the field, the field, bytes after
    const char *says;              // nullptr: no rewrite; "": bytes no linker writes
    // The expected formula, shift, addend and consumed flag are checked only when says names a
    // rewrite; the defaults stand for no formula, no shift, no addend and a field not consumed.
    reloc::Formula formula = reloc::Formula::None;
    int shift = 0, addend = 0;
    bool consumed = false;
};

// Each case runs through the same checks: a null says expects recognise to return null, an empty
// says expects a rewrite with an empty description and no formula, and any other says must appear
// inside the rewrite's description.
TEST(Reloc, RecognisesEachRewriteALinkerMakesAndNothingElse)
{
    using F = reloc::Formula;
    // The cases whose program bytes differ from the object's only in filled fields (the first one
    // and the general dynamic one "as compiled") expect no rewrite, so a filled field alone never
    // counts as one.
    const std::vector<Relaxed> cases = {
        {"mov foo@GOTPCREL(%rip),%rax as compiled", R_X86_64_REX_GOTPCRELX, b({0x48, 0x8b, 0x05, 1, 2, 3, 4, 0xc3}),
         b({0x48, 0x8b, 0x05, 9, 9, 9, 9, 0xc3}), nullptr},
        {"mov through the GOT became lea", R_X86_64_REX_GOTPCRELX, b({0x48, 0x8b, 0x05, 0, 0, 0, 0, 0xc3}),
         b({0x48, 0x8d, 0x05, 9, 9, 9, 9, 0xc3}), "lea", F::PcRelative},
        {"mov through the GOT became mov $imm (REX.W kept)", R_X86_64_REX_GOTPCRELX,
         b({0x48, 0x8b, 0x05, 0, 0, 0, 0, 0xc3}), b({0x48, 0xc7, 0xc0, 9, 9, 9, 9, 0xc3}), "move", F::Absolute, 0, 4},
        {"mov of %r8 through the GOT became mov $imm (REX.R moved to REX.B)", R_X86_64_REX_GOTPCRELX,
         b({0x4c, 0x8b, 0x05, 0, 0, 0, 0, 0xc3}), b({0x49, 0xc7, 0xc0, 9, 9, 9, 9, 0xc3}), "move", F::Absolute, 0, 4},
        // The next instruction relaxed too (mov of %r12: REX 4c became 49):
        // its byte after the field made each of these blamed.
        {"mov through the GOT became lea, the next instruction relaxed too", R_X86_64_REX_GOTPCRELX,
         b({0x48, 0x8b, 0x05, 0, 0, 0, 0, 0x4c}), b({0x48, 0x8d, 0x05, 9, 9, 9, 9, 0x49}), "lea", F::PcRelative},
        {"test through the GOT became test $imm, the next relaxed too", R_X86_64_REX_GOTPCRELX,
         b({0x48, 0x85, 0x05, 0, 0, 0, 0, 0x4c}), b({0x48, 0xf7, 0xc0, 9, 9, 9, 9, 0x49}), "test", F::Absolute, 0, 4},
        {"add through the GOT became add $imm, the next relaxed too", R_X86_64_REX_GOTPCRELX,
         b({0x48, 0x03, 0x1d, 0, 0, 0, 0, 0x4c}), b({0x48, 0x81, 0xc3, 9, 9, 9, 9, 0x49}), "operation", F::Absolute, 0,
         4},
        {"call through the GOT became addr32 call, the next relaxed too", R_X86_64_GOTPCRELX,
         b({0xff, 0x15, 0, 0, 0, 0, 0x4c}), b({0x67, 0xe8, 9, 9, 9, 9, 0x49}), "direct call", F::PcRelative},
        {"call *foo@GOTPCREL(%rip) became addr32 call", R_X86_64_GOTPCRELX, b({0xff, 0x15, 0, 0, 0, 0, 0xc3}),
         b({0x67, 0xe8, 9, 9, 9, 9, 0xc3}), "direct call", F::PcRelative},
        // (The nop was looked for a byte too far: every such jump was blamed.)
        {"jmp *foo@GOTPCREL(%rip) became jmp; nop", R_X86_64_GOTPCRELX, b({0xff, 0x25, 0, 0, 0, 0, 0xcc}),
         b({0xe9, 9, 9, 9, 9, 0x90, 0xcc}), "direct jump", F::PcRelative, -1},
        {"jmp *foo@GOTPCREL(%rip) became nop; jmp", R_X86_64_GOTPCRELX, b({0xff, 0x25, 0, 0, 0, 0, 0xcc}),
         b({0x90, 0xe9, 9, 9, 9, 9, 0xcc}), "direct jump", F::PcRelative, 0},
        {"mov through the GOT became a nop: no linker writes it", R_X86_64_REX_GOTPCRELX,
         b({0x48, 0x8b, 0x05, 0, 0, 0, 0, 0xc3}), b({0x90, 0x90, 0x90, 9, 9, 9, 9, 0xc3}), ""},
        {"general dynamic became local exec", R_X86_64_TLSGD,
         b({0x66, 0x48, 0x8d, 0x3d, 0, 0, 0, 0, 0x66, 0x66, 0x48, 0xe8, 0, 0, 0, 0}),
         b({0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0, 0x48, 0x8d, 0x80, 9, 9, 9, 9}), "local exec", F::TpOffset, 8, 4},
        {"general dynamic became initial exec", R_X86_64_TLSGD,
         b({0x66, 0x48, 0x8d, 0x3d, 0, 0, 0, 0, 0x66, 0x66, 0x48, 0xe8, 0, 0, 0, 0}),
         b({0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0, 0x48, 0x03, 0x05, 9, 9, 9, 9}), "initial exec", F::GotSlot, 8},
        {"general dynamic as compiled, the call's field filled", R_X86_64_TLSGD,
         b({0x66, 0x48, 0x8d, 0x3d, 0, 0, 0, 0, 0x66, 0x66, 0x48, 0xe8, 0, 0, 0, 0}),
         b({0x66, 0x48, 0x8d, 0x3d, 9, 9, 9, 9, 0x66, 0x66, 0x48, 0xe8, 7, 7, 7, 7}), nullptr},
        {"initial exec (mov) became local exec", R_X86_64_GOTTPOFF, b({0x48, 0x8b, 0x05, 0, 0, 0, 0}),
         b({0x48, 0xc7, 0xc0, 9, 9, 9, 9}), "local exec", F::TpOffset, 0, 4},
        {"initial exec (add) became lea", R_X86_64_GOTTPOFF, b({0x48, 0x03, 0x05, 0, 0, 0, 0}),
         b({0x48, 0x8d, 0x80, 9, 9, 9, 9}), "local exec", F::TpOffset, 0, 4},
        {"a descriptor's call became a nop", R_X86_64_TLSDESC_CALL, b({0xff, 0x10}), b({0x66, 0x90}), "nop", F::None,
         0, 0, true},
    };
    for (const Relaxed &c : cases) {
        SCOPED_TRACE(c.what);
        // ASSERT here ends the whole test, not just this case, when the type has no entry.
        const reloc::Type *t = reloc::find(c.type);
        ASSERT_NE(t, nullptr);
        // The window must be exactly the type's bytes before the field, its width and its bytes
        // after: the eight-byte REX_GOTPCRELX windows need those three to sum to 8.
        ASSERT_EQ(c.object.size(), t->before + t->width + t->after);
        // The Window gets both byte strings and the field's start within them, t->before.
        const reloc::Rewrite *rw = reloc::recognise(*t, reloc::Window{c.object, c.program, t->before});
        if (!c.says) {
            EXPECT_EQ(rw, nullptr) << rw->says;
            continue;
        }
        ASSERT_NE(rw, nullptr);
        // Bytes that no linker writes are still recognised, with an empty description and no
        // formula; shift, addend and consumed are not checked for them.
        if (std::string(c.says).empty()) {
            EXPECT_STREQ(rw->says, "");
            EXPECT_EQ(rw->formula, F::None);
            continue;
        }
        // A substring match, so "move" passes for any longer description that contains it.
        EXPECT_NE(std::string(rw->says).find(c.says), std::string::npos) << rw->says;
        EXPECT_EQ(rw->formula, c.formula);
        EXPECT_EQ(rw->shift, c.shift);
        EXPECT_EQ(rw->addend, c.addend);
        EXPECT_EQ(rw->consumed, c.consumed);
    }
}

TEST(Reloc, AGeneralDynamicSequenceNamesWhereItsCallIs)
{
    // lea x@tlsgd(%rip),%rdi is followed by data16 data16 rex.W call: the
    // call's field 8 bytes after the lea's; local dynamic's, 5 after.
    EXPECT_EQ(reloc::find(R_X86_64_TLSGD)->call, 8u);
    EXPECT_EQ(reloc::find(R_X86_64_TLSLD)->call, 5u);
    // A type that is not part of a call sequence reports 0.
    EXPECT_EQ(reloc::find(R_X86_64_PC32)->call, 0u);
}

// fits takes the value as 64 bits, the field's width in bytes and the way the type reads the
// field.
TEST(Reloc, FitsEachFieldAsTheTypeReadsIt)
{
    using reloc::Fit;
    struct Case {
        uint64_t value;
        unsigned width;
        Fit fit;
        bool fits;
    };
    // Signed in 4 bytes takes 0x7fffffff and 0xffffffff80000000 (-2^31) but not 0x80000000;
    // Unsigned takes 0xffffffff but not 0x100000000 or ~0; Either in 2 bytes takes 0xffff as
    // unsigned and 0xffff...8000 (-32768) as signed, but not 0x10000; Any accepts even 0x123456789
    // in 4 bytes.
    const std::vector<Case> cases = {
        {0x7fffffff, 4, Fit::Signed, true},
        {0x80000000, 4, Fit::Signed, false},
        {0xffffffff80000000, 4, Fit::Signed, true},
        {0xffffffff7fffffff, 4, Fit::Signed, false},
        {0xffffffff, 4, Fit::Unsigned, true},
        {0x100000000, 4, Fit::Unsigned, false},
        {~0ull, 4, Fit::Unsigned, false},
        {0xffff, 2, Fit::Either, true},
        {0xffffffffffff8000, 2, Fit::Either, true},
        {0xffffffffffff7fff, 2, Fit::Either, false},
        {0x10000, 2, Fit::Either, false},
        {0xff, 1, Fit::Either, true},
        {0x80, 1, Fit::Signed, false},
        {0x123456789abcdef0, 8, Fit::Any, true},
        {0x123456789, 4, Fit::Any, true},
    };
    // On a failure the message shows the value in hex with its width and the way it was read.
    for (const Case &c : cases)
        EXPECT_EQ(reloc::fits(c.value, c.width, c.fit), c.fits)
            << std::hex << c.value << " in " << c.width << " bytes, " << reloc::fit_text(c.fit);
}

}  // namespace
