// Finding an input section in the program by its bytes: the bytes no
// relocation touches (nor a relaxation around a relocated field) must be
// there, at an address the section's alignment allows, in a program section
// that could hold it.
#include <elf.h>

#include <algorithm>

#include "explain/layout.h"

namespace lab::explaining {

// How a section found by its bytes was placed, given how many places match them.
std::string LayoutBuilder::by_bytes(size_t matching)
{
    if (matching == 1)
        return "by its bytes";
    return "by its bytes and relocations (" +
           (matching >= kMostPlaces ? std::string("many") : std::to_string(matching)) + " places match its bytes)";
}

// The bytes of an object's section that relocations rewrite, with the
// window a relaxation may rewrite around each field: the linker changed
// them, so they are left out when the section is looked for.
const LayoutBuilder::Pattern &LayoutBuilder::pattern(size_t o, size_t s) const
{
    auto known = patterns_.find({o, s});
    if (known == patterns_.end())
        known = patterns_.emplace(std::make_pair(o, s), make_pattern(o, s)).first;
    return known->second;
}

namespace {

// In code compiled with -fsplit-stack (the object has .note.GNU-split-stack)
// each function opens by comparing the stack pointer, or %r10 or
// %r11 loaded by lea, with the limit at %fs:0x70. Where the function calls code compiled
// without it, gold and lld rewrite that test (the compare to stc and a nop,
// or the lea's displacement made 16 KB larger), so those bytes are not
// the object's: they are left out of what the section is found by.
std::vector<std::pair<uint64_t, uint64_t>> split_stack_prologues(const elf::File &f, size_t s)
{
    std::vector<std::pair<uint64_t, uint64_t>> out;
    const elf::Section &sec = f.section(s);
    if (!f.find_section(".note.GNU-split-stack") || !(sec.flags & SHF_EXECINSTR))
        return out;
    // (lea disp32(%rsp) into %r10 or %r11, as the compiler chose.)
    static constexpr std::string_view compare("\x64\x48\x3b\x24\x25", 5), lea_r10("\x4c\x8d\x94\x24", 4),
                                      lea_r11("\x4c\x8d\x9c\x24", 4);
    for (const elf::Symbol &sym : f.symbols()) {
        if (sym.type != STT_FUNC || sym.shndx != s || sym.value + 9 > sec.bytes.size())
            continue;
        std::string_view at = std::string_view(sec.bytes).substr(sym.value, 9);
        if (at.substr(0, 5) == compare)
            out.push_back({sym.value, sym.value + 9});
        else if (at.substr(0, 4) == lea_r10 || at.substr(0, 4) == lea_r11)
            out.push_back({sym.value + 4, sym.value + 8});
    }
    return out;
}

}  // namespace

LayoutBuilder::Pattern LayoutBuilder::make_pattern(size_t o, size_t s) const
{
    const elf::File &f = in_.objects[o];
    Pattern p;
    if (f.section(s).bytes.size() != f.section(s).size)
        return p;   // zero-filled: no bytes (and its size may be anything)
    std::vector<bool> &mask = p.mask;
    mask.assign(f.section(s).size, false);
    std::vector<std::pair<uint64_t, uint64_t>> masked = split_stack_prologues(f, s);   // [from, to)
    for (const auto &[from, to] : masked)
        for (uint64_t i = from; i < to; ++i)
            mask[i] = true;
    for (const elf::Reloc *each : in_.relocs.in(o, s)) {
        const elf::Reloc &r = *each;
        const reloc::Type *t = reloc::find(r.type);
        unsigned w = t ? t->width : 8;
        uint64_t from = t && r.offset >= t->before ? r.offset - t->before : (t ? 0 : r.offset);
        uint64_t to = r.offset + std::max(w, 1u) + (t ? t->after : 0);
        for (uint64_t i = from; i < to && i < mask.size(); ++i)
            mask[i] = true;
    }
    // The runs between masked bytes, found a masked byte at a time (a large
    // section has few of them).
    for (const elf::Reloc *each : in_.relocs.in(o, s)) {
        const reloc::Type *t = reloc::find(each->type);
        uint64_t from = t && each->offset >= t->before ? each->offset - t->before : (t ? 0 : each->offset);
        uint64_t to = std::min<uint64_t>(each->offset + std::max(t ? t->width : 8, 1u) + (t ? t->after : 0), mask.size());
        if (from < to)
            masked.push_back({from, to});
    }
    std::sort(masked.begin(), masked.end());
    masked.push_back({mask.size(), mask.size()});
    uint64_t start = 0;
    for (const auto &[from, to] : masked) {
        if (from > start) {
            p.runs.push_back({start, from - start});
            if (from - start > p.longest) {
                p.longest = from - start;
                p.longest_at = start;
            }
        }
        start = std::max(start, to);
    }
    // The needle: the run with the most different bytes (up to 8, which
    // is distinct enough, among its first 256), the longest of those.
    const std::string_view bytes = f.section(s).bytes;
    size_t best = 0;
    for (const auto &[start, length] : p.runs) {
        bool seen[256] = {};
        size_t different = 0;
        for (uint64_t i = start; i < start + std::min<uint64_t>(length, 256) && different < 8; ++i)
            if (!seen[static_cast<unsigned char>(bytes[i])]) {
                seen[static_cast<unsigned char>(bytes[i])] = true;
                ++different;
            }
        if (length < 4)
            different = std::min<size_t>(different, 1);   // too short to be told apart
        if (different > best || (different == best && length > p.needle)) {
            best = different;
            p.needle = length;
            p.needle_at = start;
        }
    }
    return p;
}

// A section the linker writes itself, from what it gathered, never an
// object's bytes: the program's interpreter, notes, dynamic symbols and
// relocations, PLT and GOT, the index of .eh_frame. Bytes that match an
// object's section there (a RELATIVE addend, an ABI note) are not it.
bool LayoutBuilder::linker_made(const elf::Section &s)
{
    if (s.type != SHT_PROGBITS && s.type != SHT_NOBITS && s.type != SHT_INIT_ARRAY && s.type != SHT_FINI_ARRAY &&
        s.type != SHT_PREINIT_ARRAY && s.type != SHT_X86_64_UNWIND)
        return true;   // notes, .dynamic, .dynsym, .rela.*, .hash, versions
    for (const char *name : {".interp", ".got", ".got.plt", ".plt", ".plt.got", ".plt.sec", ".iplt", ".eh_frame_hdr"})
        if (s.name == name)
            return true;
    return false;
}

// Whether a program's section may hold an input section: not one the
// linker writes itself; but an object's note goes into a note, copied as
// it is (beside the linker's own notes).
bool LayoutBuilder::may_hold(const elf::Section &out, const elf::Section &in)
{
    if (in.type == SHT_NOTE)
        return out.type == SHT_NOTE;
    return !linker_made(out);
}

// The program's section an input section at addr would be in.
const elf::Section *LayoutBuilder::output_at(const elf::Section &in, uint64_t addr) const
{
    for (const elf::Section &s : in_.program.sections()) {
        if (s.size == 0 || addr < s.addr || addr - s.addr >= s.size || !may_hold(s, in))
            continue;
        if (!in.allocated()) {
            if (!s.allocated() && s.name == in.name)
                return &s;
        } else if (s.allocated() && (s.flags & SHF_TLS) == (in.flags & SHF_TLS)) {
            return &s;
        }
    }
    return nullptr;
}

bool LayoutBuilder::matches(size_t o, size_t s, uint64_t addr, const Pattern &bytes, const elf::Section *out) const
{
    const elf::Section &sec = in_.objects[o].section(s);
    if (sec.align > 1 && addr % sec.align != 0)
        return false;
    if (!out || addr < out->addr || sec.size > out->end() - addr || out->executable() != sec.executable())
        return false;
    if (sec.nobits() || out->nobits())   // zero-filled: only zero-filled space takes it
        return sec.nobits() && out->nobits();
    if (out->bytes.size() != out->size || sec.bytes.size() != sec.size)
        return false;
    std::string_view held = out->bytes.substr(addr - out->addr, sec.size);
    for (const auto &[start, length] : bytes.runs)
        if (held.substr(start, length) != sec.bytes.substr(start, length))
            return false;
    return true;
}

// The program's sections to look in: those of the same name; else those
// whose name the input section's extends, the longest (.init_array.00120 goes into
// .init_array, .text.startup into .text), as linkers gather them; else any
// that could hold it (loaded with it, not one the linker writes itself; for
// debug information the same name only).
std::vector<const elf::Section *> LayoutBuilder::outputs_for(const elf::Section &sec, uint64_t need) const
{
    std::vector<const elf::Section *> where;
    auto could = [&](const elf::Section &ps) {
        return ps.allocated() == sec.allocated() && !ps.nobits() && ps.size >= need && may_hold(ps, sec) &&
               (ps.flags & SHF_TLS) == (sec.flags & SHF_TLS);
    };
    // (The names compared first: could() is the dearer test.)
    for (const elf::Section &ps : in_.program.sections())
        if (ps.name == sec.name && could(ps))
            where.push_back(&ps);
    // (.data.rel.ro.local: .data.rel.ro, not .data; mold gathers
    // .rodata.str1.1 into .rodata.str.)
    size_t longest = 0;
    for (const elf::Section &ps : in_.program.sections())
        if (where.empty() && sec.name.size() > ps.name.size() && sec.name.rfind(ps.name, 0) == 0 && could(ps))
            longest = std::max(longest, ps.name.size());
    for (const elf::Section &ps : in_.program.sections())
        if (longest && ps.name.size() == longest && sec.name.rfind(ps.name, 0) == 0 && could(ps))
            where.push_back(&ps);
    if (where.empty() && sec.allocated())
        for (const elf::Section &ps : in_.program.sections())
            if (could(ps) && ps.executable() == sec.executable())
                where.push_back(&ps);
    return where;
}

// Every aligned place the section's bytes occur (up to kMostPlaces): found
// by its most distinct run of bytes no relocation touches, then checked whole.
std::vector<std::pair<uint64_t, size_t>> LayoutBuilder::find_bytes(size_t o, size_t s, const Pattern &bytes) const
{
    const elf::Section &sec = in_.objects[o].section(s);
    std::vector<std::pair<uint64_t, size_t>> found;
    if (sec.bytes.size() != sec.size)
        return found;   // zero-filled: no bytes to look for
    uint64_t run = bytes.needle, run_at = bytes.needle_at;
    uint64_t step = std::max<uint64_t>(sec.align, 1);
    for (const elf::Section *ps : outputs_for(sec, sec.size)) {
        if (ps->bytes.size() != ps->size)
            continue;
        if (run == 0) {   // nothing but relocated fields: every aligned place
            for (uint64_t at = (ps->addr + step - 1) / step * step; at >= ps->addr && at - ps->addr <= ps->size - sec.size;
                 at += step) {
                if (matches(o, s, at, bytes, ps))
                    found.push_back({at, ps->index});
                if (found.size() >= kMostPlaces)
                    return found;
            }
            continue;
        }
        std::string_view needle = sec.bytes.substr(run_at, run);
        for (size_t k = ps->bytes.find(needle); k != std::string_view::npos; k = ps->bytes.find(needle, k + 1)) {
            if (k < run_at)
                continue;
            uint64_t at = ps->addr + (k - run_at);
            if (matches(o, s, at, bytes, ps))
                found.push_back({at, ps->index});
            if (found.size() >= kMostPlaces)
                return found;
        }
    }
    return found;
}

}  // namespace lab::explaining
