// The records of an .eh_frame section: its CIEs, and for each FDE where its
// pc_begin field is and what it decodes to. lab explain places each object's
// FDEs (and CIEs) in the program's .eh_frame, which the linker rewrites.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lab::eh_frame {

struct Record {
    uint64_t offset = 0;   // in the section
    uint64_t size = 0;     // the whole record, length field included
    bool cie = false;
    // FDEs: where pc_begin is (offset in the section), its width, and what it
    // decodes to in a program.
    uint64_t field = 0;
    unsigned width = 0;
    bool pc_relative = false;
    uint64_t pc_begin = 0;
    bool decoded = false;
};

// The records of an .eh_frame section at address addr (0 in an object).
// Returns an empty string, or what is wrong with it.
std::string read(std::string_view bytes, uint64_t addr, std::vector<Record> &records);

// A record's bytes after `from` (an offset in it), without the padding at
// its end: linkers trim or add DW_CFA_nop (zero) bytes when they copy it.
std::string_view body(std::string_view bytes, const Record &r, uint64_t from);

}  // namespace lab::eh_frame
