// Each relocation computed again: P from the layout, S from the resolver
// (L for a PLT entry, G for a GOT slot), the formula and overflow rule from
// the relocation table, and the linker's relaxation recognised in the
// program's bytes; then compared with the bytes the program holds. A field
// of a position-independent program that R_X86_64_RELATIVE fills in at load
// time agrees when that relocation's addend is the value.
#include <elf.h>

#include <algorithm>

#include "explain/model.h"

namespace lab::explaining {

using elf::hex;

namespace {

// "__tls_get_addr": the call that follows a general- or local-dynamic
// sequence, which goes when the linker relaxes the sequence.
bool tls_call(const std::string &name) { return name == "__tls_get_addr"; }

}  // namespace

std::string Evaluator::field_bytes(const Evaluation &k, uint64_t at, size_t n) const
{
    size_t out = layout_.out_section(k.object, k.reloc->section, k.reloc->offset);
    if (out == 0 && k.section == ".eh_frame")
        out = layout_.eh_frame_out;
    if (out == 0 || out >= in_.program.sections().size())
        return "";
    const elf::Section &s = in_.program.section(out);
    if (s.nobits() || s.bytes.size() != s.size || at < s.addr || at - s.addr > s.size || n > s.size - (at - s.addr))
        return "";
    return std::string(s.bytes.substr(at - s.addr, n));
}

// Why the FDE holding an .eh_frame relocation is not in the program: the
// code it describes is not (its pc_begin points into a section that is
// gone), or null.
const std::string *Evaluator::fde_code_gone(size_t o, const elf::Reloc &r) const
{
    static const std::string why = "its FDE describes code that is not in the program, so the linker dropped it";
    auto records = layout_.object_records_.find(o);
    if (records == layout_.object_records_.end())
        return nullptr;
    const std::vector<eh_frame::Record> &v = records->second;
    auto after = std::upper_bound(v.begin(), v.end(), r.offset,
                                  [](uint64_t off, const eh_frame::Record &rec) { return off < rec.offset; });
    if (after == v.begin())
        return nullptr;
    const eh_frame::Record &rec = *(after - 1);
    if (rec.cie || r.offset - rec.offset >= rec.size)
        return nullptr;
    const elf::File &f = in_.objects[o];
    const std::vector<const elf::Reloc *> &all = in_.relocs.in(o, r.section);
    for (auto at = in_.relocs.from(o, r.section, rec.field); at != all.end() && (*at)->offset == rec.field; ++at) {
        const elf::Symbol &sym = f.symbol_of(**at);
        if (sym.in_section() && layout_.gone(o, sym.shndx))
            return &why;
    }
    return nullptr;
}

// The bytes a relaxation of the relocation may have rewritten, in the
// object and in the program (into `program`), or nullopt when the type has
// none or they are not there to read.
std::optional<reloc::Window> Evaluator::window(const Evaluation &k, size_t o, const elf::Reloc &r, std::string &program) const
{
    const elf::Section &sec = in_.objects[o].section(r.section);
    const reloc::Type *t = k.row;
    if (!t || t->relax == reloc::Relax::None || sec.bytes.size() != sec.size || r.offset + t->width > sec.size)
        return std::nullopt;
    // (A marker with no field: its window is what follows it.)
    size_t from = r.offset >= t->before ? t->before : r.offset;
    size_t n = std::min<uint64_t>(from + t->width + t->after, sec.size - (r.offset - from));
    program = field_bytes(k, k.P - from, n);
    return reloc::Window{sec.bytes.substr(r.offset - from, n), program, from};
}

// P: where the field is in the program.
bool Evaluator::find_p(Evaluation &k, size_t o, const elf::Reloc &r) const
{
    const elf::File &f = in_.objects[o];
    const elf::Section &sec = f.section(r.section);
    if (const Gone *g = layout_.gone(o, r.section)) {
        if (k.applied)   // the first reason found stands
            k.unapplied = Unapplied::SectionGone;
        k.applied = false;
        k.why_not = std::string(sec.name) + " is not in the program: " + g->why;
        return false;
    }
    if (sec.name == ".eh_frame") {
        auto records = layout_.object_records_.find(o);
        if (records != layout_.object_records_.end()) {
            const std::vector<eh_frame::Record> &v = records->second;
            auto after = std::upper_bound(v.begin(), v.end(), r.offset,
                                          [](uint64_t off, const eh_frame::Record &rec) { return off < rec.offset; });
            if (after != v.begin()) {
                const eh_frame::Record &rec = *(after - 1);
                auto placed = layout_.records_.find({o, rec.offset});
                if (r.offset - rec.offset < rec.size && placed != layout_.records_.end()) {
                    k.P = placed->second + (r.offset - rec.offset);
                    return k.p_known = true;
                }
            }
        }
        if (const std::string *gone = fde_code_gone(o, r)) {
            if (k.applied)
                k.unapplied = Unapplied::CodeGone;
            k.applied = false;
            k.why_not = *gone;
            return false;
        }
        k.why_not = "its place in the linker's rewritten .eh_frame is not known";
        return false;
    }
    if (std::optional<uint64_t> p = layout_.address(o, r.section, r.offset)) {
        k.P = *p;
        k.in_file = !sec.allocated();
        return k.p_known = true;
    }
    const elf::Section *out = in_.program.find_section(sec.name);
    if ((sec.flags & SHF_COMPRESSED) || (out && (out->flags & SHF_COMPRESSED))) {
        k.why_not = std::string(sec.name) + " is compressed in the " +
                    ((sec.flags & SHF_COMPRESSED) ? "object" : "program") + ", and lab does not decompress it";
        return false;
    }
    k.why_not = std::string(sec.name) + " was not found in the program";
    return false;
}

// S: the address of what the symbol names; L for a call through the PLT.
namespace {

// Why S is not known, said once: the first reason found is kept.
bool not_known(Evaluation &k, const std::string &why)
{
    if (k.why_not.empty())
        k.why_not = why;
    return false;
}

}  // namespace

// S of a section symbol, or of a local one: where the section went, and
// for a merged section where the piece the field names went.
bool Evaluator::find_s_in_section(Evaluation &k, size_t o, const elf::Symbol &sym, const elf::Reloc &r) const
{
    const elf::File &f = in_.objects[o];
    if (const Gone *g = layout_.gone(o, sym.shndx)) {
        if (k.applied)
            k.unapplied = Unapplied::TargetGone;
        k.applied = false;
        return not_known(k, "it points into " + std::string(f.section(sym.shndx).name) + ", which is not in the program: " + g->why);
    }
    bool section_symbol = sym.type == STT_SECTION;
    uint64_t offset = sym.value + (section_symbol && layout_.merged(o, sym.shndx) ? static_cast<uint64_t>(r.addend) : 0);
    std::optional<uint64_t> at = layout_.address(o, sym.shndx, offset);
    if (!at)
        return not_known(k, "where its section " + std::string(f.section(sym.shndx).name) + " went is not known");
    k.S = *at - (offset - sym.value);
    if (section_symbol && layout_.merged(o, sym.shndx) && *at < offset - sym.value)   // S "below 0"
        k.note = k.where + ": S: " + std::string(f.section(sym.shndx).name) + " was merged piece by piece, so it has no " +
                 "one address; S is where its start would be, given that its piece at offset " + hex(offset) +
                 " is at " + hex(*at);
    return k.s_known = true;
}

// S of a name an object defines: where its definition went, or, when a
// weak one yielded to a file not given, where the program says.
bool Evaluator::find_s_defined(Evaluation &k, const elf::Symbol &sym, const std::string &name,
                               const Resolution &res) const
{
    if (const Gone *g = layout_.gone(res.object, res.symbol->shndx)) {
        if (k.applied)
            k.unapplied = Unapplied::TargetGone;
        k.applied = false;
        return not_known(k, name + "'s section is not in the program: " + g->why);
    }
    std::optional<uint64_t> at = layout_.symbol_address(res.object, *res.symbol);
    if (!at)
        return not_known(k, "where " + name + "'s section went is not known");
    k.S = *at;
    // A weak definition a file not given beat: the program's symbol says where.
    if (res.symbol->bind == STB_WEAK && res.in_program && facts_.address(*res.in_program) != *at) {
        k.S = facts_.address(*res.in_program);
        k.note = name + ": the weak definition in " + in_.name(res.object) + " yields to one in a file not given, at " +
                 hex(k.S);
        return k.s_known = true;
    }
    if (sym.in_section() && res.symbol != &sym)
        k.note = name + ": the definition that won, in " + in_.name(res.object) + " (" + hex(k.S) + ")";
    return k.s_known = true;
}

bool Evaluator::find_s(Evaluation &k, size_t o, const elf::Reloc &r) const
{
    const elf::Symbol &sym = in_.objects[o].symbol_of(r);
    if (sym.in_section() && (sym.type == STT_SECTION || sym.local()))
        return find_s_in_section(k, o, sym, r);
    if (sym.absolute()) {
        k.S = sym.value;
        return k.s_known = true;
    }
    if (sym.local())
        return not_known(k, "its symbol " + k.symbol + " is in no section");

    // The name as the linker resolved it: the symbol's, or another's (--wrap).
    const std::string resolved_name = k.as.empty() ? std::string(sym.name) : k.as;
    const Resolution &res = symbols_.resolve(resolved_name);
    switch (res.how) {
    case Resolved::Defined:
        return find_s_defined(k, sym, resolved_name, res);
    case Resolved::Absolute:
    case Resolved::Common:
    case Resolved::OtherFile:
    case Resolved::Copied:
        k.S = res.address;
        if (res.how == Resolved::Copied)
            k.note = resolved_name + ": the program's copy at " + hex(k.S) + " (R_X86_64_COPY from a shared library)";
        else if (res.how == Resolved::OtherFile)
            k.note = resolved_name + ": at " + hex(k.S) + " in the program's symbol table (defined " +
                     (made_by_linker(resolved_name, in_.program).empty() ? "by a file not given" : "by the linker") + ")";
        return k.s_known = true;
    case Resolved::UndefinedWeak:
        k.S = 0;
        k.note = resolved_name + ": undefined weak symbol, 0";
        return k.s_known = true;
    case Resolved::Library:
        return false;   // only through the PLT, the GOT, or a dynamic relocation: see compute
    case Resolved::Unknown:
        break;
    }
    return not_known(k, resolved_name + " is neither in the objects nor in the program's symbol tables");
}

// The GOT slot that holds `want` (or, for a library's symbol, that the
// dynamic linker fills with it; for TLS, its thread-pointer offset): the
// slot the field points to when it is one, else the first such slot.
std::optional<uint64_t> Evaluator::got_slot(Evaluation &k, uint64_t want, Slot kind, const std::string &name) const
{
    auto holds = [&](uint64_t slot) {
        if (kind == Slot::Module) {   // the module's number, then the offset in its block
            const DynamicReloc *d = facts_.dynamic_at(slot);
            std::optional<uint64_t> module = facts_.u64(slot), offset = facts_.u64(slot + 8);
            // A variable no other module sees (hidden): the module's number
            // is asked for without a symbol, and its offset written at link time.
            if (d)
                return d->type == R_X86_64_DTPMOD64 &&
                       (d->symbol == name || (d->symbol.empty() && !facts_.dynamic_at(slot + 8) && offset &&
                                              *offset == want));
            return module && *module == 1 && (name.empty() || (offset && *offset == want));
        }
        if (const DynamicReloc *d = facts_.dynamic_at(slot)) {
            if (kind == Slot::TpOffset)
                return d->type == R_X86_64_TPOFF64 &&
                       (d->symbol == name || (d->symbol.empty() && static_cast<uint64_t>(d->addend) == want));
            if (d->type == R_X86_64_GLOB_DAT || d->type == R_X86_64_64 || d->type == R_X86_64_JUMP_SLOT)
                return d->symbol == name && (d->symbol.size() > 0);
            if (d->type == R_X86_64_RELATIVE || d->type == R_X86_64_IRELATIVE)
                return static_cast<uint64_t>(d->addend) == want;
            return false;
        }
        std::optional<uint64_t> v = facts_.u64(slot);
        return v && *v == want && k.s_known;
    };
    std::string held = field_bytes(k, k.P, 4);
    if (held.size() == 4) {
        int32_t field = static_cast<int32_t>(elf::little_endian(held));
        uint64_t slot = k.P + static_cast<uint64_t>(static_cast<int64_t>(field)) - static_cast<uint64_t>(k.A);
        const elf::Section *got = in_.program.section_at(slot);
        if (got && (got->name == ".got" || got->name == ".got.plt") && (slot - got->addr) % 8 == 0 && holds(slot))
            return slot;
    }
    for (const elf::Section &s : in_.program.sections()) {
        if (!s.allocated() || s.nobits() || (s.name != ".got" && s.name != ".got.plt"))
            continue;
        for (uint64_t slot = s.addr; slot + 8 <= s.end(); slot += 8)   // slots are 8-byte words from its start
            if (holds(slot))
                return slot;
    }
    return std::nullopt;
}

// Whether the general- or local-dynamic sequence before a call of
// __tls_get_addr, or any local-dynamic sequence of the section of a
// DTPOFF32 field, was relaxed.
bool Evaluator::tls_sequence_relaxed(size_t o, const elf::Reloc &call) const
{
    const elf::File &f = in_.objects[o];
    for (const elf::Reloc *each : in_.relocs.in(o, call.section)) {
        const elf::Reloc &r = *each;
        bool partner = call.type == R_X86_64_DTPOFF32
                           ? r.type == R_X86_64_TLSLD
                           : (r.type == R_X86_64_TLSGD || r.type == R_X86_64_TLSLD) && reloc::find(r.type) &&
                                 r.offset + reloc::find(r.type)->call == call.offset;
        if (!partner)
            continue;
        const reloc::Type *t = reloc::find(r.type);
        Evaluation k;
        k.object = o;
        k.reloc = &r;
        k.section = f.section(r.section).name;
        k.row = t;
        std::string program;
        std::optional<reloc::Window> w;
        if (!t || !find_p(k, o, r) || !(w = window(k, o, r, program)))
            continue;
        const reloc::Rewrite *rw = reloc::recognise(*t, *w);
        if (call.type == R_X86_64_DTPOFF32)
            return rw && rw->offsets_from_tp;
        return rw && (rw->consumed || rw->formula != reloc::Formula::None);
    }
    return false;
}

// A local-dynamic sequence by descriptor (gcc's -mtls-dialect=gnu2) asks
// for _TLS_MODULE_BASE_, then adds each variable's DTPOFF32 offset to it.
// Relaxed to local exec, the descriptor becomes mov $base-TP,%rax: GNU ld,
// gold and lld make the base TP itself (0, the offsets then counting from
// TP), mold the block's start T. The program's field tells which.
std::optional<uint64_t> Evaluator::module_base(size_t o, const elf::Reloc &r, bool *found) const
{
    const elf::File &f = in_.objects[o];
    const elf::Reloc *desc = nullptr;
    for (const elf::Reloc *each : in_.relocs.in(o, r.section)) {
        if (each->offset > r.offset)
            break;
        if (each->type == R_X86_64_GOTPC32_TLSDESC && f.symbol_name(*each) == "_TLS_MODULE_BASE_")
            desc = each;
    }
    if (!desc || !facts_.has_tls())
        return std::nullopt;
    Evaluation k;
    k.object = o;
    k.reloc = desc;
    k.section = f.section(desc->section).name;
    k.row = reloc::find(desc->type);
    std::string program;
    std::optional<reloc::Window> w;
    if (!k.row || !find_p(k, o, *desc) || !(w = window(k, o, *desc, program)))
        return std::nullopt;
    const reloc::Rewrite *rw = reloc::recognise(*k.row, *w);
    if (!rw || rw->formula != reloc::Formula::TpOffset)
        return std::nullopt;   // not relaxed to local exec
    if (found)
        *found = true;
    std::string held = field_bytes(k, k.P, 4);
    if (held.size() != 4)
        return std::nullopt;
    uint64_t base = facts_.thread_pointer() + static_cast<uint64_t>(static_cast<int64_t>(
                                                  static_cast<int32_t>(elf::little_endian(held))));
    if (base != facts_.thread_pointer() && base != facts_.tls_start())
        return std::nullopt;
    return base;
}

// The value by the formula's kind (explain/formulas.cpp); false when it
// cannot be told, k saying why.
bool Evaluator::sum_of(Evaluation &k, Sum &s) const
{
    switch (s.formula) {
    case reloc::Formula::Absolute:
        return sum_absolute(k, s);
    case reloc::Formula::PcRelative:
    case reloc::Formula::Plt:
    case reloc::Formula::PltOffset:
        return sum_pc_relative(k, s);
    case reloc::Formula::GotSlot:
    case reloc::Formula::GotSlotOffset:
        return sum_got_slot(k, s);
    case reloc::Formula::TpOffset:
    case reloc::Formula::DtpOffset:
        return sum_tls_offset(k, s);
    case reloc::Formula::Size:
        return sum_size(k, s);
    case reloc::Formula::GotOffset:
    case reloc::Formula::GotPc:
        return sum_got_relative(k, s);
    default:
        k.why_not = k.type + (s.formula == reloc::Formula::Dynamic
                                  ? " belongs in a program's dynamic relocations, not in an object"
                                  : " is not computed by lab (its value is the dynamic linker's)");
        return false;
    }
}

// One relocation computed: its formula as the linker applied it (an
// instruction rewritten, a TLS sequence relaxed), its sum, and that sum
// compared with the program's bytes.
void Evaluator::compute(Evaluation &k, size_t o, const elf::Reloc &r) const
{
    const elf::File &f = in_.objects[o];
    const elf::Symbol &sym = f.symbol_of(r);
    // The name as the linker resolved it: the symbol's, or another's (--wrap).
    const std::string resolved_name = k.as.empty() ? std::string(sym.name) : k.as;
    const Resolution &res = symbols_.resolve(resolved_name);
    bool library = !sym.local() && res.how == Resolved::Library;
    Sum sum{sym, res, resolved_name, library, k.row->formula, k.A, k.S, k.P, 0, ""};
    if (!as_rewritten(k, o, r, sum))
        return;
    // The call of __tls_get_addr goes with its relaxed sequence.
    if (!sym.local() && tls_call(resolved_name) && tls_sequence_relaxed(o, r)) {
        if (k.applied)
            k.unapplied = Unapplied::Relaxed;
        k.applied = false;
        k.why_not = "the call went when the linker relaxed the TLS sequence before it";
        return;
    }
    if (r.type == R_X86_64_DTPOFF32 && facts_.has_tls() && tls_sequence_relaxed(o, r))
        sum.formula = reloc::Formula::TpOffset;
    // _TLS_MODULE_BASE_'s relaxed descriptor, and the offsets from it.
    bool base_relaxed = false;
    std::optional<uint64_t> base;
    if (r.type == R_X86_64_DTPOFF32 || (sum.formula == reloc::Formula::TpOffset && resolved_name == "_TLS_MODULE_BASE_"))
        base = module_base(o, r, &base_relaxed);
    if (base_relaxed && r.type == R_X86_64_DTPOFF32) {
        if (!base) {
            k.why_not = "the offset counts from _TLS_MODULE_BASE_, and the relaxed descriptor before it holds neither "
                        "T nor TP";
            return;
        }
        sum.formula = *base == facts_.thread_pointer() ? reloc::Formula::TpOffset : reloc::Formula::DtpOffset;
        sum.note = "an offset from _TLS_MODULE_BASE_, which the linker made " +
                   std::string(*base == facts_.thread_pointer() ? "TP" : "T") +
                   " when it relaxed the descriptor before it to local exec";
    } else if (base_relaxed) {
        sum.S = base.value_or(facts_.thread_pointer());
        sum.note += "; S: _TLS_MODULE_BASE_, the base the DTPOFF32 offsets after it count from: GNU ld, gold and lld "
                    "make it TP, mold the block's start T; here it is " +
                    std::string(base && *base == facts_.tls_start() ? "T" : "TP");
    }

    if (k.row->width == 0 && sum.formula == reloc::Formula::None) {
        if (k.applied)
            k.unapplied = Unapplied::Marker;
        k.applied = false;
        k.why_not = k.type + " marks an instruction for the linker; it has no field";
        return;
    }
    if (!sum_of(k, sum))
        return;
    compare(k, sum);
    if (!k.in_file && k.width == 8 && sum.formula == reloc::Formula::Absolute)
        filled_at_load(k, sum);
    k.target_tls = sum.formula == reloc::Formula::TpOffset || sum.formula == reloc::Formula::DtpOffset;
    k.target = (sum.formula == reloc::Formula::PcRelative || sum.formula == reloc::Formula::Plt ||
                sum.formula == reloc::Formula::GotSlot)
                   ? sum.value + sum.P + (f.section(r.section).executable() ? k.width : 0)
                   : sum.S + static_cast<uint64_t>(sum.A);
}

// A relaxed instruction: what the linker made of it, from its bytes, into
// the sum's formula and addend and the field's place, width and fit. False
// when that settles the row (the field gone, or an instruction no linker
// writes).
bool Evaluator::as_rewritten(Evaluation &k, size_t o, const elf::Reloc &r, Sum &s) const
{
    std::string program;
    std::optional<reloc::Window> w = window(k, o, r, program);
    if (!w)
        return true;
    const reloc::Rewrite *rw = reloc::recognise(*k.row, *w);
    if (!rw)
        return true;
    if (rw->consumed) {
        if (k.applied)
            k.unapplied = Unapplied::Relaxed;
        k.applied = false;
        k.why_not = rw->says;
        return false;
    }
    if (rw->formula == reloc::Formula::None) {
        k.checked = true;
        k.formula = reloc::formula_text(s.formula);
        k.note = k.where + ": the instruction around the field is not as compiled, and no linker rewrites it so";
        k.expected = std::string(w->object);
        k.held = program;
        return false;
    }
    s.formula = rw->formula;
    k.P = k.P + static_cast<uint64_t>(static_cast<int64_t>(rw->shift));
    s.P = k.P;
    k.width = rw->width;
    k.fit = rw->fit;
    s.A += rw->addend;
    s.note = rw->says;
    return true;
}

// The sum written into the row, beside the bytes the program holds.
void Evaluator::compare(Evaluation &k, const Sum &s) const
{
    k.S = s.S;
    k.formula = reloc::formula_text(s.formula);
    if (s.A != k.A)   // a rewrite's addend, written into the formula: "S + A + 4 - TP"
        k.formula = "S + A + " + std::to_string(s.A - k.A) + (s.formula == reloc::Formula::TpOffset ? " - TP" : "");
    if (!s.note.empty())
        k.note = k.where + ": " + s.note;
    k.checked = true;
    k.value = s.value;
    k.fits = reloc::fits(s.value, k.width, k.fit);
    k.expected = little_endian_bytes(s.value, k.width);
    k.held = field_bytes(k, s.P, k.width);
    k.agrees = k.fits && !k.held.empty() && k.held == k.expected;
}

// A field of a position-independent program that the dynamic linker
// fills in: it agrees when R_X86_64_RELATIVE's addend is the value, or
// when a relocation against the same symbol with the same addend asks
// for it (the symbol may be a library's, or copied into the program).
void Evaluator::filled_at_load(Evaluation &k, const Sum &s) const
{
    if (facts_.relr(s.P))
        k.note = k.where + ": rebased at load time by a packed relative relocation (RELR, in .relr.dyn): the "
                           "program holds the value for the address it was linked at";
    const DynamicReloc *d = facts_.dynamic_at(s.P);
    if (!d)
        return;
    uint64_t value = s.value;
    bool zero = k.held == std::string(8, '\0'), relative = d->type == R_X86_64_RELATIVE ||
                                                           d->type == R_X86_64_IRELATIVE;
    bool same = relative ? static_cast<uint64_t>(d->addend) == value
                         : (d->type == R_X86_64_64 || d->type == R_X86_64_GLOB_DAT) &&
                               d->symbol == unversioned(s.name) &&
                               d->addend == s.A;
    k.agrees = same && (zero || k.held == k.expected ||
                        (!relative && k.held == little_endian_bytes(static_cast<uint64_t>(s.A), 8)));
    k.note = k.where + ": filled in at load time by " + reloc::name(d->type) +
             (relative ? ", addend " + hex(static_cast<uint64_t>(d->addend)) : " " + d->symbol + " " + signed_hex(d->addend)) +
             (zero ? "; the program's bytes hold 0 until then" : "") +
             (same ? "" : relative ? "; but the value is " + hex(value) + ", not that addend"
                                   : "; but that is not " + s.name + " " + signed_hex(s.A));
    // What R_X86_64_IRELATIVE writes is what its resolver returns,
    // not its addend; so does a relocation naming an indirect
    // function (IFUNC): the relocation is right, the value unknown.
    bool indirect = (s.res.symbol && s.res.symbol->type == STT_GNU_IFUNC) ||
                    (s.res.in_program && s.res.in_program->type == STT_GNU_IFUNC);
    if (same && (d->type == R_X86_64_IRELATIVE || (!relative && indirect))) {
        k.checked = false;
        k.why_not = reloc::name(d->type) + " fills it in at load time with what the resolver of " +
                    s.name + " returns (an indirect function), which lab cannot know; the " +
                    "relocation is the one the link must write";
    }
}

Evaluation Evaluator::evaluate(size_t o, const elf::Reloc &r, const std::string &as) const
{
    const elf::File &f = in_.objects[o];
    const elf::Section &sec = f.section(r.section);
    Evaluation k;
    k.object = o;
    k.reloc = &r;
    k.row = reloc::find(r.type);
    k.section = sec.name;
    k.where = std::string(sec.name) + "+" + hex(r.offset);
    k.type = reloc::name(r.type);
    k.symbol = f.symbol_name(r);
    k.A = r.addend;
    k.as = as;
    if (!k.row) {
        k.why_not = "lab does not know relocation type " + std::to_string(r.type);
        return k;
    }
    k.width = k.row->width;
    k.fit = k.row->fit;
    k.formula = reloc::formula_text(k.row->formula);
    bool p = find_p(k, o, r);
    bool s = find_s(k, o, r);
    if (!k.applied) {
        // A field the linker did not fill in; what it holds instead, if anything.
        return k;
    }
    // (A static program may keep no symbol of __tls_get_addr at all.)
    if (p && !s && !f.symbol_of(r).local() && tls_call(std::string(f.symbol_of(r).name)) && tls_sequence_relaxed(o, r)) {
        if (k.applied)
            k.unapplied = Unapplied::Relaxed;
        k.applied = false;
        k.why_not = "the call went when the linker relaxed the TLS sequence before it";
        return k;
    }
    if (!p || (!s && !k.why_not.empty())) {
        reconsider(k, o, r);
        return k;
    }
    compute(k, o, r);
    reconsider(k, o, r);
    // A field that disagrees in a section, or pointing into one, whose place
    // was not proven: the place, not the bytes, may be what is wrong.
    const elf::Symbol &sym = f.symbol_of(r);
    auto unproven = layout_.unproven_.find({o, r.section});
    if (unproven == layout_.unproven_.end() && sym.in_section())
        unproven = layout_.unproven_.find({o, sym.shndx});
    if (k.checked && !k.agrees && unproven != layout_.unproven_.end()) {
        k.checked = false;
        k.why_not = "the program's bytes differ from those computed, but " + unproven->second;
    }
    return k;
}

std::optional<uint64_t> Evaluator::implied_target(size_t o, const elf::Reloc &r) const
{
    const reloc::Type *t = reloc::find(r.type);
    if (!t || t->relax != reloc::Relax::None || t->width == 0 || t->width > 8)
        return std::nullopt;
    Evaluation k;
    k.object = o;
    k.reloc = &r;
    k.section = in_.objects[o].section(r.section).name;
    k.A = r.addend;
    if (!find_p(k, o, r))
        return std::nullopt;
    std::string held = field_bytes(k, k.P, t->width);
    if (held.size() != t->width)
        return std::nullopt;
    uint64_t v = elf::little_endian(held);
    const DynamicReloc *d = facts_.dynamic_at(k.P);
    if (t->width == 8 && d && d->type == R_X86_64_RELATIVE)
        v = static_cast<uint64_t>(d->addend);   // what the dynamic linker writes there
    unsigned bits = 8 * t->width;
    if (bits < 64 && t->fit != reloc::Fit::Unsigned && ((v >> (bits - 1)) & 1))
        v |= ~uint64_t(0) << bits;   // sign-extended
    switch (t->formula) {
    case reloc::Formula::Absolute: return v;
    case reloc::Formula::PcRelative: return v + k.P;
    default: return std::nullopt;
    }
}

size_t Analysis::disagreements() const
{
    size_t n = 0;
    for (const Evaluation &k : evaluations)
        if (k.checked && !k.agrees)
            ++n;
    return n;
}

}  // namespace lab::explaining
