// The geometry of lab explain's page (explain/picture.cpp): the bands, the
// boxes in them and which relocations are drawn, apart from the markup
// that explain/html.cpp writes of them.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "explain/model.h"

namespace lab::explaining {

// One band per program section: its own scale, with the objects' pieces
// given room for their labels and the rest squeezed.
struct Band {
    const elf::Section *section = nullptr;
    double y = 0;
    struct Segment {
        uint64_t from, to;
        double x, w;
        const Piece *piece;
        size_t count = 1;   // pieces of one merged section drawn as one box
        bool mixed = false;   // ... or of several sections of one object
        bool several = false;   // ... or of several objects (a band of too many boxes)
    };
    std::vector<Segment> segments;
    double x(uint64_t addr) const
    {
        for (const Segment &s : segments)
            if (addr >= s.from && addr < s.to)
                return s.x + s.w * static_cast<double>(addr - s.from) / static_cast<double>(s.to - s.from);
        return segments.empty() ? 0 : segments.back().x + segments.back().w;
    }
};


struct Picture {
    static constexpr double left = 190, width = 1000, height = 46, gap = 90, top = 30;
    static constexpr size_t kMostBoxes = 200;   // boxes and gaps of one band

    explicit Picture(const Analysis &a);
    Picture(const Picture &) = delete;   // drawn holds pointers into bands
    Picture &operator=(const Picture &) = delete;

    const elf::Section *holding(uint64_t addr, bool tls) const;
    // The band of the section holding an address, or null.
    const Band *band_of(uint64_t addr, bool tls = false) const;

    std::vector<Band> bands;
    std::vector<bool> row_shown;   // rows_shown(a): an arrow only for a row the report shows
    size_t drawable = 0;           // arrows
    size_t undrawn = 0;            // relocations checked in sections not drawn (not loaded)
    size_t unlisted = 0;           // rows left out of the report, so not drawn
    std::map<const Band *, size_t> drawn;   // arrows from each band
    bool summary_first = false;    // so many arrows that the page opens on none
    double total_width = 0, total_height = 0;

private:
    std::vector<const elf::Section *> shown_sections(const Analysis &a) const;
    static std::vector<Band::Segment> boxes(const Analysis &a, const elf::Section &section);
    static void spread(std::vector<Band::Segment> &segs);
    void count_arrows(const Analysis &a);

    const elf::File &program_;
};

}  // namespace lab::explaining
