// `lab explain PROGRAM OBJECT...`: how a program was linked from its
// objects. This file runs the parts in order (explain/model.h lists them)
// and reads the command line; the report's small helpers are here too.
#include "explain/explain.h"

#include <elf.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>

#include "explain/held_report.h"
#include "explain/model.h"
#include "base/lab.h"

namespace elf = lab::elf;

namespace lab {

namespace explaining {

// Byte i of the result holds bits 8i to 8i+7 of v, lowest first: v = 0x1234 with width 4 gives the
// bytes 34 12 00 00.
std::string little_endian_bytes(uint64_t v, unsigned width)
{
    std::string s(width, '\0');
    for (unsigned i = 0; i < width; ++i)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

// Always throws. The message lists the objects' names in the order given, separated by single
// spaces, after the program's name.
void not_linked_from(const Inputs &in, const std::string &what)
{
    std::string list;
    for (const elf::File &o : in.objects)
        list += (list.empty() ? "" : " ") + o.name();
    throw elf::Error(what + ": " + in.program.name() + " was not linked from " + list +
                     " (give the program, then the objects it was linked from)");
}

// For each object, builds three indexes from its relocations: by the section each one patches, by
// the section its symbol is defined in, and a count of uses per symbol name. All three vectors are
// sized to the number of objects, so an object index taken from objects can be used directly.
RelocIndex::RelocIndex(const std::vector<elf::File> &objects)
    : in_(objects.size()), into_(objects.size()), uses_(objects.size())
{
    for (size_t o = 0; o < objects.size(); ++o) {
        const elf::File &f = objects[o];
        for (const elf::Reloc &r : f.relocations()) {
            in_[o][r.section].push_back(&r);
            const elf::Symbol &s = f.symbol_of(r);
            if (s.in_section())
                into_[o][s.shndx].push_back(&r);
            // Section symbols and nameless symbols are not counted, so uses() counts only
            // references by name.
            if (s.type != STT_SECTION && !s.name.empty())
                ++uses_[o][std::string(s.name)];
        }
        // The sort by offset is what from() relies on for its binary search. stable_sort keeps
        // file order among relocations at the same offset.
        for (auto &[section, v] : in_[o])
            std::stable_sort(v.begin(), v.end(), [](const elf::Reloc *a, const elf::Reloc *b) { return a->offset < b->offset; });
    }
}

const std::vector<const elf::Reloc *> &RelocIndex::in(size_t object, size_t section) const
{
    // A shared empty vector lets a section with no relocations return a reference without
    // inserting into the map, so the method can stay const.
    static const std::vector<const elf::Reloc *> none;
    auto found = in_[object].find(section);
    return found == in_[object].end() ? none : found->second;
}

const std::vector<const elf::Reloc *> &RelocIndex::into(size_t object, size_t section) const
{
    static const std::vector<const elf::Reloc *> none;
    auto found = into_[object].find(section);
    return found == into_[object].end() ? none : found->second;
}

// Returns the first relocation of the section at or after offset. With offsets 0, 8 and 16, offset
// 9 gives the one at 16, and offset 17 gives end().
std::vector<const elf::Reloc *>::const_iterator RelocIndex::from(size_t object, size_t section, uint64_t offset) const
{
    const std::vector<const elf::Reloc *> &v = in(object, section);
    return std::lower_bound(v.begin(), v.end(), offset, [](const elf::Reloc *r, uint64_t off) { return r->offset < off; });
}

// Gives 0 for a name the object never references by name.
size_t RelocIndex::uses(size_t object, const std::string &name) const
{
    auto found = uses_[object].find(name);
    return found == uses_[object].end() ? 0 : found->second;
}

}  // namespace explaining

namespace {

// Rejects inputs the analysis cannot work from, before any of it runs: the first file must be
// linked and have both section and program headers. Every later file must be relocatable and
// appear only once, with duplicates detected by name.
void check_inputs(const explaining::Inputs &in)
{
    if (!in.program.linked())
        throw elf::Error(in.program.name() + ": is an object, not a linked program: give the program " +
                         "first, then the objects it was linked from");
    if (in.program.sections().empty())
        throw elf::Error(in.program.name() + ": has no section headers; lab needs them to find the objects' "
                         "sections in it");
    if (in.program.segments().empty())
        throw elf::Error(in.program.name() + ": has no program headers, so nothing is loaded from it");
    std::set<std::string> names;
    for (const elf::File &o : in.objects) {
        if (!o.relocatable())
            throw elf::Error(o.name() + ": is a linked program, not an object: give one program, " +
                             "then the objects it was linked from");
        if (!names.insert(o.name()).second)
            throw elf::Error(o.name() + ": is given twice; a program links each object once");
    }
}

// Printed when option reading returns false, and the run then exits 0.
void help(std::ostream &out)
{
    out << "usage: lab explain [--html] PROGRAM OBJECT...\n"
           "\n"
           "Shows how PROGRAM was linked from OBJECT... (give them in the order they were\n"
           "linked): each global symbol and what the linker made of it, where each object's\n"
           "sections went in the program, and every relocation of every object computed\n"
           "again (S + A, S + A - P, L + A - P) and compared with the bytes the program\n"
           "holds. Works on programs linked by GNU ld, gold, lld and mold.\n"
           "\n"
           "  --html      write a self-contained web page (a picture of the layout and the\n"
           "              relocations, then the report) instead of the text report\n"
           "  --map FILE  the linker's map of the link (-Wl,-Map=FILE): it settles where a\n"
           "              section whose bytes occur in several places went, and every\n"
           "              placement is checked against it\n"
           "\n"
           "Exit status: 0 when every relocation agrees with the program's bytes, 1 when\n"
           "any does not, 2 for bad usage or a file it cannot read (or objects the program\n"
           "was not linked from).\n"
           "\n"
           "example: lab explain build/phase1_prog objects/main.o objects/phase1.o\n";
}

}  // namespace

int explain(const elf::File &program, const std::vector<elf::File> &objects, Format format, std::ostream &out,
            std::ostream &err, const std::string &map)
{
    using namespace explaining;
    // The index, the map and check_inputs come before any analysis. in keeps a pointer into
    // linker_map, so the optional must live as long as in is used.
    RelocIndex relocs(objects);
    std::optional<LinkerMap> linker_map;
    if (!map.empty())
        linker_map.emplace(map);
    // The map pointer is null when no --map was given.
    Inputs in{program, objects, relocs, linker_map ? &*linker_map : nullptr};
    check_inputs(in);
    ProgramFacts facts(program);
    Symbols symbols(in, facts);
    std::optional<Layout> built;
    // If build_layout fails and some object is fat LTO, the error is rethrown with an LTO
    // explanation. The throw leaves the loop, so only the first fat object in order is named.
    try {
        built = build_layout(in, facts, symbols);
    } catch (const elf::Error &e) {
        // A fat LTO object's code is not in a program linked with -flto.
        for (const elf::File &o : objects)
            if (lto_kind(o) == LtoKind::Fat)
                throw elf::Error(std::string(e.what()) + "; " + lto_note(o.name(), LtoKind::Fat) +
                                 ": the link optimised it (gcc's link step does so for such objects unless given "
                                 "-fno-lto), the program's code was compiled from the latter, and lab can trace "
                                 "none of it (link with -fno-lto to explain the link)");
        // If no object is fat LTO, the original error is rethrown unchanged.
        throw;
    }
    Layout &layout = *built;
    // Slim and fat LTO objects each add a note to the layout, in object order, so the report can
    // mention them even when the layout was built.
    for (const elf::File &o : objects)
        if (lto_kind(o) == LtoKind::Slim)
            layout.notes.push_back(lto_note(o.name(), LtoKind::Slim) + ".");
        else if (lto_kind(o) == LtoKind::Fat)
            layout.notes.push_back(lto_note(o.name(), LtoKind::Fat) + ": if the link optimised it (-flto; lld "
                                   "does not read GCC's), the program's code was compiled again from the latter, and "
                                   "lab checks it as the object's only where its bytes are the same.");
    Analysis a{in, facts, symbols, layout, {}, {}, {}};
    describe_symbols(a);
    Evaluator eval(in, facts, symbols, layout);
    // One evaluation per relocation, grouped by object in the given order and in each object's
    // relocation order. The report's row numbers follow this order.
    for (size_t o = 0; o < objects.size(); ++o)
        for (const elf::Reloc &r : objects[o].relocations())
            a.evaluations.push_back(eval.evaluate(o, r));
    if (format == Format::Html)
        print_html(a, out);
    else
        print_text(a, out);
    // bad counts every disagreement, but only the first disagreeing checked evaluation is
    // described on err. The loop breaks after that one.
    size_t bad = a.disagreements();
    if (bad == 0)
        return 0;
    for (const Evaluation &k : a.evaluations)
        if (k.checked && !k.agrees) {
            err << shown("lab explain: " + program.name() + ": " +
                         plural(bad, "relocation disagrees", "relocations disagree") +
                         " with the program's bytes, the first: " + in.name(k.object) + " " + k.where + " " + k.type +
                         " " + k.symbol)
                << "\n";
            break;
        }
    return 1;
}

}  // namespace lab

int lab_explain(const lab::Args &args)
{
    lab::Format format = lab::Format::Text;
    std::vector<std::string> files;
    std::string map;
    // Any word that is not --html or --map goes into files. The first is the program and the rest
    // are objects, in link order.
    bool read = lab::Options()
                    .flag("--html", [&] { format = lab::Format::Html; })
                    .value("--map", map)
                    .words([&](const std::string &w) { files.push_back(w); }, true)
                    .unknown([](const std::string &a) { return "no option '" + a + "'"; })
                    .read(args);
    // A false result from read() shows the help and exits 0.
    if (!read) {
        lab::help(std::cout);
        return 0;
    }
    // At least two files are needed: a program and one or more objects.
    if (files.empty())
        throw lab::UsageError("give a program and the objects it was linked from");
    if (files.size() == 1)
        throw lab::UsageError("give the objects " + files[0] + " was linked from, after it");
    // A failure's one line names files, sections and symbols: shown() keeps
    // a newline in a name from making it two.
    try {
        elf::File program(files[0]);
        std::vector<elf::File> objects;
        for (size_t i = 1; i < files.size(); ++i) {
            // refuse_bitcode runs on each object file before it is opened as ELF.
            lab::explaining::refuse_bitcode(files[i]);
            objects.emplace_back(files[i]);
        }
        // The report is written to std::cout only after explain returns. A throw during the run
        // therefore leaves stdout empty, while the status line goes to std::cerr directly.
        lab::explaining::HeldReport report;
        int status = lab::explain(program, objects, format, report, std::cerr, map);
        report.write_to(std::cout);
        return status;
    } catch (const elf::Error &e) {
        // The message is rethrown through shown() so that a file or symbol name holding a newline
        // cannot split it into two lines.
        throw elf::Error(lab::explaining::shown(e.what()));
    }
}
