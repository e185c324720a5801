// The ELF-reading layer; see elf.h. What a File holds once read, and how
// it is looked up; the reading itself is elf_reader.cpp's.
#include "elf/elf.h"

#include "base/files.h"
#include "elf/reloc.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace lab::elf {

// This tests whether [offset, offset + size) fits within n without computing offset + size, so it
// cannot overflow. With offset 4, size 8 and n 10, 8 > 6 gives false.
bool within(uint64_t offset, uint64_t size, uint64_t n) { return offset <= n && size <= n - offset; }

// ---- Sections and symbols -----------------------------------------------

// A section of type NULL is inactive, whatever its other fields say.
bool Section::allocated() const { return type != SHT_NULL && (flags & SHF_ALLOC); }
bool Section::nobits() const { return type == SHT_NOBITS; }
bool Section::executable() const { return flags & SHF_EXECINSTR; }
bool Section::writable() const { return flags & SHF_WRITE; }
// A thread-local NOBITS section takes no room at its address, so section_at skips it; otherwise it
// could hide the section that follows it.
bool Section::thread_local_zeros() const { return type == SHT_NOBITS && (flags & SHF_TLS); }

// Indexes from SHN_LORESERVE upward (absolute, common and the rest) name no real section.
bool Symbol::in_section() const { return shndx != SHN_UNDEF && shndx < SHN_LORESERVE; }
// Weak and unique bindings count as global.
bool Symbol::global() const { return bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE; }
bool Symbol::local() const { return bind == STB_LOCAL; }

// ---- Reading a file -----------------------------------------------------

File::File(const std::string &path) : File(path, lab::read_bytes<Error>(path, "an object or a program")) {}

namespace {

// Bytes in a string, held as a file's are.
lab::Bytes held(std::string contents)
{
    auto s = std::make_shared<const std::string>(std::move(contents));
    // The aliasing constructor points at the string's characters while sharing ownership of the
    // string itself, so the bytes live as long as any copy of the Bytes.
    return {std::shared_ptr<const char>(s, s->data()), s->size()};
}

}  // namespace

File::File(std::string name, std::string contents) : File(std::move(name), held(std::move(contents))) {}

// name_ and data_ are initialised before parse runs, so any error it raises through fail can name
// the file.
File::File(std::string name, lab::Bytes contents) : name_(std::move(name)), data_(std::move(contents))
{
    parse();
}

// This always throws, so a caller that ends in fail needs no return statement afterwards.
void File::fail(const std::string &what, Error::Fault fault) const { throw Error(name_ + ": " + what, fault); }

bool File::relocatable() const { return type_ == ET_REL; }
// ET_DYN covers both shared objects and position-independent programs.
bool File::linked() const { return type_ == ET_EXEC || type_ == ET_DYN; }

// ---- Looking things up --------------------------------------------------

namespace {

// Orders indexes of symbols by their symbols' names, and a name among them.
struct ByName {
    const std::vector<Symbol> &symbols;
    // equal_range needs comparisons in both argument orders, and by_name_ must be sorted by this
    // same name order.
    bool operator()(size_t i, std::string_view name) const { return symbols[i].name < name; }
    bool operator()(std::string_view name, size_t i) const { return name < symbols[i].name; }
};

}  // namespace

const Section &File::section(size_t index) const
{
    if (index >= sections_.size())
        fail("has no section [" + std::to_string(index) + "]: it has " + std::to_string(sections_.size()));
    return sections_[index];
}

const Section *File::find_section(std::string_view name) const
{
    // Section 0 is the null entry, so it is never matched.
    for (const Section &s : sections_)
        if (s.index > 0 && s.name == name)
            return &s;
    return nullptr;
}

const Section *File::section_at(uint64_t addr) const
{
    for (const Section &s : sections_)
        if (s.allocated() && s.size > 0 && !s.thread_local_zeros() && addr >= s.addr && addr - s.addr < s.size)
            return &s;
    return nullptr;
}

File::Named File::find_symbols(std::string_view name) const
{
    // The result points into by_name_ and is valid while this File lives. It is empty when no
    // symbol has that name, and holds several entries when several symbols share the name.
    auto range = std::equal_range(by_name_.begin(), by_name_.end(), name, ByName{symbols_});
    return Named(this, by_name_.data() + (range.first - by_name_.begin()),
                 by_name_.data() + (range.second - by_name_.begin()));
}

const Symbol &File::symbol_of(const Reloc &r) const
{
    // Dynamic relocations index the dynamic symbol table; all others use the static one.
    const std::vector<Symbol> &syms = r.dynamic ? dynamic_symbols_ : symbols_;
    if (r.symbol >= syms.size())
        fail("has a relocation naming symbol " + std::to_string(r.symbol) + ", beyond its symbol table");
    return syms[r.symbol];
}

std::string_view File::symbol_name(const Reloc &r) const
{
    const Symbol &s = symbol_of(r);
    // A section symbol is reported by its section's name.
    if (s.type == STT_SECTION && s.in_section())
        return section(s.shndx).name;
    return s.name;
}

bool File::maps(uint64_t addr, uint64_t n) const
{
    for (const Segment &g : segments_)
        if (g.type == PT_LOAD && addr >= g.vaddr && within(addr - g.vaddr, n, g.memsz))
            return true;
    return false;
}

std::string File::read(uint64_t addr, size_t n) const
{
    for (const Segment &g : segments_) {
        if (g.type != PT_LOAD || addr < g.vaddr || !within(addr - g.vaddr, n, g.memsz))
            continue;
        std::string out(n, '\0');
        uint64_t start = addr - g.vaddr;
        // Bytes past filesz keep their zero value. With vaddr 0x1000, filesz 0x10 and a read of 8
        // bytes at 0x100c, start is 0xc, k is 4, and the last 4 bytes are zero.
        if (start < g.filesz) {
            uint64_t k = std::min<uint64_t>(n, g.filesz - start);
            memcpy(&out[0], data_.data.get() + g.offset + start, k);
        }
        return out;
    }
    // This is reached only when no loaded segment holds the whole range.
    fail("has nothing loaded at " + hex(addr) + (n > 1 ? " (" + std::to_string(n) + " bytes)" : ""));
}

// ---- Names and numbers --------------------------------------------------

std::string reloc_type_name(uint32_t type) { return reloc::name(type); }

std::string symbol_type_name(uint8_t type)
{
    switch (type) {
    case STT_NOTYPE: return "NOTYPE";
    case STT_OBJECT: return "OBJECT";
    case STT_FUNC: return "FUNC";
    case STT_SECTION: return "SECTION";
    case STT_FILE: return "FILE";
    case STT_COMMON: return "COMMON";
    case STT_TLS: return "TLS";
    case STT_GNU_IFUNC: return "IFUNC";
    // An unknown type is shown by its number: in decimal here, and in hex for section types.
    default: return "type " + std::to_string(type);
    }
}

std::string symbol_bind_name(uint8_t bind)
{
    switch (bind) {
    case STB_LOCAL: return "LOCAL";
    case STB_GLOBAL: return "GLOBAL";
    case STB_WEAK: return "WEAK";
    case STB_GNU_UNIQUE: return "UNIQUE";
    default: return "binding " + std::to_string(bind);
    }
}

std::string section_type_name(uint32_t type)
{
    switch (type) {
    case SHT_NULL: return "NULL";
    case SHT_PROGBITS: return "PROGBITS";
    case SHT_SYMTAB: return "SYMTAB";
    case SHT_STRTAB: return "STRTAB";
    case SHT_RELA: return "RELA";
    case SHT_HASH: return "HASH";
    case SHT_DYNAMIC: return "DYNAMIC";
    case SHT_NOTE: return "NOTE";
    case SHT_NOBITS: return "NOBITS";
    case SHT_REL: return "REL";
    case SHT_DYNSYM: return "DYNSYM";
    case SHT_INIT_ARRAY: return "INIT_ARRAY";
    case SHT_FINI_ARRAY: return "FINI_ARRAY";
    case SHT_GROUP: return "GROUP";
    case SHT_X86_64_UNWIND: return "X86_64_UNWIND";
    case SHT_GNU_HASH: return "GNU_HASH";
    case SHT_GNU_versym: return "VERSYM";
    case SHT_GNU_verneed: return "VERNEED";
    case SHT_GNU_verdef: return "VERDEF";
    default: return "type " + hex(type);
    }
}

unsigned reloc_width(uint32_t type) { return reloc::width(type); }

uint64_t little_endian(std::string_view bytes)
{
    uint64_t v = 0;
    // Bytes are read from the last (most significant) down, and at most the first 8 are used. 34
    // 12 gives 0x1234; an empty view gives 0.
    for (size_t i = bytes.size() < 8 ? bytes.size() : 8; i-- > 0;)
        v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
}

}  // namespace lab::elf
