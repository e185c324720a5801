// A second look at a field that disagrees with the plain formula, for what
// a correct link may write there that the formula does not say: an indirect
// function's address is its PLT entry (the canonical address, which a
// pointer to it and a call both reach), and --wrap=X sends X's references to
// __wrap_X and __real_X's to X, and split-stack code that calls other code
// grows its stack through __morestack_non_split. Where the program's bytes are what such a
// link writes, the field agrees and a note says why; where they are neither,
// no correct link wrote them.
#include <elf.h>

#include "explain/model.h"

namespace lab::explaining {

using elf::hex;

void Evaluator::reconsider(Evaluation &k, size_t o, const elf::Reloc &r) const
{
    const elf::Symbol &sym = in_.objects[o].symbol_of(r);
    const std::string name(sym.name);
    if (sym.local() || name.empty())
        return;
    const Resolution &res = symbols_.resolve(name);
    bool ifunc = (res.symbol && res.symbol->type == STT_GNU_IFUNC) ||
                 (res.in_program && res.in_program->type == STT_GNU_IFUNC);
    if (ifunc && k.checked && !k.agrees && k.s_known && k.width >= 4 && !k.held.empty()) {
        as_plt_entry(k, name, res);
        return;
    }
    if (res.how == Resolved::UndefinedWeak && k.checked && !k.agrees && k.row && k.width == 4 &&
        k.held.size() == 4 && k.row->formula == reloc::Formula::Plt) {
        weak_call_to_plt(k, name);
        return;
    }
    if (!k.as.empty())
        return;
    if (name == "__morestack" && k.checked && !k.agrees && in_.objects[o].find_section(".note.GNU-split-stack")) {
        as_non_split(k);
        return;
    }
    as_wrapped(k, o, r, name, res);
}

// A function compiled with -fsplit-stack that calls code compiled without
// it needs a large stack when it grows one: gold and lld send its call to
// __morestack to __morestack_non_split instead (and rewrite its stack test,
// which no relocation touches). The field agrees if it reaches that.
void Evaluator::as_non_split(Evaluation &k) const
{
    const elf::Symbol *other = symbols_.in_program("__morestack_non_split");
    bool pc = k.row && (k.row->formula == reloc::Formula::PcRelative || k.row->formula == reloc::Formula::Plt);
    if (!other || !pc || !k.p_known)
        return;
    uint64_t S = facts_.address(*other), value = S + static_cast<uint64_t>(k.A) - k.P;
    if (little_endian_bytes(value, k.width) != k.held || !reloc::fits(value, k.width, k.fit))
        return;
    k.S = S;
    k.s_name = "S";
    k.value = value;
    k.expected = k.held;
    k.agrees = true;
    k.note = "S: __morestack_non_split at " + hex(S) + ", where the linker sends the call to __morestack of " +
             "split-stack code that calls code compiled without -fsplit-stack";
}

// An indirect function's address is its PLT entry: the field agrees if it
// holds that (or R_X86_64_RELATIVE writes it at load time).
void Evaluator::as_plt_entry(Evaluation &k, const std::string &name, const Resolution &res) const
{
    std::optional<uint64_t> resolver =
        res.how == Resolved::Defined ? layout_.symbol_address(res.object, *res.symbol) : std::nullopt;
    const Plt *plt = resolver ? facts_.ifunc_plt(*resolver) : nullptr;
    if (plt && k.row) {
        bool pc = k.row->formula == reloc::Formula::PcRelative || k.row->formula == reloc::Formula::Plt;
        uint64_t value = plt->entry + static_cast<uint64_t>(k.A) - (pc ? k.P : 0);
        // (In a position-independent program R_X86_64_RELATIVE may write
        // it when the program is loaded, the file holding 0.)
        const DynamicReloc *d = pc ? nullptr : facts_.dynamic_at(k.P);
        bool at_load = d && d->type == R_X86_64_RELATIVE && static_cast<uint64_t>(d->addend) == value &&
                       k.held == std::string(k.width, '\0');
        if ((at_load || little_endian_bytes(value, k.width) == k.held) && reloc::fits(value, k.width, k.fit)) {
            k.S = plt->entry;
            k.s_name = "L";
            k.ifunc = true;
            k.value = value;
            k.expected = k.held;
            k.agrees = true;
            k.note = "L: " + name + "@plt at " + hex(plt->entry) + ", which jumps through the GOT slot at " +
                     hex(plt->got) + ", filled by R_X86_64_IRELATIVE when the program starts: an indirect " +
                     "function's address is its PLT entry" +
                     (at_load ? "; filled in at load time by R_X86_64_RELATIVE, addend " + hex(value) : "");
            return;
        }
    }
    // Its PLT entry not found: which address the link meant cannot be
    // told; unless the row already reached it through the PLT entry
    // named for it (a shared library's, bound by name).
    if (!plt && k.s_name != "L") {
        k.checked = false;
        k.why_not = name + " is an indirect function (IFUNC), whose address may be its PLT entry's, and "
                           "lab finds no PLT entry for it";
    }
    // else neither its resolver nor its PLT entry: no correct link wrote that
}

// A call to an undefined weak function (which the code calls only after
// testing its address) may be sent to a PLT entry instead of 0: GNU ld
// does so in a static position-independent program. Which slot that
// entry jumps through lab does not follow, so the row is not checked.
void Evaluator::weak_call_to_plt(Evaluation &k, const std::string &name) const
{
    int32_t field = static_cast<int32_t>(elf::little_endian(k.held));
    uint64_t reached = k.P + static_cast<uint64_t>(static_cast<int64_t>(field)) - static_cast<uint64_t>(k.A);
    const elf::Section *at = in_.program.section_at(reached);
    if (at && (at->name.rfind(".plt", 0) == 0 || at->name == ".iplt")) {
        k.checked = false;
        k.why_not = "the call to " + name + ", undefined and weak, reaches " + std::string(at->name) + " at " +
                    hex(reached) + " rather than 0: a PLT entry the linker made for it, whose GOT slot lab "
                    "does not follow";
    }
}

// --wrap=X: the linker sends references to X to __wrap_X, and those to
// __real_X to X. lab is not told the link's options, so a field agrees
// when it holds what either link writes; a __real_X nothing defines can
// only be X.
void Evaluator::as_wrapped(Evaluation &k, size_t o, const elf::Reloc &r, const std::string &name,
                           const Resolution &res) const
{
    bool real = name.rfind("__real_", 0) == 0 && name.size() > 7;
    std::string wrapper = "__wrap_" + name, target = real ? name.substr(7) : wrapper;
    bool wrappable = !real && (symbols_.resolve(wrapper).how != Resolved::Unknown || symbols_.in_program(wrapper));
    if (real && res.how == Resolved::Unknown) {
        Evaluation as = evaluate(o, r, target);
        if (as.checked || as.s_known) {
            as.note = (as.note.empty() ? "" : as.note + "; ") + k.where + ": " + name + " is " + target +
                      ", as --wrap=" + target + " makes it";
            k = as;
        }
    } else if (wrappable && k.checked && !k.agrees) {
        Evaluation as = evaluate(o, r, target);
        if (as.checked && as.agrees) {
            as.note = (as.note.empty() ? "" : as.note + "; ") + k.where + ": " + name + " is " + target +
                      ", as --wrap=" + name + " makes it";
            k = as;
        }
    }
}

}  // namespace lab::explaining
