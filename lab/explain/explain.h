// `lab explain`: how a program was linked from its objects. The analysis is
// here as a library function too, so that it can be run in-process (the
// fuzz target does) on files read from memory.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "elf/elf.h"

namespace lab {

enum class Format { Text, Html };

// Writes the report on how program was linked from objects (in link order)
// and returns the exit status: 0 when every relocation agrees with the
// program's bytes, 1 when any does not. Throws elf::Error when the files
// cannot be read or the program was not linked from these objects. map, when
// not empty, is the linker's map of the link (-Wl,-Map=FILE): it settles
// where a section whose bytes occur in several places went, and every
// placement is checked against it.
int explain(const elf::File &program, const std::vector<elf::File> &objects, Format format,
            std::ostream &out, std::ostream &err, const std::string &map = "");

}  // namespace lab
