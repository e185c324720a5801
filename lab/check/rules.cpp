// The rules that keep code out of a module that must be data: see
// check/rules.h.
#include "check/rules.h"

#include <gelf.h>

#include <cstdint>
#include <initializer_list>
#include <set>

#include "check/words.h"

namespace lab::checking {

namespace {

// A name of the C implementation's: one that begins with an underscore, as
// C reserves them (`_init`, `__gmon_start__`, `_IO_stdin_used`), but for a
// name g++ mangled (`_Z...`).
bool reserved_name(std::string_view name)
{
    // "_init" and "__gmon_start__" count as reserved, "_Z3foov" does not, and neither does a lone
    // "_", since the size test needs two characters.
    return name.size() > 1 && name[0] == '_' && name.compare(0, 2, "_Z") != 0;
}

// Whether a section's name is one the linkers place among the data:
// .data, .rodata, .bss and their .NAME.* pieces (and the large model's).
bool data_section_name(std::string_view name)
{
    // A name matches as the base itself or as the base followed by a dot: ".data.rel.ro" and
    // ".bss.x" match, ".datax" does not.
    for (const char *base : {".data", ".rodata", ".bss", ".ldata", ".lrodata", ".lbss"})
        if (name == base || name.rfind(std::string(base) + ".", 0) == 0)
            return true;
    return false;
}

// Whether a section only describes the module, by its type and its name
// together (a linker places and reads sections by their names, whatever
// their types): its symbols and their names, relocations of data, the
// compiler's name, the stack note, debugging information, notes of the
// processor features it needs.
bool bookkeeping_section(const elf::Section &s)
{
    const uint32_t kAddrsig = 0x6fff4c03;   // SHT_LLVM_ADDRSIG, clang's
    // Among notes, only the property note describes the module. Any other note, and past this
    // point any allocated section, is not bookkeeping.
    if (s.type == SHT_NOTE)
        return s.name == ".note.gnu.property";
    if (s.allocated())
        return false;
    switch (s.type) {
    case SHT_SYMTAB:
        return s.name == ".symtab";
    case SHT_STRTAB:
        return s.name == ".strtab" || s.name == ".shstrtab";
    case SHT_RELA:
    case SHT_REL: {
        // The ".rela" prefix is stripped first, since ".rel" begins it too: ".rela.data" leaves
        // ".data" and passes, ".rela.text" leaves ".text" and fails, and a name with neither
        // prefix stays whole and fails the inequality.
        std::string_view of = s.name.substr(s.name.rfind(".rela", 0) == 0 ? 5 : s.name.rfind(".rel", 0) == 0 ? 4 : 0);
        return of != s.name && (data_section_name(of) || of.rfind(".debug_", 0) == 0);
    }
    case SHT_GROUP:
        return s.name == ".group";
    case SHT_PROGBITS:
        // The PROGBITS that pass are the compiler's .comment, debugging sections, and a stack note
        // that is not executable, each matched by its name as well as its type.
        return s.name == ".comment" || (s.name == ".note.GNU-stack" && !s.executable()) ||
               s.name.rfind(".debug_", 0) == 0;
    default:
        // Any other type passes only as clang's address-significance table under its own name.
        return s.type == kAddrsig && s.name == ".llvm_addrsig";
    }
}
}  // namespace

bool no_code_outside(const elf::File &f, const std::string &mod, const std::string &why, Report &report)
{
    // Matches a name that begins with any of the prefixes, so ".init_array.00100" counts as
    // .init_array.
    auto named = [](std::string_view name, std::initializer_list<const char *> prefixes) {
        for (const char *p : prefixes)
            if (name.rfind(p, 0) == 0)
                return true;
        return false;
    };
    bool constructor = false;
    // Each Many carries its own kind and count line, so constructors and destructors are counted
    // apart.
    Many before_main(report, "constructor", "section", "sections"), after_main(report, "destructor", "section", "sections");
    for (const elf::Section &s : f.sections()) {
        // A section runs code before main by its type or by its name. ".init" and ".fini" match
        // exactly; the arrays, ".ctors" and ".dtors" also match with a suffix.
        bool before = s.type == SHT_INIT_ARRAY || s.type == SHT_PREINIT_ARRAY ||
                      named(s.name, {".init_array", ".preinit_array", ".ctors"}) || s.name == ".init";
        bool after = s.type == SHT_FINI_ARRAY || named(s.name, {".fini_array", ".dtors"}) || s.name == ".fini";
        // The result records only before-main sections, whatever is reported; a section that is
        // both before and after is said as a constructor alone.
        constructor |= before;
        if (before)
            before_main.problem(mod + " has a constructor (section " + clipped(s.name) + "): code that runs when the "
                                      "program starts, before main.\n" + why);
        else if (after)
            after_main.problem(mod + " has a destructor (section " + clipped(s.name) + "): code that runs when the "
                                     "program ends, after main.\n" + why);
    }
    Many ifuncs(report, "ifunc", "name", "names"), reserved(report, "reserved-name", "name", "names");
    for (const elf::Symbol &s : f.symbols()) {
        // An undefined symbol is a reference to another module's definition, not something this
        // one brings.
        if (s.undefined())
            continue;
        // An IFUNC is reported at any binding, a reserved name only when global, as a local one
        // cannot replace the implementation's.
        if (s.type == STT_GNU_IFUNC)
            ifuncs.problem(mod + " defines " + clipped(s.name) + " as an IFUNC: its resolver is code that runs while "
                                 "the program is loaded, before main.\n" + why);
        else if (s.global() && reserved_name(s.name))
            reserved.problem(mod + " defines " + clipped(s.name) + ": a name that begins with an underscore is the C "
                                 "implementation's,\nand the start files call some of them (_init, __gmon_start__) "
                                 "before main; yours would be called instead.\nRename it, or make it static.");
    }
    return constructor;
}

bool has_constructor(const elf::File &f)
{
    // The findings go to a throwaway report. Only the result matters here, so the module name and
    // the reason stay empty.
    Report ignored;
    return no_code_outside(f, "", "", ignored);
}

void no_linker_tables(const elf::File &f, const std::string &mod, Report &report)
{
    Many sections(report, "section-type-mismatch", "section", "sections");
    for (const elf::Section &s : f.sections()) {
        // A section named ".rel…" that is allocated, or that is not of a relocation type, is one
        // the linker would read as relocations though it is not one.
        bool relocations = s.name.rfind(".rel", 0) == 0 && (s.allocated() || (s.type != SHT_RELA && s.type != SHT_REL));
        bool dynamic = false;
        // Dynamic names match exactly or with a dot and more: ".got.plt" matches through ".got",
        // ".gotx" does not.
        for (const char *name : {".dynamic", ".dynsym", ".dynstr", ".interp", ".hash", ".gnu.hash", ".got", ".plt",
                                 ".gnu.version"})
            dynamic |= s.name == name || s.name.rfind(std::string(name) + ".", 0) == 0;
        if (relocations || dynamic)
            sections.problem(mod + " has a section " + clipped(s.name) + " that is not what its name says to the linker: it "
                                 "would take its bytes for\n" +
                           (relocations ? "relocations the loader applies when the program starts, and those can "
                                          "call code of yours before main."
                                        : "the program's own tables of dynamic linking.") +
                           "\nNo compiler makes such a section: drop it.");
    }
}

void known_bindings(const elf::File &f, const std::string &mod, Report &report)
{
    Many names(report, "symbol-binding", "name", "names");
    // These four are the bindings accepted; any other value is reported by its number.
    for (const elf::Symbol &s : f.symbols())
        if (s.bind != STB_LOCAL && s.bind != STB_GLOBAL && s.bind != STB_WEAK && s.bind != STB_GNU_UNIQUE)
            names.problem(mod + "'s symbol " + clipped(s.name) + " has binding " + std::to_string(s.bind) +
                           ", which no compiler makes: linkers may take it for a global definition.\nRecompile the "
                           "module.");
}

void data_only(const elf::File &f, const std::string &mod, Report &report)
{
    // Where a module has code, the sections that only describe that code
    // (its relocations, its unwind records) are said with it, not apart.
    bool code = false;
    // First the rule finds whether the module has any code with bytes, since that decides whether
    // the sections describing code are skipped below.
    for (const elf::Section &s : f.sections())
        code |= s.executable() && s.size > 0;
    auto describes_code = [&](const elf::Section &s) {
        if (s.name == ".eh_frame" || s.name == ".rela.eh_frame")
            return true;
        // A non-allocated relocation section whose info field names an executable section
        // describes code. The bounds test keeps section() from being asked for an index past the
        // table.
        return (s.type == SHT_RELA || s.type == SHT_REL) && !s.allocated() && s.info < f.sections().size() &&
               f.section(s.info).executable();
    };
    Many code_sections(report, "code-in-data-module", "section", "sections"), other_sections(report, "section-not-allowed", "section", "sections");
    for (const elf::Section &s : f.sections()) {
        // Section 0 is the null section. Sections describing code are skipped only when code
        // exists, so a relocation section without its code is still reported.
        if (s.index == 0 || (code && describes_code(s)))
            continue;
        // A data name alone is not enough: a ".data.tbl" of PROGBITS or NOBITS passes, but a
        // ".data" of another type must pass as bookkeeping. An empty .text, which holds no code,
        // passes too.
        bool placed_as_data = data_section_name(s.name) && (s.type == SHT_PROGBITS || s.type == SHT_NOBITS);
        // Code is tested first, so an executable section with a data name is still reported as
        // code.
        if (s.executable() && s.size > 0)
            code_sections.problem(mod + " has code (section " + clipped(s.name) + ", " + plural(s.size, "byte", "bytes") +
                           "): a patch module holds data only, the table.\nDefine no function in it (a constexpr one that only "
                                 "computes the table's initialiser leaves none).");
        else if (s.name == ".note.GNU-stack")
            continue;   // said by no_executable_stack, below
        else if (!placed_as_data && !bookkeeping_section(s) && !(s.name == ".text" && s.size == 0))
            other_sections.problem(mod + " has a section " + clipped(s.name) + ": a patch module keeps its table in .data, .rodata "
                                 "or .bss.\nThe linker places a section by its name, and one of another name may "
                                 "end up among the program's code.");
    }
    // The stack note is checked here as well, so a data module's report covers it along with the
    // rest.
    no_executable_stack(f, mod, report);
    Many functions(report, "function-in-data-module", "function", "functions");
    // Function symbols are reported apart from code sections: a defined STT_FUNC counts even when
    // it lies in an empty or non-executable section.
    for (const elf::Symbol &s : f.symbols())
        if (s.type == STT_FUNC && !s.undefined() && !s.common())
            functions.problem(mod + " defines a function, " + clipped(s.name) + ": a patch module holds data only, the "
                                 "table.\nDefine no function in it, not even one that never runs.");
}

void no_executable_stack(const elf::File &f, const std::string &mod, Report &report)
{
    // A module without the stack note asks for an executable stack as much
    // as one whose note is marked executable: linkers then make the whole
    // program's stack executable (GNU_STACK RWE), for code it could bring.
    const elf::Section *note = f.find_section(".note.GNU-stack");
    // A missing note and an executable one are two separate kinds, each stated once rather than
    // through Many.
    if (!note)
        report.problem("no-stack-note", mod + " has no .note.GNU-stack section, which every compiler writes: linkers take a module "
                             "without it\nto need an executable stack, and make the program's whole stack executable "
                             "(readelf -lW: GNU_STACK RWE).\nCompile your module from a C or C++ source.");
    else if (note->executable())
        report.problem("executable-stack", mod + " asks for an executable stack (its .note.GNU-stack is marked executable): linkers "
                             "then make the\nprogram's whole stack executable (readelf -lW: GNU_STACK RWE). Drop "
                             "what asks for it (in GNU C, a\nnested function whose address is taken).");
}

void only_the_table(const elf::File &f, const std::vector<elf::File> &others, const std::string &mod,
                    const std::string &table, const Has &has, Report &report)
{
    // These are the names the other modules reference but leave undefined. A definition of one of
    // them here is left to no_library_names.
    std::set<std::string_view> used;
    for (const elf::File &o : others)
        for (const elf::Symbol &s : o.symbols())
            if (s.undefined())
                used.insert(s.name);
    Many names(report, "extra-global-name", "name", "names");
    // Exempt are the table itself, the symbol find() matched for it (which lacking() describes),
    // functions and IFUNCs, which other rules report, and reserved names.
    for (const elf::Symbol &s : f.symbols())
        if (s.global() && !s.undefined() && s.name != table && &s != has.symbol && s.type != STT_FUNC &&
            s.type != STT_GNU_IFUNC && !reserved_name(s.name) && !used.count(s.name))
            names.problem(mod + " defines " + clipped(s.name) + " too: a patch module defines one global name, the table.\n"
                                 "Any other could stand in for a function of the program or the C library; make "
                                 "it static, or drop it.");
}

void nothing_hidden(const elf::File &f, const std::string &mod, Report &report)
{
    // This is clang's section type for libraries the linker should add; it is caught by that type
    // or by the name ".deplibs".
    const uint32_t kDependentLibraries = 0x6fff4c04;   // SHT_LLVM_DEPENDENT_LIBRARIES
    Many bytecode(report, "lto-bytecode", "section", "sections"), libraries(report, "linker-libraries", "section", "sections");
    for (const elf::Section &s : f.sections()) {
        // LTO bytecode is caught by GCC's section prefix or by clang's section name.
        if (s.name.rfind(".gnu.lto_", 0) == 0 || s.name == ".llvmbc")
            bytecode.problem(mod + " holds LTO bytecode (section " + clipped(s.name) + "): code the linker would compile into "
                                 "the program, which the check cannot see.\nCompile it without -flto.");
        else if (s.type == kDependentLibraries || s.name == ".deplibs")
            libraries.problem(mod + " asks the linker to add libraries (section " + clipped(s.name) + "): their code would run "
                                 "in the program.\nDrop the section.");
    }
}

void no_library_names(const elf::File &f, const std::vector<elf::File> &others, const std::string &mod,
                      const std::string &except, Report &report)
{
    // The set holds views into the other objects' names, so those objects must outlive it. The
    // `except` name is dropped: it is the one this module is meant to define.
    std::set<std::string_view> used;
    for (const elf::File &o : others)
        for (const elf::Symbol &s : o.symbols())
            if (s.undefined() && !s.name.empty() && s.name != except)
                used.insert(s.name);
    Many names(report, "c-library-name", "name", "names");
    // A versioned definition is compared up to its '@', so "puts@@GLIBC_2.2.5" is looked up as
    // "puts"; a name without '@' is looked up whole.
    for (const elf::Symbol &s : f.symbols())
        if (s.global() && !s.undefined() && used.count(s.name.substr(0, s.name.find('@'))))   // puts@@GLIBC_2.2.5 too
            names.problem(mod + " defines " + clipped(s.name) + ", which the program takes from the C library: "
                           "yours would replace it.\nRename it or make it static.");
}
}  // namespace lab::checking
