// How a learner's module has a name the program needs: see check/names.h.
#include "check/names.h"

#include <gelf.h>

#include <cctype>

#include "check/objects.h"

namespace lab::checking {

namespace {

bool has_suffix(std::string_view s, const std::string &suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Names a slip of the keyboard apart: the same but for letter case, or for
// one or two characters.
bool similar(std::string_view a, std::string_view b)
{
    if (a == b)
        return false;
    if (a.size() == b.size()) {
        size_t differ = 0, folded = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            differ += a[i] != b[i];
            folded += tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]));
        }
        return folded == 0 || differ <= 2;
    }
    // One character more or fewer.
    std::string_view l = a.size() > b.size() ? a : b, s = a.size() > b.size() ? b : a;
    if (l.size() != s.size() + 1)
        return false;
    for (size_t skip = 0; skip < l.size(); ++skip)
        if (l.substr(0, skip) == s.substr(0, skip) && l.substr(skip + 1) == s.substr(skip))
            return true;
    return false;
}

// Why a C++ const definition stays file-local, and the forms that are not.
std::string const_advice(const std::string &name)
{
    std::string example = name == "phase" ? "extern \"C\" void (*const phase)(void) = do_phase;"
                                          : "extern \"C\" const char " + name + "[256] = { ... };";
    return "a const variable at file scope is file-local, and so it stays inside a block\n"
           "extern \"C\" { const ... }. Drop `const`, or define it with extern \"C\" before it,\n"
           "as in: " + example + "  (that form says extern, the block does not)";
}

}  // namespace

Has find(const elf::File &f, const std::string &name)
{
    Has h;
    // Demangling is what costs (a name of 100 bytes can demangle to tens
    // of kilobytes): only a name that holds name as a C++ name holds it
    // (its length, then it: "5phase") is demangled, and at most a few.
    const std::string as_mangled = std::to_string(name.size()) + name;
    size_t demangling = 16;
    for (const elf::Symbol &s : f.symbols()) {
        if (s.type == STT_SECTION || s.type == STT_FILE)
            continue;
        bool same = s.name == name;
        bool mangled_same = false;
        if (!same && demangling > 0 && demanglable(s.name) && s.name.find(as_mangled) != std::string_view::npos) {
            --demangling;
            std::string d = demangled(s.name);
            std::string base = d.substr(0, d.find('('));
            mangled_same = base == name || has_suffix(base, "::" + name);
        }
        if (same && s.global() && s.in_section())
            return {Has::Defined, &s};
        if (same && s.common())
            h = {Has::Common, &s};
        else if (same && s.undefined() && h.kind == Has::Missing)
            h = {Has::Declared, &s};
        else if ((same || mangled_same) && s.local() && h.kind == Has::Missing)
            h = {Has::Local, &s, s.in_section() && !f.section(s.shndx).writable()};
        else if (mangled_same && s.global() && s.in_section() && h.kind == Has::Missing)
            h = {Has::Namespaced, &s};
        else if (s.global() && s.in_section() && h.kind == Has::Missing && similar(s.name, name))
            h = {Has::Misspelled, &s};
    }
    return h;
}

std::string lacking(const Has &h, const std::string &name, const std::string &mod, bool cxx)
{
    switch (h.kind) {
    case Has::Local: {
        // `static` on the name itself makes it file-local, and in C++ so
        // does `const` (then it is read-only); `static` elsewhere, on the
        // function `phase` points to, is no fault.
        std::string own = "Drop `static` from " + name + "'s own definition" +
                          (name == "phase" ? " (the function it points to may stay static)" : "");
        return mod + " has " + name + " only as a file-local symbol (" + clipped(h.symbol->name) +
               ", LOCAL): other modules cannot see it.\n" +
               (cxx && h.read_only ? "In C++ " + const_advice(name) + "\n(and drop `static` from it, if it has one)."
                                   : own + ".");
    }
    case Has::Namespaced:
        return mod + "'s " + name + " is named " + clipped(h.symbol->name) + " in its symbol table (" +
               clipped(demangled(h.symbol->name)) + "), not " + name +
               ":\ndefine it outside any namespace, in extern \"C\" { ... }.";
    case Has::Common:
        return mod + " declares " + name + " without an initialiser, as a common symbol.";
    case Has::Misspelled:
        return mod + " defines " + clipped(h.symbol->name) + ", not " + name +
               ": the names must match exactly, letter case too.";
    case Has::Declared:
        return mod + " only declares " + name + " (extern, undefined in " + mod + "): nothing defines it.";
    default:
        // clang leaves an unused file-local variable out altogether, so a
        // `static` definition (or, in C++, a `const` one) can leave no
        // symbol at all, where g++ keeps a LOCAL one.
        return mod + " does not define " + name + "." +
               (cxx ? "\nIf your source defines " + name + " itself `const` or `static`: the compiler may leave a "
                      "file-local variable out when nothing in your module uses it, and in C++ " +
                          const_advice(name) + "\n(and drop `static` from it, if it has one)."
                    : "\nIf your source defines it `static`: the compiler may leave a file-local variable out "
                      "when nothing in your module uses it. Drop `static` from " + name + "'s own definition.");
    }
}

}  // namespace lab::checking
