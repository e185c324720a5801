// The sums of lab explain's formulas, one function for each kind of field:
// each takes what the evaluator found (S, P, A, the resolution) and gives
// the value the linker must have written, or says why it cannot be told
// (Evaluation::why_not). True when the value is computed.
#include <elf.h>

#include "explain/model.h"

namespace lab::explaining {

using elf::hex;

// S + A: an address; a library's is filled in at load time, or is its
// canonical PLT entry in a program that is not position-independent.
bool Evaluator::sum_absolute(Evaluation &k, Sum &s) const
{
    if (s.library || (!k.s_known && !s.sym.local() && s.res.how == Resolved::Library)) {
        const DynamicReloc *d = facts_.dynamic_at(s.P);
        // A program that is not position-independent names a library
        // function by its canonical address, the PLT entry that .dynsym
        // gives the undefined symbol as its value; the field holds it.
        if (!d && s.res.dynamic && s.res.dynamic->undefined() && s.res.dynamic->value != 0 && !facts_.pie()) {
            s.S = s.res.dynamic->value;
            k.s_known = true;
            k.s_name = "L";
            s.note = s.name + "'s canonical address: its PLT entry at " + hex(s.S) + ", the value .dynsym " +
                   "gives it, which every module's pointer to it holds";
            s.value = s.S + static_cast<uint64_t>(s.A);
            return true;
        }
        if (!d || d->symbol != unversioned(s.name)) {
            k.why_not = s.name + " is left to the dynamic linker (undefined in the program), and no dynamic relocation fills this field";
            return false;
        }
        k.checked = true;
        k.formula = "S + A";
        k.note = k.where + ": filled in at load time: " + reloc::name(d->type) + " " + s.name +
                 (d->addend ? " + " + signed_hex(d->addend) : "");
        k.agrees = d->addend == s.A;
        k.expected = k.held = field_bytes(k, s.P, k.width);
        return false;
    }
    s.value = s.S + static_cast<uint64_t>(s.A);
    return true;
}

// S + A - P, L + A - P, L + A - GOT: what a call or a PC-relative field
// reaches (a library's function, an indirect one, or a shared library's own
// global through its PLT entry).
bool Evaluator::sum_pc_relative(Evaluation &k, Sum &s) const
{
    // L + A - GOT: the PLT entry (or, for a function of the program, the
    // function itself) by its offset from the GOT.
    bool plt_offset = s.formula == reloc::Formula::PltOffset;
    if (plt_offset)
        s.formula = reloc::Formula::Plt;
    if (s.library || (s.formula == reloc::Formula::Plt && k.s_known && s.res.in_program &&
                    s.res.in_program->type == STT_GNU_IFUNC)) {
        const Plt *plt = s.library ? facts_.plt(unversioned(s.name)) : facts_.ifunc_plt(s.S);
        // A shared library's own indirect function of default visibility:
        // called, as any global another module may preempt, through a PLT
        // entry whose GOT slot R_X86_64_JUMP_SLOT binds by name.
        bool preemptible = !plt && !s.library && facts_.shared_library() && !s.sym.local() &&
                           s.res.how == Resolved::Defined && (plt = facts_.plt(unversioned(s.name)));
        if (!plt) {
            k.why_not = s.name + (s.library ? " is left to the dynamic linker (undefined in the program), and the program has no PLT entry for it"
                                            : " is an indirect function, and no PLT entry of the program calls it");
            return false;
        }
        s.S = plt->entry;
        k.s_name = "L";
        k.ifunc = !s.library;
        k.note = "L: " + s.name + "@plt at " + hex(plt->entry) + ", which jumps through the GOT slot at " +
                 hex(plt->got) +
                 (s.library     ? ""
                  : preemptible ? ": " + s.name + " is an indirect function another module may preempt, so the " +
                                      "dynamic linker binds the slot to " + s.name + " by name (R_X86_64_JUMP_SLOT)"
                                : ", filled by R_X86_64_IRELATIVE when the program starts") +
                 (s.library && s.res.dynamic && s.res.dynamic->bind == STB_WEAK
                      ? " (" + s.name + " is undefined and weak: bound if a library the program loads "
                                               "defines it, else 0)"
                      : "");
    } else if (const Plt *entry = s.formula == reloc::Formula::Plt && k.s_known && !s.sym.local()
                                      ? facts_.ifunc_plt_at(s.S)
                                      : nullptr) {
        // The program names the indirect function by its PLT entry: L = S.
        k.s_name = "L";
        k.ifunc = true;
        k.note = "L: " + s.name + "@plt at " + hex(entry->entry) + ", which jumps through the GOT slot at " +
                 hex(entry->got) + ", filled by R_X86_64_IRELATIVE when the program starts (the program's " +
                 "symbol table gives " + s.name + " the entry's address)";
    } else if (const Plt *preempt = s.formula == reloc::Formula::Plt && k.s_known && !s.sym.local() &&
                                            s.res.how == Resolved::Defined && facts_.shared_library()
                                        ? facts_.plt(unversioned(s.name))
                                        : nullptr) {
        // A shared library's global of default visibility: another
        // module loaded first may define it too and win, so the linker
        // calls it through the PLT entry the dynamic linker binds.
        s.S = preempt->entry;
        k.s_name = "L";
        k.note = "L: " + s.name + "@plt at " + hex(preempt->entry) + ", which jumps through the GOT slot at " +
                 hex(preempt->got) + ": " + s.name + " may be preempted (a shared library's global of " +
                 "default visibility), so calls go through the PLT, though it is defined here";
    } else if (s.formula == reloc::Formula::Plt && k.note.empty()) {
        k.note = s.name + " is in the program, so the linker calls it directly: L = S";
    }
    if (!s.library && !k.s_known)
        return false;
    if (plt_offset) {
        const elf::Symbol *got = symbols_.in_program("_GLOBAL_OFFSET_TABLE_");
        if (!got) {
            k.why_not = "the program's symbol table does not say where its GOT is";
            return false;
        }
        s.formula = reloc::Formula::PltOffset;
        s.value = s.S + static_cast<uint64_t>(s.A) - got->value;
        return true;
    }
    s.value = s.S + static_cast<uint64_t>(s.A) - s.P;
    return true;
}

// G + A - P, G + A - GOT: the GOT slot that holds the address, the
// thread-pointer offset, or a (module, offset) pair.
bool Evaluator::sum_got_slot(Evaluation &k, Sum &s) const
{
    if (!k.s_known && !s.library)
        return false;
    uint64_t base = s.P;   // G + A - P, or G + A - GOT
    bool relaxed = !s.note.empty();
    Slot kind = Slot::Address;
    uint64_t want = s.S;
    std::string name = s.sym.local() ? "" : unversioned(s.name);
    if (k.row->relax == reloc::Relax::TlsIe || (relaxed && (k.row->relax == reloc::Relax::TlsGd || k.row->relax == reloc::Relax::TlsDesc))) {
        kind = Slot::TpOffset;
        want = s.S - facts_.thread_pointer();
    } else if (k.row->relax == reloc::Relax::TlsGd || k.row->relax == reloc::Relax::TlsLd) {
        // Left as it is: a pair of slots for __tls_get_addr.
        kind = Slot::Module;
        want = s.S - facts_.tls_start();
        if (k.row->relax == reloc::Relax::TlsLd)
            name.clear();
    } else if (k.row->relax == reloc::Relax::TlsDesc) {
        k.why_not = "a TLS descriptor the linker left as it is: the dynamic linker fills it";
        return false;
    }
    std::optional<uint64_t> slot = got_slot(k, want, kind, name);
    bool tls = kind != Slot::Address;
    if (!slot) {   // what the linker meant cannot be told, so nothing is claimed
        k.why_not = "no GOT slot of the program holds " + std::string(tls ? "the offset of " : "") + k.symbol +
                    " as lab reads the GOT";
        return false;
    }
    s.S = *slot;
    if (s.formula == reloc::Formula::GotSlotOffset) {
        const elf::Symbol *got = symbols_.in_program("_GLOBAL_OFFSET_TABLE_");
        if (!got) {
            k.why_not = "the program's symbol table does not say where its GOT is";
            return false;
        }
        base = got->value;   // G + A - GOT: the slot's offset from the GOT
    }
    k.s_name = "G";
    s.note = (s.note.empty() ? "" : s.note + "; ") + "G: the GOT slot at " + hex(*slot) + ", which holds " +
           (kind == Slot::Module ? "the module and offset of "
                                 : kind == Slot::TpOffset ? "the thread-pointer offset of " : "the address of ") +
           k.symbol;
    s.value = s.S + static_cast<uint64_t>(s.A) - base;
    return true;
}

// S + A - TP, S + A - T: an offset in the thread-local block.
bool Evaluator::sum_tls_offset(Evaluation &k, Sum &s) const
{
    if (!k.s_known)
        return false;
    if (!facts_.has_tls()) {
        k.why_not = "the program has no thread-local block";
        return false;
    }
    s.value = s.S + static_cast<uint64_t>(s.A) -
            (s.formula == reloc::Formula::TpOffset ? facts_.thread_pointer() : facts_.tls_start());
    if (k.reloc->type == R_X86_64_DTPOFF32 && s.formula == reloc::Formula::TpOffset && s.note.empty())
        s.note = "the local-dynamic sequence was relaxed to local exec, so the offset is from TP";
    return true;
}

// Z + A: the symbol's size.
bool Evaluator::sum_size(Evaluation &k, Sum &s) const
{
    if (!k.s_known)
        return false;
    uint64_t size = s.sym.size;
    if (s.res.symbol)
        size = s.res.symbol->size;
    else if (s.res.in_program)
        size = s.res.in_program->size;
    s.S = size;
    k.s_name = "Z";
    s.value = size + static_cast<uint64_t>(s.A);
    return true;
}

// S + A - GOT, GOT + A - P: relative to the GOT.
bool Evaluator::sum_got_relative(Evaluation &k, Sum &s) const
{
    const elf::Symbol *got = symbols_.in_program("_GLOBAL_OFFSET_TABLE_");
    if (!got) {
        k.why_not = "the program's symbol table does not say where its GOT is";
        return false;
    }
    if (s.formula == reloc::Formula::GotOffset && !k.s_known)
        return false;
    s.value = s.formula == reloc::Formula::GotOffset ? s.S + static_cast<uint64_t>(s.A) - got->value
                                                 : got->value + static_cast<uint64_t>(s.A) - s.P;
    return true;
}

}  // namespace lab::explaining
