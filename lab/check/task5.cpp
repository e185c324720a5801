// Task 5: a phase module of one's own. The learner writes a module (a
// source or an object) that main.o runs through `phase`: `phase` must be
// set when the program is linked, by an R_X86_64_64 relocation to a
// function of the module, not by code at run time; the module is held to
// the rules of check/rules.h (no executable stack among them, as for task
// 3's), then linked with main.o and run.
#include "check/build.h"
#include "check/compare.h"
#include "check/line.h"
#include "check/names.h"
#include "check/rules.h"
#include "check/task_checks.h"
#include "check/words.h"
#include "exercise/tasks.h"

#include <gelf.h>

#include <optional>
#include <string>

namespace lab::checking {

namespace {

const std::string kModule = "your module";
const std::string kInitialise =
    "`phase` must be set when the program is linked: define it with your function as its initialiser,\n"
    "so that the linker fills in the address (an R_X86_64_64 relocation), not code that runs.";

// What is wrong with the module's own definition of `phase` (p), if
// anything: its size, its place, its initialiser and what that points to.
std::string defined_phase_wrong(const elf::File &mine, const elf::Symbol &p)
{
    const std::string &mod = kModule;
    const elf::Section &s = mine.section(p.shndx);
    const elf::Reloc *init = nullptr;
    for (const elf::Reloc &r : mine.relocations())
        if (r.section == p.shndx && r.offset == p.value)
            init = &r;
    if (p.size != 8)
        return mod + "'s `phase` is " + plural(p.size, "byte", "bytes") + " long: main.o's is a pointer to "
               "a function (8 bytes).";
    if (!s.nobits() && (p.value > s.bytes.size() || s.bytes.size() - p.value < 8))
        return mod + "'s `phase` lies past the end of " + clipped(s.name) + ", its section: no compiler "
               "writes such a symbol.";
    if (s.nobits())
        return mod + " defines `phase` without an initialiser (in " + clipped(s.name) + "): it is 0 when the program "
               "starts,\nand main, finding it null, prints the welcome message.\n" + kInitialise;
    if (!init)
        return mod + "'s `phase` is initialised with a number, " +
               hex(elf::little_endian(s.bytes.substr(p.value, 8))) +
               ", not with the address of a function:\nno relocation makes the linker fill it in.\n" + kInitialise;
    if (init->type != R_X86_64_64)
        return mod + "'s `phase` is filled in by a " + elf::reloc_type_name(init->type) +
               " relocation, not R_X86_64_64 (a full 8-byte address).";
    const elf::Symbol &target = mine.symbol_of(*init);
    if (!target.in_section() || !mine.section(target.shndx).executable())
        return mod + "'s `phase` points to " + clipped(mine.symbol_name(*init)) + ", which is not a function of "
               "your module: main would call it. Point it to your own function.";
    return "";
}

// What is wrong with `phase` in the module, if anything: its definition,
// or that it has none main.o can see.
std::string phase_wrong(const Context &c, const elf::File &mine)
{
    Has has = find(mine, "phase");
    if (has.kind == Has::Defined)
        return defined_phase_wrong(mine, *has.symbol);
    std::string wrong = lacking(has, "phase", kModule, lab::source_language(c.file) == lab::Language::Cxx);
    if (has.kind == Has::Common || has.kind == Has::Declared || has.kind == Has::Missing)
        wrong += "\nmain.o's common `phase` then stays 0 when the program starts, and main prints the "
                 "welcome message.";
    else
        wrong += "\nmain.o's `phase` then stays 0, and main prints the welcome message.";
    return wrong + "\n" + kInitialise;
}

// The module's faults with `phase` and with code outside it, reported: a
// constructor whose code names `phase` writes it at run time, the way this
// task rules out, and is said as one fault.
void report_phase(const elf::File &mine, const std::string &wrong, Report &report)
{
    bool code_writes_phase = false;
    for (const elf::Reloc &r : mine.relocations())
        if (r.section && mine.section(r.section).executable() && mine.symbol_name(r) == "phase")
            code_writes_phase = true;
    Report outside;
    bool constructor =
        no_code_outside(mine, kModule, "A phase module runs nothing but the function `phase` points to.", outside);
    if (constructor && code_writes_phase) {
        report.problem("phase-set-at-run-time", "`phase` is set at run time, by a constructor of your module that writes it when the "
                       "program starts\n(code you wrote, or the compiler's, for an initialiser that is not a "
                       "constant, such as what a function returns).\nIt should be defined with a constant initialiser instead, the "
                       "address of your function:\n" + kInitialise);
        report.also(outside, 1);
    } else {
        if (!wrong.empty())
            report.problem("phase-not-a-function", wrong);
        report.also(outside);
    }
}

}  // namespace

Report task5(const Context &c)
{
    elf::File main_o = read_shipped(c, "main");
    check_line_basics(c);
    lab::Sandbox box(c.sandbox);
    Report report;
    std::optional<Module> module = learners_module(c, box, report);
    if (!module)
        return report;
    const Part &object = module->object;
    const elf::File &mine = module->file;
    if (!not_an_edited_copy(c, mine, report))
        return report;
    no_library_names(mine, {main_o}, kModule, "", report);
    nothing_hidden(mine, kModule, report);
    no_linker_tables(mine, kModule, report);
    known_bindings(mine, kModule, report);
    no_executable_stack(mine, kModule, report);
    report_phase(mine, phase_wrong(c, mine), report);
    if (!report.ok())
        return report;
    std::optional<lab::Proc> r =
        link_and_run(c, {shipped_part(c, box, "main"), object}, object, "your_prog", box, report);
    if (r && report.ok())
        compare_output(r->out, c.line, report);
    report.met = "main.o linked with your module prints " + escaped(c.line) +
                     ";\n`phase` is set when the program is linked, by an R_X86_64_64 relocation.";
    return report;
}

}  // namespace lab::checking
