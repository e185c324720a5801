// The table of x86-64 relocation types, and the ways linkers rewrite the
// instructions around relaxable ones; see reloc.h.
//
// The rewrites were read off programs linked by GNU ld, gold, lld and mold
// (objdump -dr on the object and on the program): each is recognised by the
// bytes the linker leaves, never by which linker made the program.
#include "elf/reloc.h"

#include <cstdint>

namespace lab::reloc {

namespace {

using F = Formula;

const Type kTypes[] = {
    // type                     name                       width formula         fit            relax          before after
    {R_X86_64_NONE,            "R_X86_64_NONE",            0, F::None,        Fit::Any,      Relax::None,    0, 0},
    {R_X86_64_64,              "R_X86_64_64",              8, F::Absolute,    Fit::Any,      Relax::None,    0, 0},
    {R_X86_64_PC32,            "R_X86_64_PC32",            4, F::PcRelative,  Fit::Signed,   Relax::None,    0, 0},
    {R_X86_64_GOT32,           "R_X86_64_GOT32",           4, F::None,        Fit::Signed,   Relax::None,    0, 0},
    {R_X86_64_PLT32,           "R_X86_64_PLT32",           4, F::Plt,         Fit::Signed,   Relax::None,    0, 0},
    {R_X86_64_COPY,            "R_X86_64_COPY",            0, F::Dynamic,     Fit::Any,      Relax::None,    0, 0},
    {R_X86_64_GLOB_DAT,        "R_X86_64_GLOB_DAT",        8, F::Dynamic,     Fit::Any,      Relax::None,    0, 0},
    {R_X86_64_JUMP_SLOT,       "R_X86_64_JUMP_SLOT",       8, F::Dynamic,     Fit::Any,      Relax::None,    0, 0},
    {R_X86_64_RELATIVE,        "R_X86_64_RELATIVE",        8, F::Dynamic,     Fit::Any,      Relax::None,    0, 0},
    {R_X86_64_GOTPCREL,        "R_X86_64_GOTPCREL",        4, F::GotSlot,     Fit::Signed,   Relax::None,    0, 0},
    {R_X86_64_32,              "R_X86_64_32",              4, F::Absolute,    Fit::Unsigned, Relax::None,    0, 0},
    {R_X86_64_32S,             "R_X86_64_32S",             4, F::Absolute,    Fit::Signed,   Relax::None,    0, 0},
    {R_X86_64_16,              "R_X86_64_16",              2, F::Absolute,    Fit::Either,   Relax::None,    0, 0},
    {R_X86_64_PC16,            "R_X86_64_PC16",            2, F::PcRelative,  Fit::Signed,   Relax::None,    0, 0},
    {R_X86_64_8,               "R_X86_64_8",               1, F::Absolute,    Fit::Either,   Relax::None,    0, 0},
    {R_X86_64_PC8,             "R_X86_64_PC8",             1, F::PcRelative,  Fit::Signed,   Relax::None,    0, 0},
    {R_X86_64_DTPMOD64,        "R_X86_64_DTPMOD64",        8, F::DtpModule,   Fit::Any,      Relax::None,    0, 0},
    {R_X86_64_DTPOFF64,        "R_X86_64_DTPOFF64",        8, F::DtpOffset,   Fit::Any,      Relax::None,    0, 0},
    {R_X86_64_TPOFF64,         "R_X86_64_TPOFF64",         8, F::TpOffset,    Fit::Any,      Relax::None,    0, 0},
    // lea x@tlsgd(%rip),%rdi with its prefixes (4 bytes before the field),
    // then the call of __tls_get_addr (its field 8 bytes after this one's start).
    {R_X86_64_TLSGD,           "R_X86_64_TLSGD",           4, F::GotSlot,     Fit::Signed,   Relax::TlsGd,   4, 8, 8},
    // lea x@tlsld(%rip),%rdi (3 before), then call __tls_get_addr (its field 5 after).
    {R_X86_64_TLSLD,           "R_X86_64_TLSLD",           4, F::GotSlot,     Fit::Signed,   Relax::TlsLd,   3, 5, 5},
    {R_X86_64_DTPOFF32,        "R_X86_64_DTPOFF32",        4, F::DtpOffset,   Fit::Signed,   Relax::None,    0, 0},
    // mov x@gottpoff(%rip),%reg or add: REX, opcode, ModRM before the field.
    {R_X86_64_GOTTPOFF,        "R_X86_64_GOTTPOFF",        4, F::GotSlot,     Fit::Signed,   Relax::TlsIe,   3, 0},
    {R_X86_64_TPOFF32,         "R_X86_64_TPOFF32",         4, F::TpOffset,    Fit::Signed,   Relax::None,    0, 0},
    {R_X86_64_PC64,            "R_X86_64_PC64",            8, F::PcRelative,  Fit::Any,      Relax::None,    0, 0},
    {R_X86_64_GOTOFF64,        "R_X86_64_GOTOFF64",        8, F::GotOffset,   Fit::Any,      Relax::None,    0, 0},
    {R_X86_64_GOTPC32,         "R_X86_64_GOTPC32",         4, F::GotPc,       Fit::Signed,   Relax::None,    0, 0},
    // The large code model's: 8-byte fields, the GOT's address in a register.
    {R_X86_64_GOT64,           "R_X86_64_GOT64",           8, F::GotSlotOffset, Fit::Any,    Relax::None,    0, 0},
    {R_X86_64_GOTPCREL64,      "R_X86_64_GOTPCREL64",      8, F::GotSlot,     Fit::Any,      Relax::None,    0, 0},
    {R_X86_64_GOTPC64,         "R_X86_64_GOTPC64",         8, F::GotPc,       Fit::Any,      Relax::None,    0, 0},
    {R_X86_64_GOTPLT64,        "R_X86_64_GOTPLT64",        8, F::GotSlotOffset, Fit::Any,    Relax::None,    0, 0},
    {R_X86_64_PLTOFF64,        "R_X86_64_PLTOFF64",        8, F::PltOffset,   Fit::Any,      Relax::None,    0, 0},
    {R_X86_64_SIZE32,          "R_X86_64_SIZE32",          4, F::Size,        Fit::Unsigned, Relax::None,    0, 0},
    {R_X86_64_SIZE64,          "R_X86_64_SIZE64",          8, F::Size,        Fit::Any,      Relax::None,    0, 0},
    // lea x@tlsdesc(%rip),%rax: REX, opcode, ModRM before the field.
    {R_X86_64_GOTPC32_TLSDESC, "R_X86_64_GOTPC32_TLSDESC", 4, F::GotSlot,     Fit::Signed,   Relax::TlsDesc, 3, 0},
    // No field: it marks call *x@tlscall(%rax), the 2 bytes after it.
    {R_X86_64_TLSDESC_CALL,    "R_X86_64_TLSDESC_CALL",    0, F::None,        Fit::Any,      Relax::TlsDescCall, 0, 2},
    {R_X86_64_TLSDESC,         "R_X86_64_TLSDESC",        16, F::Dynamic,     Fit::Any,      Relax::None,    0, 0},
    {R_X86_64_IRELATIVE,       "R_X86_64_IRELATIVE",       8, F::Dynamic,     Fit::Any,      Relax::None,    0, 0},
    // mov foo@GOTPCREL(%rip),%reg, call *, jmp *, test, an operation: the
    // opcode and ModRM before the field, a nop after it for a jump.
    {R_X86_64_GOTPCRELX,       "R_X86_64_GOTPCRELX",       4, F::GotSlot,     Fit::Signed,   Relax::GotLoad, 2, 1},
    // The same with a REX prefix, which the linker may change too.
    {R_X86_64_REX_GOTPCRELX,   "R_X86_64_REX_GOTPCRELX",   4, F::GotSlot,     Fit::Signed,   Relax::GotLoad, 3, 1},
};

uint8_t byte(std::string_view b, size_t i) { return i < b.size() ? static_cast<uint8_t>(b[i]) : 0; }

// The window's bytes outside the field are as the object has them.
bool unchanged(const Type &t, const Window &w)
{
    if (w.object.size() != w.program.size())
        return false;
    // A general- or local-dynamic window ends with the field of the call
    // after it, which its own relocation fills.
    size_t end = w.object.size();
    if ((t.relax == Relax::TlsGd || t.relax == Relax::TlsLd) && end == w.field + t.width + t.after)
        end -= 4;
    for (size_t i = 0; i < end; ++i)
        if ((i < w.field || i >= w.field + t.width) && w.object[i] != w.program[i])
            return false;
    return true;
}

// The REX prefix, opcode and ModRM byte before a field, as compiled or as
// the linker left them.
struct Opcode {
    uint8_t rex, op, modrm;
};
Opcode before(std::string_view b, size_t field) { return {byte(b, field - 3), byte(b, field - 2), byte(b, field - 1)}; }

// The register a ModRM byte's reg field names, as an r/m field of mod 11.
uint8_t reg_as_rm(uint8_t modrm) { return static_cast<uint8_t>(0xc0 | ((modrm >> 3) & 7)); }

// A REX prefix whose R bit moved to B, as when the register moves from the
// reg field to the r/m field.
bool rex_moved(uint8_t from, uint8_t to)
{
    if ((from & 0xf0) != 0x40)
        return false;
    uint8_t expect = static_cast<uint8_t>((from & ~0x05) | ((from & 0x04) ? 0x01 : 0));
    return to == expect;
}

constexpr char kFsZero[] = "\x64\x48\x8b\x04\x25\x00\x00\x00\x00";   // mov %fs:0,%rax

const Rewrite kGotLea{"relaxed: the load through the GOT became a lea of the address", F::PcRelative, 0, 4, Fit::Signed};
const Rewrite kGotMov{"relaxed: the load through the GOT became a move of the address", F::Absolute, 0, 4, Fit::Unsigned,
                      false, false, 4};
const Rewrite kGotMov64{"relaxed: the load through the GOT became a move of the address", F::Absolute, 0, 4, Fit::Signed,
                        false, false, 4};
const Rewrite kGotCall{"relaxed: the call through the GOT became a direct call", F::PcRelative, 0, 4, Fit::Signed};
// jmp *x@GOTPCREL(%rip) (ff 25) became jmp x; nop (e9, the field a byte
// earlier, then 90: GNU ld, gold, lld) or nop; jmp x (90 e9: mold).
const Rewrite kGotJump{"relaxed: the jump through the GOT became a direct jump", F::PcRelative, -1, 4, Fit::Signed};
const Rewrite kGotJumpAfterNop{"relaxed: the jump through the GOT became a direct jump", F::PcRelative, 0, 4, Fit::Signed};
const Rewrite kGotTest{"relaxed: the test of a GOT slot became a test of the address", F::Absolute, 0, 4, Fit::Unsigned,
                       false, false, 4};
const Rewrite kGotOp{"relaxed: the operation on a GOT slot became one on the address", F::Absolute, 0, 4, Fit::Unsigned,
                     false, false, 4};
const Rewrite kGotTest64{"relaxed: the test of a GOT slot became a test of the address", F::Absolute, 0, 4, Fit::Signed,
                         false, false, 4};
const Rewrite kGotOp64{"relaxed: the operation on a GOT slot became one on the address", F::Absolute, 0, 4, Fit::Signed,
                       false, false, 4};
const Rewrite kGdToLe{"relaxed from general dynamic to local exec: %fs:0 plus the offset", F::TpOffset, 8, 4, Fit::Signed,
                      false, false, 4};
const Rewrite kGdToIe{"relaxed from general dynamic to initial exec: %fs:0 plus a GOT slot", F::GotSlot, 8, 4, Fit::Signed};
const Rewrite kLdToLe{"relaxed from local dynamic to local exec: the block is found from %fs:0", F::None, 0, 0, Fit::Any,
                      true, true};
const Rewrite kLdToLeStart{"relaxed from local dynamic to local exec: %fs:0 less the block's size", F::None, 0, 0,
                           Fit::Any, true, false};
const Rewrite kIeToLe{"relaxed from initial exec to local exec: the offset itself, not its GOT slot", F::TpOffset, 0, 4, Fit::Signed,
                      false, false, 4};
const Rewrite kDescToLe{"relaxed from a TLS descriptor to local exec: the offset itself", F::TpOffset, 0, 4, Fit::Signed,
                        false, false, 4};
const Rewrite kDescToIe{"relaxed from a TLS descriptor to initial exec: a GOT slot holding the offset", F::GotSlot, 0, 4,
                        Fit::Signed};
const Rewrite kDescCallGone{"the call through the descriptor became a nop when the linker relaxed it", F::None, 0, 0,
                            Fit::Any, true};
const Rewrite kChanged{"", F::None, 0, 0, Fit::Any};

const Rewrite *got_load(const Type &t, const Window &w)
{
    size_t f = w.field;
    auto [o_rex, op, modrm] = before(w.object, f);
    auto [p_rex, p_op, p_modrm] = before(w.program, f);
    bool rex = t.before == 3;   // GOTPCRELX has no REX prefix: the byte before is another instruction's
    if (!rex)
        o_rex = p_rex = 0;
    bool wide = rex && (o_rex & 0x08);
    // (The byte after the field is the next instruction's, which the
    // linker may have relaxed too: it says nothing of this one.)
    if (op == 0x8b && p_op == 0x8d && p_modrm == modrm && o_rex == p_rex)
        return &kGotLea;
    if (op == 0x8b && p_op == 0xc7 && p_modrm == reg_as_rm(modrm) && (!rex || rex_moved(o_rex, p_rex)))
        return wide ? &kGotMov64 : &kGotMov;
    if (op == 0xff && modrm == 0x15 && p_modrm == 0xe8 && (p_op == 0x67 || p_op == 0x90))
        return &kGotCall;
    if (op == 0xff && modrm == 0x25 && p_op == 0xe9 && byte(w.program, f + 3) == 0x90)
        return &kGotJump;
    if (op == 0xff && modrm == 0x25 && p_op == 0x90 && p_modrm == 0xe9)
        return &kGotJumpAfterNop;
    if (op == 0x85 && p_op == 0xf7 && p_modrm == reg_as_rm(modrm) && (!rex || rex_moved(o_rex, p_rex)))
        return wide ? &kGotTest64 : &kGotTest;
    // add, or, adc, sbb, and, sub, xor, cmp: 81 /n with the register as r/m.
    if ((op & 0xc7) == 0x03 && p_op == 0x81 && p_modrm == (0xc0 | (op & 0x38) | ((modrm >> 3) & 7)) &&
        (!rex || rex_moved(o_rex, p_rex)))
        return wide ? &kGotOp64 : &kGotOp;
    return &kChanged;
}

const Rewrite *tls_gd(const Window &w)
{
    // The sequence starts 4 bytes before the field: %fs:0, then lea or add
    // of the offset (local exec), or add of a GOT slot (initial exec).
    if (w.field != 4 || w.program.size() < 16 || w.program.substr(0, 9) != std::string_view(kFsZero, 9))
        return &kChanged;
    std::string_view op = w.program.substr(9, 3);
    if (op == "\x48\x8d\x80" || op == "\x48\x81\xc0")
        return &kGdToLe;
    if (op == "\x48\x03\x05")
        return &kGdToIe;
    return &kChanged;
}

const Rewrite *tls_ld(const Window &w)
{
    // 12 bytes that load %fs:0 into %rax, after prefixes or a nop.
    if (w.field != 3 || w.program.size() < 12)
        return &kChanged;
    std::string_view p = w.program;
    if (p.substr(3, 9) == std::string_view(kFsZero, 9) || p.substr(0, 9) == std::string_view(kFsZero, 9))
        return &kLdToLe;
    // xor %eax,%eax; mov %fs:(%rax),%rax; sub $size,%rax
    if (p.substr(0, 8) == std::string_view("\x31\xc0\x64\x48\x8b\x00\x48\x2d", 8))
        return &kLdToLeStart;
    return &kChanged;
}

const Rewrite *tls_ie(const Window &w)
{
    auto [o_rex, op, modrm] = before(w.object, w.field);
    auto [p_rex, p_op, p_modrm] = before(w.program, w.field);
    bool no_rex = (o_rex & 0xf0) != 0x40;   // a 32-bit register: the byte before belongs elsewhere
    bool rex_ok = no_rex ? o_rex == p_rex : rex_moved(o_rex, p_rex);
    if (op == 0x8b && p_op == 0xc7 && p_modrm == reg_as_rm(modrm) && rex_ok)
        return &kIeToLe;
    if (op == 0x03 && p_op == 0x81 && p_modrm == reg_as_rm(modrm) && rex_ok)
        return &kIeToLe;
    // add turned into lea offset(%reg),%reg.
    uint8_t reg = (modrm >> 3) & 7;
    if (op == 0x03 && p_op == 0x8d && p_modrm == (0x80 | (reg << 3) | reg) && !no_rex &&
        p_rex == static_cast<uint8_t>(o_rex | ((o_rex & 0x04) ? 0x01 : 0)))
        return &kIeToLe;
    return &kChanged;
}

// lea x@tlsdesc(%rip),%reg became mov $offset,%reg or mov slot(%rip),%reg.
const Rewrite *tls_desc(const Window &w)
{
    auto [o_rex, op, modrm] = before(w.object, w.field);
    auto [p_rex, p_op, p_modrm] = before(w.program, w.field);
    if (op != 0x8d)
        return &kChanged;
    if (p_op == 0xc7 && p_modrm == reg_as_rm(modrm) && rex_moved(o_rex, p_rex))
        return &kDescToLe;
    if (p_op == 0x8b && p_modrm == modrm && p_rex == o_rex)
        return &kDescToIe;
    return &kChanged;
}

// call *(%rax) (ff 10) became xchg %ax,%ax (66 90).
const Rewrite *tls_desc_call(const Window &w)
{
    return w.program.substr(w.field, 2) == std::string_view("\x66\x90", 2) ? &kDescCallGone : &kChanged;
}

}  // namespace

const Type *find(uint32_t type)
{
    for (const Type &t : kTypes)
        if (t.type == type)
            return &t;
    return nullptr;
}

std::string name(uint32_t type)
{
    const Type *t = find(type);
    return t ? t->name : "relocation type " + std::to_string(type);
}

unsigned width(uint32_t type)
{
    const Type *t = find(type);
    return t ? t->width : 0;
}

const char *formula_text(Formula f)
{
    switch (f) {
    case F::Absolute: return "S + A";
    case F::PcRelative: return "S + A - P";
    case F::Plt: return "L + A - P";
    case F::GotSlot: return "G + A - P";
    case F::GotOffset: return "S + A - GOT";
    case F::GotPc: return "GOT + A - P";
    case F::GotSlotOffset: return "G + A - GOT";
    case F::PltOffset: return "L + A - GOT";
    case F::Size: return "Z + A";
    case F::TpOffset: return "S + A - TP";
    case F::DtpOffset: return "S + A - T";
    case F::DtpModule: return "module";
    case F::None: case F::Dynamic: return "-";
    }
    return "-";
}

bool fits(uint64_t value, unsigned width, Fit fit)
{
    if (width >= 8 || fit == Fit::Any)
        return true;
    unsigned bits = 8 * width;
    int64_t sv = static_cast<int64_t>(value);
    int64_t lo = -(int64_t(1) << (bits - 1)), hi = (int64_t(1) << (bits - 1)) - 1;
    bool as_signed = sv >= lo && sv <= hi;
    bool as_unsigned = value < (uint64_t(1) << bits);
    switch (fit) {
    case Fit::Signed: return as_signed;
    case Fit::Unsigned: return as_unsigned;
    case Fit::Either: return as_signed || as_unsigned;
    case Fit::Any: return true;
    }
    return true;
}

const char *fit_text(Fit fit)
{
    switch (fit) {
    case Fit::Signed: return "signed";
    case Fit::Unsigned: return "unsigned";
    case Fit::Either: return "signed or unsigned";
    case Fit::Any: return "";
    }
    return "";
}

const Rewrite *recognise(const Type &t, const Window &w)
{
    if (t.relax == Relax::None || t.relax == Relax::TlsCall || unchanged(t, w))
        return nullptr;
    if (w.field < t.before)
        return &kChanged;   // the instruction would start before its section
    switch (t.relax) {
    case Relax::GotLoad: return got_load(t, w);
    case Relax::TlsGd: return tls_gd(w);
    case Relax::TlsLd: return tls_ld(w);
    case Relax::TlsIe: return tls_ie(w);
    case Relax::TlsDesc: return tls_desc(w);
    case Relax::TlsDescCall: return tls_desc_call(w);
    default: return &kChanged;
    }
}

}  // namespace lab::reloc
