// The picture of lab explain's page, as geometry: one band per program
// section that holds a piece, a relocated field or what one reaches, each
// object's pieces as boxes given room for their labels (runs of small
// pieces folded into one box, never more than a band's share of boxes),
// and which relocations are drawn as arrows. explain/html.cpp writes it.
#include "explain/picture.h"

#include <elf.h>

#include <algorithm>

namespace lab::explaining {

// The section that holds an address. (A thread-local address is in .tdata
// or .tbss, which share addresses with the sections after .tdata: it is
// looked for among those only.)
const elf::Section *Picture::holding(uint64_t addr, bool tls) const
{
    if (!tls)
        return program_.section_at(addr);
    for (const elf::Section &t : program_.sections())
        if (t.allocated() && (t.flags & SHF_TLS) && addr >= t.addr && addr - t.addr < t.size)
            return &t;
    return nullptr;
}

const Band *Picture::band_of(uint64_t addr, bool tls) const
{
    const elf::Section *s = holding(addr, tls);
    for (const Band &b : bands)
        if (b.section == s)
            return &b;
    return nullptr;
}

Picture::Picture(const Analysis &a) : program_(a.in.program)
{
    std::vector<const elf::Section *> shown = shown_sections(a);
    for (size_t i = 0; i < shown.size(); ++i) {
        Band b;
        b.section = shown[i];
        b.y = top + static_cast<double>(i) * (height + gap);
        b.segments = boxes(a, *b.section);
        spread(b.segments);
        bands.push_back(b);
    }
    count_arrows(a);
    total_width = left;
    for (const Band &b : bands)
        for (const Band::Segment &s : b.segments)
            total_width = std::max(total_width, s.x + s.w);
    total_width += 30;
    total_height = top + static_cast<double>(bands.size()) * (height + gap) + 10;
}

// The sections that hold a piece, a relocated field, or what one reaches,
// by address.
std::vector<const elf::Section *> Picture::shown_sections(const Analysis &a) const
{
    const Inputs &in = a.in;
    std::vector<const elf::Section *> shown;
    auto show = [&](const elf::Section *s) {
        if (s && std::find(shown.begin(), shown.end(), s) == shown.end())
            shown.push_back(s);
    };
    for (const Piece &p : a.layout.pieces)
        if (in.program.section(p.out).allocated())
            show(&in.program.section(p.out));
    for (const Evaluation &k : a.evaluations)
        if (k.checked && !k.in_file) {
            show(holding(k.P, false));
            show(holding(k.target, k.target_tls));
        }
    std::sort(shown.begin(), shown.end(), [](const elf::Section *a, const elf::Section *b) { return a->addr < b->addr; });
    return shown;
}

// A section's band cut into boxes (the pieces in it) and the gaps between
// them, not yet given widths.
std::vector<Band::Segment> Picture::boxes(const Analysis &a, const elf::Section &section)
{
    std::vector<Band::Segment> segs;
    uint64_t at = section.addr;
    // A band of many pieces folds each run of one object's pieces too.
    size_t in_band = 0;
    for (const Piece &p : a.layout.pieces)
        in_band += p.out == section.index;
    bool crowded = in_band > 40;
    for (const Piece &p : a.layout.pieces) {
        if (p.out != section.index || p.addr < section.addr || p.addr >= section.end() || p.addr < at)
            continue;
        uint64_t end = std::min(p.addr + p.size, section.end());
        // A merged section's pieces, or an object's FDEs, one after
        // another: one box, labelled with the count.
        bool fde = p.fde;
        bool same_section = !segs.empty() && segs.back().piece && segs.back().piece->section == p.section;
        // Past kMostBoxes boxes, each piece joins the box before it,
        // whatever it is: a band never grows with the file.
        bool full = segs.size() >= kMostBoxes;
        if (!segs.empty() && segs.back().piece &&
            (full || (segs.back().piece->object == p.object && p.addr - at < 64 &&
                      (((a.layout.merged(p.object, p.section) || fde) && same_section) || crowded)))) {
            segs.back().to = end;
            segs.back().count++;
            segs.back().several = segs.back().several || segs.back().piece->object != p.object;
            segs.back().mixed = segs.back().mixed || !same_section || segs.back().several;
            at = end;
            continue;
        }
        if (p.addr > at)
            segs.push_back({at, p.addr, 0, 0, nullptr});
        segs.push_back({p.addr, end, 0, 0, &p});
        at = end;
    }
    if (at < section.end())
        segs.push_back({at, section.end(), 0, 0, nullptr});
    return segs;
}

// Each box has room for a label, each gap a sliver, as far as the
// band's width allows: no band is wider than the others' width.
void Picture::spread(std::vector<Band::Segment> &segs)
{
    double pieces = 0, gaps = 0, fixed = 0, weight = 0;
    for (const Band::Segment &s : segs)
        (s.piece ? pieces : gaps) += 1;
    double piece_room = pieces > 0 ? std::min(96.0, width * 0.8 / pieces) : 0;
    double gap_room = gaps > 0 ? std::min(14.0, width * 0.2 / gaps) : 0;
    for (const Band::Segment &s : segs) {
        fixed += s.piece ? piece_room : gap_room;
        weight += s.piece ? static_cast<double>(s.to - s.from) : std::min(64.0, static_cast<double>(s.to - s.from));
    }
    double spare = std::max(0.0, width - fixed), x = left;
    for (Band::Segment &s : segs) {
        double wgt = s.piece ? static_cast<double>(s.to - s.from) : std::min(64.0, static_cast<double>(s.to - s.from));
        s.x = x;
        s.w = (s.piece ? piece_room : gap_room) + (weight > 0 ? spare * wgt / weight : 0);
        x += s.w;
    }
}

// An arrow for each row the report shows (it links to the row), from the
// band of its field to the band of what it reaches.
void Picture::count_arrows(const Analysis &a)
{
    row_shown = rows_shown(a);
    for (size_t i = 0; i < a.evaluations.size(); ++i) {
        const Evaluation &k = a.evaluations[i];
        const Band *from = k.checked && !k.in_file ? band_of(k.P) : nullptr;
        if (!row_shown[i]) {
            ++unlisted;
        } else if (from && band_of(k.target, k.target_tls)) {
            ++drawable;
            ++drawn[from];
        } else if (k.checked && k.in_file) {
            ++undrawn;
        }
    }
    summary_first = drawable > 150;
}

}  // namespace lab::explaining
