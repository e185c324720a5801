// Reading an ELF file: the steps of File::parse, each checking what it reads
// before it trusts it. libelf reads the headers and tables; before it is
// asked for anything, each table's place in the file is checked here, so
// that a truncated or corrupted file is reported, not read past its end.
#include "elf/elf.h"


#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace lab::elf {

namespace {

// Printable, for a message: the first bytes of a file that is not ELF.
std::string quoted_start(std::string_view bytes)
{
    std::string s = "\"";
    for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            s += static_cast<char>(c);
        } else {
            static const char digits[] = "0123456789abcdef";
            s += "\\x";
            s += digits[c >> 4];
            s += digits[c & 15];
        }
    }
    return s + "\"";
}

std::string machine_name(unsigned machine)
{
    switch (machine) {
    case EM_386: return "Intel 80386";
    case EM_ARM: return "ARM";
    case EM_AARCH64: return "AArch64";
    case EM_PPC64: return "PowerPC64";
    case EM_S390: return "IBM S/390";
    case EM_RISCV: return "RISC-V";
    case EM_MIPS: return "MIPS";
    case EM_SPARCV9: return "SPARC v9";
    case EM_NONE: return "no machine";
    default: return "machine " + std::to_string(machine);
    }
}

// A version index (.gnu.version, vna_other) without its top bit, which
// marks a hidden version; <elf.h> names no mask for it.
constexpr uint16_t kVersionIndex = 0x7fff;


// Closes a libelf handle however parsing ends. One owner only: a copy
// would close it twice.
struct ElfHandle {
    Elf *elf = nullptr;
    ElfHandle() = default;
    ElfHandle(const ElfHandle &) = delete;
    ElfHandle &operator=(const ElfHandle &) = delete;
    ~ElfHandle()
    {
        if (elf)
            elf_end(elf);
    }
};

const char *libelf_error() { return elf_errmsg(-1) ? elf_errmsg(-1) : "unknown libelf error"; }

}  // namespace

// ---- The steps of reading a file ------------------------------------------
//
// Each step checks what it reads before it trusts it, and fills in the File;
// later steps rely on what earlier ones checked (a string table's place in
// the file, a table section's entry size). What libelf would take, or
// misread, is rejected before libelf is asked, with the reason.

class File::Reader {
public:
    explicit Reader(File &file) : f_(file), d_(file.data_.view()), n_(d_.size()) {}

    void header();
    void section_headers();
    void sections();
    void open_libelf();
    void symbols();
    void relocations();
    void segments();
    void needed();
    void versions();
    void names_in_bounds() const;
    void index_names();

private:
    // A string from a string table section, checked to lie inside it: a
    // view of the file's bytes, never a copy.
    std::string_view string_at(uint64_t table, uint64_t offset, const std::string &what) const;
    // The entries of a table section, checked and handed over by libelf.
    std::pair<Elf_Data *, uint64_t> table(uint64_t i, size_t entry_size, const char *what) const;
    void read_symbols(uint64_t i, std::vector<Symbol> &into) const;
    [[noreturn]] void fail(const std::string &what, Error::Fault fault = Error::Fault::Other) const
    {
        f_.fail(what, fault);
    }

    File &f_;
    std::string_view d_;
    const uint64_t n_;
    Elf64_Ehdr eh_{};
    uint64_t shnum_ = 0, shstrndx_ = 0;
    std::vector<Elf64_Shdr> headers_;
    ElfHandle elf_;
    uint64_t symtab_ = 0, dynsym_ = 0;   // the sections of .symtab and .dynsym; 0: none
    // The offsets of the zero bytes of each string table read so far, and
    // its size after them.
    mutable std::map<uint64_t, std::vector<uint64_t>> zeros_;
};

// The identification bytes, then the 64-bit header: class, encoding,
// machine, type.
void File::Reader::header()
{
    if (n_ == 0)
        fail("is empty (0 bytes), not an object or a program");
    if (n_ < SELFMAG || memcmp(d_.data(), ELFMAG, SELFMAG) != 0)
        fail("is not an ELF file (it starts with " + quoted_start(d_) + ", not \"\\x7fELF\")");
    if (n_ < EI_NIDENT)
        fail("is truncated: " + std::to_string(n_) + " bytes, too short for an ELF header");
    unsigned char elf_class = d_[EI_CLASS], data_encoding = d_[EI_DATA];
    if (elf_class == ELFCLASS32)
        fail("is a 32-bit ELF file; lab reads 64-bit x86-64 objects and programs");
    if (elf_class != ELFCLASS64)
        fail("is corrupted: unknown ELF class " + std::to_string(elf_class) + " in byte 4 of its header");
    if (data_encoding == ELFDATA2MSB)
        fail("is a big-endian ELF file; lab reads little-endian x86-64 objects and programs");
    if (data_encoding != ELFDATA2LSB)
        fail("is corrupted: unknown data encoding " + std::to_string(data_encoding) +
             " in byte 5 of its header");
    if (n_ < sizeof(Elf64_Ehdr))
        fail("is truncated: " + std::to_string(n_) + " bytes, too short for a 64-bit ELF header (" +
             std::to_string(sizeof(Elf64_Ehdr)) + ")");

    memcpy(&eh_, d_.data(), sizeof eh_);
    if (eh_.e_machine != EM_X86_64)
        fail("is for " + machine_name(eh_.e_machine) + " (e_machine " + std::to_string(eh_.e_machine) +
             "), not x86-64");
    if (eh_.e_type != ET_REL && eh_.e_type != ET_EXEC && eh_.e_type != ET_DYN)
        fail("is an ELF file of type " + std::to_string(eh_.e_type) +
             (eh_.e_type == ET_CORE ? " (a core dump)" : "") + ", neither an object nor a program");
    f_.type_ = eh_.e_type;
    f_.entry_ = eh_.e_entry;
}

// The section and program header tables within the file, and each
// section's contents within it, before libelf reads any; the section name
// table among the sections.
void File::Reader::section_headers()
{
    // The entry count may be in section 0 when large.
    shnum_ = eh_.e_shnum;
    if (eh_.e_shoff != 0) {
        if (eh_.e_shentsize != sizeof(Elf64_Shdr))
            fail("is corrupted: section headers of " + std::to_string(eh_.e_shentsize) +
                 " bytes, not " + std::to_string(sizeof(Elf64_Shdr)));
        if (!within(eh_.e_shoff, sizeof(Elf64_Shdr), n_))
            fail("is truncated or corrupted: its section header table (at offset " + hex(eh_.e_shoff) +
                 ") lies past the end of the file (" + std::to_string(n_) + " bytes)");
        if (shnum_ == 0) {
            Elf64_Shdr first;
            memcpy(&first, d_.data() + eh_.e_shoff, sizeof first);
            shnum_ = first.sh_size;
        }
        if (shnum_ > (n_ - eh_.e_shoff) / sizeof(Elf64_Shdr))
            fail("is truncated or corrupted: its section header table (" + std::to_string(shnum_) +
                 " entries at offset " + hex(eh_.e_shoff) + ") ends past the end of the file (" +
                 std::to_string(n_) + " bytes)");
    } else if (shnum_ != 0) {
        fail("is corrupted: " + std::to_string(shnum_) + " section headers at offset 0");
    }
    if (eh_.e_phoff != 0 && eh_.e_phnum != 0) {
        if (eh_.e_phentsize != sizeof(Elf64_Phdr))
            fail("is corrupted: program headers of " + std::to_string(eh_.e_phentsize) +
                 " bytes, not " + std::to_string(sizeof(Elf64_Phdr)));
        if (eh_.e_phnum == PN_XNUM || !within(eh_.e_phoff, uint64_t(eh_.e_phnum) * sizeof(Elf64_Phdr), n_))
            fail("is truncated or corrupted: its program header table (" + std::to_string(eh_.e_phnum) +
                 " entries at offset " + hex(eh_.e_phoff) + ") ends past the end of the file (" +
                 std::to_string(n_) + " bytes)");
    }

    headers_.resize(shnum_);
    for (uint64_t i = 0; i < shnum_; ++i) {
        memcpy(&headers_[i], d_.data() + eh_.e_shoff + i * sizeof(Elf64_Shdr), sizeof(Elf64_Shdr));
        const Elf64_Shdr &h = headers_[i];
        if (i > 0 && h.sh_type != SHT_NOBITS && h.sh_type != SHT_NULL && !within(h.sh_offset, h.sh_size, n_))
            fail("is truncated or corrupted: section [" + std::to_string(i) + "] (offset " + hex(h.sh_offset) +
                 ", size " + hex(h.sh_size) + ") ends past the end of the file (" + std::to_string(n_) +
                 " bytes)");
        if (h.sh_addralign > 1 && (h.sh_addralign & (h.sh_addralign - 1)) != 0)
            fail("is corrupted: section [" + std::to_string(i) + "] has alignment " +
                 std::to_string(h.sh_addralign) + ", not a power of two");
    }
    shstrndx_ = eh_.e_shstrndx;
    if (shstrndx_ == SHN_XINDEX && shnum_ > 0)
        shstrndx_ = headers_[0].sh_link;
    if (shnum_ > 0 && (shstrndx_ == SHN_UNDEF || shstrndx_ >= shnum_ || headers_[shstrndx_].sh_type != SHT_STRTAB))
        fail("is corrupted: its section name table index (" + std::to_string(shstrndx_) +
             ") is not a string table among its " + std::to_string(shnum_) + " sections");
}

std::string_view File::Reader::string_at(uint64_t table, uint64_t offset, const std::string &what) const
{
    if (table == SHN_UNDEF || table >= shnum_ || headers_[table].sh_type != SHT_STRTAB)
        fail("is corrupted: " + what + " refers to section [" + std::to_string(table) +
             "] for its name, which is not a string table");
    const Elf64_Shdr &t = headers_[table];
    if (offset >= t.sh_size)
        fail("is corrupted: " + what + " has its name at offset " + hex(offset) +
             ", outside its string table (" + hex(t.sh_size) + " bytes)");
    // Where the name ends: the first zero byte at or after it, found among
    // the table's zero bytes, which are listed once for each table (a
    // search of the bytes for each name would read a long name once for
    // every symbol that names it, or any part of it).
    std::vector<uint64_t> &zeros = zeros_[table];
    if (zeros.empty()) {
        std::string_view bytes = std::string_view(d_).substr(t.sh_offset, t.sh_size);
        for (size_t at = bytes.find('\0'); at != std::string_view::npos; at = bytes.find('\0', at + 1))
            zeros.push_back(at);
        zeros.push_back(t.sh_size);   // none after it: the name runs past the end
    }
    uint64_t end = *std::lower_bound(zeros.begin(), zeros.end(), offset);
    if (end == t.sh_size)
        fail("is corrupted: " + what + " has a name that runs past the end of its string table");
    return std::string_view(d_).substr(t.sh_offset + offset, end - offset);
}

// Each section as the File hands it out: its header's fields, its name,
// and a view of its contents.
void File::Reader::sections()
{
    std::vector<Section> &sections = f_.sections_;
    sections.resize(shnum_);
    for (uint64_t i = 0; i < shnum_; ++i) {
        const Elf64_Shdr &h = headers_[i];
        Section &s = sections[i];
        s.index = i;
        // Section 0 is reserved: it describes no contents, whatever its type
        // and flags say (its size and link may hold large counts).
        s.type = i == 0 ? SHT_NULL : h.sh_type;
        s.flags = i == 0 ? 0 : h.sh_flags;
        s.addr = h.sh_addr;
        s.offset = h.sh_offset;
        s.size = h.sh_size;
        s.align = h.sh_addralign;
        s.entsize = h.sh_entsize;
        s.link = h.sh_link;
        s.info = h.sh_info;
        if (i > 0) {
            s.name = string_at(shstrndx_, h.sh_name, "section [" + std::to_string(i) + "]");
            if (h.sh_type != SHT_NOBITS && h.sh_type != SHT_NULL)
                s.bytes = std::string_view(d_).substr(h.sh_offset, h.sh_size);
        }
    }
}

// libelf, for the symbol tables, relocations, dynamic section and program
// headers.
void File::Reader::open_libelf()
{
    if (elf_version(EV_CURRENT) == EV_NONE)
        fail(std::string("cannot be read: libelf: ") + libelf_error());
    elf_.elf = elf_memory(const_cast<char *>(d_.data()), d_.size());
    if (!elf_.elf || elf_kind(elf_.elf) != ELF_K_ELF)
        fail(std::string("cannot be read: libelf: ") + libelf_error());
}

std::pair<Elf_Data *, uint64_t> File::Reader::table(uint64_t i, size_t entry_size, const char *what) const
{
    const Section &s = f_.sections_[i];
    if (s.entsize != entry_size)
        fail("is corrupted: " + std::string(what) + " " + clipped(s.name) + " has entries of " +
             std::to_string(s.entsize) + " bytes, not " + std::to_string(entry_size));
    if (s.size % entry_size != 0)
        fail("is corrupted: " + std::string(what) + " " + clipped(s.name) + " is " + std::to_string(s.size) +
             " bytes, not a whole number of entries");
    Elf_Scn *scn = elf_getscn(elf_.elf, i);
    Elf_Data *data = scn ? elf_getdata(scn, nullptr) : nullptr;
    if (!data && s.size > 0)
        fail("cannot read " + std::string(what) + " " + clipped(s.name) + ": libelf: " + libelf_error());
    if (data && data->d_size != s.size)
        fail("cannot read " + std::string(what) + " " + clipped(s.name) + ": libelf read " +
             std::to_string(data->d_size) + " bytes of " + std::to_string(s.size));
    return {data, s.size / entry_size};
}

void File::Reader::read_symbols(uint64_t i, std::vector<Symbol> &into) const
{
    const Section &s = f_.sections_[i];
    auto [data, count] = table(i, sizeof(Elf64_Sym), "symbol table");
    into.resize(count);
    for (uint64_t k = 0; k < count; ++k) {
        GElf_Sym sym;
        if (!gelf_getsym(data, static_cast<int>(k), &sym))
            fail("cannot read symbol " + std::to_string(k) + " of " + clipped(s.name) + ": libelf: " + libelf_error());
        Symbol &y = into[k];
        y.index = k;
        y.name = sym.st_name == 0 ? std::string_view() : string_at(s.link, sym.st_name, "symbol " + std::to_string(k) + " of " + clipped(s.name));
        y.value = sym.st_value;
        y.size = sym.st_size;
        y.type = GELF_ST_TYPE(sym.st_info);
        y.bind = GELF_ST_BIND(sym.st_info);
        y.visibility = GELF_ST_VISIBILITY(sym.st_other);
        y.shndx = sym.st_shndx;
        if (sym.st_shndx == SHN_XINDEX)
            fail("symbol " + std::to_string(k) + " (" + clipped(y.name) +
                 ") uses an extended section index, which lab does not read");
        if (y.in_section() && sym.st_shndx >= shnum_)
            fail("is corrupted: symbol " + std::to_string(k) + " (" + clipped(y.name) + ") of " + clipped(s.name) +
                 " is in section [" + std::to_string(sym.st_shndx) + "], but there are only " +
                 std::to_string(shnum_) + " sections");
    }
}

// The first symbol table (.symtab) and the first dynamic one (.dynsym).
void File::Reader::symbols()
{
    for (uint64_t i = 1; i < shnum_; ++i) {
        if (f_.sections_[i].type == SHT_SYMTAB && symtab_ == 0) {
            symtab_ = i;
            read_symbols(i, f_.symbols_);
        } else if (f_.sections_[i].type == SHT_DYNSYM && dynsym_ == 0) {
            dynsym_ = i;
            read_symbols(i, f_.dynamic_symbols_);
        }
    }
}

// Every relocation of every RELA section, each checked to name a symbol of
// its table and, in an object, to lie inside the section it applies to.
void File::Reader::relocations()
{
    for (uint64_t i = 1; i < shnum_; ++i) {
        const Section &s = f_.sections_[i];
        if (s.type == SHT_REL)
            fail("has REL relocations (section " + clipped(s.name) + "); x86-64 files use RELA, and lab reads only those");
        if (s.type != SHT_RELA)
            continue;
        if (s.link != symtab_ && s.link != dynsym_ && !(s.link == 0 && s.size == 0))
            fail("is corrupted: relocation section " + clipped(s.name) + " links to section [" +
                 std::to_string(s.link) + "], which is not the symbol table");
        bool dynamic = s.link != 0 && s.link == dynsym_;
        const std::vector<Symbol> &syms = dynamic ? f_.dynamic_symbols_ : f_.symbols_;
        // In an object every relocation section applies to a section; in a
        // program sh_info may name one (.rela.plt) or be 0 (.rela.dyn).
        bool applies = f_.type_ == ET_REL || (s.flags & SHF_INFO_LINK);
        if (applies && (s.info == 0 || s.info >= shnum_))
            fail("is corrupted: relocation section " + clipped(s.name) + " applies to section [" +
                 std::to_string(s.info) + "], but there are " + std::to_string(shnum_) + " sections");
        auto [data, count] = table(i, sizeof(Elf64_Rela), "relocation section");
        for (uint64_t k = 0; k < count; ++k) {
            GElf_Rela rela;
            if (!gelf_getrela(data, static_cast<int>(k), &rela))
                fail("cannot read relocation " + std::to_string(k) + " of " + clipped(s.name) + ": libelf: " +
                     libelf_error());
            Reloc r;
            r.rela_section = i;
            r.section = applies ? s.info : 0;
            r.offset = rela.r_offset;
            r.type = static_cast<uint32_t>(GELF_R_TYPE(rela.r_info));
            r.symbol = GELF_R_SYM(rela.r_info);
            r.addend = rela.r_addend;
            r.dynamic = dynamic;
            std::string which = "relocation " + std::to_string(k) + " of " + clipped(s.name);
            if (r.symbol >= syms.size() && !(r.symbol == 0 && syms.empty()))
                fail("is corrupted: " + which + " names symbol " + std::to_string(r.symbol) + ", but " +
                     (syms.empty() ? std::string("there is no symbol table")
                                   : "the symbol table has " + std::to_string(syms.size())));
            if (f_.type_ == ET_REL) {
                const Section &target = f_.sections_[r.section];
                unsigned width = reloc_width(r.type);
                // A compressed section (-gz) is relocated as it is once
                // uncompressed: its header gives that size.
                uint64_t size = target.size;
                if ((target.flags & SHF_COMPRESSED) && target.bytes.size() >= sizeof(Elf64_Chdr))
                    size = little_endian(target.bytes.substr(offsetof(Elf64_Chdr, ch_size), 8));
                if (!within(r.offset, width ? width : 1, size))
                    fail("is corrupted: " + which + " is at offset " + hex(r.offset) + ", outside " +
                             clipped(target.name) + " (" + hex(target.size) + " bytes)",
                         Error::Fault::RelocationOutside);
            }
            f_.relocations_.push_back(r);
        }
    }
}

// The program headers; each loaded segment's bytes within the file.
void File::Reader::segments()
{
    if (eh_.e_phoff == 0 || eh_.e_phnum == 0)
        return;
    size_t phnum = 0;
    if (elf_getphdrnum(elf_.elf, &phnum) != 0)
        fail(std::string("cannot read its program headers: libelf: ") + libelf_error());
    for (size_t k = 0; k < phnum; ++k) {
        GElf_Phdr ph;
        if (!gelf_getphdr(elf_.elf, static_cast<int>(k), &ph))
            fail(std::string("cannot read its program headers: libelf: ") + libelf_error());
        Segment g{ph.p_type, ph.p_flags, ph.p_offset, ph.p_vaddr, ph.p_filesz, ph.p_memsz, ph.p_align};
        if (g.type == PT_LOAD) {
            if (!within(g.offset, g.filesz, n_))
                fail("is truncated or corrupted: loaded segment " + std::to_string(k) + " (offset " +
                     hex(g.offset) + ", " + hex(g.filesz) + " bytes) ends past the end of the file (" +
                     std::to_string(n_) + " bytes)");
            if (g.filesz > g.memsz || g.vaddr + g.memsz < g.vaddr)
                fail("is corrupted: loaded segment " + std::to_string(k) + " has impossible sizes");
        }
        f_.segments_.push_back(g);
    }
}

// The libraries the first dynamic section says the program needs.
void File::Reader::needed()
{
    for (uint64_t i = 1; i < shnum_; ++i) {
        const Section &s = f_.sections_[i];
        if (s.type != SHT_DYNAMIC)
            continue;
        auto [data, count] = table(i, sizeof(Elf64_Dyn), "dynamic section");
        for (uint64_t k = 0; k < count; ++k) {
            GElf_Dyn dyn;
            if (!gelf_getdyn(data, static_cast<int>(k), &dyn))
                fail(std::string("cannot read its dynamic section: libelf: ") + libelf_error());
            if (dyn.d_tag == DT_NULL)
                break;
            if (dyn.d_tag == DT_NEEDED)
                f_.needed_.push_back(string_at(s.link, dyn.d_un.d_val,
                                               "library " + std::to_string(f_.needed_.size() + 1) +
                                                   " needed by its dynamic section"));
        }
        return;
    }
}

// Symbol versions: .gnu.version gives each dynamic symbol an index, and
// .gnu.version_r says which library each index is needed from.
void File::Reader::versions()
{
    const Section *versym = nullptr, *verneed = nullptr;
    for (const Section &s : f_.sections_) {
        if (s.type == SHT_GNU_versym && !versym)
            versym = &s;
        if (s.type == SHT_GNU_verneed && !verneed)
            verneed = &s;
    }
    std::vector<Symbol> &dynamic = f_.dynamic_symbols_;
    if (!versym || !verneed || dynamic.empty())
        return;
    if (versym->size != dynamic.size() * sizeof(Elf64_Versym))
        fail("is corrupted: " + clipped(versym->name) + " has " + std::to_string(versym->size / sizeof(Elf64_Versym)) +
             " entries for " + std::to_string(dynamic.size()) + " dynamic symbols");
    // What each version index stands for (the last entry naming it, as
    // before): looked up once for each symbol, not searched for.
    struct Need {
        bool named = false;
        std::string_view version, library;
    };
    std::vector<Need> needs(kVersionIndex + 1);
    std::string_view v = verneed->bytes;
    const std::string where = clipped(verneed->name);
    uint64_t at = 0;
    // One entry per library, each with its versions; bounded by the
    // section's size, so that a loop of next-offsets cannot run forever, nor
    // entries laid over one another be read more often than the section
    // has room for.
    size_t versions = 0;
    for (size_t libraries = 0; libraries <= v.size() / sizeof(Elf64_Verneed); ++libraries) {
        if (!within(at, sizeof(Elf64_Verneed), v.size()))
            fail("is corrupted: " + where + " has an entry past its end");
        Elf64_Verneed vn;
        memcpy(&vn, v.data() + at, sizeof vn);
        std::string_view library = string_at(verneed->link, vn.vn_file, "a library in " + where);
        uint64_t aux = at + vn.vn_aux;
        for (unsigned k = 0; k < vn.vn_cnt; ++k) {
            if (aux < at || !within(aux, sizeof(Elf64_Vernaux), v.size()))
                fail("is corrupted: " + where + " has a version entry past its end");
            if (++versions > v.size() / sizeof(Elf64_Vernaux))
                fail("is corrupted: " + where + " has more version entries than it has room for");
            Elf64_Vernaux va;
            memcpy(&va, v.data() + aux, sizeof va);
            needs[va.vna_other & kVersionIndex] = {
                true, string_at(verneed->link, va.vna_name, "a version in " + where), library};
            if (va.vna_next == 0)
                break;
            aux += va.vna_next;
        }
        if (vn.vn_next == 0)
            break;
        at += vn.vn_next;
    }
    for (size_t k = 0; k < dynamic.size(); ++k) {
        std::string_view entry = versym->bytes.substr(k * sizeof(Elf64_Versym), sizeof(Elf64_Versym));
        uint16_t index = static_cast<uint16_t>(little_endian(entry) & kVersionIndex);
        // Local (0) and global (1) symbols ask for no version.
        if (index > VER_NDX_GLOBAL && needs[index].named) {
            dynamic[k].version = needs[index].version;
            dynamic[k].library = needs[index].library;
        }
    }
}

// What the File's names come to, each counted as often as it is named:
// the bytes a reader that copies or compares each name goes through. A file
// holds each name once, so a sound one names little more than its size
// (linkers let one name end another, "_start" in "__libc_start"); one whose
// symbols all name one long string, or its tails, names far more, and is
// refused, so that what reads this File after it (a copy of each name, a
// map of them) takes time and memory of the order of the file's size.
void File::Reader::names_in_bounds() const
{
    uint64_t bytes = 0;
    for (const Section &s : f_.sections_)
        bytes += s.name.size();
    for (const Symbol &s : f_.symbols_)
        bytes += s.name.size();
    for (const Symbol &s : f_.dynamic_symbols_)
        bytes += s.name.size() + s.version.size() + s.library.size();
    for (std::string_view library : f_.needed_)
        bytes += library.size();
    if (bytes > kNameBytesPerByte * n_ + kNameBytesBeyond)
        fail("is corrupted: its sections and symbols name " + std::to_string(bytes) + " bytes in all, from a file of " +
             std::to_string(n_) + ": names laid over one another, as no compiler or linker writes them");
}

// The index find_symbols looks names up in: .symtab's symbols in order of
// name, those of one name in table order.
void File::Reader::index_names()
{
    const std::vector<Symbol> &symbols = f_.symbols_;
    std::vector<size_t> &by_name = f_.by_name_;
    by_name.resize(symbols.size());
    for (size_t i = 0; i < by_name.size(); ++i)
        by_name[i] = i;
    std::stable_sort(by_name.begin(), by_name.end(),
                     [&](size_t a, size_t b) { return symbols[a].name < symbols[b].name; });
}

void File::parse()
{
    Reader reader(*this);
    reader.header();
    reader.section_headers();
    reader.sections();
    reader.open_libelf();
    reader.symbols();
    reader.relocations();
    reader.segments();
    reader.needed();
    reader.versions();
    reader.names_in_bounds();
    reader.index_names();
}

}  // namespace lab::elf
