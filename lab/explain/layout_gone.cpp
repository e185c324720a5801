// Input sections that are not in the program as they were in the object: a
// section of a COMDAT group an earlier object brought too was discarded;
// code found nowhere free, where the fields that refer to it point at the
// same code placed already, was folded into it (--icf); any other section
// found nowhere was dropped (--gc-sections) if nothing kept refers to it.
// Two sections at one place were folded if their code is the same, or share
// merged pieces. Anything else means another link.
#include <elf.h>

#include <algorithm>
#include <set>

#include "explain/layout.h"

namespace lab::explaining {

// Whether a section is known not to be in the program before it is looked
// for (a COMDAT copy the linker discarded, debug information the program
// lacks); if so, why is recorded.
bool LayoutBuilder::left_out(size_t o, const elf::Section &sec)
{
    if (symbols_.discarded(o, sec.index)) {
        layout_.gone_[{o, sec.index}] = {"discarded: the linker kept " + symbols_.kept_copy(o, sec.index)};
        return true;
    }
    // Compressed, in the object (-gz) or in the program
    // (--compress-debug-sections): lab compares bytes as the files hold
    // them, so it cannot look for such a section, and does not call it dropped.
    const elf::Section *out = in_.program.find_section(sec.name);
    if (compressed(sec)) {
        layout_.unplaced.push_back(in_.name(o) + "'s " + std::string(sec.name) + ": compressed in the " +
                                   ((sec.flags & SHF_COMPRESSED) ? "object" : "program") +
                                   " (SHF_COMPRESSED), and lab compares only uncompressed bytes");
        return true;
    }
    if (debug_section(sec) && !out) {
        // gold writes .gdb_index (--gdb-index) in place of the address ranges.
        bool indexed = sec.name == ".debug_aranges" && in_.program.find_section(".gdb_index");
        layout_.gone_[{o, sec.index}] = {"not in the program: it has no " + std::string(sec.name) +
                                         (indexed ? ", but a .gdb_index, which the linker wrote in its place"
                                                  : " (stripped?)")};
        return true;
    }
    return false;
}

bool LayoutBuilder::compressed(const elf::Section &sec) const
{
    const elf::Section *out = in_.program.find_section(sec.name);
    return (sec.flags & SHF_COMPRESSED) || (out && (out->flags & SHF_COMPRESSED));
}

// Whether a section that is placed (and is not unwind or debug information,
// which follow the code) refers into section s of object o.
bool LayoutBuilder::refers_from_kept(size_t o, size_t s) const
{
    const elf::File &f = in_.objects[o];
    for (const elf::Reloc *r : fields_into(o, s))
        if (r->section != s && layout_.place_.count({o, r->section}) && f.section(r->section).allocated() &&
            !goes_with(f.section(r->section), s))
            return true;
    // A global defined in it that the program's symbol table names.
    for (const elf::Symbol &sym : f.symbols())
        if (sym.global() && sym.in_section() && sym.shndx == s && !sym.name.empty()) {
            const Resolution &res = symbols_.resolve(std::string(sym.name));
            if (res.how == Resolved::Defined && res.object == o && res.symbol == &sym && res.in_program)
                return true;
        }
    return false;
}

// Whether two input sections hold the same code: what --icf folds.
bool LayoutBuilder::same_code(const elf::Section &a, const elf::Section &b)
{
    return a.size == b.size && a.bytes == b.bytes && a.executable();
}

// The fields of placed sections, in any object, that refer to section s of
// object o: through its own symbols, or through a global name whose
// definition the linker took from it.
std::vector<std::pair<size_t, const elf::Reloc *>> LayoutBuilder::referring_fields(size_t o, size_t s) const
{
    std::vector<std::pair<size_t, const elf::Reloc *>> fields;
    for (const elf::Reloc *r : fields_into(o, s))
        if (r->section != s && layout_.place_.count({o, r->section}))
            fields.push_back({o, r});
    for (size_t other = 0; other < in_.objects.size(); ++other) {
        if (other == o)
            continue;   // its own fields are those above
        const elf::File &f = in_.objects[other];
        for (const elf::Reloc &r : f.relocations()) {
            if (!layout_.place_.count({other, r.section}))
                continue;
            const elf::Symbol &sym = f.symbol_of(r);
            if (sym.local() || sym.name.empty())
                continue;
            const Resolution &res = symbols_.resolve(std::string(sym.name));
            if (res.how == Resolved::Defined && res.object == o && res.symbol->shndx == s)
                fields.push_back({other, &r});
        }
    }
    return fields;
}

// Code found nowhere free may have been folded into a section with the same
// code (--icf), the linker keeping one copy. gold, lld and older mold keep
// the folded copy's symbols, at the kept copy, so place_whole finds it by
// them; mold 2.37 leaves them out of the program's symbol table, and only
// the fields that refer to it say where it went. It was folded at the place
// of a placed section with the same code, where its bytes are, if some
// field that refers to it points there and none disagrees; it is placed
// there, and check_overlaps names the two.
void LayoutBuilder::settle_folded()
{
    std::vector<std::pair<size_t, size_t>> still;
    for (const auto &[o, s] : missing_)
        if (!place_folded(o, s))
            still.push_back({o, s});
    missing_ = still;
}

// Whether section s of object o was folded, placing it if so.
bool LayoutBuilder::place_folded(size_t o, size_t s)
{
    const elf::Section &sec = in_.objects[o].section(s);
    if (!sec.executable() || sec.nobits())
        return false;
    std::vector<std::pair<size_t, const elf::Reloc *>> fields = referring_fields(o, s);
    if (fields.empty())
        return false;
    for (const std::pair<uint64_t, size_t> &place_at : find_bytes(o, s, pattern(o, s))) {
        bool twin = std::any_of(layout_.pieces.begin(), layout_.pieces.end(), [&](const Piece &p) {
            return p.out == place_at.second && p.addr == place_at.first &&
                   layout_.place_.count({p.object, p.section}) && same_code(in_.objects[p.object].section(p.section), sec);
        });
        if (!twin)
            continue;
        layout_.place_[{o, s}] = place_at;
        size_t agree = 0, disagree = 0;
        for (const auto &[from, r] : fields) {
            Evaluation k = eval_.evaluate(from, *r);
            if (k.checked)
                ++(k.agrees ? agree : disagree);
        }
        layout_.place_.erase({o, s});
        if (agree > 0 && disagree == 0) {
            place(o, s, place_at.first, place_at.second, "where the fields that refer to it point");
            return true;
        }
    }
    return false;
}

// A section found nowhere: dropped if nothing kept refers to it; zero-filled
// space no symbol names cannot be told; anything else is a refusal.
void LayoutBuilder::decide_missing()
{
    std::set<size_t> contributes;
    for (const Piece &p : layout_.pieces)
        contributes.insert(p.object);
    for (const auto &[o, s] : missing_) {
        if (layout_.gone_.count({o, s}))
            continue;   // dropped with the section it goes with
        const elf::File &f = in_.objects[o];
        const elf::Section &sec = f.section(s);
        std::string what = f.name() + "'s " + std::string(sec.name) + " (" + plural(sec.size, "byte", "bytes") + ")";
        if (!contributes.count(o) || refers_from_kept(o, s)) {
            if (sec.nobits() && contributes.count(o)) {
                layout_.unplaced.push_back(what + ": zero-filled, and no symbol in it is in the program's symbol table");
                continue;
            }
            not_linked_from(in_, what + " is nowhere in the program");
        }
        layout_.gone_[{o, s}] = {"dropped by the linker: nothing the program keeps refers to it (--gc-sections)"};
        drop_what_goes_with(o, s);
    }
}

// A section that goes with another (SHF_LINK_ORDER, such as
// __patchable_function_entries with its code) does not keep it: the linker
// keeps or drops the two together.
bool LayoutBuilder::goes_with(const elf::Section &sec, size_t s)
{
    return (sec.flags & SHF_LINK_ORDER) && sec.link == s;
}

// Section s of object o was dropped: so were those that go with it, wherever
// their bytes (often all relocated, so fitting many places) seemed to fit.
void LayoutBuilder::drop_what_goes_with(size_t o, size_t s)
{
    const elf::File &f = in_.objects[o];
    for (const elf::Section &t : f.sections()) {
        if (!goes_with(t, s) || layout_.gone_.count({o, t.index}))
            continue;
        layout_.place_.erase({o, t.index});
        auto &pieces = layout_.pieces;
        pieces.erase(std::remove_if(pieces.begin(), pieces.end(),
                                    [&](const Piece &p) { return p.object == o && p.section == t.index; }),
                     pieces.end());
        layout_.unproven_.erase({o, t.index});
        // (No more "not placed" with the places its bytes fit: it is dropped.)
        const std::string unsure = in_.name(o) + "'s " + std::string(t.name) + " (";
        auto &unplaced = layout_.unplaced;
        unplaced.erase(std::remove_if(unplaced.begin(), unplaced.end(),
                                      [&](const std::string &u) { return u.rfind(unsure, 0) == 0; }),
                       unplaced.end());
        layout_.gone_[{o, t.index}] = {"dropped by the linker with " + std::string(f.section(s).name) +
                                       ", the section it goes with (SHF_LINK_ORDER)"};
    }
}

// Two pieces in one place: folded (--icf) when their bytes are the same,
// shared when merged; anything else means the same object twice.
void LayoutBuilder::check_overlaps()
{
    // (Stable: of two folded sections, the one placed first, by its own
    // symbol or bytes, is named as the one kept.)
    // Their indexes sorted, then the pieces moved once into that order: a
    // piece is large, and a sort would move each many times.
    std::vector<Piece> &v = layout_.pieces;
    std::vector<size_t> order(v.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        const Piece &a = v[x], &b = v[y];
        return std::tie(a.out, a.addr, a.object, a.offset) < std::tie(b.out, b.addr, b.object, b.offset);
    });
    std::vector<Piece> sorted;
    sorted.reserve(v.size());
    for (size_t i : order)
        sorted.push_back(std::move(v[i]));
    v = std::move(sorted);
    for (size_t i = 1; i < v.size(); ++i) {
        Piece &a = v[i - 1], &b = v[i];
        if (a.out != b.out || b.addr >= a.addr + a.size)
            continue;
        bool merged = layout_.merged(a.object, a.section) || layout_.merged(b.object, b.section) || a.shared || b.shared;
        const elf::Section &sa = in_.objects[a.object].section(a.section), &sb = in_.objects[b.object].section(b.section);
        bool folded = !merged && a.addr == b.addr && same_code(sa, sb);
        // Folded code keeps one FDE: both objects' FDEs are found there.
        if (a.addr == b.addr && a.size == b.size && a.fde && b.fde) {
            a.shared = b.shared = true;
            b.how = "the same FDE as " + in_.name(a.object) + "'s " + a.label + ", for folded code";
            continue;
        }
        if (merged || folded) {
            a.shared = b.shared = true;
            if (merged && a.addr == b.addr && a.object != b.object)
                b.how += "; shared with " + in_.name(a.object) + "'s " + a.label;
            if (folded) {
                b.folded_with = in_.name(a.object) + "'s " + a.label;
                layout_.folded_[{b.object, b.section}] = b.folded_with;
                b.how = "folded with " + b.folded_with + " by the linker (--icf): " + b.how;
            }
            continue;
        }
        not_linked_from(in_, in_.name(b.object) + "'s " + b.label + " and " + in_.name(a.object) + "'s " + a.label +
                                 " would be at the same place");
    }
}

}  // namespace lab::explaining
