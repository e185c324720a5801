// The Symbols part of lab explain's report: for each global name, who
// defines it, who refers to it, and what the resolver says the linker made
// of it; then the objects' local symbols and where they went.
#include <elf.h>

#include <map>
#include <string_view>

#include "explain/model.h"

namespace lab::explaining {

using elf::hex;

namespace {

std::string join(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &x : v)
        s += (s.empty() ? "" : ", ") + x;
    return s;
}

// The program's section holding an address. A thread-local symbol's address
// is its place in the thread-local block's image (.tdata, then .tbss), which
// shares addresses with the sections after .tdata (.tbss takes no room), so
// it is looked for among the thread-local sections only, never by address
// alone.
std::string section_name(const elf::File &program, uint64_t addr, bool tls = false)
{
    const elf::Section *s = tls ? nullptr : program.section_at(addr);
    if (tls)
        for (const elf::Section &t : program.sections())
            if (t.allocated() && (t.flags & SHF_TLS) && addr >= t.addr && addr - t.addr < t.size)
                s = &t;
    return s ? std::string(s->name) : tls ? "no thread-local section" : "no section";
}

// Where the program's symbol table puts a symbol of the linker's: in the
// section its index names, or just past its end (__stop_SEC, _end), which is
// where the section after it may start; a thread-local one in the block.
std::string where_listed(const elf::File &program, const elf::Symbol &ps, uint64_t addr)
{
    if (ps.type == STT_TLS)
        return "offset " + hex(ps.value) + " in the thread-local block, as the program's symbol table lists it";
    if (ps.absolute())
        return hex(ps.value) + ", an absolute value in the program's symbol table";
    if (ps.in_section() && ps.shndx < program.sections().size()) {
        const elf::Section &s = program.section(ps.shndx);
        if (addr == s.end() && s.size != 0)
            return hex(addr) + ", just past the end of " + std::string(s.name);
        if (addr >= s.addr && addr < s.end())
            return hex(addr) + " in " + std::string(s.name);
    }
    // (mold lists some of its symbols under section 1, whatever their address.)
    return hex(addr);
}

// How the program's symbol table lists a symbol.
std::string in_program(const elf::Symbol &s)
{
    std::string kind = elf::symbol_bind_name(s.bind) + " " + elf::symbol_type_name(s.type);
    return "in the program's symbol table: " + kind + (s.local() ? " (the linker made it local)" : "");
}

std::string library_of(const elf::File &program, const elf::Symbol &dyn)
{
    std::string library(dyn.library);
    if (library.empty()) {
        for (std::string_view l : program.needed())
            library += (library.empty() ? "" : " or ") + std::string(l);
        if (program.needed().size() > 1)
            library = "one of " + library;
    }
    return library.empty() ? "a shared library" : library;
}

// What the objects say of a global name: who defines it, has it common,
// leaves it undefined, refers to it; and of the definitions that lost, why.
struct Mentions {
    std::vector<std::string> defined, common, undefined, referred, yielded;
};

// Each object's global symbols by name, read once (an object may hold
// thousands, and each name would otherwise search them all).
using GlobalIndex = std::map<std::string_view, std::vector<std::pair<size_t, const elf::Symbol *>>>;

GlobalIndex index_globals(const Inputs &in)
{
    GlobalIndex index;
    for (size_t o = 0; o < in.objects.size(); ++o)
        for (const elf::Symbol &s : in.objects[o].symbols())
            if (s.global() && !s.name.empty())
                index[s.name].push_back({o, &s});
    return index;
}

Mentions mentions_of(const Analysis &a, const GlobalIndex &index, const std::string &n, const Resolution &res)
{
    const Inputs &in = a.in;
    Mentions m;
    auto &[defined, common, undefined, referred, yielded] = m;
    auto found = index.find(n);
    if (found != index.end())
        for (const auto &[o, sp] : found->second) {
            const elf::File &f = in.objects[o];
            const elf::Symbol &s = *sp;
            if (s.in_section()) {
                defined.push_back(f.name() + " " + std::string(f.section(s.shndx).name) + "+" + hex(s.value) + " (" +
                                  elf::symbol_type_name(s.type) + ", " + plural(s.size, "byte", "bytes") +
                                  (s.bind == STB_WEAK ? ", weak" : "") + ")");
                if (&s != res.symbol && a.symbols.discarded(o, s.shndx))
                    yielded.push_back("the copy in " + f.name() + " was discarded: the linker kept " +
                                      a.symbols.kept_copy(o, s.shndx));
                else if (&s != res.symbol && res.symbol)
                    yielded.push_back("the " + std::string(s.bind == STB_WEAK ? "weak " : "") + "definition in " +
                                      f.name() + " yields to the one in " + in.name(res.object));
            } else if (s.common()) {
                common.push_back(f.name() + " (" + plural(s.size, "byte", "bytes") + ", aligned to " +
                                 std::to_string(s.value) + ")");
            } else if (s.undefined()) {
                undefined.push_back(f.name());
            } else if (s.absolute()) {
                defined.push_back(f.name() + " (absolute, " + hex(s.value) + ")");
            }
        }
    for (size_t o = 0; o < in.objects.size(); ++o) {
        size_t uses = in.relocs.uses(o, n);
        if (uses)
            referred.push_back(in.name(o) + " (" + plural(uses, "relocation", "relocations") + ")");
    }
    return m;
}

// How the program's symbol table lists the name the resolver settled, or
// why it does not.
std::string program_view(const Analysis &a, const Resolution &res)
{
    const elf::Symbol *ps = res.in_program;
    std::string view = ps ? in_program(*ps) : "not in the program's symbol table";
    if (!ps && res.how == Resolved::Defined) {   // a linker may leave folded code's names out
        auto folded = a.layout.folded_.find({res.object, res.symbol->shndx});
        if (folded != a.layout.folded_.end())
            view += ", for its code was folded with " + folded->second + " by the linker (--icf)";
    }
    return view;
}

// The lines of a name one of the objects defines: where its definition went.
void defined_lines(const Analysis &a, const std::string &n, const Resolution &res, const Mentions &m,
                   std::vector<std::string> &lines)
{
    const Inputs &in = a.in;
    const elf::Symbol *ps = res.in_program;
    std::string view = program_view(a, res);
    std::optional<uint64_t> at = a.layout.symbol_address(res.object, *res.symbol);
    if (!at) {
        const Gone *g = a.layout.gone(res.object, res.symbol->shndx);
        lines.push_back("-> defined in " + in.name(res.object) + ", in a section " +
                        (g ? "that is not in the program: " + g->why : std::string("whose place is not known")));
        return;
    }
    // An indirect function: the object's symbol names its resolver,
    // and what calls and pointers reach is its PLT entry.
    const Plt *ifunc = res.symbol->type == STT_GNU_IFUNC ? a.facts.ifunc_plt(*at) : nullptr;
    if (ifunc) {
        lines.push_back("-> " + n + " is an indirect function: its resolver at " + hex(*at) + " in " +
                        section_name(in.program, *at) + "; calls and pointers reach its PLT entry at " +
                        hex(ifunc->entry) + " in " + section_name(in.program, ifunc->entry) +
                        ", whose GOT slot R_X86_64_IRELATIVE fills when the program starts");
        lines.push_back("   " + view + (ps ? " at " + hex(a.facts.address(*ps)) : ""));
        return;
    }
    lines.push_back((m.common.empty() ? std::string("-> ")
                                      : "-> the common symbol yields to the initialised definition in " +
                                            in.name(res.object) + ": ") +
                    hex(*at) + " in " + section_name(in.program, *at, res.symbol->type == STT_TLS));
    for (const std::string &y : m.yielded)
        lines.push_back("   " + y);
    if (!ps)
        if (const elf::Symbol *same = a.symbols.in_program_at(n, *at))
            view = in_program(*same);
    if (ps && a.facts.address(*ps) != *at)
        lines.push_back("   but the program's symbol table puts it at " + hex(a.facts.address(*ps)));
    else
        lines.push_back("   " + view);
}

// The lines of a name a shared library defines, or leaves to one.
void library_lines(const Analysis &a, const std::string &n, const Resolution &res, std::vector<std::string> &lines)
{
    const elf::Symbol &dyn = *res.dynamic;
    if (dyn.bind == STB_WEAK)
        lines.push_back("-> undefined and weak: the program's dynamic symbol " + n +
                        " is left to the dynamic linker, 0 unless a library it loads defines it");
    else
        lines.push_back("-> left to " + library_of(a.in.program, dyn) + ": the program's dynamic symbol " +
                        unversioned(n) + (dyn.version.empty() ? "" : "@" + std::string(dyn.version)) + ", bound when it runs");
    if (const Plt *plt = a.facts.plt(unversioned(n)))
        lines.push_back("   calls go through " + n + "@plt at " + hex(plt->entry) +
                        ", which jumps through the GOT slot at " + hex(plt->got));
}

// The lines of what the resolver made of a name.
void resolution_lines(const Analysis &a, const std::string &n, const Resolution &res, const Mentions &m,
                      std::vector<std::string> &lines)
{
    const Inputs &in = a.in;
    const elf::Symbol *ps = res.in_program;
    bool tls = ps && ps->type == STT_TLS;
    switch (res.how) {
    case Resolved::Defined:
        defined_lines(a, n, res, m, lines);
        break;
    case Resolved::Absolute:
        lines.push_back("-> an absolute value, " + hex(res.address));
        break;
    case Resolved::Common:
        lines.push_back("-> no object defines it: the linker gave the common symbol " +
                        plural(ps ? ps->size : 0, "byte", "bytes") + " of zero-filled space in " +
                        section_name(in.program, res.address, tls) + " at " + hex(res.address));
        lines.push_back("   " + program_view(a, res));
        break;
    case Resolved::OtherFile:
        if (!m.common.empty())
            lines.push_back("-> defined by a file not given here, which holds its initial value (an object "
                            "left out of the command?): " + hex(res.address) + " in " +
                            section_name(in.program, res.address, tls) + "; the common symbol yields to it");
        else if (std::string made = made_by_linker(n, in.program); !made.empty())
            lines.push_back("-> defined by the linker, as no file defines it: " + made + ", " +
                            where_listed(in.program, *ps, res.address));
        else
            // (Where the symbol table puts it, not the section at its
            // address: a linker script's __end symbol is where the next starts.)
            lines.push_back("-> defined in the program by a file not given here (start-up files, a library "
                            "archive, an object left out, or a linker script): " +
                            (tls ? hex(res.address) + " in " + section_name(in.program, res.address, tls)
                                 : where_listed(in.program, *ps, res.address)));
        break;
    case Resolved::Copied: {
        std::string from = res.dynamic ? library_of(in.program, *res.dynamic) : "a shared library";
        std::string version = res.dynamic && !res.dynamic->version.empty() ? "@" + std::string(res.dynamic->version) : "";
        lines.push_back("-> a variable of " + from + ", copied into the program: R_X86_64_COPY of " + n + version +
                        " puts the copy at " + hex(res.address) + " in " + section_name(in.program, res.address) +
                        ", and every reference uses it");
        break;
    }
    case Resolved::Library:
        library_lines(a, n, res, lines);
        break;
    case Resolved::UndefinedWeak:
        lines.push_back("-> undefined and weak, and no file defines it: its address is 0");
        break;
    case Resolved::Unknown:
        lines.push_back("-> found neither in the program's symbol table nor in its dynamic symbols");
        break;
    }
}

// The lines of one global name: what the objects say, then what the
// resolver made of it and what the program's symbol tables say.
std::vector<std::string> global_lines(const Analysis &a, const GlobalIndex &index, const std::string &n)
{
    const Resolution &res = a.symbols.resolve(n);
    Mentions m = mentions_of(a, index, n, res);
    std::vector<std::string> lines;
    if (!m.defined.empty())
        lines.push_back("defined in " + join(m.defined));
    if (!m.common.empty())
        lines.push_back("common in " + join(m.common));
    if (!m.undefined.empty())
        lines.push_back("undefined in " + join(m.undefined));
    lines.push_back("referred to by " + (m.referred.empty() ? std::string("none of these objects") : join(m.referred)));
    resolution_lines(a, n, res, m, lines);
    return lines;
}

}  // namespace

void describe_symbols(Analysis &a)
{
    const Inputs &in = a.in;
    GlobalIndex index = index_globals(in);
    for (const std::string &n : a.symbols.names())
        a.globals.push_back({n, global_lines(a, index, n)});
    for (size_t o = 0; o < in.objects.size(); ++o) {
        const elf::File &f = in.objects[o];
        for (const elf::Symbol &s : f.symbols()) {
            if (!s.local() || s.name.empty() || (s.type != STT_FUNC && s.type != STT_OBJECT && s.type != STT_TLS) ||
                !s.in_section())
                continue;
            std::vector<std::string> lines;
            lines.push_back(f.name() + " " + std::string(f.section(s.shndx).name) + "+" + hex(s.value) + " (" +
                            elf::symbol_type_name(s.type) + ", " + plural(s.size, "byte", "bytes") + ")");
            std::optional<uint64_t> at = a.layout.symbol_address(o, s);
            std::string line = "-> ";
            if (at)
                line += hex(*at) + " in " + section_name(in.program, *at, s.type == STT_TLS);
            else if (const Gone *g = a.layout.gone(o, s.shndx))
                line += "not in the program: " + g->why;
            else
                line += "not placed";
            elf::File::Named named = in.program.find_symbols(s.name);
            if (named.empty())
                line += "; not in the program's symbol table";
            else if (named.size() == 1)
                line += "; " + elf::symbol_bind_name(named[0]->bind) + " " + elf::symbol_type_name(named[0]->type) +
                        " in the program's symbol table";
            else
                line += "; " + plural(named.size(), "symbol", "symbols") + " of that name in the program";
            lines.push_back(line);
            a.locals.push_back({std::string(s.name), lines});
        }
    }
}

}  // namespace lab::explaining
