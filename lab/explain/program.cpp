// What lab explain reads from the program alone, before it looks at any
// object: its dynamic relocations by address (GOT slots, fields filled in at
// load time, copy relocations), its PLT entries, and its thread-local block.
#include <elf.h>

#include <algorithm>

#include "explain/model.h"

namespace lab::explaining {

ProgramFacts::ProgramFacts(const elf::File &program) : program_(program)
{
    for (const elf::Reloc &r : program.relocations()) {
        // The dynamic linker reads only the relocation sections that are
        // loaded (.rela.dyn, .rela.plt); those --emit-relocs keeps (.rela.text,
        // .rela.data) are the objects' own, already applied.
        if (!program.section(r.rela_section).allocated())
            continue;
        std::string name;
        if (r.symbol != 0)
            name = program.symbol_of(r).name;
        if (r.type == R_X86_64_COPY) {
            copies_[name] = r.offset;
            continue;
        }
        dynamic_[r.offset] = {r.type, name, r.addend};
    }
    read_relr();
    for (const elf::Segment &g : program.segments())
        if (g.type == PT_TLS) {
            tls_ = true;
            tls_start_ = g.vaddr;
            uint64_t align = std::max<uint64_t>(g.align, 1);
            // The thread pointer is the end of the block, rounded up to its alignment.
            thread_pointer_ = g.vaddr + (g.memsz + align - 1) / align * align;
        }
}

// Relative relocations packed as RELR (-z pack-relative-relocs): a word
// that is even is the address of a field to rebase, and starts a run; a
// word that is odd is a bitmap of the 63 words after the run's last (bit
// i + 1 for word i). Each field holds its link-time value, which the
// dynamic linker rebases when it loads the program.
void ProgramFacts::read_relr()
{
    for (const elf::Section &s : program_.sections()) {
        if (s.type != 19 /* SHT_RELR */ || s.bytes.size() != s.size)
            continue;
        uint64_t next = 0;
        for (size_t at = 0; at + 8 <= s.bytes.size(); at += 8) {
            uint64_t word = elf::little_endian(s.bytes.substr(at, 8));
            if ((word & 1) == 0) {
                relr_.insert(word);
                next = word + 8;
                continue;
            }
            for (unsigned bit = 1; bit < 64; ++bit)
                if ((word >> bit) & 1)
                    relr_.insert(next + 8 * (bit - 1));
            next += 8 * 63;
        }
    }
}

uint64_t ProgramFacts::address(const elf::Symbol &s) const
{
    return s.type == STT_TLS && tls_ ? tls_start_ + s.value : s.value;
}

bool ProgramFacts::pie() const { return program_.type() == ET_DYN; }

// (A static position-independent program names no interpreter either, but
// makes no PLT entry for what it defines, so nothing asks it this.)
bool ProgramFacts::shared_library() const
{
    return pie() && std::none_of(program_.segments().begin(), program_.segments().end(),
                                 [](const elf::Segment &g) { return g.type == PT_INTERP; });
}

const DynamicReloc *ProgramFacts::dynamic_at(uint64_t addr) const
{
    auto d = dynamic_.find(addr);
    return d == dynamic_.end() ? nullptr : &d->second;
}

std::optional<uint64_t> ProgramFacts::copied(const std::string &name) const
{
    auto c = copies_.find(name);
    if (c == copies_.end())
        return std::nullopt;
    return c->second;
}

std::optional<uint64_t> ProgramFacts::u64(uint64_t addr) const
{
    if (!program_.maps(addr, 8))
        return std::nullopt;
    return elf::little_endian(program_.read(addr, 8));
}

// The first PLT entry that `wanted` accepts, given the entry's address and
// the slot its `jmp *slot(%rip)` reads: .plt.sec first (with it, calls go
// there, not to .plt), then the others.
// A PLT's entries are of one size, laid end to end from the section's start,
// each with its jump at the same place in it: the entry size is the
// distance from one entry's jump to the next's. (GNU ld's entries for a
// static program's indirect functions are 8 bytes, a jump and a 2-byte nop;
// most others are 16.) Only jumps through slots that a dynamic relocation
// fills count as entries': the lazy PLT's first entry jumps through the
// GOT's third word, which the dynamic linker fills.
Plt ProgramFacts::stub(const std::function<bool(uint64_t entry, uint64_t slot)> &wanted) const
{
    for (const char *section : {".plt.sec", ".plt", ".iplt", ".plt.got"}) {
        const elf::Section *s = program_.find_section(section);
        if (!s || s->nobits() || s->bytes.size() != s->size)
            continue;
        std::vector<std::pair<uint64_t, uint64_t>> jumps;   // (offset in the section, slot), one per entry
        for (uint64_t i = 0; i + 6 <= s->bytes.size(); ++i) {
            if (static_cast<unsigned char>(s->bytes[i]) != 0xff || static_cast<unsigned char>(s->bytes[i + 1]) != 0x25)
                continue;
            int32_t disp = static_cast<int32_t>(elf::little_endian(s->bytes.substr(i + 2, 4)));
            uint64_t slot = s->addr + i + 6 + static_cast<uint64_t>(static_cast<int64_t>(disp));
            if (dynamic_at(slot))
                jumps.push_back({i, slot});
        }
        for (size_t k = 0; k < jumps.size(); ++k) {
            uint64_t i = jumps[k].first, entry_size = 0;
            if (k + 1 < jumps.size())
                entry_size = jumps[k + 1].first - i;
            else if (k > 0)
                entry_size = i - jumps[k - 1].first;
            else if (s->entsize >= 8 && s->entsize <= 32)
                entry_size = s->entsize;   // a lone entry: as the linker says, else the usual 16
            if (entry_size < 8 || entry_size > 32)
                entry_size = 16;
            uint64_t entry = s->addr + i - i % entry_size;
            if (wanted(entry, jumps[k].second))
                return {entry, jumps[k].second};
        }
    }
    return {};
}

const Plt *ProgramFacts::cached_stub(const std::string &key,
                                    const std::function<bool(uint64_t entry, uint64_t slot)> &wanted) const
{
    auto cached = plt_cache_.find(key);
    if (cached == plt_cache_.end())
        cached = plt_cache_.emplace(key, stub(wanted)).first;
    return cached->second.entry ? &cached->second : nullptr;
}

// The PLT entry through which a call reaches a function of a shared
// library: the JUMP_SLOT (or GLOB_DAT) relocation gives its GOT slot.
const Plt *ProgramFacts::plt(const std::string &name) const
{
    return cached_stub(name, [&](uint64_t, uint64_t slot) {
        const DynamicReloc *d = dynamic_at(slot);
        return d && (d->type == R_X86_64_JUMP_SLOT || d->type == R_X86_64_GLOB_DAT) && d->symbol == name;
    });
}

// The PLT entry through which calls reach an indirect function (IFUNC) of
// the program: its slot is filled by R_X86_64_IRELATIVE, whose addend is the
// function that picks the implementation.
const Plt *ProgramFacts::ifunc_plt(uint64_t resolver) const
{
    return cached_stub("ifunc " + elf::hex(resolver), [&](uint64_t, uint64_t slot) {
        const DynamicReloc *d = dynamic_at(slot);
        return d && d->type == R_X86_64_IRELATIVE && static_cast<uint64_t>(d->addend) == resolver;
    });
}

// The indirect function's PLT entry that starts at `entry`.
const Plt *ProgramFacts::ifunc_plt_at(uint64_t entry) const
{
    return cached_stub("entry " + elf::hex(entry), [&](uint64_t at, uint64_t slot) {
        const DynamicReloc *d = dynamic_at(slot);
        return at == entry && d && d->type == R_X86_64_IRELATIVE;
    });
}

}  // namespace lab::explaining
