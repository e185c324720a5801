// The shipped code, read: what tasks 3 and 4 take from the objects' own
// instructions rather than from anything written down here.
//
// Phases 3 and 4 build their encoded string in the stack frame from
// immediates (movabs $imm64,%rax; mov %rax,d8(%rbp); movl $imm32,d8(%rbp)),
// and phase 4 switches with sub $base,%eax; cmp $n-1,%eax; ja default; and a
// jump table whose cases are movb $char,d8(%rbp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "elf/elf.h"

namespace lab::checking {

// The string a function's code builds whole in its stack frame, up to its
// zero byte; nothing when the code builds none, or leaves a gap in it.
std::optional<std::string> frame_string(std::string_view code);

// Phase 4's switch, as its object holds it.
struct JumpTable {
    size_t table_section = 0, rela_section = 0, text = 0;
    uint64_t base_offset = 0;            // where the table starts in its section
    char first = 'A';                    // the letter of slot 0
    size_t slots = 0;
    std::optional<uint64_t> fallback;    // the default branch (.text offset)
    std::map<uint64_t, char> cases;      // where a case starts -> what it prints
    std::map<uint64_t, uint64_t> slot_target;   // slot -> .text offset, in the shipped object
    std::string encoded;
};

// The switch of f's do_phase and its table; nothing when they are not
// where phase 4's are.
std::optional<JumpTable> read_jump_table(const elf::File &f);

}  // namespace lab::checking
