// Task 4: phase 4's jump table. The learner changes only the relocations
// of the table in a copy of phase4.o, so that each slot points to the case
// that prints the character their line needs: the switch, its table and
// its cases are read from the shipped code (check/code.h), the line held to
// what the cases can print, every relocation of the copy checked slot by
// slot, then phase4_prog linked and run.
#include "check/build.h"
#include "check/code.h"
#include "check/compare.h"
#include "check/line.h"
#include "check/objects.h"
#include "check/task_checks.h"
#include "check/words.h"

#include <gelf.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lab::checking {

namespace {

// The characters, in order, with a blank between: "1 3 7".
std::string letter_list(const std::set<char> &chars)
{
    std::string s;
    for (char ch : chars)
        s += (s.empty() ? "" : " ") + std::string(1, ch);
    return s;
}

// What an addend's bytes tell of how it came to point where no case starts
// (base: the value of the symbol it is added to), or nothing: bytes of the
// old addend left above the ones written, or bytes written most significant
// first.
std::string addend_mistake(int64_t now, int64_t was, uint64_t base, uint64_t text_size)
{
    const uint64_t n = static_cast<uint64_t>(now), w = static_cast<uint64_t>(was);
    int highest_changed = -1, highest_set = -1;
    for (int b = 0; b < 8; ++b) {
        if (((n ^ w) >> (8 * b)) & 0xff)
            highest_changed = b;
        if ((n >> (8 * b)) & 0xff)
            highest_set = b;
    }
    if (highest_changed >= 0 && highest_set > highest_changed && base + w < text_size)
        return "Only the lowest " + plural(highest_changed + 1, "byte", "bytes") + " of its addend changed: those "
               "above still hold the old addend's, so it reads " + signed_hex(now) + ". An addend is 8 bytes: "
               "write all of them.";
    if (highest_set >= 1 && highest_set < 8) {
        uint64_t reversed = 0;
        for (int b = 0; b <= highest_set; ++b)
            reversed |= ((n >> (8 * b)) & 0xff) << (8 * (highest_set - b));
        if (base + reversed < text_size)
            return "Its addend reads " + signed_hex(now) + ": an addend is 8 bytes, least significant first "
                   "(little-endian), and signed. Was it written the other way round?";
    }
    return "";
}

// Phase 4's table as the learner's line meets it: which characters go
// through it, which slot each takes, and what a slot's target prints.
struct Table {
    const JumpTable &j;
    std::string table;   // the table's section's name

    bool holds(char ch) const
    {
        return static_cast<unsigned char>(ch) >= static_cast<unsigned char>(j.first) &&
               static_cast<unsigned char>(ch) < static_cast<unsigned char>(j.first) + j.slots;
    }
    uint64_t slot_of(char ch) const
    {
        return static_cast<uint64_t>(static_cast<unsigned char>(ch) - static_cast<unsigned char>(j.first));
    }
    std::optional<char> output_of(char ch, uint64_t target) const
    {
        if (j.cases.count(target))
            return j.cases.at(target);
        if (j.fallback && target == *j.fallback)
            return ch;
        return std::nullopt;
    }
    std::string slot_name(uint64_t slot) const
    {
        return "the slot for '" + std::string(1, static_cast<char>(j.first + slot)) + "' (" + table + "+" +
               hex(j.base_offset + 8 * slot) + ")";
    }
};

// Refuses a line the cases cannot print, whatever the table holds; else
// holds it to what phase4_prog prints now.
void hold_line_to_cases(const Context &c, const Table &t)
{
    const JumpTable &j = t.j;
    std::set<char> given;
    for (const auto &[at, ch] : j.cases)
        given.insert(ch);
    std::string now;
    for (char ch : j.encoded)
        now += t.holds(ch) ? t.output_of(ch, j.slot_target.at(t.slot_of(ch))).value_or('?') : ch;

    check_line_basics(c);
    if (c.line.size() != j.encoded.size())
        refuse("the line is " + plural(c.line.size(), "byte", "bytes") + " long; phase 4 prints exactly " +
               std::to_string(j.encoded.size()) + " characters, one for each character of its encoded string " +
               escaped(j.encoded));
    for (size_t i = 0; i < j.encoded.size(); ++i) {
        char e = j.encoded[i], want = c.line[i];
        if (!t.holds(e) && want != e)
            refuse("position " + std::to_string(i) + " cannot be " + character(want) + ": the encoded string " +
                   escaped(j.encoded) + " holds " + character(e) + " there,\nwhich is not a letter " +
                   std::string(1, j.first) + ".." + std::string(1, static_cast<char>(j.first + j.slots - 1)) +
                   ": it never goes through the jump table and is printed as it is, so position " + std::to_string(i) +
                   " is always " + character(e) + ".\nChoose a line with " + character(e) + " there");
        if (t.holds(e) && !given.count(want) && want != e)
            refuse("position " + std::to_string(i) + " cannot be " + character(want) + ": the encoded string holds " +
                   character(e) + " there, which goes through the jump table,\nand the cases give only " +
                   letter_list(given) + (j.fallback ? " (or the letter itself, through the default branch)" : "") +
                   ".\nChanging the table only chooses among the cases; it cannot make a new character");
        for (size_t k = 0; k < i; ++k)
            if (j.encoded[k] == e && c.line[k] != want)
                refuse("positions " + std::to_string(k) + " and " + std::to_string(i) + " both hold " + character(e) +
                       " in the encoded string, so they go through the same slot of the table and print the same "
                       "character: you ask " + character(c.line[k]) + " and " + character(want));
    }
    same_as_now(c, now, "phase4_prog");
}

// The copy's relocations of the table, one per slot, each read.
struct Slots {
    std::vector<const elf::Reloc *> original_entries, entries;
    std::map<uint64_t, std::vector<size_t>> at_slot;   // slot: the entries that apply there
    std::map<uint64_t, uint64_t> target_of;            // slot: where its R_X86_64_64 into .text points
};

// Reads each entry of the copy's table relocations, saying which is not an
// R_X86_64_64 into .text at the start of a slot.
Slots read_slots(const Context &c, const Table &t, const elf::File &original, const elf::File &mine,
                 const std::string &rela, Report &report)
{
    const JumpTable &j = t.j;
    Slots s;
    s.original_entries = relocations_in(original, j.rela_section);
    s.entries = relocations_in(mine, j.rela_section);
    if (s.entries.size() != s.original_entries.size())
        report.problem("relocation-count", rela + " has " + plural(s.entries.size(), "entry", "entries") + ", " +
                                               c.origin + " phase4.o's " + std::to_string(s.original_entries.size()) +
                                               ": one for each slot of the table.\nChange entries "
                                               "in place; add and remove none.");
    Many moved(report, "relocation-moved", "entry", "entries"), retyped(report, "relocation-retyped", "entry", "entries"),
        renamed(report, "relocation-renamed", "entry", "entries");
    for (size_t k = 0; k < s.entries.size(); ++k) {
        const elf::Reloc &r = *s.entries[k];
        std::string entry = "entry " + std::to_string(k) + " of " + rela;
        uint64_t was = k < s.original_entries.size() ? (s.original_entries[k]->offset - j.base_offset) / 8 : 0;
        if (r.offset < j.base_offset || (r.offset - j.base_offset) % 8 != 0 || (r.offset - j.base_offset) / 8 >= j.slots) {
            moved.problem(entry + " (in " + c.origin + " phase4.o, " + t.slot_name(was) + ") now applies at " + t.table +
                          "+" + hex(r.offset) + ", which is not the start of a slot:\na relocation moved to the wrong "
                          "place. Its offset says where the linker writes the address; leave it as it was.");
            continue;
        }
        uint64_t slot = (r.offset - j.base_offset) / 8;
        s.at_slot[slot].push_back(k);
        if (r.type != R_X86_64_64) {
            retyped.problem(entry + " (" + t.slot_name(slot) + ") is now " + elf::reloc_type_name(r.type) +
                            ", not R_X86_64_64: the slot holds a full 8-byte address. Leave its type as it was.");
            continue;
        }
        const elf::Symbol &sym = mine.symbol_of(r);
        if (sym.shndx != j.text) {
            std::string named = mine.symbol_name(r).empty() ? "no symbol (index " + std::to_string(r.symbol) + ")"
                                                            : clipped(mine.symbol_name(r));
            renamed.problem(entry + " (" + t.slot_name(slot) + ") now names " + named +
                            ", which is not in .text: the slot must hold the address of a case.");
            continue;
        }
        s.target_of[slot] = sym.value + static_cast<uint64_t>(r.addend);
    }
    return s;
}

// A slot with two relocations, or none.
void check_slot_counts(const Table &t, const Slots &s, Report &report)
{
    const JumpTable &j = t.j;
    for (const auto &[slot, ks] : s.at_slot) {
        if (ks.size() < 2)
            continue;
        std::string p = t.slot_name(slot) + " has " + std::to_string(ks.size()) + " relocations (entries";
        for (size_t n = 0; n < ks.size() && n < Many::kSaid; ++n)
            p += (n == 0 ? " " : n + 1 == ks.size() ? " and " : ", ") + std::to_string(ks[n]);
        if (ks.size() > Many::kSaid)
            p += " and " + plural(ks.size() - Many::kSaid, "more", "more");
        p += "):\n";
        size_t said = 0;
        for (size_t k : ks) {
            if (said == Many::kSaid)
                break;
            uint64_t was = k < s.original_entries.size() ? (s.original_entries[k]->offset - j.base_offset) / 8 : slot;
            if (was != slot && ++said)
                p += "entry " + std::to_string(k) + " belongs to " + t.slot_name(was) + "; ";
        }
        report.problem("relocation-moved", p + "a relocation moved to the wrong place.\nIts offset says where the linker writes the "
                           "address; to change where a slot jumps, change the addend instead.");
    }
    for (uint64_t slot = 0; slot < j.slots; ++slot)
        if (!s.at_slot.count(slot))
            report.problem("slot-not-relocated", t.slot_name(slot) + " has no relocation left: the linker leaves it 0, and a '" +
                           std::string(1, static_cast<char>(j.first + slot)) + "' would jump to address 0.");
}

// A slot whose target is no case: past the code, or inside it.
void check_slot_targets(const Context &c, const Table &t, const elf::File &mine, const std::string &rela,
                        const Slots &s, Report &report)
{
    const JumpTable &j = t.j;
    for (const auto &[slot, target] : s.target_of) {
        if (s.at_slot.at(slot).size() != 1 || t.output_of(static_cast<char>(j.first + slot), target))
            continue;
        // Where the cases start is what the task asks the learner to find:
        // say how, not where.
        const std::string cases =
            "In " + c.origin + " phase4.o, " + rela + "'s addends (readelf -r) point each slot at a case or at "
            "the default branch,\nand objdump -d shows what the code there prints.";
        uint64_t text_size = mine.section(j.text).size;
        size_t k = s.at_slot.at(slot).front();
        std::string how = k < s.original_entries.size()
                              ? addend_mistake(s.entries[k]->addend, s.original_entries[k]->addend,
                                               target - static_cast<uint64_t>(s.entries[k]->addend), text_size)
                              : "";
        if (target >= text_size) {
            report.problem("slot-past-code", t.slot_name(slot) + " now points to .text+" + hex(target) + ", past the end of the code (.text "
                           "is " + plural(text_size, "byte", "bytes") + "):\nthe program would jump outside it. " +
                           (how.empty() ? cases : how + "\n" + cases));
            continue;
        }
        std::string where = place(mine, j.text, target);
        report.problem("slot-wrong-target", t.slot_name(slot) + " now points to .text+" + hex(target) + (where.empty() ? "" : " (" + where + ")") +
                       ", where no case starts:\nthe program would jump into the middle of the code. " +
                       (how.empty() ? cases : how + "\n" + cases));
    }
}

}  // namespace

Report task4(const Context &c)
{
    elf::File original = read_shipped(c, "phase4");
    std::optional<JumpTable> jt = read_jump_table(original);
    if (!jt)
        refuse(original.name() + ": its switch and jump table are not where phase 4's are: not phase 4's object");
    const JumpTable &j = *jt;
    const Table t{j, std::string(original.section(j.table_section).name)};
    hold_line_to_cases(c, t);

    elf::File mine = read_copy(c, original);
    Report report;
    Allowed allowed;
    allowed.origin = c.origin;
    allowed.rela = j.rela_section;
    const std::string rela(original.section(j.rela_section).name);
    allowed.rule = "Only the jump table's relocations (" + rela + ") may change: the code, the data and the "
                   "table's own bytes in " + t.table + " stay as they are";
    compare(original, mine, allowed, report);

    // The relocations: one per slot, each an R_X86_64_64 to where a case
    // starts (or to the default branch).
    Slots s = read_slots(c, t, original, mine, rela, report);
    check_slot_counts(t, s, report);
    check_slot_targets(c, t, mine, rela, s, report);
    if (!report.ok())
        return report;
    std::optional<lab::Proc> r = link_copy_and_run(c, "phase4_prog", report);
    bool name_slots =
        r && mostly_right(r->out, c.line, [&](size_t i) { return i < j.encoded.size() && t.holds(j.encoded[i]); });
    if (r && report.ok())
        compare_output(r->out, c.line, report, [&](size_t i) -> std::string {
            if (i >= j.encoded.size() || !name_slots)
                return "";
            char e = j.encoded[i];
            if (!t.holds(e))
                return character(e) + " in the encoded string, printed as it is";
            uint64_t slot = t.slot_of(e);
            return character(e) + " in the encoded string: " + t.slot_name(slot) + " points to .text+" +
                   hex(s.target_of[slot]) + ", which prints " +
                   character(t.output_of(e, s.target_of[slot]).value_or('?'));
        });
    report.met = "phase4_prog linked with your copy prints " + escaped(c.line) +
                     ";\nonly the jump table's relocations differ from " + c.origin + " phase4.o.";
    return report;
}

}  // namespace lab::checking
