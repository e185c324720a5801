// An object read in the learner's terms: see check/objects.h.
#include "check/objects.h"

#include <cxxabi.h>
#include <gelf.h>

#include <cstdlib>
#include <sstream>

#include "check/words.h"

namespace lab::checking {

const elf::Symbol *defined_symbol(const elf::File &f, const std::string &name)
{
    for (const elf::Symbol *s : f.find_symbols(name))
        if (s->in_section())
            return s;
    return nullptr;
}

std::string place(const elf::File &f, size_t section, uint64_t offset)
{
    const elf::Symbol *before = nullptr, *after = nullptr;
    for (const elf::Symbol &s : f.symbols()) {
        if (s.shndx != section || s.type == STT_SECTION || s.type == STT_FILE || s.name.empty())
            continue;
        if (offset >= s.value && offset < s.value + s.size) {
            if (s.type == STT_FUNC)
                return s.name + "+" + hex(offset - s.value);
            return "byte " + std::to_string(offset - s.value) + " of " + s.name;
        }
        if (s.value + s.size <= offset && (!before || s.value + s.size > before->value + before->size))
            before = &s;
        if (s.value > offset && (!after || s.value < after->value))
            after = &s;
    }
    if (before && after)
        return "between " + before->name + " and " + after->name;
    if (before)
        return "after " + before->name;
    if (after)
        return "before " + after->name;
    return "";
}

std::string describe(const elf::File &f, const elf::Reloc &r)
{
    std::ostringstream s;
    s << elf::reloc_type_name(r.type) << " " << f.symbol_name(r) << (r.addend < 0 ? "-" : "+")
      << hex(r.addend < 0 ? -static_cast<uint64_t>(r.addend) : r.addend);
    if (r.section) {
        s << " at " << f.section(r.section).name << "+" << hex(r.offset);
        std::string p = place(f, r.section, r.offset);
        if (!p.empty())
            s << " (" << p << ")";
    }
    return s.str();
}

std::vector<const elf::Reloc *> relocations_in(const elf::File &f, size_t rela_section)
{
    std::vector<const elf::Reloc *> v;
    for (const elf::Reloc &r : f.relocations())
        if (r.rela_section == rela_section)
            v.push_back(&r);
    return v;
}

std::set<std::string> symbol_names(const elf::File &f)
{
    std::set<std::string> names;
    for (const elf::Symbol &s : f.symbols())
        if (s.type != STT_SECTION && !s.name.empty())
            names.insert(s.name);
    return names;
}

// Only a short one: demangling runs outside the sandbox, and a name built of
// back-references grows twofold with every few bytes (a 300-byte one takes
// gigabytes); the names a learner's module has are far shorter.
std::string demangled(const std::string &name)
{
    if (name.size() > 128 || name.compare(0, 2, "_Z") != 0)
        return name;
    int status = 0;
    char *d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !d)
        return name;
    std::string s = d;
    free(d);
    return s;
}

}  // namespace lab::checking
