// Task 3: phase 3's patch module. The learner writes a module of their own
// (a source or an object) that defines the table phase3.o reads, and holds
// nothing but data: it is held to the rules of check/rules.h, its table to
// what phase 3 reads of it (an array of characters, initialised, long
// enough), then linked with main.o and phase3.o in place of the shipped
// patch module and run. The line it can print is read from phase3.o's code.
#include "check/build.h"
#include "check/code.h"
#include "check/compare.h"
#include "check/line.h"
#include "check/names.h"
#include "check/objects.h"
#include "check/rules.h"
#include "check/task_checks.h"
#include "check/words.h"
#include "exercise/tasks.h"

#include <gelf.h>

#include <algorithm>
#include <optional>
#include <string>

namespace lab::checking {

namespace {

// What task 3 is checked against, read from the shipped objects: phase 3's
// table (its name and size, from the shipped patch module) and the encoded
// string phase 3 looks up in it, when its code is where phase 3's is.
struct Phase3 {
    elf::File main_o, phase3, patch;
    elf::Symbol table;   // a copy: its name is a view into the file's shared bytes
    std::string name;
    std::optional<std::string> encoded;
};

Phase3 read_phase3(const Context &c)
{
    Phase3 p{read_shipped(c, "main"), read_shipped(c, "phase3"), read_shipped(c, "phase3_patch"), {}, {}, {}};
    bool found = false;
    for (const elf::Symbol &s : p.patch.symbols())
        if (s.global() && s.in_section() && s.type == STT_OBJECT) {
            p.table = s;
            found = true;
        }
    if (!found)
        refuse(p.patch.name() + " defines no table: not phase 3's patch module");
    p.name = std::string(p.table.name);
    if (const elf::Symbol *code = defined_symbol(p.phase3, "do_phase"))
        p.encoded = frame_string(p.phase3.section(code->shndx).bytes.substr(code->value, code->size));
    return p;
}

// Refuses a line phase 3 cannot print, or the one it prints now.
void hold_line(const Context &c, const Phase3 &p)
{
    check_line_basics(c);
    if (!p.encoded)
        return;
    std::string now;
    std::string_view entries = p.patch.section(p.table.shndx).bytes.substr(p.table.value, p.table.size);
    for (char e : *p.encoded)
        now += static_cast<unsigned char>(e) < entries.size() ? entries[static_cast<unsigned char>(e)] : '?';
    if (c.line.size() != p.encoded->size())
        refuse("the line is " + plural(c.line.size(), "byte", "bytes") + " long; phase 3 prints exactly " +
               std::to_string(p.encoded->size()) + " characters, one for each byte of its encoded string");
    same_as_now(c, now, "phase3_prog with " + c.origin + " patch module");
}

// The learner's table as phase 3 will read it: an array of characters,
// given its bytes, as long as the entries phase 3 reads.
void check_table(const elf::File &mine, const Has &has, const Phase3 &p, bool filled_at_start, Report &report)
{
    const std::string mod = "your module", &name = p.name;
    uint64_t needed = 0;
    if (p.encoded)
        for (char e : *p.encoded)
            needed = std::max<uint64_t>(needed, static_cast<unsigned char>(e) + 1);
    if (has.kind == Has::Defined) {
        const elf::Symbol &t = *has.symbol;
        const elf::Section &s = mine.section(t.shndx);
        bool pointer = false;
        for (const elf::Reloc &r : mine.relocations())
            if (r.section == t.shndx && r.offset >= t.value && r.offset < t.value + std::max<uint64_t>(t.size, 1))
                pointer = true;
        if (pointer)
            report.problem("table-holds-address", mod + "'s " + name + " holds an address (a relocation applies to it): it is a pointer "
                           "to the characters,\nbut phase3.o takes " + name + " to be the characters themselves "
                           "(it indexes the table's own bytes).\nDefine an array: char " + name + "[" +
                           std::to_string(p.table.size) + "] = { ... };");
        else if (s.nobits() && !filled_at_start)   // (when filled at the start, said apart)
            report.problem("table-not-initialised", mod + " defines " + name + " without an initialiser (in " + clipped(s.name) +
                           "): its bytes are all zero when the program starts,\nso phase 3 would print zero bytes. "
                           "Give it an initialiser.");
        else if (!s.nobits() && needed && t.size < needed)
            // Which entries phase 3 reads is the task's to find: not named.
            report.problem("table-size", mod + "'s " + name + " is " + plural(t.size, "byte", "bytes") + " long, but phase 3 reads "
                           "entries past its end:\nthe table needs " +
                           std::to_string(p.table.size) + " entries, one for each byte value.");
    } else if (has.kind == Has::Common) {
        // An object compiled with -fcommon (lab compiles sources without).
        report.problem("table-common-symbol", mod + " declares " + name + " without an initialiser, as a common symbol (it was compiled "
                       "with -fcommon):\nthe linker gives it zero-filled space, so phase 3 would print zero bytes. "
                       "Give it an initialiser.");
    }
}

// The rules that keep code and other names out of a patch module.
void check_data_only(const elf::File &mine, const Phase3 &p, const Has &has, bool filled_at_start, Report &report)
{
    const std::string mod = "your module", &name = p.name;
    Report runs;
    data_only(mine, mod, runs);
    no_code_outside(mine, mod, "A patch module holds data only: the table, not code that runs.", runs);
    // A table whose initialiser is not a constant is filled in by code the
    // compiler writes, run when the program starts: that one fault is said
    // as such, not as the code, function and constructor it brings.
    if (filled_at_start)
        report.problem("table-set-at-run-time", mod + "'s " + name + " is filled in by code when the program starts (a constructor): "
                       "its initialiser is not\na constant, so the object holds zeros (in " +
                       clipped(mine.section(has.symbol->shndx).name) + ") and the patch module runs code. Give it constant "
                       "entries\n(in C++, constexpr), which the compiler writes into the object.");
    else
        report.also(runs);
    nothing_hidden(mine, mod, report);
    no_linker_tables(mine, mod, report);
    known_bindings(mine, mod, report);
    no_library_names(mine, {p.main_o, p.phase3}, mod, name, report);
    only_the_table(mine, {p.main_o, p.phase3}, mod, name, has, report);
}

}  // namespace

Report task3(const Context &c)
{
    const Phase3 p = read_phase3(c);
    hold_line(c, p);

    lab::Sandbox box(c.sandbox);
    Report report;
    std::optional<Module> module = learners_module(c, box, report);
    if (!module)
        return report;
    const Part &object = module->object;
    const elf::File &mine = module->file;
    if (std::optional<std::string> which = shipped_module_like(c, mine, &p.patch))
        refuse(c.file + " is a copy of the shipped " + *which + ": task 3 takes a patch module of your own, " +
               "one that defines " + p.name + " and nothing else");
    if (!not_an_edited_copy(c, mine, report))
        return report;
    Has has = find(mine, p.name);
    const bool filled_at_start =
        has.kind == Has::Defined && mine.section(has.symbol->shndx).nobits() && has_constructor(mine);
    check_data_only(mine, p, has, filled_at_start, report);
    check_table(mine, has, p, filled_at_start, report);
    if (!report.ok())
        return report;
    std::optional<lab::Proc> r = link_and_run(
        c, {shipped_part(c, box, "main"), shipped_part(c, box, "phase3"), object}, object, "phase3_prog", box, report);
    if (!report.ok() && has.kind != Has::Defined)
        report.problems.back() += "\n" + capital(lacking(has, p.name, "your module", lab::source_language(c.file) == lab::Language::Cxx)) +
                                  "\nDefine the table, global and initialised.";
    if (r && report.ok()) {
        bool name_entries = mostly_right(r->out, c.line);
        compare_output(r->out, c.line, report, [&](size_t i) -> std::string {
            if (!p.encoded || i >= p.encoded->size() || !name_entries)
                return "";
            unsigned char e = static_cast<unsigned char>((*p.encoded)[i]);
            return "phase 3 prints entry " + std::to_string(e) + " (" + hex(e) + ") of " + p.name + " there";
        });
    }
    report.met = "phase3_prog, linked from main.o, " + c.origin + " phase3.o and your patch module,\nprints " +
                     escaped(c.line) + ".";
    return report;
}

}  // namespace lab::checking
