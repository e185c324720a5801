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
LayoutBuilder::Pattern LayoutBuilder::pattern(size_t o, size_t s) const
{
    const elf::File &f = in_.objects[o];
    Pattern p;
    if (f.section(s).bytes.size() != f.section(s).size)
        return p;   // zero-filled: no bytes (and its size may be anything)
    std::vector<bool> &mask = p.mask;
    mask.assign(f.section(s).size, false);
    for (const elf::Reloc *each : in_.relocs.in(o, s)) {
        const elf::Reloc &r = *each;
        const reloc::Type *t = reloc::find(r.type);
        unsigned w = t ? t->width : 8;
        uint64_t from = t && r.offset >= t->before ? r.offset - t->before : (t ? 0 : r.offset);
        uint64_t to = r.offset + std::max(w, 1u) + (t ? t->after : 0);
        for (uint64_t i = from; i < to && i < mask.size(); ++i)
            mask[i] = true;
    }
    for (uint64_t i = 0, start = 0; i <= mask.size(); ++i) {
        if (i < mask.size() && !mask[i])
            continue;
        if (i > start) {
            p.runs.push_back({start, i - start});
            if (i - start > p.longest) {
                p.longest = i - start;
                p.longest_at = start;
            }
        }
        start = i + 1;
    }
    return p;
}

// The program's section an input section at addr would be in.
const elf::Section *LayoutBuilder::output_at(const elf::Section &in, uint64_t addr) const
{
    for (const elf::Section &s : in_.program.sections()) {
        if (s.size == 0 || addr < s.addr || addr - s.addr >= s.size)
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

// The program's sections to look in: those of the same name, else any that
// could hold it (loaded with it, or for debug information the same name only).
std::vector<const elf::Section *> LayoutBuilder::outputs_for(const elf::Section &sec, uint64_t need) const
{
    std::vector<const elf::Section *> where;
    for (const elf::Section &ps : in_.program.sections())
        if (ps.allocated() == sec.allocated() && !ps.nobits() && ps.name == sec.name && ps.size >= need)
            where.push_back(&ps);
    if (where.empty() && sec.allocated())
        for (const elf::Section &ps : in_.program.sections())
            if (ps.allocated() && !ps.nobits() && ps.size >= need && ps.executable() == sec.executable() &&
                (ps.flags & SHF_TLS) == (sec.flags & SHF_TLS))
                where.push_back(&ps);
    return where;
}

// Every aligned place the section's bytes occur (up to kMostPlaces): found
// by the longest run of bytes no relocation touches, then checked whole.
std::vector<std::pair<uint64_t, size_t>> LayoutBuilder::find_bytes(size_t o, size_t s, const Pattern &bytes) const
{
    const elf::Section &sec = in_.objects[o].section(s);
    std::vector<std::pair<uint64_t, size_t>> found;
    if (sec.bytes.size() != sec.size)
        return found;   // zero-filled: no bytes to look for
    uint64_t run = bytes.longest, run_at = bytes.longest_at;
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
