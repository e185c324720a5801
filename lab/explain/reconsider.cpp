// A second look at a field that disagrees with the plain formula, for what
// a correct link may write there that the formula does not say: an indirect
// function's address is its PLT entry (the canonical address, which a
// pointer to it and a call both reach), and --wrap=X sends X's references to
// __wrap_X and __real_X's to X. Where the program's bytes are what such a
// link writes, the field agrees and a note says why; where lab cannot tell
// which the link did, the field is not checked rather than blamed.
#include <elf.h>

#include "explain/model.h"

namespace lab::explaining {

using elf::hex;

void Evaluator::reconsider(Check &k, size_t o, const elf::Reloc &r) const
{
    const elf::Symbol &sym = in_.objects[o].symbol_of(r);
    if (sym.local() || sym.name.empty())
        return;
    const Resolution &res = symbols_.resolve(sym.name);
    bool ifunc = (res.symbol && res.symbol->type == STT_GNU_IFUNC) ||
                 (res.in_program && res.in_program->type == STT_GNU_IFUNC);
    if (ifunc && k.checked && !k.agrees && k.s_known && k.width >= 4 && !k.held.empty()) {
        std::optional<uint64_t> resolver =
            res.how == Resolved::Defined ? layout_.symbol_address(res.object, *res.symbol) : std::nullopt;
        const Plt *plt = resolver ? facts_.ifunc_plt(*resolver) : nullptr;
        if (plt && k.row) {
            bool pc = k.row->formula == reloc::Formula::PcRelative || k.row->formula == reloc::Formula::Plt;
            uint64_t value = plt->entry + static_cast<uint64_t>(k.A) - (pc ? k.P : 0);
            if (little_endian_bytes(value, k.width) == k.held && reloc::fits(value, k.width, k.fit)) {
                k.S = plt->entry;
                k.s_name = "L";
                k.value = value;
                k.expected = k.held;
                k.agrees = true;
                k.note = "L: " + sym.name + "@plt at " + hex(plt->entry) + ", which jumps through the GOT slot at " +
                         hex(plt->got) + ", filled by R_X86_64_IRELATIVE when the program starts: an indirect " +
                         "function's address is its PLT entry";
                return;
            }
        }
        k.checked = false;
        k.why_not = sym.name + " is an indirect function (IFUNC): its address is its resolver's or its PLT "
                               "entry's, and the program's bytes are neither as lab computes them";
        return;
    }
    // --wrap: lab is not told the link's options, so a name that --wrap may
    // have redirected is not checked when the plain formula disagrees.
    bool real = sym.name.rfind("__real_", 0) == 0;
    std::string wrapper = "__wrap_" + sym.name;
    bool wrappable = !real && (symbols_.resolve(wrapper).how != Resolved::Unknown || symbols_.in_program(wrapper));
    if ((real && !k.checked && res.how == Resolved::Unknown) || (k.checked && !k.agrees && (real || wrappable))) {
        k.checked = false;
        k.why_not = real ? sym.name + " is what --wrap=" + sym.name.substr(7) + " makes of " + sym.name.substr(7) +
                               ", which lab does not model"
                         : "the link may have used --wrap=" + sym.name + ", sending it to " + wrapper +
                               ", which lab does not model";
    }
}

}  // namespace lab::explaining
