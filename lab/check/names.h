// How a learner's module (tasks 3 and 5) has a global name the program
// needs (`phase`, phase 3's table): defined, or only file-local, inside a
// namespace, common, declared, misspelt or missing; and what to tell the
// learner for each, in C and in C++.
#pragma once

#include <string>

#include "elf/elf.h"

namespace lab::checking {

// How the learner's module has a global name that the program needs.
struct Has {
    enum Kind { Defined, Local, Namespaced, Common, Declared, Misspelled, Missing } kind = Missing;
    const elf::Symbol *symbol = nullptr;
    bool read_only = false;   // defined in a section that is not writable (C++ `const`)
};

Has find(const elf::File &f, const std::string &name);

// What to say when the module lacks a global definition of name; cxx: the
// learner's file is C++ source.
std::string lacking(const Has &h, const std::string &name, const std::string &mod, bool cxx);

}  // namespace lab::checking
