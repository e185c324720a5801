// An object read in the learner's terms: see check/objects.h.
#include "check/objects.h"

#include <cxxabi.h>
#include <gelf.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "check/words.h"

namespace lab::checking {

const elf::Symbol *defined_symbol(const elf::File &f, std::string_view name)
{
    // Symbols of that name outside any section, such as undefined references, are skipped; the
    // first one in a section wins.
    for (const elf::Symbol *s : f.find_symbols(name))
        if (s->in_section())
            return s;
    return nullptr;
}

std::string place(const elf::File &f, size_t section, uint64_t offset)
{
    const elf::Symbol *before = nullptr, *after = nullptr;
    for (const elf::Symbol &s : f.symbols()) {
        // Only named symbols of this section can place the offset; section and file symbols are
        // skipped.
        if (s.shndx != section || s.type == STT_SECTION || s.type == STT_FILE || s.name.empty())
            continue;
        // A symbol holding the offset ends the search. A zero-sized one holds nothing, so it can
        // only bound a gap.
        if (offset >= s.value && offset < s.value + s.size) {
            if (s.type == STT_FUNC)
                return clipped(s.name) + "+" + hex(offset - s.value);
            return "byte " + std::to_string(offset - s.value) + " of " + clipped(s.name);
        }
        // Otherwise the search keeps the symbol ending nearest at or before the offset and the one
        // starting nearest after it: with a ending at 0x10 and b starting at 0x20, offset 0x18
        // gives "between a and b".
        if (s.value + s.size <= offset && (!before || s.value + s.size > before->value + before->size))
            before = &s;
        if (s.value > offset && (!after || s.value < after->value))
            after = &s;
    }
    if (before && after)
        return "between " + clipped(before->name) + " and " + clipped(after->name);
    if (before)
        return "after " + clipped(before->name);
    if (after)
        return "before " + clipped(after->name);
    return "";
}

std::string describe(const elf::File &f, const elf::Reloc &r)
{
    std::ostringstream s;
    // The addend's sign is written apart and its size is negated as unsigned, so -8 prints as "-"
    // then hex(8), and the smallest int64 still yields its magnitude.
    s << elf::reloc_type_name(r.type) << " " << clipped(f.symbol_name(r)) << (r.addend < 0 ? "-" : "+")
      << hex(r.addend < 0 ? -static_cast<uint64_t>(r.addend) : r.addend);
    // A zero section gives no place, only the type, the symbol and the addend.
    if (r.section) {
        s << " at " << clipped(f.section(r.section).name) << "+" << hex(r.offset);
        std::string p = place(f, r.section, r.offset);
        if (!p.empty())
            s << " (" << p << ")";
    }
    return s.str();
}

std::vector<const elf::Reloc *> relocations_in(const elf::File &f, size_t rela_section)
{
    std::vector<const elf::Reloc *> v;
    // Kept in f's order, filtered by the RELA section each relocation came from.
    for (const elf::Reloc &r : f.relocations())
        if (r.rela_section == rela_section)
            v.push_back(&r);
    return v;
}

bool same_symbol_names(const elf::File &shipped, const elf::File &mine)
{
    // The two name sets must be equal: duplicates collapse, file symbols count, and the first name
    // of mine that is absent from the shipped object ends the search early.
    auto named = [](const elf::Symbol &s) { return s.type != STT_SECTION && !s.name.empty(); };
    std::map<std::string_view, bool> found;   // the shipped object's names; whether mine has each
    for (const elf::Symbol &s : shipped.symbols())
        if (named(s))
            found[s.name] = false;
    for (const elf::Symbol &s : mine.symbols()) {
        if (!named(s))
            continue;
        auto it = found.find(s.name);
        if (it == found.end())
            return false;
        it->second = true;
    }
    for (const auto &[name, in_mine] : found)
        if (!in_mine)
            return false;
    return true;
}

// Only a short one: demangling runs outside the sandbox, and a name built of
// back-references grows twofold with every few bytes (a 300-byte one takes
// gigabytes); the names a learner's module has are far shorter.
bool demanglable(std::string_view name) { return name.size() <= 128 && name.compare(0, 2, "_Z") == 0; }

std::string demangled(std::string_view name)
{
    if (!demanglable(name))
        return std::string(name);
    int status = 0;
    // The string_view is copied to get a terminated string. The demangler allocates its result
    // with malloc, so the result is copied and then freed, and any failure returns the name as it
    // is.
    char *d = abi::__cxa_demangle(std::string(name).c_str(), nullptr, nullptr, &status);
    if (status != 0 || !d)
        return std::string(name);
    std::string s = d;
    free(d);
    return s;
}

}  // namespace lab::checking
