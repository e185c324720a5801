// The rules that keep a learner's module from running code of its own
// where it must not: a patch module (task 3) holds data only, and a phase
// module (task 5) runs nothing but the function `phase` points to. A
// learner's file is hostile: besides code in plain sight, each rule closes
// a way a linker or the loader would run code of the module's, or a way its
// names would stand in for the program's or the C library's. Each rule
// reports what it finds as a problem, in the learner's terms.
#pragma once

#include <string>
#include <vector>

#include "check/model.h"
#include "check/names.h"
#include "elf/elf.h"

namespace lab::checking {

// Code a module would have run outside the phase's function: constructors
// and destructors (an init, preinit or fini array, whatever its section's
// type or name), IFUNC resolvers (run while the program is loaded), and a
// definition of a name of the C implementation's, which the start files
// call (`_init`, `__gmon_start__`). Whether it has a constructor.
bool no_code_outside(const elf::File &f, const std::string &mod, const std::string &why, Report &report);

// Whether f has a constructor (code run before main), reporting nothing.
bool has_constructor(const elf::File &f);

// Sections named as the linker's own, that it would read as such: a
// section called .rela.SOMETHING that is placed in the program becomes
// relocations the loader applies when the program starts (an IRELATIVE
// one calls a function), and the dynamic linking tables mean as much.
void no_linker_tables(const elf::File &f, const std::string &mod, Report &report);

// Symbols bound otherwise than LOCAL, GLOBAL or WEAK (or g++'s UNIQUE): no
// compiler makes them, and a linker may take them for global definitions
// that the rules about names would not see.
void known_bindings(const elf::File &f, const std::string &mod, Report &report);

// A patch module holds data only: no code at all, and nothing in a section
// the linker could put among the code (it places sections by their names:
// GNU ld puts a `.stub` into .text, gold maps .rodata with the code), so that
// nothing of it can run whatever the program does; nor does it ask for an
// executable stack (no_executable_stack, below).
void data_only(const elf::File &f, const std::string &mod, Report &report);

// A module that would make the linked program's stack executable: one
// without a .note.GNU-stack section (every compiler writes one), or with
// one marked executable. Linkers then give the whole program an executable
// stack (GNU_STACK RWE); lab refuses the module rather than link it with a
// non-executable stack, which would hide what the object asks for.
void no_executable_stack(const elf::File &f, const std::string &mod, Report &report);

// A patch module defines one global name, the table: any other could stand
// in for a function of the program or of the C library (a `malloc` would
// be called by the C library itself). Functions, reserved names and the
// program's library names are reported by the rules above and below.
void only_the_table(const elf::File &f, const std::vector<elf::File> &others, const std::string &mod,
                    const std::string &table, const Has &has, Report &report);

// Sections a linker acts on that the check cannot see into: LTO bytecode,
// which the linker compiles into the program, and lld's list of libraries
// to add (.deplibs), whose code would run in the program.
void nothing_hidden(const elf::File &f, const std::string &mod, Report &report);

// Names the learner's module must not define because the program takes
// them from the C library (putchar, puts, ...): defining one replaces it.
void no_library_names(const elf::File &f, const std::vector<elf::File> &others, const std::string &mod,
                      const std::string &except, Report &report);

}  // namespace lab::checking
