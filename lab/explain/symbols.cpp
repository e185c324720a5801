// The one symbol resolver of lab explain: for each global name of the
// objects, which definition the linker took, as the Symbols part of the
// report tells it and as every relocation computes S.
//
// A strong definition beats a weak one, and the first in link order beats a
// later one of the same strength; a definition in a COMDAT group that an
// earlier object also brought is not one (the linker discarded that copy).
// Common symbols yield to any definition. A name no object defines is the
// program's: a library's variable copied into it, a symbol of a file not
// given (start-up files, an archive, an object left out), a library's
// function bound at run time, or an undefined weak symbol, which is 0.
#include <elf.h>

#include "explain/model.h"

namespace lab::explaining {

std::string unversioned(const std::string &name)
{
    size_t at = name.find('@');
    return at == std::string::npos ? name : name.substr(0, at);
}

namespace {

// The names GNU ld, gold, lld and mold define for a program that refers to
// them (their default linker scripts, or their own code).
struct LinkerName {
    const char *name, *what;
};
const LinkerName kLinkerNames[] = {
    {"_GLOBAL_OFFSET_TABLE_", "the start of the GOT"},
    {"_DYNAMIC", "the start of .dynamic"},
    {"_TLS_MODULE_BASE_", "the base that local-dynamic offsets of thread-local variables count from"},
    {"__ehdr_start", "the ELF header, as loaded"},
    {"__executable_start", "the start of the program as loaded"},
    {"_etext", "the end of the code"}, {"etext", "the end of the code"}, {"__etext", "the end of the code"},
    {"_edata", "the end of the initialised data"}, {"edata", "the end of the initialised data"},
    {"__bss_start", "the start of the zero-filled data"},
    {"_end", "the end of the data"}, {"end", "the end of the data"},
    {"__init_array_start", "the start of .init_array"}, {"__init_array_end", "the end of .init_array"},
    {"__fini_array_start", "the start of .fini_array"}, {"__fini_array_end", "the end of .fini_array"},
    {"__preinit_array_start", "the start of .preinit_array"}, {"__preinit_array_end", "the end of .preinit_array"},
    {"__rela_iplt_start", "the start of the indirect functions' relocations"},
    {"__rela_iplt_end", "the end of the indirect functions' relocations"},
    {"__GNU_EH_FRAME_HDR", "the start of .eh_frame_hdr"},
};

bool strong(const elf::Symbol &s) { return s.bind == STB_GLOBAL || s.bind == STB_GNU_UNIQUE; }

}  // namespace

Symbols::Symbols(const Inputs &in, const ProgramFacts &facts) : in_(in), facts_(facts)
{
    index_program();
    read_groups();

    std::set<std::string> seen;
    for (const elf::File &f : in.objects)
        for (const elf::Symbol &s : f.symbols())
            if (s.global() && !s.name.empty() && seen.insert(std::string(s.name)).second)
                names_.push_back(std::string(s.name));

    // Each name's symbols in the objects, in link order, and in .dynsym.
    std::map<std::string, Mentions> mentions;
    for (size_t o = 0; o < in.objects.size(); ++o)
        for (const elf::Symbol &s : in.objects[o].symbols())
            if (s.global() && !s.name.empty())
                mentions[std::string(s.name)].push_back({o, &s});
    // .dynsym by name, and by name@version as an object names a version it
    // asks for (memcpy@GLIBC_2.2.5).
    std::map<std::string, const elf::Symbol *> dynamic_by_name;
    for (const elf::Symbol &d : in.program.dynamic_symbols()) {
        dynamic_by_name[std::string(d.name)] = &d;
        if (!d.version.empty())
            dynamic_by_name[std::string(d.name) + "@" + std::string(d.version)] = &d;
    }

    for (const std::string &n : names_) {
        auto d = dynamic_by_name.find(n);
        resolved_[n] = resolve_name(n, mentions[n], d == dynamic_by_name.end() ? nullptr : d->second);
    }
    bind_default_versions();
}

// The program's symbols by the name as given, and without its version
// (api@VER_1, api@@VER_2 are api too): an object may name either.
void Symbols::index_program()
{
    for (const elf::Symbol &s : in_.program.symbols())
        if (!s.name.empty() && (s.in_section() || s.absolute()) && s.type != STT_SECTION && s.type != STT_FILE) {
            auto &table = s.local() ? program_locals_ : program_by_name_;
            std::string name(s.name);
            table[unversioned(name)].push_back(&s);
            if (unversioned(name) != name)
                table[name].push_back(&s);
        }
}

// One name resolved from the objects' symbols of it, in link order (the
// best definition, else an absolute value), else from the program.
Resolution Symbols::resolve_name(const std::string &n, const Mentions &mentions, const elf::Symbol *dynamic) const
{
    Resolution r;
    r.dynamic = dynamic;
    r.in_program = in_program(n);
    bool common = false, weak_ref = false;
    for (const auto &[o, each] : mentions) {
        const elf::Symbol &s = *each;
        if (s.in_section() && !discarded(o, s.shndx)) {
            bool better = !r.symbol || (strong(s) && !strong(*r.symbol));
            if (better) {
                r.how = Resolved::Defined;
                r.object = o;
                r.symbol = &s;
            }
        } else if (s.absolute() && !r.symbol) {
            r.how = Resolved::Absolute;
            r.object = o;
            r.symbol = &s;
            r.address = s.value;
            r.has_address = true;
        } else if (s.common()) {
            common = true;
        } else if (s.undefined()) {
            weak_ref = weak_ref || s.bind == STB_WEAK;
        }
    }
    if (!r.symbol)
        resolve_in_program(r, n, common, weak_ref);
    return r;
}

// A name no object defines: a library's variable copied into the program,
// common space, a file not given, a library's, or undefined and weak.
void Symbols::resolve_in_program(Resolution &r, const std::string &n, bool common, bool weak_ref) const
{
    const elf::Symbol *ps = r.in_program;
    const elf::Section *where = ps ? in_.program.section_at(facts_.address(*ps)) : nullptr;
    if (std::optional<uint64_t> copy = facts_.copied(n)) {
        r.how = Resolved::Copied;
        r.address = *copy;
        r.has_address = true;
    } else if (common && ps && (!where || where->nobits())) {
        r.how = Resolved::Common;
    } else if (ps) {
        r.how = Resolved::OtherFile;
    } else if (r.dynamic && r.dynamic->undefined()) {
        r.how = Resolved::Library;
    } else if (weak_ref) {
        r.how = Resolved::UndefinedWeak;
        r.has_address = true;
    }
    if (ps && !r.has_address) {
        r.address = facts_.address(*ps);
        r.has_address = true;
    }
}

// A name no object defines but one defines as its default version
// (api@@VER_2, made by .symver): the linker binds the plain name to it.
void Symbols::bind_default_versions()
{
    for (const std::string &n : names_) {
        Resolution &r = resolved_[n];
        if (r.how == Resolved::Defined || n.find('@') != std::string::npos)
            continue;
        for (const std::string &m : names_)
            if (m.rfind(n + "@@", 0) == 0 && resolved_[m].how == Resolved::Defined) {
                const elf::Symbol *dynamic = r.dynamic;
                r = resolved_[m];
                r.dynamic = dynamic;
            }
    }
}

std::string made_by_linker(const std::string &name, const elf::File &program)
{
    for (const LinkerName &n : kLinkerNames)
        if (name == n.name)
            return n.what;
    // __start_SEC and __stop_SEC, for an output section whose name is a C
    // identifier.
    for (const char *bound : {"__start_", "__stop_"}) {
        std::string prefix = bound;
        if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() && program.find_section(name.substr(prefix.size())))
            return std::string(prefix == "__start_" ? "the start" : "the end") + " of the section " +
                   name.substr(prefix.size());
    }
    return "";
}

const Resolution &Symbols::resolve(const std::string &name) const
{
    static const Resolution unknown;
    auto r = resolved_.find(name);
    return r == resolved_.end() ? unknown : r->second;
}

const elf::Symbol *Symbols::in_program(const std::string &name) const
{
    // A global of that name; failing that, a local one: some linkers make a
    // static program's library symbols local.
    for (const auto *table : {&program_by_name_, &program_locals_}) {
        auto found = table->find(name);
        if (found == table->end())
            continue;
        if (found->second.size() == 1)
            return found->second[0];
        // More than one: the default version (api@@VER_2) is the one a
        // plain name means; else which is meant cannot be told.
        const elf::Symbol *default_version = nullptr;
        for (const elf::Symbol *s : found->second)
            if (s->name.find("@@") != std::string::npos)
                default_version = default_version ? nullptr : s;
        return name.find('@') == std::string::npos ? default_version : nullptr;
    }
    return nullptr;
}

const elf::Symbol *Symbols::in_program_at(const std::string &name, uint64_t address) const
{
    for (const auto *table : {&program_by_name_, &program_locals_})
        for (const std::string &key : {name, unversioned(name)}) {
            auto found = table->find(key);
            if (found == table->end())
                continue;
            for (const elf::Symbol *s : found->second)
                if (facts_.address(*s) == address)
                    return s;
        }
    return nullptr;
}

// COMDAT groups: an SHT_GROUP section lists its members after a word of
// flags; its signature is the name of the symbol its sh_info names.
void Symbols::read_groups()
{
    std::map<std::string, size_t> first;
    for (size_t o = 0; o < in_.objects.size(); ++o) {
        const elf::File &f = in_.objects[o];
        for (const elf::Section &g : f.sections()) {
            if (g.type != SHT_GROUP || g.bytes.size() < 4 || g.info >= f.symbols().size())
                continue;
            if (!(elf::little_endian(g.bytes.substr(0, 4)) & GRP_COMDAT))
                continue;
            const elf::Symbol &sig = f.symbols()[g.info];
            std::string signature(sig.type == STT_SECTION && sig.in_section() ? f.section(sig.shndx).name : sig.name);
            size_t kept = first.emplace(signature, o).first->second;
            for (size_t at = 4; at + 4 <= g.bytes.size(); at += 4) {
                uint64_t member = elf::little_endian(g.bytes.substr(at, 4));
                if (member < f.sections().size())
                    groups_[{o, member}] = {signature, kept};
            }
        }
    }
}

bool Symbols::discarded(size_t object, size_t section) const
{
    auto g = groups_.find({object, section});
    return g != groups_.end() && g->second.second != object;
}

std::string Symbols::kept_copy(size_t object, size_t section) const
{
    auto g = groups_.find({object, section});
    if (g == groups_.end())
        return "";
    return in_.name(g->second.second) + "'s copy of the group " + g->second.first;
}

}  // namespace lab::explaining
