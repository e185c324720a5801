// How lab explain builds the layout: the steps of one LayoutBuilder, shared
// by the files that each take one kind of input section (explain/layout.cpp
// runs them in order and says how the whole is inferred):
//   explain/layout_bytes.cpp     finding a section by its bytes
//   explain/layout_sections.cpp  whole sections: by a symbol, by their bytes, by
//                                the fields that point into them
//   explain/layout_merged.cpp    merged strings and constants, piece by piece
//   explain/layout_eh_frame.cpp  .eh_frame, record by record
//   explain/layout_gone.cpp      what is not in the program as it was: COMDAT
//                                copies discarded, sections dropped, code folded
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "explain/model.h"

namespace lab::explaining {

class LayoutBuilder {
public:
    LayoutBuilder(const Inputs &in, const ProgramFacts &facts, const Symbols &symbols)
        : in_(in), facts_(facts), symbols_(symbols), eval_(in, facts, symbols, layout_)
    {
    }
    Layout run();

private:
    // Where a section's bytes occur more often than this, lab stops looking.
    static constexpr size_t kMostPlaces = 256;

    // An input section's bytes as the search sees them: the relocated ones
    // (mask) left out, the rest in runs compared whole.
    struct Pattern {
        std::vector<bool> mask;
        std::vector<std::pair<uint64_t, uint64_t>> runs;   // (start, length) of bytes no relocation touches
        uint64_t longest = 0, longest_at = 0;
        // The run the search looks for first: the longest of those with the
        // most different bytes (a run of zeros occurs everywhere, and each
        // place it occurs would be checked whole).
        uint64_t needle = 0, needle_at = 0;
    };
    struct Open {
        size_t o, s;
        std::vector<std::pair<uint64_t, size_t>> candidates;   // (address, program section)
        size_t matching = 0;   // how many places its bytes match
        bool by_bytes_alone = false;   // no placed field points into it, and few bytes of its own
    };

    // Which input sections are placed, and how (explain/layout.cpp).
    static bool debug_section(const elf::Section &s);
    static bool placeable(const elf::Section &s);
    static bool mergeable(const elf::Section &s);
    void place(size_t o, size_t s, uint64_t addr, size_t out, const std::string &how);
    void check_map() const;
    // The relocations of object o that reach into its section s: through a
    // local symbol, or a global whose definition the linker took from there
    // (a weak one another object overrides is reached from nowhere).
    std::vector<const elf::Reloc *> fields_into(size_t o, size_t s) const;

    // explain/layout_bytes.cpp
    static std::string by_bytes(size_t matching);
    static bool linker_made(const elf::Section &s);
    static bool may_hold(const elf::Section &out, const elf::Section &in);
    // Made once for each section and kept (patterns_): each placing step
    // asks for it again.
    const Pattern &pattern(size_t o, size_t s) const;
    Pattern make_pattern(size_t o, size_t s) const;
    const elf::Section *output_at(const elf::Section &in, uint64_t addr) const;
    bool matches(size_t o, size_t s, uint64_t addr, const Pattern &bytes, const elf::Section *out) const;
    std::vector<const elf::Section *> outputs_for(const elf::Section &sec, uint64_t need) const;
    std::vector<std::pair<uint64_t, size_t>> find_bytes(size_t o, size_t s, const Pattern &bytes) const;

    // explain/layout_index.cpp: find_bytes for many sections, in one pass
    // over each program section.
    void find_all(std::vector<std::pair<Open, Pattern>> &items) const;

    // explain/layout_sections.cpp
    void place_whole();
    std::vector<std::pair<uint64_t, size_t>> pointed_places(const Open &item) const;
    void settle_open(std::vector<Open> &open);
    void keep_free_places(Open &item) const;
    void narrow(Open &item);
    bool place_by_map(const Open &item);
    struct Scores {
        size_t best = 0, ties = 0;   // the best place, and how many places share its score
        long best_score = -1;
    };
    Scores score_places(const Open &item);
    void settle_among(const Open &item);
    void settle_sparse();

    // explain/layout_merged.cpp
    struct PieceFields {
        std::map<uint64_t, std::vector<uint64_t>> pointed;   // piece offset -> where fields point
        std::set<uint64_t> referred;                        // the pieces fields refer to
    };
    void place_merged();
    void place_pieces(size_t o, const elf::Section &sec);
    PieceFields fields_to_pieces(size_t o, const elf::Section &sec, const std::vector<Piece> &pieces) const;
    void find_piece(size_t o, const elf::Section &sec, Piece &p, const PieceFields &fields) const;

    // explain/layout_eh_frame.cpp
    struct EhFrameOut;
    void place_eh_frame();
    void place_records(size_t o, const elf::Section &sec, EhFrameOut &out);
    void place_cie(size_t o, const elf::Section &sec, const eh_frame::Record &rec,
                   const std::vector<const elf::Reloc *> &in_record, const EhFrameOut &out,
                   const std::vector<bool> &mask);
    void place_fde(size_t o, const elf::Section &sec, const eh_frame::Record &rec,
                   const std::vector<const elf::Reloc *> &in_record, EhFrameOut &out, const std::vector<bool> &mask);

    // explain/layout_gone.cpp
// Compressed, in its object (-gz) or in the program (--compress-debug-sections).
bool compressed(const elf::Section &sec) const;
    bool left_out(size_t o, const elf::Section &sec);
    static bool same_code(const elf::Section &a, const elf::Section &b);
    std::vector<std::pair<size_t, const elf::Reloc *>> referring_fields(size_t o, size_t s) const;
    void settle_folded();
    bool place_folded(size_t o, size_t s);
    bool refers_from_kept(size_t o, size_t s) const;
    static bool goes_with(const elf::Section &sec, size_t s);
    void drop_what_goes_with(size_t o, size_t s);
    void decide_missing();
    void check_overlaps();

    const Inputs &in_;
    const ProgramFacts &facts_;
    const Symbols &symbols_;
    Layout layout_;
    Evaluator eval_;
    std::vector<Open> open_;
    // Sections with few bytes no relocation touches (tables of addresses,
    // debug information's offsets): found where the fields that refer to
    // them point once the rest is placed, by their bytes only failing that.
    std::vector<Open> sparse_;
    std::vector<std::pair<size_t, size_t>> missing_;
    std::map<std::string, std::vector<const elf::Symbol *>> program_names_;
    mutable std::map<std::pair<size_t, size_t>, Pattern> patterns_;   // (object, section) -> its pattern
};

}  // namespace lab::explaining
