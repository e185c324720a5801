// Where each object's sections went in the program, as the linker laid them
// out. The program keeps no such map, so it is inferred, then checked:
// - a section that defines a symbol the program's symbol table names once is
//   placed by that symbol, if its bytes are there (relocated fields, and the
//   bytes a relaxation may rewrite, left out);
// - any other by its bytes, at an address its alignment allows; where they
//   occur more than once, at the place most of its relocations agree with,
//   a place no other section took first;
// - a merged section (SHF_MERGE: strings, constants) piece by piece: each
//   piece where the fields that refer to it point, if its bytes are there,
//   else by its bytes alone; pieces at one place are shared;
// - .eh_frame record by record, the linker having rewritten it: each FDE by
//   the code it covers and its copied bytes (padding aside), each CIE that
//   has relocations by its bytes;
// - a section of a COMDAT group an earlier object brought too is discarded;
//   a section found nowhere that nothing kept refers to was dropped
//   (--gc-sections); two sections at one place with the same bytes were
//   folded (--icf), and code found nowhere free whose referring fields point
//   at the same code placed already was folded into it. Anything else
//   missing means the program was not linked from these objects.
// This file runs those steps in order (each is in a file of its own: see
// explain/layout.h), and answers where an object's byte went.
#include <elf.h>

#include <algorithm>

#include "explain/layout.h"

namespace lab::explaining {

using elf::hex;

// Debug information: not loaded, and only in a program that keeps it.
bool LayoutBuilder::debug_section(const elf::Section &s) { return !s.allocated() && s.name.rfind(".debug_", 0) == 0; }

// Whether an input section is one lab places.
bool LayoutBuilder::placeable(const elf::Section &s)
{
    if (s.size == 0 || s.name == ".eh_frame" || (!s.allocated() && s.nobits()))
        return false;
    if (s.type != SHT_PROGBITS && s.type != SHT_NOBITS && s.type != SHT_INIT_ARRAY && s.type != SHT_FINI_ARRAY &&
        s.type != SHT_PREINIT_ARRAY && s.type != SHT_X86_64_UNWIND && s.type != SHT_NOTE)
        return false;
    // A note is copied as any section is, but for the properties' note:
    // the linker writes one of its own, from all the objects' together.
    if (s.type == SHT_NOTE && s.name == ".note.gnu.property")
        return false;
    return s.allocated() || debug_section(s);
}

// Strings or constants the linker may merge with equal ones (SHF_MERGE).
bool LayoutBuilder::mergeable(const elf::Section &s) { return (s.flags & SHF_MERGE) && s.entsize > 0 && !s.nobits(); }

// A whole section placed: where it is, and how it was found.
void LayoutBuilder::place(size_t o, size_t s, uint64_t addr, size_t out, const std::string &how)
{
    const elf::Section &sec = in_.objects[o].section(s);
    layout_.place_[{o, s}] = {addr, out};
    layout_.pieces.push_back({o, s, std::string(sec.name), 0, addr, sec.size, std::max<uint64_t>(sec.align, 1), how, out, false, {}});
}

std::vector<const elf::Reloc *> LayoutBuilder::fields_into(size_t o, size_t s) const
{
    std::vector<const elf::Reloc *> fields;
    const elf::File &f = in_.objects[o];
    for (const elf::Reloc *r : in_.relocs.into(o, s)) {
        const elf::Symbol &sym = f.symbol_of(*r);
        if (!sym.local() && !sym.name.empty()) {
            const Resolution &res = symbols_.resolve(std::string(sym.name));
            if (res.how != Resolved::Defined || res.object != o || res.symbol->shndx != s)
                continue;
        }
        fields.push_back(r);
    }
    return fields;
}

// Every section placed where the linker's map, when given, says: a map
// that says otherwise is of another link.
void LayoutBuilder::check_map() const
{
    if (!in_.map)
        return;
    for (const auto &[key, where] : layout_.place_) {
        const elf::Section &sec = in_.objects[key.first].section(key.second);
        const std::vector<uint64_t> *said = in_.map->find(in_.name(key.first), std::string(sec.name));
        if (said && std::find(said->begin(), said->end(), where.first) == said->end())
            throw elf::Error(in_.map->path() + ": puts " + in_.name(key.first) + "'s " + std::string(sec.name) + " at " +
                             hex(said->front()) + ", but its bytes are at " + hex(where.first) +
                             ": the map is of another link (give the map of this one)");
    }
}

Layout LayoutBuilder::run()
{
    place_whole();
    settle_open(open_);
    settle_sparse();
    settle_folded();
    place_eh_frame();
    decide_missing();
    place_merged();
    check_overlaps();
    check_map();
    return std::move(layout_);
}

std::optional<uint64_t> Layout::address(size_t object, size_t section, uint64_t offset) const
{
    auto p = place_.find({object, section});
    if (p != place_.end())
        return p->second.first + offset;
    auto m = merged_.find({object, section});
    if (m != merged_.end()) {
        const std::vector<Piece> &v = m->second;
        auto after = std::upper_bound(v.begin(), v.end(), offset, [](uint64_t off, const Piece &x) { return off < x.offset; });
        if (after == v.begin())
            return std::nullopt;
        const Piece &piece = *(after - 1);
        if (piece.how.empty() || offset - piece.offset > piece.size)
            return std::nullopt;
        return piece.addr + (offset - piece.offset);
    }
    return std::nullopt;
}

size_t Layout::out_section(size_t object, size_t section, uint64_t offset) const
{
    auto p = place_.find({object, section});
    if (p != place_.end())
        return p->second.second;
    auto m = merged_.find({object, section});
    if (m != merged_.end())
        for (const Piece &piece : m->second)
            if (offset >= piece.offset && offset - piece.offset <= piece.size && !piece.how.empty())
                return piece.out;
    return 0;
}

std::optional<uint64_t> Layout::symbol_address(size_t object, const elf::Symbol &s) const
{
    if (!s.in_section())
        return s.absolute() ? std::optional<uint64_t>(s.value) : std::nullopt;
    return address(object, s.shndx, s.value);
}

const Gone *Layout::gone(size_t object, size_t section) const
{
    auto g = gone_.find({object, section});
    return g == gone_.end() ? nullptr : &g->second;
}

Layout build_layout(const Inputs &in, const ProgramFacts &facts, const Symbols &symbols)
{
    return LayoutBuilder(in, facts, symbols).run();
}

}  // namespace lab::explaining
