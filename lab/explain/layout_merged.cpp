// Merged sections (SHF_MERGE: strings, constants) placed piece by piece:
// the linker keeps one copy of equal pieces, so each piece referred to is
// found where the fields that refer to it point, and pieces of several
// objects may share one place.
#include <elf.h>

#include <algorithm>
#include <set>

#include "explain/layout.h"

namespace lab::explaining {

using elf::hex;

namespace {

// A merged section's pieces: strings to their terminator, or constants of
// entsize bytes, each labelled with its text or its offset.
std::vector<Piece> cut_pieces(size_t o, const elf::Section &sec)
{
    std::vector<Piece> pieces;
    // Characters of 1, 2 or 4 bytes; constants of any size up to the section's.
    uint64_t e = std::min<uint64_t>(sec.entsize, sec.bytes.size());
    bool strings = (sec.flags & SHF_STRINGS) && e <= 4;
    for (uint64_t at = 0; at < sec.bytes.size();) {
        uint64_t end = at + e;
        if (strings) {
            end = at;
            while (end + e <= sec.bytes.size() && sec.bytes.substr(end, e) != std::string(e, '\0'))
                end += e;
            end = std::min<uint64_t>(end + e, sec.bytes.size());
        }
        end = std::min<uint64_t>(end, sec.bytes.size());
        std::string shown;
        for (uint64_t i = at; i < end && shown.size() < 40; ++i) {
            char c = sec.bytes[i];
            if (c == 0 && strings)
                break;
            shown += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? std::string(1, c) : "\\x" + hex(static_cast<unsigned char>(c)).substr(2);
        }
        std::string label = std::string(sec.name) + (strings ? " \"" + shown + (end - at > 41 ? "...\"" : "\"") : "+" + hex(at));
        pieces.push_back({o, sec.index, label, at, 0, end - at, e, "", 0, false, {}});
        at = end;
    }
    return pieces;
}

}  // namespace

// Each merged section placed, unless it is known not to be in the program.
void LayoutBuilder::place_merged()
{
    for (size_t o = 0; o < in_.objects.size(); ++o)
        for (const elf::Section &sec : in_.objects[o].sections()) {
            if (!placeable(sec) || !mergeable(sec) || symbols_.discarded(o, sec.index) ||
                layout_.gone_.count({o, sec.index}) || compressed(sec))
                continue;
            place_pieces(o, sec);
        }
}

// Each referred-to piece is found where a field that refers to it points,
// if its bytes are there; else by its bytes. A section none of whose
// pieces is found or referred to was dropped.
void LayoutBuilder::place_pieces(size_t o, const elf::Section &sec)
{
    const elf::File &f = in_.objects[o];
    std::vector<Piece> &pieces = layout_.merged_[{o, sec.index}];
    pieces = cut_pieces(o, sec);
    PieceFields fields = fields_to_pieces(o, sec, pieces);
    for (Piece &p : pieces)
        find_piece(o, sec, p, fields);
    if (std::none_of(pieces.begin(), pieces.end(), [](const Piece &p) { return !p.how.empty(); }) &&
        fields.referred.empty()) {
        layout_.merged_.erase({o, sec.index});
        layout_.gone_[{o, sec.index}] = {"dropped by the linker: nothing the program keeps refers to it "
                                         "(--gc-sections)"};
        return;
    }
    size_t unplaced = 0;
    for (const Piece &p : pieces)
        if (!p.how.empty())
            layout_.pieces.push_back(p);
        else
            ++unplaced;
    if (unplaced)
        layout_.notes.push_back(f.name() + "'s " + std::string(sec.name) + ": " +
                                plural(unplaced, "piece nothing refers to is", "pieces nothing refers to are") +
                                " not shown (dropped by the linker, or in more than one place)");
}

// The pieces fields refer to, and where those fields point.
LayoutBuilder::PieceFields LayoutBuilder::fields_to_pieces(size_t o, const elf::Section &sec,
                                                           const std::vector<Piece> &pieces) const
{
    const elf::File &f = in_.objects[o];
    PieceFields fields;
    for (const elf::Reloc *each : fields_into(o, sec.index)) {
        const elf::Reloc &r = *each;
        const elf::Symbol &sym = f.symbol_of(r);
        if (layout_.gone(o, r.section) || compressed(f.section(r.section)))
            continue;
        uint64_t off = sym.value + (sym.type == STT_SECTION ? static_cast<uint64_t>(r.addend) : 0);
        auto p = std::upper_bound(pieces.begin(), pieces.end(), off,
                                  [](uint64_t v, const Piece &x) { return v < x.offset; });
        if (p == pieces.begin())
            continue;
        --p;
        fields.referred.insert(p->offset);
        std::optional<uint64_t> target = eval_.implied_target(o, r);
        if (target)
            fields.pointed[p->offset].push_back(*target - (off - p->offset) -
                                                (sym.type == STT_SECTION ? 0 : static_cast<uint64_t>(r.addend)));
    }
    return fields;
}

// A piece placed where a field that refers to it points, if its bytes are
// there; else by its bytes, where they occur once (or, when it is referred
// to, first). A piece referred to and nowhere is an object not of this link.
void LayoutBuilder::find_piece(size_t o, const elf::Section &sec, Piece &p, const PieceFields &fields) const
{
    std::string_view bytes = sec.bytes.substr(p.offset, p.size);
    auto holds = [&](uint64_t at) -> const elf::Section * {
        const elf::Section *out = output_at(sec, at);
        if (!out || out->nobits() || out->bytes.size() != out->size || at - out->addr > out->size - p.size)
            return nullptr;
        return out->bytes.substr(at - out->addr, p.size) == bytes ? out : nullptr;
    };
    if (auto pointed = fields.pointed.find(p.offset); pointed != fields.pointed.end())
        for (uint64_t at : pointed->second)
            if (const elf::Section *out = holds(at)) {
                p.addr = at;
                p.out = out->index;
                p.how = "where the fields that refer to it point";
                return;
            }
    // By its bytes, if they occur once where it could be.
    std::vector<std::pair<uint64_t, size_t>> places;
    for (const elf::Section *ps : outputs_for(sec, p.size)) {
        for (size_t k = ps->bytes.find(bytes); k != std::string_view::npos && places.size() < 2;
             k = ps->bytes.find(bytes, k + 1))
            if ((ps->addr + k) % p.align == 0)
                places.push_back({ps->addr + k, ps->index});
        if (places.size() >= 2)
            break;
    }
    bool referred = fields.referred.count(p.offset) != 0;
    if (places.size() == 1 || (!places.empty() && referred)) {
        p.addr = places[0].first;
        p.out = places[0].second;
        p.how = places.size() == 1 ? "by its bytes" : "by its bytes (the first of several places)";
    } else if (places.empty() && referred) {
        not_linked_from(in_, in_.objects[o].name() + "'s " + p.label + " (" + plural(p.size, "byte", "bytes") +
                                 ", referred to) is nowhere in the program");
    }
}

}  // namespace lab::explaining
