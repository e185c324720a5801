// The x86-64 relocation types, one row each: what lab knows of a type is
// written once, here, and read by the ELF layer (names, widths), by explain
// (formulas, overflow, relaxations) and by check.
//
// A row gives the type's name, the width of its field, the formula the linker
// computes, how the value must fit the field, and the window of bytes around
// the field that a linker may rewrite when it relaxes the instruction (a load
// through the GOT turned into a lea, a TLS sequence turned into a shorter
// model's). Each way a linker rewrites it is a Rewrite: how to recognise it in
// the program's bytes, and what the field then holds.
#pragma once

#include <elf.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Types newer than some <elf.h>, for those who read the table.
#ifndef R_X86_64_GOTPCRELX
#define R_X86_64_GOTPCRELX 41
#endif
#ifndef R_X86_64_REX_GOTPCRELX
#define R_X86_64_REX_GOTPCRELX 42
#endif

namespace lab::reloc {

// What the linker computes. S: the symbol's address; A: the addend; P: the
// field's address; L: the PLT entry; G: the GOT slot that holds S (or, for
// TLS, the thread-pointer offset or the module and offset pair); GOT: the
// GOT's address; Z: the symbol's size; T: the start of the thread-local
// block; TP: the thread pointer (the end of that block, rounded up to its
// alignment).
enum class Formula {
    None,        // nothing to compute (R_X86_64_NONE), or not for an object
    Absolute,    // S + A
    PcRelative,  // S + A - P
    Plt,         // L + A - P
    GotSlot,     // G + A - P
    GotOffset,   // S + A - GOT
    GotPc,       // GOT + A - P
    GotSlotOffset,  // G + A - GOT: a slot by its offset from the GOT (large model)
    PltOffset,   // L + A - GOT: a PLT entry by its offset from the GOT (large model)
    Size,        // Z + A
    TpOffset,    // S + A - TP
    DtpOffset,   // S + A - T
    DtpModule,   // the module's number, set when the program is loaded
    Dynamic,     // only in a program's dynamic relocations
};

// How the value must fit the field.
enum class Fit {
    Any,        // the whole field (64 bits)
    Unsigned,   // zero-extended
    Signed,     // sign-extended
    Either,     // as a signed or as an unsigned number (GNU ld's check for 16 and 8 bits)
};

// Which family of relaxation a linker may apply to the instruction.
enum class Relax {
    None,
    GotLoad,     // GOTPCREL and GOTPCRELX: through the GOT, or direct
    TlsGd,       // general dynamic: to initial exec or local exec
    TlsLd,       // local dynamic: to local exec
    TlsIe,       // initial exec: to local exec
    TlsCall,     // the call of __tls_get_addr that follows TLSGD or TLSLD
    TlsDesc,     // a TLS descriptor (-mtls-dialect=gnu2): to initial exec or local exec
    TlsDescCall, // the call through the descriptor, which the relaxation removes
};

struct Type {
    uint32_t type = 0;
    const char *name = "";
    unsigned width = 0;        // bytes of the field; 0 for none
    Formula formula = Formula::None;
    Fit fit = Fit::Any;
    Relax relax = Relax::None;
    // The bytes a relaxation may rewrite: this many before the field, and
    // after its end.
    unsigned before = 0, after = 0;
    // A TLS sequence's first field: how far after it the field of its call
    // of __tls_get_addr is (the call goes with the sequence when relaxed).
    unsigned call = 0;
};

// The row of a type, or null for a type lab does not know.
const Type *find(uint32_t type);
// "R_X86_64_PC32", or "relocation type 99" for one lab does not know.
std::string name(uint32_t type);
// The field's width in bytes; 0 for a type lab does not know.
unsigned width(uint32_t type);
// "S + A - P": the formula as the report writes it.
const char *formula_text(Formula f);
// Whether a value (already truncated to 64 bits) fits a field.
bool fits(uint64_t value, unsigned width, Fit fit);
// "unsigned", "signed", "signed or unsigned", "" for Any.
const char *fit_text(Fit fit);

// ---- Relaxations ------------------------------------------------------------

// What the instruction around a relaxable field became. `before` and `after`
// are the object's and the program's bytes of the type's window: Type::before
// bytes before the field, the field, Type::after bytes after it (fewer where
// the section ends sooner; `field` says where the field starts in them).
struct Window {
    std::string_view object, program;
    size_t field = 0;
};

struct Rewrite {
    const char *says = "";     // "relaxed: the load through the GOT became a lea"
    Formula formula = Formula::None;
    int shift = 0;             // where the field now is, from the original P
    unsigned width = 4;
    Fit fit = Fit::Signed;
    bool consumed = false;     // the relocation no longer applies (a call the relaxation removed)
    // Local dynamic relaxed to local exec: whether the block's offsets
    // (DTPOFF32) now count from the thread pointer, the sequence having
    // loaded only %fs:0, or still from the block's start.
    bool offsets_from_tp = false;
    // What the rewrite adds to A: a PC-relative field that ended its
    // instruction counted from its end (A = -4); made absolute, or an
    // offset from the thread pointer, that no longer counts (4).
    int addend = 0;
};

// The rewrite a linker made of the instruction, recognised in the window, or
// null when the program's bytes show none (the instruction is as compiled).
// A window that matches neither gives an empty `says` in a rewrite with
// formula None: the bytes were changed in a way no linker changes them.
const Rewrite *recognise(const Type &t, const Window &w);

}  // namespace lab::reloc
