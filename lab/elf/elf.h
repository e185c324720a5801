// The ELF-reading layer of lab: 64-bit little-endian x86-64 objects and
// programs, read through elfutils' libelf into plain values.
//
// A File is read and checked completely when it is made, and holds no libelf
// handle afterwards: every section, symbol and relocation it returns has been
// checked against the file (names inside their string tables, contents inside
// the file, symbol and section indexes in range). Whatever is wrong with a
// file is thrown as an elf::Error whose message is one line naming the file
// and what is wrong, e.g. "phase1.o: not an ELF file (it starts with "#inc")".
//
// What a File hands out holds no copy of the file's bytes: names are views
// into its string tables, contents views of its sections, all in the bytes
// the File owns (shared by its copies, unmoved when it moves). A file is
// read in memory of the order of its size, whatever it holds: a hostile one
// of 20,000 symbols sharing one name of 500 KB costs 24 bytes a symbol, not
// 10 GB. A Section or Symbol is not to outlive every File it came from.
//
// Nor does what reads a File after it (copying names, keeping maps of them,
// handing the file to a linker) cost more than its size allows: a file whose
// names, each counted as often as a section or symbol names it, come to more
// than kNameBytesPerByte times its size and kNameBytesBeyond is refused as
// corrupted (a sound file holds each name once; linkers let one name end
// another, which saves a little, never a factor of four).
#pragma once

// The system's <elf.h> (SHT_*, STT_*, SHN_*...): found on the system's path
// only, never this file's own folder, as lab is built without -Ilab.
#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/text.h"

namespace lab::elf {

// Why a file cannot be read: its words, and which fault it is where a
// caller has more to say of one (lab check, of a learner's edited copy).
class Error : public std::runtime_error {
public:
    enum class Fault {
        Other,
        RelocationOutside,   // a relocation's offset falls outside the section it applies to
    };
    explicit Error(const std::string &what, Fault fault = Fault::Other) : std::runtime_error(what), fault_(fault) {}
    Fault fault() const { return fault_; }

private:
    Fault fault_;
};

struct Section {
    size_t index = 0;
    std::string_view name;   // in the section name table
    uint32_t type = 0;    // SHT_PROGBITS, SHT_NOBITS, SHT_RELA, ...
    uint64_t flags = 0;   // SHF_ALLOC, SHF_WRITE, SHF_EXECINSTR, ...
    uint64_t addr = 0, offset = 0, size = 0, align = 0, entsize = 0;
    uint32_t link = 0, info = 0;
    std::string_view bytes;   // the contents in the file; empty for NOBITS

    bool allocated() const;   // occupies memory when the program runs
    bool nobits() const;      // zero-filled, no bytes in the file (.bss)
    bool executable() const;
    bool writable() const;
    // .tbss: each thread's zero-filled copy; in the program's address space
    // it takes no room, and the section after it starts at the same address.
    bool thread_local_zeros() const;
    uint64_t end() const { return addr + size; }
};

struct Symbol {
    size_t index = 0;   // in its symbol table
    std::string_view name;   // in its string table
    uint64_t value = 0, size = 0;
    uint8_t type = 0, bind = 0, visibility = 0;   // STT_*, STB_*, STV_*
    uint16_t shndx = 0;   // the section it is defined in, or SHN_UNDEF, SHN_ABS, SHN_COMMON
    // Dynamic symbols only, when the program records versions: the version
    // asked for (e.g. "GLIBC_2.2.5") and the library that is to provide it
    // (e.g. "libc.so.6").
    std::string_view version, library;

    bool undefined() const { return shndx == SHN_UNDEF; }
    bool common() const { return shndx == SHN_COMMON; }
    bool absolute() const { return shndx == SHN_ABS; }
    bool in_section() const;   // defined in one of the file's sections
    bool global() const;       // GLOBAL, WEAK or GNU_UNIQUE: visible to other files
    bool local() const;
};

struct Reloc {
    size_t rela_section = 0;   // the SHT_RELA section holding it
    size_t section = 0;        // the section it applies to (0: none, as in a program's .rela.dyn)
    uint64_t offset = 0;       // in that section (object) or an address (program)
    uint32_t type = 0;         // R_X86_64_*
    size_t symbol = 0;         // index in the symbol table the RELA section links to
    int64_t addend = 0;
    bool dynamic = false;      // the symbol is in .dynsym, not .symtab
};

struct Segment {
    uint32_t type = 0, flags = 0;   // PT_*, PF_*
    uint64_t offset = 0, vaddr = 0, filesz = 0, memsz = 0, align = 0;
};

constexpr uint64_t kNameBytesPerByte = 4, kNameBytesBeyond = 1 << 20;

class File {
public:
    // Reads and checks the file; throws Error if it cannot be read or is not
    // a sound 64-bit x86-64 ELF file.
    explicit File(const std::string &path);
    // The same from bytes in memory; name is used in messages.
    File(std::string name, std::string contents);

    const std::string &name() const { return name_; }
    std::string_view contents() const { return data_.view(); }

    uint16_t type() const { return type_; }   // ET_REL, ET_EXEC or ET_DYN
    bool relocatable() const;                 // an object (ET_REL)
    bool linked() const;                      // a program or shared library (ET_EXEC, ET_DYN)
    uint64_t entry() const { return entry_; }

    const std::vector<Section> &sections() const { return sections_; }
    const Section &section(size_t index) const;   // throws Error when out of range
    const Section *find_section(std::string_view name) const;   // the first so named, or null
    // The allocated, non-empty section holding addr, or null; never .tbss,
    // which holds no address of its own.
    const Section *section_at(uint64_t addr) const;

    const std::vector<Symbol> &symbols() const { return symbols_; }   // .symtab; none when stripped
    const std::vector<Symbol> &dynamic_symbols() const { return dynamic_symbols_; }   // .dynsym
    // The symbols of .symtab with that name (a local name can occur more
    // than once), in table order: looked up in an index of the names, and
    // handed out as a view of it, so that a file of 40,000 symbols of one
    // name costs no more to ask about each of them than a file of distinct
    // names.
    class Named;
    Named find_symbols(std::string_view name) const;

    // Every relocation of every SHT_RELA section, in file order.
    const std::vector<Reloc> &relocations() const { return relocations_; }
    const Symbol &symbol_of(const Reloc &r) const;   // from .symtab or .dynsym
    // The name of the symbol, or for a section symbol the section's name.
    std::string_view symbol_name(const Reloc &r) const;

    const std::vector<Segment> &segments() const { return segments_; }
    const std::vector<std::string_view> &needed() const { return needed_; }   // DT_NEEDED libraries

    // Whether all n bytes at a program address are in a loaded segment.
    bool maps(uint64_t addr, uint64_t n) const;
    // The n bytes of the memory image at a program address (zeros where the
    // segment is zero-filled); throws Error when they are not all mapped.
    std::string read(uint64_t addr, size_t n) const;

private:
    // Reads the file step by step (elf.cpp): header, section headers,
    // sections, symbols, relocations, segments, needed libraries, versions.
    class Reader;
    File(std::string name, lab::Bytes contents);
    void parse();
    [[noreturn]] void fail(const std::string &what, Error::Fault fault = Error::Fault::Other) const;

    std::string name_;
    lab::Bytes data_;
    uint16_t type_ = 0;
    uint64_t entry_ = 0;
    std::vector<Section> sections_;
    std::vector<Symbol> symbols_, dynamic_symbols_;
    std::vector<size_t> by_name_;   // the indexes of symbols_, in order of name, then index
    std::vector<Reloc> relocations_;
    std::vector<Segment> segments_;
    std::vector<std::string_view> needed_;
};

// What find_symbols finds: symbols of one name, as pointers, in table order.
class File::Named {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = const Symbol *;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type *;
        using reference = value_type;
        iterator(const File *f, const size_t *at) : f_(f), at_(at) {}
        const Symbol *operator*() const { return &f_->symbols_[*at_]; }
        iterator &operator++() { ++at_; return *this; }
        bool operator==(const iterator &o) const { return at_ == o.at_; }
        bool operator!=(const iterator &o) const { return at_ != o.at_; }
    private:
        const File *f_;
        const size_t *at_;
    };
    Named(const File *f, const size_t *first, const size_t *last) : f_(f), first_(first), last_(last) {}
    iterator begin() const { return {f_, first_}; }
    iterator end() const { return {f_, last_}; }
    size_t size() const { return static_cast<size_t>(last_ - first_); }
    bool empty() const { return first_ == last_; }
    const Symbol *operator[](size_t i) const { return &f_->symbols_[first_[i]]; }
private:
    const File *f_;
    const size_t *first_, *last_;
};

// ---- Names and numbers ----------------------------------------------------

// From the table of relocation types (reloc.h).
std::string reloc_type_name(uint32_t type);    // "R_X86_64_PC32", or "relocation type 99"
std::string symbol_type_name(uint8_t type);    // "FUNC", "OBJECT", ...
std::string symbol_bind_name(uint8_t bind);    // "GLOBAL", "LOCAL", ...
std::string section_type_name(uint32_t type);  // "PROGBITS", "NOBITS", ...
unsigned reloc_width(uint32_t type);           // the field's bytes, or 0 for a type lab does not know

using lab::hex;       // "0x401126"
using lab::clipped;   // a name from a file, at most so long in a message
// Whether [offset, offset + size) lies within n bytes, without overflow.
bool within(uint64_t offset, uint64_t size, uint64_t n);
// An unsigned little-endian number of n <= 8 bytes.
uint64_t little_endian(std::string_view bytes);

}  // namespace lab::elf
