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
//   folded (--icf). Anything else missing means the program was not linked
//   from these objects.
#include <elf.h>

#include <algorithm>

#include "explain_model.h"

namespace lab::explaining {

using elf::hex;

namespace {

// Where a section's bytes occur more often than this, lab stops looking.
constexpr size_t kMostPlaces = 256;

bool debug_section(const elf::Section &s) { return !s.allocated() && s.name.rfind(".debug_", 0) == 0; }

// Whether an input section is one lab places.
bool placeable(const elf::Section &s)
{
    if (s.size == 0 || s.name == ".eh_frame" || (!s.allocated() && s.nobits()))
        return false;
    if (s.type != SHT_PROGBITS && s.type != SHT_NOBITS && s.type != SHT_INIT_ARRAY && s.type != SHT_FINI_ARRAY &&
        s.type != SHT_PREINIT_ARRAY && s.type != SHT_X86_64_UNWIND)
        return false;
    return s.allocated() || debug_section(s);
}

// How a section found by its bytes was placed, given how many places match them.
std::string by_bytes(size_t matching)
{
    if (matching == 1)
        return "by its bytes";
    return "by its bytes and relocations (" +
           (matching >= kMostPlaces ? std::string("many") : std::to_string(matching)) + " places match its bytes)";
}

bool mergeable(const elf::Section &s) { return (s.flags & SHF_MERGE) && s.entsize > 0 && !s.nobits(); }

class Builder {
public:
    Builder(const Inputs &in, const ProgramFacts &facts, const Symbols &symbols)
        : in_(in), facts_(facts), symbols_(symbols), eval_(in, facts, symbols, layout_)
    {
    }
    Layout run();

private:
    // An input section's bytes as the search sees them: the relocated ones
    // (mask) left out, the rest in runs compared whole.
    struct Pattern {
        std::vector<bool> mask;
        std::vector<std::pair<uint64_t, uint64_t>> runs;   // (start, length) of bytes no relocation touches
        uint64_t longest = 0, longest_at = 0;
    };
    struct Open {
        size_t o, s;
        std::vector<std::pair<uint64_t, size_t>> candidates;   // (address, program section)
        size_t matching = 0;   // how many places its bytes match
    };

    Pattern pattern(size_t o, size_t s) const;
    const elf::Section *output_at(const elf::Section &in, uint64_t addr) const;
    bool matches(size_t o, size_t s, uint64_t addr, const Pattern &bytes, const elf::Section *out) const;
    std::vector<const elf::Section *> outputs_for(const elf::Section &sec, uint64_t need) const;
    std::vector<std::pair<uint64_t, size_t>> find_bytes(size_t o, size_t s, const Pattern &bytes) const;
    void place(size_t o, size_t s, uint64_t addr, size_t out, const std::string &how);
    void place_whole();
    std::vector<std::pair<uint64_t, size_t>> pointed_places(const Open &item) const;
    void settle_open(std::vector<Open> &open);
    void settle_weak();
    void place_merged();
    void place_eh_frame();
    void decide_missing();
    void check_overlaps();
    void check_map() const;
    bool refers_from_kept(size_t o, size_t s) const;

    const Inputs &in_;
    const ProgramFacts &facts_;
    const Symbols &symbols_;
    Layout layout_;
    Evaluator eval_;
    std::vector<Open> open_;
    // Sections with few bytes no relocation touches (tables of addresses,
    // debug information's offsets): found where the fields that refer to
    // them point once the rest is placed, by their bytes only failing that.
    std::vector<Open> weak_;
    std::vector<std::pair<size_t, size_t>> missing_;
    std::map<std::string, std::vector<const elf::Symbol *>> program_names_;
};

// The bytes of an object's section that relocations rewrite, with the
// window a relaxation may rewrite around each field: the linker changed
// them, so they are left out when the section is looked for.
Builder::Pattern Builder::pattern(size_t o, size_t s) const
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
const elf::Section *Builder::output_at(const elf::Section &in, uint64_t addr) const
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

bool Builder::matches(size_t o, size_t s, uint64_t addr, const Pattern &bytes, const elf::Section *out) const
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
std::vector<const elf::Section *> Builder::outputs_for(const elf::Section &sec, uint64_t need) const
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
std::vector<std::pair<uint64_t, size_t>> Builder::find_bytes(size_t o, size_t s, const Pattern &bytes) const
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

void Builder::place(size_t o, size_t s, uint64_t addr, size_t out, const std::string &how)
{
    const elf::Section &sec = in_.objects[o].section(s);
    layout_.place_[{o, s}] = {addr, out};
    layout_.pieces.push_back({o, s, sec.name, 0, addr, sec.size, std::max<uint64_t>(sec.align, 1), how, out, false});
}

void Builder::place_whole()
{
    for (const elf::Symbol &s : in_.program.symbols())
        if (!s.name.empty() && (s.in_section() || s.absolute()) && s.type != STT_SECTION && s.type != STT_FILE)
            program_names_[s.name].push_back(&s);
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
            if (symbols_.discarded(o, sec.index)) {
                layout_.gone_[{o, sec.index}] = {"discarded: the linker kept " + symbols_.kept_copy(o, sec.index)};
                continue;
            }
            if (debug_section(sec) && !in_.program.find_section(sec.name)) {
                layout_.gone_[{o, sec.index}] = {"not in the program: it has no " + sec.name + " (stripped?)"};
                continue;
            }
            if (sec.allocated() && sec.size > largest)
                not_linked_from(in_, f.name() + "'s " + sec.name + " (" + plural(sec.size, "byte", "bytes") +
                                         ") is larger than any section of the program");
            if (mergeable(sec))
                continue;   // piece by piece, once the rest is placed
            // (Zero-filled space has no bytes, so none to leave out.)
            Pattern bytes = sec.nobits() ? Pattern() : pattern(o, sec.index);
            bool done = false;
            for (const elf::Symbol *sym : by_section[sec.index]) {
                auto named = program_names_.find(sym->name);
                if (named == program_names_.end() || named->second.size() != 1)
                    continue;
                uint64_t value = facts_.address(*named->second[0]);
                if (value < sym->value)
                    continue;
                uint64_t at = value - sym->value;
                const elf::Section *out = output_at(sec, at);
                if (matches(o, sec.index, at, bytes, out)) {
                    place(o, sec.index, at, out->index, "by the symbol " + sym->name);
                    done = true;
                    break;
                }
            }
            if (done)
                continue;
            if (sec.nobits()) {   // zero-filled space has no bytes: only fields can point at it
                weak_.push_back({o, sec.index, {}});
                continue;
            }
            if (bytes.longest < 16 && bytes.longest < sec.size) {
                weak_.push_back({o, sec.index, {}});
                continue;
            }
            Open item{o, sec.index, find_bytes(o, sec.index, bytes)};
            if (item.candidates.empty())
                missing_.push_back({o, sec.index});
            else
                open_.push_back(std::move(item));
        }
    }
}

// Where the placed fields that refer into a section point, if its bytes
// are there: the places that count, however often its bytes occur.
std::vector<std::pair<uint64_t, size_t>> Builder::pointed_places(const Open &item) const
{
    const elf::File &f = in_.objects[item.o];
    std::vector<std::pair<uint64_t, size_t>> pointed;
    Pattern bytes = pattern(item.o, item.s);
    std::set<uint64_t> tried;   // many fields point at one place: it is checked once
    for (const elf::Reloc *each : in_.relocs.into(item.o, item.s)) {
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

// Placed by its bytes where they occur once; where they occur more than
// once, at the free place most of its relocations agree with: those in it,
// and those in its object that point into it.
void Builder::settle_open(std::vector<Open> &open)
{
    // A place another section took is no place for this one: without a
    // symbol there, the same bytes twice are two sections, or one dropped.
    auto free_places = [&](Open &item) {
        uint64_t size = in_.objects[item.o].section(item.s).size;
        std::vector<std::pair<uint64_t, size_t>> free;
        for (const auto &c : item.candidates)
            if (std::none_of(layout_.pieces.begin(), layout_.pieces.end(), [&](const Piece &p) {
                    return p.out == c.second && c.first < p.addr + p.size && p.addr < c.first + size;
                }))
                free.push_back(c);
        item.candidates = free;
    };
    for (Open &item : open) {
        if (item.matching == 0)
            item.matching = item.candidates.size();
        std::vector<std::pair<uint64_t, size_t>> pointed = pointed_places(item);
        if (!pointed.empty())
            item.candidates = pointed;
        free_places(item);
        if (item.candidates.size() == 1)
            place(item.o, item.s, item.candidates[0].first, item.candidates[0].second, by_bytes(item.matching));
        else if (item.candidates.empty())
            missing_.push_back({item.o, item.s});
    }
    for (Open &item : open) {
        if (item.candidates.size() <= 1)
            continue;
        free_places(item);
        if (item.candidates.empty()) {
            missing_.push_back({item.o, item.s});
            continue;
        }
        const elf::File &f = in_.objects[item.o];
        std::vector<const elf::Reloc *> involved = in_.relocs.in(item.o, item.s);
        for (const elf::Reloc *r : in_.relocs.into(item.o, item.s))
            if (r->section != item.s)
                involved.push_back(r);
        auto taken = [&](uint64_t at) {
            for (const Piece &p : layout_.pieces)
                if (at < p.addr + p.size && p.addr < at + f.section(item.s).size && p.out == item.candidates[0].second)
                    return true;
            return false;
        };
        // The linker's map, when given, settles it, if the bytes are there.
        if (in_.map) {
            const elf::Section &sec = f.section(item.s);
            const std::vector<uint64_t> *said = in_.map->find(in_.name(item.o), sec.name);
            auto c = std::find_if(item.candidates.begin(), item.candidates.end(), [&](const auto &c) {
                return said && std::find(said->begin(), said->end(), c.first) != said->end();
            });
            if (c != item.candidates.end()) {
                place(item.o, item.s, c->first, c->second,
                      "by the linker's map, which its bytes confirm (" + std::to_string(item.matching) +
                          " places match its bytes)");
                continue;
            }
        }
        size_t best = 0;
        long best_score = -1;
        for (size_t c = 0; c < item.candidates.size(); ++c) {
            layout_.place_[{item.o, item.s}] = item.candidates[c];
            long score = 0;
            for (const elf::Reloc *r : involved) {
                Check k = eval_.evaluate(item.o, *r);
                if (k.checked && k.agrees)
                    score += 2;
            }
            if (!taken(item.candidates[c].first))
                score += 1;   // a place no other section took
            if (score > best_score) {
                best_score = score;
                best = c;
            }
        }
        layout_.place_.erase({item.o, item.s});
        place(item.o, item.s, item.candidates[best].first, item.candidates[best].second, by_bytes(item.matching));
    }
}

// A merged section's pieces: strings to their terminator, or constants of
// entsize bytes. Each referred-to piece is found where a field that refers
// to it points, if its bytes are there; else by its bytes.
void Builder::place_merged()
{
    for (size_t o = 0; o < in_.objects.size(); ++o) {
        const elf::File &f = in_.objects[o];
        for (const elf::Section &sec : f.sections()) {
            if (!placeable(sec) || !mergeable(sec) || symbols_.discarded(o, sec.index) ||
                layout_.gone_.count({o, sec.index}))
                continue;
            std::vector<Piece> &pieces = layout_.merged_[{o, sec.index}];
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
                std::string label = sec.name + (strings ? " \"" + shown + (end - at > 41 ? "...\"" : "\"") : "+" + hex(at));
                pieces.push_back({o, sec.index, label, at, 0, end - at, e, "", 0, false});
                at = end;
            }
            // The pieces fields refer to, and where those fields point.
            std::map<uint64_t, std::vector<uint64_t>> pointed;   // piece offset -> candidate addresses
            std::set<uint64_t> referred;
            for (const elf::Reloc *each : in_.relocs.into(o, sec.index)) {
                const elf::Reloc &r = *each;
                const elf::Symbol &sym = f.symbol_of(r);
                if (layout_.gone(o, r.section))
                    continue;
                uint64_t off = sym.value + (sym.type == STT_SECTION ? static_cast<uint64_t>(r.addend) : 0);
                auto p = std::upper_bound(pieces.begin(), pieces.end(), off,
                                          [](uint64_t v, const Piece &x) { return v < x.offset; });
                if (p == pieces.begin())
                    continue;
                --p;
                referred.insert(p->offset);
                std::optional<uint64_t> target = eval_.implied_target(o, r);
                if (target)
                    pointed[p->offset].push_back(*target - (off - p->offset) -
                                                 (sym.type == STT_SECTION ? 0 : static_cast<uint64_t>(r.addend)));
            }
            for (Piece &p : pieces) {
                std::string_view bytes = sec.bytes.substr(p.offset, p.size);
                auto holds = [&](uint64_t at) -> const elf::Section * {
                    const elf::Section *out = output_at(sec, at);
                    if (!out || out->nobits() || out->bytes.size() != out->size || at - out->addr > out->size - p.size)
                        return nullptr;
                    return out->bytes.substr(at - out->addr, p.size) == bytes ? out : nullptr;
                };
                for (uint64_t at : pointed[p.offset])
                    if (const elf::Section *out = holds(at)) {
                        p.addr = at;
                        p.out = out->index;
                        p.how = "where the fields that refer to it point";
                        break;
                    }
                if (!p.how.empty())
                    continue;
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
                if (places.size() == 1 || (!places.empty() && referred.count(p.offset))) {
                    p.addr = places[0].first;
                    p.out = places[0].second;
                    p.how = places.size() == 1 ? "by its bytes" : "by its bytes (the first of several places)";
                } else if (places.empty() && referred.count(p.offset)) {
                    not_linked_from(in_, f.name() + "'s " + p.label + " (" + plural(p.size, "byte", "bytes") +
                                             ", referred to) is nowhere in the program");
                }
            }
            if (std::none_of(pieces.begin(), pieces.end(), [](const Piece &p) { return !p.how.empty(); }) &&
                referred.empty()) {
                layout_.merged_.erase({o, sec.index});
                layout_.gone_[{o, sec.index}] = {"dropped by the linker: nothing the program keeps refers to it "
                                                 "(--gc-sections)"};
                continue;
            }
            size_t unplaced = 0;
            for (const Piece &p : pieces)
                if (!p.how.empty())
                    layout_.pieces.push_back(p);
                else
                    ++unplaced;
            if (unplaced)
                layout_.notes.push_back(f.name() + "'s " + sec.name + ": " +
                                        plural(unplaced, "piece nothing refers to is", "pieces nothing refers to are") +
                                        " not shown (dropped by the linker, or in more than one place)");
        }
    }
}

// Each FDE of an object's .eh_frame is found in the program's by the code
// it describes (its pc_begin) and its bytes after pc_begin (relocated fields
// and padding aside), which the linker copies; each CIE with relocations (a
// personality routine) by its bytes and those relocations.
void Builder::place_eh_frame()
{
    const elf::Section *out = in_.program.find_section(".eh_frame");
    std::vector<eh_frame::Record> program_records;
    if (out && !out->nobits()) {
        std::string wrong = eh_frame::read(out->bytes, out->addr, program_records);
        if (!wrong.empty())
            throw elf::Error(in_.program.name() + ": is corrupted: its .eh_frame has " + wrong);
        layout_.eh_frame_out = out->index;
    }
    bool any = false;
    std::map<uint64_t, uint64_t> taken;   // program FDEs given to an object's, and the code it covers
    for (size_t o = 0; o < in_.objects.size(); ++o) {
        const elf::File &f = in_.objects[o];
        const elf::Section *sec = f.find_section(".eh_frame");
        if (!sec || sec->size == 0 || sec->nobits())
            continue;
        any = true;
        std::vector<eh_frame::Record> records;
        std::string wrong = eh_frame::read(sec->bytes, 0, records);
        if (!wrong.empty())
            throw elf::Error(f.name() + ": is corrupted: its .eh_frame has " + wrong);
        layout_.object_records_[o] = records;
        if (!out)
            continue;
        std::vector<bool> mask = pattern(o, sec->index).mask;
        // The record's bytes from `from` on agree with a program record's.
        auto same = [&](const eh_frame::Record &rec, const eh_frame::Record &p, uint64_t from) {
            std::string_view a = eh_frame::body(sec->bytes, rec, from), b = eh_frame::body(out->bytes, p, from);
            if (a.size() != b.size())
                return false;
            for (size_t i = 0; i < a.size(); ++i)
                if (!mask[rec.offset + from + i] && a[i] != b[i])
                    return false;
            return true;
        };
        for (const eh_frame::Record &rec : records) {
            std::vector<const elf::Reloc *> in_record;
            for (auto at = in_.relocs.from(o, sec->index, rec.offset);
                 at != in_.relocs.in(o, sec->index).end() && (*at)->offset < rec.offset + rec.size; ++at)
                in_record.push_back(*at);
            if (rec.cie) {
                if (in_record.empty())
                    continue;
                // The first program CIE with these bytes whose fields agree.
                const eh_frame::Record *found = nullptr;
                for (const eh_frame::Record &p : program_records) {
                    if (!p.cie || !same(rec, p, 4))
                        continue;
                    layout_.records_[{o, rec.offset}] = out->addr + p.offset;
                    bool agree = true;
                    for (const elf::Reloc *r : in_record) {
                        Check k = eval_.evaluate(o, *r);
                        agree = agree && k.checked && k.agrees;
                    }
                    if (!found || agree)
                        found = &p;
                    if (agree)
                        break;
                }
                layout_.records_.erase({o, rec.offset});
                if (found) {
                    layout_.records_[{o, rec.offset}] = out->addr + found->offset;
                    layout_.pieces.push_back({o, sec->index, ".eh_frame CIE+" + hex(rec.offset), rec.offset,
                                              out->addr + found->offset, found->size, 1, "by its bytes", out->index, true});
                }
                continue;
            }
            if (rec.width == 0)
                continue;
            const elf::Reloc *at = nullptr;
            for (const elf::Reloc *r : in_record)
                if (r->offset == rec.field)
                    at = r;
            if (!at)
                continue;
            std::vector<const eh_frame::Record *> same_body;
            for (const eh_frame::Record &p : program_records)
                if (!p.cie && p.width == rec.width && p.field - p.offset == rec.field - rec.offset &&
                    same(rec, p, rec.field - rec.offset + rec.width))
                    same_body.push_back(&p);
            // Where the relocation says pc_begin points: the FDE that points there.
            Check k = eval_.evaluate(o, *at);
            if (!k.s_known)
                continue;   // the code it covers is not in the program: nor is the FDE
            const eh_frame::Record *found = nullptr;
            uint64_t covers = k.S + static_cast<uint64_t>(k.A);
            for (const eh_frame::Record *p : same_body)
                if (p->decoded && p->pc_begin == covers && !found)
                    found = p;
            // Failing that, the first FDE with this body that no other took:
            // its pc_begin will then disagree, as the bytes do.
            // (Folded code shares one FDE, taken for the same code.)
            for (size_t i = 0; !found && i < same_body.size(); ++i) {
                auto t = taken.find(same_body[i]->offset);
                if (t == taken.end() || t->second == covers)
                    found = same_body[i];
            }
            if (!found)
                continue;
            uint64_t addr = out->addr + found->offset;
            taken[found->offset] = covers;
            layout_.records_[{o, rec.offset}] = addr;
            layout_.pieces.push_back({o, sec->index, ".eh_frame FDE+" + hex(rec.offset), rec.offset, addr, found->size, 1,
                                      "by the code it covers (" + hex(found->pc_begin) + ")", out->index, false});
        }
    }
    if (any)
        layout_.notes.push_back("The linker rewrites .eh_frame: it keeps one copy of the objects' CIEs, points "
                                "each FDE at it, and adds .eh_frame_hdr; each FDE is placed here by the code "
                                "it covers and its copied bytes.");
}

// Whether a section that is placed (and is not unwind or debug information,
// which follow the code) refers into section s of object o.
bool Builder::refers_from_kept(size_t o, size_t s) const
{
    const elf::File &f = in_.objects[o];
    for (const elf::Reloc *r : in_.relocs.into(o, s))
        if (r->section != s && layout_.place_.count({o, r->section}) && f.section(r->section).allocated())
            return true;
    // A global defined in it that the program's symbol table names.
    for (const elf::Symbol &sym : f.symbols())
        if (sym.global() && sym.in_section() && sym.shndx == s && !sym.name.empty()) {
            const Resolution &res = symbols_.resolve(sym.name);
            if (res.how == Resolved::Defined && res.object == o && res.symbol == &sym && res.in_program)
                return true;
        }
    return false;
}

// A section found nowhere: dropped if nothing kept refers to it; zero-filled
// space no symbol names cannot be told; anything else is a refusal.
void Builder::decide_missing()
{
    std::set<size_t> contributes;
    for (const Piece &p : layout_.pieces)
        contributes.insert(p.object);
    for (const auto &[o, s] : missing_) {
        const elf::File &f = in_.objects[o];
        const elf::Section &sec = f.section(s);
        std::string what = f.name() + "'s " + sec.name + " (" + plural(sec.size, "byte", "bytes") + ")";
        if (!contributes.count(o) || refers_from_kept(o, s)) {
            if (sec.nobits() && contributes.count(o)) {
                layout_.unplaced.push_back(what + ": zero-filled, and no symbol in it is in the program's symbol table");
                continue;
            }
            not_linked_from(in_, what + " is nowhere in the program");
        }
        layout_.gone_[{o, s}] = {"dropped by the linker: nothing the program keeps refers to it (--gc-sections)"};
    }
}

// Two pieces in one place: folded (--icf) when their bytes are the same,
// shared when merged; anything else means the same object twice.
void Builder::check_overlaps()
{
    std::sort(layout_.pieces.begin(), layout_.pieces.end(), [](const Piece &a, const Piece &b) {
        return std::tie(a.out, a.addr, a.object, a.offset) < std::tie(b.out, b.addr, b.object, b.offset);
    });
    std::vector<Piece> &v = layout_.pieces;
    for (size_t i = 1; i < v.size(); ++i) {
        Piece &a = v[i - 1], &b = v[i];
        if (a.out != b.out || b.addr >= a.addr + a.size)
            continue;
        bool merged = layout_.merged(a.object, a.section) || layout_.merged(b.object, b.section) || a.shared || b.shared;
        const elf::Section &sa = in_.objects[a.object].section(a.section), &sb = in_.objects[b.object].section(b.section);
        bool folded = !merged && a.addr == b.addr && sa.size == sb.size && sa.bytes == sb.bytes && sa.executable();
        // Folded code keeps one FDE: both objects' FDEs are found there.
        if (a.addr == b.addr && a.size == b.size && a.label.rfind(".eh_frame FDE", 0) == 0 &&
            b.label.rfind(".eh_frame FDE", 0) == 0) {
            a.shared = b.shared = true;
            b.how = "the same FDE as " + in_.name(a.object) + "'s " + a.label + ", for folded code";
            continue;
        }
        if (merged || folded) {
            a.shared = b.shared = true;
            if (merged && a.addr == b.addr && a.object != b.object)
                b.how += "; shared with " + in_.name(a.object) + "'s " + a.label;
            if (folded) {
                b.how = "folded with " + in_.name(a.object) + "'s " + a.label + " by the linker (--icf): " + b.how;
            }
            continue;
        }
        not_linked_from(in_, in_.name(b.object) + "'s " + b.label + " and " + in_.name(a.object) + "'s " + a.label +
                                 " would be at the same place");
    }
}

// The weak sections: where placed fields point, pass after pass (one
// placed may be pointed into by another), then by their bytes.
void Builder::settle_weak()
{
    for (bool progress = true; progress && !weak_.empty();) {
        progress = false;
        std::vector<Open> pointed, rest;
        for (Open &item : weak_) {
            item.candidates = pointed_places(item);
            // How many places its bytes match: cheap to count only when
            // every byte is a relocated field (each aligned place does).
            Pattern bytes = pattern(item.o, item.s);
            if (!item.candidates.empty())
                item.matching = bytes.longest == 0 ? find_bytes(item.o, item.s, bytes).size() : item.candidates.size();
            (item.candidates.empty() ? rest : pointed).push_back(item);
        }
        if (!pointed.empty()) {
            progress = true;
            settle_open(pointed);
        }
        weak_ = rest;
    }
    for (Open &item : weak_) {
        item.candidates = find_bytes(item.o, item.s, pattern(item.o, item.s));
        if (item.candidates.empty())
            missing_.push_back({item.o, item.s});
    }
    std::vector<Open> by_bytes;
    for (Open &item : weak_)
        if (!item.candidates.empty())
            by_bytes.push_back(item);
    settle_open(by_bytes);
}

// Every section placed where the linker's map, when given, says: a map
// that says otherwise is of another link.
void Builder::check_map() const
{
    if (!in_.map)
        return;
    for (const auto &[key, where] : layout_.place_) {
        const elf::Section &sec = in_.objects[key.first].section(key.second);
        const std::vector<uint64_t> *said = in_.map->find(in_.name(key.first), sec.name);
        if (said && std::find(said->begin(), said->end(), where.first) == said->end())
            throw elf::Error(in_.map->path() + ": puts " + in_.name(key.first) + "'s " + sec.name + " at " +
                             hex(said->front()) + ", but its bytes are at " + hex(where.first) +
                             ": the map is of another link (give the map of this one)");
    }
}

Layout Builder::run()
{
    place_whole();
    settle_open(open_);
    settle_weak();
    place_eh_frame();
    decide_missing();
    place_merged();
    check_overlaps();
    check_map();
    return std::move(layout_);
}

}  // namespace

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
    return Builder(in, facts, symbols).run();
}

}  // namespace lab::explaining
