// The shipped code, read: see check/code.h.
#include "check/code.h"

#include <gelf.h>

#include "check/objects.h"

namespace lab::checking {

namespace {

// Reads the n bytes of b at `at` as a little-endian number; callers check that they lie inside the
// code first.
uint64_t le(std::string_view b, size_t at, size_t n) { return elf::little_endian(b.substr(at, n)); }

}  // namespace

// Walks the run of recognised stores that starts at the first 10-byte load: each store writes the
// low n bytes of its value at its signed 8-bit displacement, and the string is then read upward
// from the first store's displacement until a zero byte.
std::optional<std::string> frame_string(std::string_view code)
{
    size_t at = code.find("\x48\xb8");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::map<int, char> frame;
    std::optional<int> first;
    uint64_t rax = 0;
    // A later store to the same displacement overwrites earlier bytes; `first` stays the first
    // store's displacement, not the lowest one.
    auto store = [&](int where, uint64_t value, int n) {
        if (!first)
            first = where;
        for (int k = 0; k < n; ++k)
            frame[where + k] = static_cast<char>(value >> (8 * k));
    };
    auto is = [&](const char *bytes, size_t n) { return at + n <= code.size() && code.substr(at, n) == std::string_view(bytes, n); };
    for (;;) {
        // Each form is taken only if it fits in the code, so a cut-off instruction ends the walk
        // like any unrecognised byte.
        if (is("\x48\xb8", 2) && at + 10 <= code.size()) {
            rax = le(code, at + 2, 8);
            at += 10;
        } else if (is("\x48\x89\x45", 3) && at + 4 <= code.size()) {
            // The 8-byte store writes whatever the last 10-byte load held, or 0 if none came
            // before.
            store(static_cast<int8_t>(code[at + 3]), rax, 8);
            at += 4;
        } else if (is("\xc7\x45", 2) && at + 7 <= code.size()) {
            store(static_cast<int8_t>(code[at + 2]), le(code, at + 3, 4), 4);
            at += 7;
        } else if (is("\x66\xc7\x45", 3) && at + 6 <= code.size()) {
            store(static_cast<int8_t>(code[at + 3]), le(code, at + 4, 2), 2);
            at += 6;
        } else if (is("\xc6\x45", 2) && at + 4 <= code.size()) {
            store(static_cast<int8_t>(code[at + 2]), static_cast<uint8_t>(code[at + 3]), 1);
            at += 4;
        } else {
            break;
        }
    }
    if (!first)
        return std::nullopt;
    std::string s;
    // For example, 8 bytes stored at -32 and a zero byte at -24 give an 8-character string; a
    // missing byte before any zero gives nothing.
    for (int k = *first;; ++k) {
        auto it = frame.find(k);
        if (it == frame.end())
            return std::nullopt;   // a gap: not a string built whole
        if (it->second == '\0')
            return s;
        s += it->second;
    }
}

// ---- Comparing the learner's copy with the shipped object -----------------


std::optional<JumpTable> read_jump_table(const elf::File &f)
{
    JumpTable j;
    const elf::Symbol *code = defined_symbol(f, "do_phase");
    if (!code)
        return std::nullopt;
    j.text = code->shndx;
    std::string_view text = f.section(j.text).bytes;
    std::optional<std::string> enc = frame_string(text.substr(code->value, code->size));
    if (!enc)
        return std::nullopt;
    j.encoded = *enc;
    // The table: the section an absolute reference in the code names, whose
    // own relocations are 8-byte addresses in .text.
    for (const elf::Reloc &r : f.relocations()) {
        const elf::Symbol &s = f.symbol_of(r);
        // The last such relocation in do_phase's section wins, as each one overwrites the fields
        // below.
        if (r.section == j.text && r.type == R_X86_64_32S && s.type == STT_SECTION) {
            j.table_section = s.shndx;
            j.base_offset = static_cast<uint64_t>(r.addend);
            // sub $first,%eax; cmp $slots-1,%eax; ja default -- just before.
            std::string_view before = text.substr(0, r.offset);
            // The nearest match before the reference is used; the 32-bit jump distance sits at
            // sub+8 and counts from sub+12, so sub 0x40 with distance 0x20 gives fallback 0x6c.
            size_t sub = before.rfind("\x83\xe8");
            if (sub != std::string_view::npos && sub + 12 <= before.size() && before.substr(sub + 3, 2) == "\x83\xf8" &&
                before.substr(sub + 6, 2) == "\x0f\x87") {
                j.first = before[sub + 2];
                int32_t rel = static_cast<int32_t>(le(text, sub + 8, 4));
                j.fallback = sub + 12 + static_cast<int64_t>(rel);
            }
        }
    }
    if (!j.table_section)
        return std::nullopt;
    for (const elf::Section &s : f.sections())
        if (s.type == SHT_RELA && s.info == j.table_section)
            j.rela_section = s.index;
    if (!j.rela_section)
        return std::nullopt;
    // Any entry that is not a 64-bit address into the same code section, at or after the base,
    // rejects the whole table.
    for (const elf::Reloc *r : relocations_in(f, j.rela_section)) {
        const elf::Symbol &s = f.symbol_of(*r);
        if (r->type != R_X86_64_64 || s.shndx != j.text || r->offset < j.base_offset)
            return std::nullopt;
        uint64_t target = s.value + static_cast<uint64_t>(r->addend);
        // An entry at base+24 fills slot 3.
        j.slot_target[(r->offset - j.base_offset) / 8] = target;
        // movb $char,d8(%rbp)
        if (target + 4 <= text.size() && text.substr(target, 2) == "\xc6\x45")
            j.cases[target] = text[target + 3];
    }
    // Counts the slots found, so a missing entry lowers the count rather than leaving a hole.
    j.slots = j.slot_target.size();
    if (j.slots == 0 || j.cases.empty())
        return std::nullopt;
    return j;
}

}  // namespace lab::checking
