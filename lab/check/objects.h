// An object read in the learner's terms: a symbol defined by name, the place
// an offset falls in ("do_phase+0x1f", "byte 12 of CgJuvRxY"), a relocation
// as readelf shows it, the relocations of one section, and a C++ name as the
// learner wrote it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <string>
#include <vector>

#include "elf/elf.h"

namespace lab::checking {

// The symbol of that name that a section of f defines, or null.
const elf::Symbol *defined_symbol(const elf::File &f, std::string_view name);

// Where an offset of a section falls, by its symbols: "do_phase+0x1f",
// "byte 12 of CgJuvRxY", or the gap it falls in ("between a and b");
// empty when the section has no named symbol.
std::string place(const elf::File &f, size_t section, uint64_t offset);

// A relocation as readelf shows it, and where it applies: "R_X86_64_64
// do_phase+0 at .data+0x60 (byte 0 of phase)".
std::string describe(const elf::File &f, const elf::Reloc &r);

// The relocations a RELA section holds, in its order.
std::vector<const elf::Reloc *> relocations_in(const elf::File &f, size_t rela_section);

// Whether two objects have the same names in their symbol tables (their
// source file's too): what tells the shipped modules apart, whatever bytes a
// task changes. Each of mine's names is looked up among the shipped
// object's few, so that it costs no more than reading mine.
bool same_symbol_names(const elf::File &shipped, const elf::File &mine);

// Whether a name is one demangled() demangles: a C++ name, and a short one.
bool demanglable(std::string_view name);
// A C++ name as the learner wrote it (demangled); any other name as it is.
std::string demangled(std::string_view name);

}  // namespace lab::checking
