// A learner's copy of a shipped object (tasks 1, 2 and 4), read and held to
// the shipped object section by section: every difference the task does not
// allow is reported where it is (section, offset, file offset, symbol,
// relocation), and so are the usual slips of making the copy (dd's seek=
// given hex digits, a file cut short, a copy of another module).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check/model.h"
#include "elf/elf.h"

namespace lab::checking {

// What a task lets the learner change in a copy of a shipped object: bytes
// [from, to) of one section, or the relocations of one RELA section (which
// the task then checks itself).
struct Allowed {
    size_t section = 0;
    uint64_t from = 0, to = 0;
    size_t rela = 0;
    std::string rule;     // said after the changes outside: "Only CgJuvRxY's bytes may change (...)"
    std::string origin;   // whose the original is: "the shipped", "your variant's"
};

// Reports each difference of mine from the shipped object that `allowed`
// does not allow, in the learner's terms, the rule after the last.
void compare(const elf::File &shipped, const elf::File &mine, const Allowed &allowed, Report &report);

// Tasks 1 and 2, whose copies change bytes of one section (allowed.from to
// allowed.to, at file offsets file_from to file_to): compare(), and when a
// dd seek= given hex digits would explain what changed, say so.
void compare_bytes(const Context &c, const elf::File &shipped, const elf::File &mine, const Allowed &allowed,
                   uint64_t file_from, uint64_t file_to, Report &report);

// Reads FILE (c.handed_in) as the learner's copy of `original`; [from, to) are
// the file offsets of the bytes the task changes, if any. Refuses a source
// file, a program, a copy of another module and a file that is no object,
// saying what went wrong in making it.
elf::File read_copy(const Context &c, const elf::File &original, uint64_t from = 0, uint64_t to = 0);

// When mine has the very names of one of the shipped modules (but
// original, the one the task takes), which: "phase1.o (it defines CgJuvRxY)",
// naming a name of its own that original lacks.
std::optional<std::string> shipped_module_like(const Context &c, const elf::File &mine,
                                               const elf::File *original = nullptr);

// When mine is one of the shipped modules with bytes changed in place (by
// a script, a hex editor, dd), which and what changed: "phase3_patch.o, 10
// bytes of .data changed (the first at byte 65 of MwmaKAcZfZ)". Such a copy has the shipped
// object's layout to the byte (its headers, its sections' places and sizes)
// and the same symbols, names and relocations, its source file's name
// among them; only bytes of code, data and notes differ. An object compiled
// from a source of one's own differs at least in that name, unless its
// source was named as the shipped one's and compiled by the same compiler
// with the same flags; a source handed in, which lab check compiles, is
// never taken for a copy.
std::optional<std::string> edited_shipped_module(const Context &c, const elf::File &mine);

// Tasks 3 and 5, which take a module the learner wrote: when FILE is an
// object that is an edited shipped module, a problem says so; whether it
// is not.
bool not_an_edited_copy(const Context &c, const elf::File &mine, Report &report);

}  // namespace lab::checking
