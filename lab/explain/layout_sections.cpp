// Whole input sections placed in the program: by a symbol the program's
// symbol table names, else by their bytes; where the bytes occur in several
// places, where the fields that refer to the section point, or at the free
// place most of its relocations agree with. Sections with few bytes of their
// own (tables of addresses, zero-filled space) are placed last, where placed
// fields point.
#include <elf.h>

#include <algorithm>
#include <set>

#include "explain/layout.h"

namespace lab::explaining {

// Each section lab places, unless it is known not to be in the program: by a
// symbol of it that the program's symbol table names once, else by its bytes
// where they occur once; the others are settled next (settle_open,
// settle_sparse), merged sections later, piece by piece.
void LayoutBuilder::place_whole()
{
    for (const elf::Symbol &s : in_.program.symbols())
        if (!s.name.empty() && (s.in_section() || s.absolute()) && s.type != STT_SECTION && s.type != STT_FILE)
            program_names_[std::string(s.name)].push_back(&s);
    std::vector<std::pair<Open, Pattern>> by_bytes;   // to be found by their bytes
    uint64_t largest = 0;
    for (const elf::Section &ps : in_.program.sections())
        if (ps.allocated())
            largest = std::max(largest, ps.size);

    for (size_t o = 0; o < in_.objects.size(); ++o) {
        const elf::File &f = in_.objects[o];
        std::map<size_t, std::vector<const elf::Symbol *>> by_section;
        for (const elf::Symbol &sym : f.symbols())
            if (sym.in_section() && !sym.name.empty() && sym.type != STT_SECTION && sym.type != STT_FILE)
                by_section[sym.shndx].push_back(&sym);
        for (const elf::Section &sec : f.sections()) {
            if (!placeable(sec))
                continue;
            if (left_out(o, sec))
                continue;
            if (sec.allocated() && sec.size > largest)
                not_linked_from(in_, f.name() + "'s " + std::string(sec.name) + " (" + plural(sec.size, "byte", "bytes") +
                                         ") is larger than any section of the program");
            if (mergeable(sec))
                continue;   // piece by piece, once the rest is placed
            // (Zero-filled space has no bytes, so none to leave out.)
            static const Pattern kNoBytes;
            const Pattern &bytes = sec.nobits() ? kNoBytes : pattern(o, sec.index);
            bool done = false;
            for (const elf::Symbol *sym : by_section[sec.index]) {
                auto named = program_names_.find(std::string(sym->name));
                if (named == program_names_.end() || named->second.size() != 1)
                    continue;
                uint64_t value = facts_.address(*named->second[0]);
                if (value < sym->value)
                    continue;
                uint64_t at = value - sym->value;
                const elf::Section *out = output_at(sec, at);
                if (matches(o, sec.index, at, bytes, out)) {
                    place(o, sec.index, at, out->index, "by the symbol " + std::string(sym->name));
                    done = true;
                    break;
                }
            }
            if (done)
                continue;
            if (sec.nobits()) {   // zero-filled space has no bytes: only fields can point at it
                sparse_.push_back({o, sec.index, {}});
                continue;
            }
            if (bytes.longest < 16 && bytes.longest < sec.size) {
                sparse_.push_back({o, sec.index, {}});
                continue;
            }
            by_bytes.push_back({Open{o, sec.index, {}}, std::move(bytes)});
        }
    }
    // Found by their bytes all at once: the program is read once, not once
    // for each section.
    find_all(by_bytes);
    for (auto &[item, bytes] : by_bytes) {
        if (item.candidates.empty())
            missing_.push_back({item.o, item.s});
        else
            open_.push_back(std::move(item));
    }
}

// Where the placed fields that refer into a section point, if its bytes
// are there: the places that count, however often its bytes occur.
std::vector<std::pair<uint64_t, size_t>> LayoutBuilder::pointed_places(const Open &item) const
{
    const elf::File &f = in_.objects[item.o];
    std::vector<std::pair<uint64_t, size_t>> pointed;
    const Pattern &bytes = pattern(item.o, item.s);
    std::set<uint64_t> tried;   // many fields point at one place: it is checked once
    for (const elf::Reloc *each : fields_into(item.o, item.s)) {
        const elf::Reloc &r = *each;
        const elf::Symbol &sym = f.symbol_of(r);
        if (r.section == item.s || !layout_.place_.count({item.o, r.section}))
            continue;
        std::optional<uint64_t> target = eval_.implied_target(item.o, r);
        if (!target)
            continue;
        uint64_t at = *target - static_cast<uint64_t>(r.addend) - sym.value;
        if (!tried.insert(at).second)
            continue;
        const elf::Section *out = output_at(f.section(item.s), at);
        if (matches(item.o, item.s, at, bytes, out) &&
            std::find(pointed.begin(), pointed.end(), std::make_pair(at, out->index)) == pointed.end())
            pointed.push_back({at, out->index});
    }
    return pointed;
}

// A place another section took is no place for this one: without a
// symbol there, the same bytes twice are two sections, or one dropped.
void LayoutBuilder::keep_free_places(Open &item) const
{
    uint64_t size = in_.objects[item.o].section(item.s).size;
    std::vector<std::pair<uint64_t, size_t>> free;
    for (const auto &c : item.candidates)
        if (std::none_of(layout_.pieces.begin(), layout_.pieces.end(), [&](const Piece &p) {
                return p.out == c.second && c.first < p.addr + p.size && p.addr < c.first + size;
            }))
            free.push_back(c);
    item.candidates = free;
}

// Placed by its bytes where they occur once; where they occur more than
// once, at the free place most of its relocations agree with: those in it,
// and those in its object that point into it.
void LayoutBuilder::settle_open(std::vector<Open> &open)
{
    for (Open &item : open)
        narrow(item);
    for (Open &item : open) {
        if (item.candidates.size() <= 1)
            continue;
        keep_free_places(item);
        if (item.candidates.empty()) {
            missing_.push_back({item.o, item.s});
            continue;
        }
        if (!place_by_map(item))
            settle_among(item);
    }
}

// The places left to a section: those placed fields point to, else every
// free place of its bytes; placed when one is left.
void LayoutBuilder::narrow(Open &item)
{
    if (item.matching == 0)
        item.matching = item.candidates.size();
    std::vector<std::pair<uint64_t, size_t>> pointed = pointed_places(item);
    if (!pointed.empty()) {
        item.candidates = pointed;
    } else {
        // Found by its bytes alone: proof enough when they are many (a
        // string, code), not when few bytes no relocation touches are
        // left to match, which may be any section's.
        uint64_t own = 0;
        for (const auto &run : pattern(item.o, item.s).runs)
            own += run.second;
        item.by_bytes_alone = own < 16;
    }
    keep_free_places(item);
    if (item.candidates.size() == 1) {
        place(item.o, item.s, item.candidates[0].first, item.candidates[0].second, by_bytes(item.matching));
        if (item.by_bytes_alone)
            layout_.unproven_[{item.o, item.s}] = "its section was found by its bytes alone, which may be "
                                                  "another's: it may be elsewhere, or not in the program";
    } else if (item.candidates.empty())
        missing_.push_back({item.o, item.s});
}

// The linker's map, when given, settles it, if the bytes are there.
bool LayoutBuilder::place_by_map(const Open &item)
{
    if (!in_.map)
        return false;
    const elf::Section &sec = in_.objects[item.o].section(item.s);
    const std::vector<uint64_t> *said = in_.map->find(in_.name(item.o), std::string(sec.name));
    auto c = std::find_if(item.candidates.begin(), item.candidates.end(), [&](const auto &c) {
        return said && std::find(said->begin(), said->end(), c.first) != said->end();
    });
    if (c == item.candidates.end())
        return false;
    place(item.o, item.s, c->first, c->second,
          "by the linker's map, which its bytes confirm (" + std::to_string(item.matching) +
              " places match its bytes)");
    return true;
}

// Each place scored by the relocations that agree with the section there
// (those in it, and those in its object that point into it), and one more
// for a place no other section took: the best, and how many share its score.
LayoutBuilder::Scores LayoutBuilder::score_places(const Open &item)
{
    const elf::File &f = in_.objects[item.o];
    std::vector<const elf::Reloc *> involved = in_.relocs.in(item.o, item.s);
    for (const elf::Reloc *r : fields_into(item.o, item.s))
        if (r->section != item.s)
            involved.push_back(r);
    auto taken = [&](uint64_t at) {
        for (const Piece &p : layout_.pieces)
            if (at < p.addr + p.size && p.addr < at + f.section(item.s).size && p.out == item.candidates[0].second)
                return true;
        return false;
    };
    Scores s;
    for (size_t c = 0; c < item.candidates.size(); ++c) {
        layout_.place_[{item.o, item.s}] = item.candidates[c];
        long score = 0;
        for (const elf::Reloc *r : involved) {
            Evaluation k = eval_.evaluate(item.o, *r);
            if (k.checked && k.agrees)
                score += 2;
        }
        if (!taken(item.candidates[c].first))
            score += 1;   // a place no other section took
        if (score > s.best_score) {
            s.best_score = score;
            s.best = c;
            s.ties = 0;
        }
        s.ties += score == s.best_score;
    }
    layout_.place_.erase({item.o, item.s});
    return s;
}

// A section whose bytes fit several free places: at the one its relocations
// agree with best, said to be a guess where others fit as well.
void LayoutBuilder::settle_among(const Open &item)
{
    const elf::File &f = in_.objects[item.o];
    Scores s = score_places(item);
    // Places its bytes fit equally, and no relocation tells them apart:
    // it is not placed (it may have been dropped, or be at any of them).
    if (s.ties > 1 && s.best_score < 2) {
        layout_.unplaced.push_back(in_.name(item.o) + "'s " + std::string(f.section(item.s).name) + " (" +
                                   plural(f.section(item.s).size, "byte", "bytes") + "): its bytes fit " +
                                   std::to_string(s.ties) + " places equally, and no field tells them apart " +
                                   "(it may have been dropped; --map settles it)");
        return;
    }
    // Places its relocations fit equally well: the first is a guess,
    // and said to be one.
    std::string how = by_bytes(item.matching);
    if (s.ties > 1)
        how = "by its bytes, at the first of " + std::to_string(s.ties) +
              " places that fit it equally: a guess (--map settles it)";
    place(item.o, item.s, item.candidates[s.best].first, item.candidates[s.best].second, how);
    if (s.ties > 1)
        layout_.unproven_[{item.o, item.s}] = "its section was placed at the first of " + std::to_string(s.ties) +
                                              " places its bytes and relocations fit equally, a guess";
    else if (item.by_bytes_alone && s.best_score < 2)
        layout_.unproven_[{item.o, item.s}] = "its section was found by its bytes alone, which may be "
                                              "another's: it may be elsewhere, or not in the program";
}

// The sparse sections (few bytes of their own): where placed fields point, pass after pass (one
// placed may be pointed into by another), then by their bytes.
void LayoutBuilder::settle_sparse()
{
    for (bool progress = true; progress && !sparse_.empty();) {
        progress = false;
        std::vector<Open> pointed, rest;
        for (Open &item : sparse_) {
            item.candidates = pointed_places(item);
            // How many places its bytes match: cheap to count only when
            // every byte is a relocated field (each aligned place does).
            const Pattern &bytes = pattern(item.o, item.s);
            if (!item.candidates.empty())
                item.matching = bytes.longest == 0 ? find_bytes(item.o, item.s, bytes).size() : item.candidates.size();
            (item.candidates.empty() ? rest : pointed).push_back(item);
        }
        if (!pointed.empty()) {
            progress = true;
            settle_open(pointed);
        }
        sparse_ = rest;
    }
    for (Open &item : sparse_) {
        item.candidates = find_bytes(item.o, item.s, pattern(item.o, item.s));
        if (item.candidates.empty())
            missing_.push_back({item.o, item.s});
    }
    std::vector<Open> by_bytes;
    for (Open &item : sparse_)
        if (!item.candidates.empty())
            by_bytes.push_back(item);
    settle_open(by_bytes);
}

}  // namespace lab::explaining
