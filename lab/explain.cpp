// `lab explain PROGRAM OBJECT...`: how a program was linked from its
// objects.
//
// 1. Symbols: each global symbol of the objects, who defines it, who refers
//    to it, and what the linker made of it; the local symbols.
// 2. Layout: where each object's sections went in the program. The program
//    keeps no such map, so it is inferred and then checked: a section that
//    defines a symbol the program's symbol table names once is placed by that
//    symbol; any other by searching the program for its bytes (with the bytes
//    of relocated fields left out, as the linker changed them), at an address
//    its alignment allows, and where that leaves several places, by which of
//    them its relocations agree with. .eh_frame is rewritten by the linker
//    (CIEs shared, FDEs copied), so each FDE is placed by the code it covers.
// 3. Relocations: every relocation of every object, computed from the
//    placements and compared with the bytes the program holds.
#include "explain.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <tuple>
#include <set>
#include <sstream>

#include "lab.h"

namespace lab {

namespace {

using elf::hex;

// ---- Small helpers --------------------------------------------------------

std::string signed_hex(int64_t v)
{
    // Negating as unsigned also works for INT64_MIN, whose negation does not fit in int64_t.
    if (v < 0)
        return "-" + hex(0 - static_cast<uint64_t>(v));
    return hex(static_cast<uint64_t>(v));
}

// Same rule as signed_hex: an addend of -4 prints as "-" followed by the hex of 4.
std::string addend_text(int64_t v) { return v < 0 ? "-" + hex(0 - static_cast<uint64_t>(v)) : hex(static_cast<uint64_t>(v)); }

std::string bytes_text(std::string_view b)
{
    // Two lowercase hex digits per byte, high nibble first, one blank between bytes: bytes 0x0f
    // 0xa0 give "0f a0".
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        if (!s.empty())
            s += ' ';
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

std::string little_endian_bytes(uint64_t v, unsigned width)
{
    std::string s(width, '\0');
    // Lowest byte first, as x86-64 stores fields: 0x1234 at width 2 gives bytes 34 12; widths here
    // are 1 to 8.
    for (unsigned i = 0; i < width; ++i)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

std::string plural(size_t n, const std::string &one, const std::string &many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The file name without its folders, for the picture's labels.
std::string base_name(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    // A path with no slash is already a base name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Columns padded to the widest cell; the last column is not padded.
class Table {
public:
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    void print(std::ostream &out, const std::string &indent) const
    {
        // Each column's width is its widest cell over all rows; rows may differ in length, so the
        // vector grows with the longest row.
        std::vector<size_t> width;
        for (const auto &row : rows_)
            for (size_t i = 0; i < row.size(); ++i) {
                if (width.size() <= i)
                    width.push_back(0);
                width[i] = std::max(width[i], row[i].size());
            }
        for (const auto &row : rows_) {
            std::string line = indent;
            for (size_t i = 0; i < row.size(); ++i) {
                line += row[i];
                if (i + 1 < row.size())
                    line += std::string(width[i] - row[i].size() + 2, ' ');
            }
            // Trims the blanks that empty trailing cells leave.
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            out << line << "\n";
        }
    }

private:
    std::vector<std::vector<std::string>> rows_;
};

// ---- .eh_frame records ------------------------------------------------------

struct Record {
    // Offset of the record's length field within the section.
    uint64_t offset = 0;   // in the section
    uint64_t size = 0;     // the whole record, length field included
    bool cie = false;
    // FDEs: where pc_begin is (offset in the section), its width, and what it
    // decodes to in a program.
    uint64_t field = 0;
    unsigned width = 0;
    bool pc_relative = false;
    // The decoded address pc_begin covers: absolute, with pc-relative fields already resolved
    // against the section's address.
    uint64_t pc_begin = 0;
    // True only when the field's encoding was understood and its bytes lay inside the record;
    // pc_begin means nothing otherwise.
    bool decoded = false;
};

// A bounded cursor from at_ to end_: once any read would pass end_, ok_ stays false and every
// later read returns 0, so callers can check ok() once after a run of reads.
class Reader {
public:
    Reader(std::string_view b, uint64_t at, uint64_t end) : b_(b), at_(at), end_(end) {}
    bool ok() const { return ok_; }
    uint64_t at() const { return at_; }
    uint64_t fixed(unsigned n)
    {
        // Writing `end_ - at_ < n` rather than `at_ + n > end_` keeps a huge n from wrapping
        // around.
        if (!ok_ || end_ - at_ < n) {
            ok_ = false;
            return 0;
        }
        // Reads n bytes as one little-endian value and moves past them.
        uint64_t v = elf::little_endian(b_.substr(at_, n));
        at_ += n;
        return v;
    }
    uint64_t uleb()
    {
        uint64_t v = 0;
        for (unsigned shift = 0;; shift += 7) {
            uint64_t byte = fixed(1);
            if (!ok_)
                return 0;
            // Bits beyond 64 are dropped rather than shifted, since a shift of 64 or more is
            // undefined, but the remaining bytes are still consumed; e.g. bytes e5 8e 26 decode to
            // 624485.
            if (shift < 64)
                v |= (byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return v;
        }
    }
    std::string cstring()
    {
        std::string s;
        for (;;) {
            uint64_t c = fixed(1);
            // Stops at the NUL, which is consumed, or at the end of the data, returning what was
            // read so far.
            if (!ok_ || c == 0)
                return s;
            s += static_cast<char>(c);
        }
    }
    void skip(uint64_t n)
    {
        if (!ok_ || end_ - at_ < n)
            ok_ = false;
        else
            at_ += n;
    }

private:
    std::string_view b_;
    uint64_t at_, end_;
    bool ok_ = true;
};

// The width of a pointer in an encoding (DW_EH_PE_*), or 0 if unknown.
unsigned encoded_width(unsigned encoding)
{
    // Only the low nibble, the value's format, sets the width; the high nibble (pc-relative and so
    // on) does not: 0x1b gives 4.
    switch (encoding & 0x0f) {
    // A plain pointer is 8 bytes on this 64-bit target.
    case 0x00: return 8;   // absptr
    case 0x02: case 0x0a: return 2;
    case 0x03: case 0x0b: return 4;
    case 0x04: case 0x0c: return 8;
    default: return 0;
    }
}

// The records of an .eh_frame section at address addr (0 in an object).
// Returns an empty string, or what is wrong with it.
std::string read_eh_frame(std::string_view b, uint64_t addr, std::vector<Record> &records)
{
    // The FDE pointer encoding each CIE declares, so that the FDEs naming that CIE can decode
    // pc_begin.
    std::map<uint64_t, int> fde_encoding;   // by CIE offset; -1 unknown
    uint64_t pos = 0;
    // Each record is a 4-byte length (0xffffffff then an 8-byte length) and a body of that many
    // bytes; fewer than 4 bytes left also ends the walk.
    while (b.size() - pos >= 4) {
        Reader r(b, pos, b.size());
        uint64_t length = r.fixed(4);
        if (length == 0)
            break;   // the terminator
        if (length == 0xffffffff)
            length = r.fixed(8);
        uint64_t body = r.at();
        // Written as `length > size - body` so that a huge length cannot wrap the sum.
        if (!r.ok() || length > b.size() - body)
            return "a record at offset " + hex(pos) + " runs past its end";
        uint64_t end = body + length;
        Record rec;
        rec.offset = pos;
        rec.size = end - pos;
        Reader in(b, body, end);
        // An id of 0 marks a CIE; any other value is an FDE's back-pointer to its CIE.
        uint64_t id = in.fixed(4);
        if (id == 0) {
            rec.cie = true;
            int encoding = 0;   // absptr unless the augmentation says otherwise
            uint64_t version = in.fixed(1);
            std::string augmentation = in.cstring();
            in.uleb();   // code alignment
            in.uleb();   // data alignment (signed; only skipped)
            // The return-address register is one byte in version 1 and ULEB128 in later versions.
            if (version == 1)
                in.fixed(1);
            else
                in.uleb();
            // With a leading 'z', each later letter owns data in order: R the FDE encoding byte, L
            // the LSDA encoding byte, P an encoding byte and a pointer of that width; S and B own
            // none.
            if (!augmentation.empty() && augmentation[0] == 'z') {
                in.uleb();   // augmentation data length
                for (size_t i = 1; i < augmentation.size() && in.ok(); ++i) {
                    char c = augmentation[i];
                    if (c == 'R') {
                        encoding = static_cast<int>(in.fixed(1));
                    } else if (c == 'L') {
                        in.fixed(1);
                    } else if (c == 'P') {
                        unsigned personality = static_cast<unsigned>(in.fixed(1));
                        unsigned w = encoded_width(personality);
                        if (w == 0) {
                            encoding = -1;
                            break;
                        }
                        in.skip(w);
                    } else if (c != 'S' && c != 'B') {
                        // Any other letter stops parsing, since the size of its data cannot be
                        // known, and marks this CIE's encoding unknown.
                        encoding = -1;   // an augmentation this reader does not know
                        break;
                    }
                }
            } else if (!augmentation.empty()) {
                // A non-empty augmentation without 'z' has no length to skip by, so its encoding
                // is unknown.
                encoding = -1;
            }
            // A CIE whose fields ran past its record is treated as unknown too.
            fde_encoding[pos] = in.ok() ? encoding : -1;
        } else {
            // The pointer counts back from the pointer field itself, which sits at body: an FDE
            // with body 0x30 and id 0x30 names the CIE at offset 0.
            uint64_t cie = body - id;   // the CIE pointer counts back from itself
            // An id greater than body would point before the section, so no CIE is looked up.
            auto e = id <= body ? fde_encoding.find(cie) : fde_encoding.end();
            int encoding = e == fde_encoding.end() ? -1 : e->second;
            unsigned w = encoding < 0 ? 0 : encoded_width(static_cast<unsigned>(encoding));
            rec.field = in.at();
            // Only pc-relative (0x10) and absolute (0x00) applications are decoded; any other
            // leaves width 0, and place_fdes skips such an FDE.
            rec.pc_relative = encoding >= 0 && (encoding & 0x70) == 0x10;
            bool absolute = encoding >= 0 && (encoding & 0x70) == 0x00;
            if (w != 0 && (rec.pc_relative || absolute)) {
                uint64_t v = in.fixed(w);
                if (in.ok()) {
                    rec.width = w;   // the field lies inside the record
                    // Bit 0x08 marks the signed formats: a 4-byte 0xfffffff0 becomes -16 before
                    // the field's address is added.
                    if (encoding & 0x08) {   // signed: extend
                        unsigned bits = 8 * w;
                        if (bits < 64 && (v >> (bits - 1)) & 1)
                            v |= ~uint64_t(0) << bits;
                    }
                    // In an object addr is 0 and the field still holds the relocation's
                    // placeholder, so there pc_begin is not used; only the program's decoded
                    // values are compared.
                    rec.pc_begin = v + (rec.pc_relative ? addr + rec.field : 0);
                    rec.decoded = true;
                }
            }
        }
        // CIEs and FDEs alike are kept, in offset order, which place_fdes and evaluate rely on.
        records.push_back(rec);
        pos = end;
    }
    return "";
}

// ---- The analysis -------------------------------------------------------------

struct Piece {   // an input section (or part of one) placed in the program
    size_t object = 0, section = 0;
    std::string label;   // ".text", ".eh_frame FDE+0x18", "COMMON phase"
    // align is at least 1; the layout table uses it to tell alignment padding from other files'
    // bytes.
    uint64_t addr = 0, size = 0, align = 1;
    std::string how;     // how it was placed
};

// The outcome of computing one relocation: checked is set only when P and S are both known and the
// type is one evaluate computes.
struct Check {   // one relocation
    size_t object = 0;
    const elf::Reloc *reloc = nullptr;
    std::string section, where, type, symbol;   // where: ".text+0x12"
    // p_known and s_known say whether P and S were found; without both, why_not says which was
    // missing.
    bool p_known = false, s_known = false, checked = false;
    uint64_t P = 0, S = 0;
    std::string s_name = "S";   // "L" for a PLT entry
    int64_t A = 0;
    // formula is the text shown in the report, note an explanation printed once per table, why_not
    // the reason it was not checked.
    std::string formula, note, why_not;
    uint64_t value = 0;
    // fits is whether value fits a field of `width` bytes, signed or not as is_signed says; agrees
    // is fits and the program's bytes equal expected.
    bool is_signed = false, fits = true, agrees = false;
    unsigned width = 0;
    // The computed and the held field bytes, little-endian; held stays empty when the field is not
    // in loaded memory.
    std::string expected, held;
    uint64_t target = 0;   // the address it reaches, for the picture
};

// A PLT stub: its first address, the GOT slot its jmp reads, and the name of the section it is in.
struct Plt {
    uint64_t entry = 0, got = 0;
    std::string section;
};

// Call analyse once before the printers or disagreements: it fills every table they read; the
// program and objects are held by reference and must outlive it.
class Explainer {
public:
    Explainer(const elf::File &program, const std::vector<elf::File> &objects)
        : program_(program), objects_(objects)
    {
    }

    void analyse();
    void print_text(std::ostream &out) const;
    void print_html(std::ostream &out) const;
    size_t disagreements() const;
    const std::vector<Check> &checks() const { return checks_; }
    std::string name(size_t object) const { return objects_[object].name(); }

private:
    [[noreturn]] void not_linked_from(const std::string &what) const;
    void check_inputs() const;
    std::vector<bool> relocated_bytes(size_t o, size_t s) const;
    bool matches(size_t o, size_t s, uint64_t addr, const std::vector<bool> &mask) const;
    void place_sections();
    void place_commons();
    void place_fdes();
    bool placed(size_t o, size_t s) const { return place_.count({o, s}) != 0; }
    const elf::Symbol *program_symbol(const std::string &name) const;
    const Plt *plt_entry(const std::string &name) const;
    Check evaluate(size_t o, const elf::Reloc &r) const;
    void describe_symbols();
    std::string program_section_name(uint64_t addr) const;
    std::string in_program(const elf::Symbol &s) const;

    const elf::File &program_;
    const std::vector<elf::File> &objects_;
    // Where each placed input section starts, keyed by object index and section index.
    std::map<std::pair<size_t, size_t>, uint64_t> place_;   // (object, section) -> address
    std::vector<Piece> pieces_;
    // FDE placements: (object, offset in its .eh_frame) -> the FDE's address.
    std::map<std::pair<size_t, uint64_t>, uint64_t> fde_place_;
    // Each object's decodable FDEs in offset order, for evaluate's binary search.
    std::map<size_t, std::vector<Record>> object_fdes_;
    std::string eh_frame_note_;
    std::vector<std::string> unplaced_;   // sections whose place could not be told, and why
    // The definition of each global name among the objects (a strong one
    // before a weak one).
    std::map<std::string, std::pair<size_t, const elf::Symbol *>> definitions_;
    // Where a section's bytes occur more often than this, lab stops looking.
    static constexpr size_t kMostPlaces = 256;
    // Mutable because plt_entry is const yet caches; names without a PLT entry are cached too, as
    // an entry of 0.
    mutable std::map<std::string, Plt> plt_cache_;
    std::vector<Check> checks_;
    // Each name with its report lines, filled by describe_symbols in the order they are printed.
    std::vector<std::pair<std::string, std::vector<std::string>>> globals_, locals_;
};

// Lists every object given, so the message shows the whole command line being doubted.
void Explainer::not_linked_from(const std::string &what) const
{
    std::string list;
    for (const elf::File &o : objects_)
        list += (list.empty() ? "" : " ") + o.name();
    throw elf::Error(what + ": " + program_.name() + " was not linked from " + list +
                     " (give the program, then the objects it was linked from)");
}

void Explainer::check_inputs() const
{
    // The program must be linked and have section and program headers; then each object must be
    // relocatable and its name given once.
    if (!program_.linked())
        throw elf::Error(program_.name() + ": is an object, not a linked program: give the program " +
                         "first, then the objects it was linked from");
    if (program_.sections().empty())
        throw elf::Error(program_.name() + ": has no section headers; lab needs them to find the objects' "
                         "sections in it");
    if (program_.segments().empty())
        throw elf::Error(program_.name() + ": has no program headers, so nothing is loaded from it");
    std::set<std::string> names;
    for (const elf::File &o : objects_) {
        if (!o.relocatable())
            throw elf::Error(o.name() + ": is a linked program, not an object: give one program, " +
                             "then the objects it was linked from");
        // Names are compared as written, so one file given by two paths passes here;
        // place_sections then finds its sections twice at one address.
        if (!names.insert(o.name()).second)
            throw elf::Error(o.name() + ": is given twice; a program links each object once");
    }
}

// The bytes of an object's section that relocations rewrite: the linker
// changed them, so they are left out when the section is looked for.
std::vector<bool> Explainer::relocated_bytes(size_t o, size_t s) const
{
    const elf::File &f = objects_[o];
    // One flag per byte of the section; only relocations against this section mark any.
    std::vector<bool> mask(f.section(s).size, false);
    for (const elf::Reloc &r : f.relocations()) {
        if (r.section != s)
            continue;
        unsigned w = elf::reloc_width(r.type);
        // A type whose width is unknown (0) masks 8 bytes, the widest field.
        uint64_t from = r.offset, to = r.offset + (w ? w : 8);
        // Types 41 and 42 are the GOTPCRELX pair; the linker may rewrite the two opcode bytes
        // before the field as well, so offset 3 masks bytes 1 to 6.
        if (r.type == 41 || r.type == 42)   // GOTPCRELX: the linker may rewrite the instruction too
            from = from >= 2 ? from - 2 : 0;
        for (uint64_t i = from; i < to && i < mask.size(); ++i)
            mask[i] = true;
    }
    return mask;
}

bool Explainer::matches(size_t o, size_t s, uint64_t addr, const std::vector<bool> &mask) const
{
    const elf::Section &sec = objects_[o].section(s);
    // A place must honour the section's alignment, fit inside one program section, and agree on
    // being executable.
    if (sec.align > 1 && addr % sec.align != 0)
        return false;
    const elf::Section *out = program_.section_at(addr);
    // `sec.size > end - addr` avoids the overflow that `addr + size > end` could have.
    if (!out || sec.size > out->end() - addr || out->executable() != sec.executable())
        return false;
    // Zero-filled space holds no bytes to compare, so it matches only zero-filled space.
    if (sec.nobits() || out->nobits())   // zero-filled: only zero-filled space takes it
        return sec.nobits() && out->nobits();
    // A section whose bytes are not all present in the file cannot be compared.
    if (out->bytes.size() != out->size || sec.bytes.size() != sec.size)
        return false;
    std::string_view held = out->bytes.substr(addr - out->addr, sec.size);
    // Every byte must agree except those a relocation rewrites.
    for (uint64_t i = 0; i < sec.size; ++i)
        if (!mask[i] && held[i] != sec.bytes[i])
            return false;
    return true;
}

const elf::Symbol *Explainer::program_symbol(const std::string &name) const
{
    const elf::Symbol *found = nullptr;
    // Undefined entries are ignored; a name defined twice, as two local statics may be, gives null
    // rather than a guess.
    for (const elf::Symbol *s : program_.find_symbols(name)) {
        if (!s->in_section() && !s->absolute())
            continue;
        if (found)
            return nullptr;   // more than one: which is meant cannot be told
        found = s;
    }
    return found;
}

std::string Explainer::program_section_name(uint64_t addr) const
{
    const elf::Section *s = program_.section_at(addr);
    // Used in report lines, so an address outside every section still prints.
    return s ? s->name : "no section";
}

void Explainer::place_sections()
{
    // A section to place by its bytes: its candidate addresses, and how the one chosen was found.
    struct Open {
        size_t o, s;
        std::vector<uint64_t> candidates;
        std::string how;
    };
    // The program's symbols by name, and each object's by section.
    std::map<std::string, std::vector<const elf::Symbol *>> in_program;
    // Only defined or absolute symbols, by name; place_sections needs names the program defines
    // exactly once.
    for (const elf::Symbol &s : program_.symbols())
        if (!s.name.empty() && (s.in_section() || s.absolute()))
            in_program[s.name].push_back(&s);
    // The program's largest loaded section: an object's section larger than it cannot have been
    // linked in.
    uint64_t largest = 0;
    for (const elf::Section &ps : program_.sections())
        if (ps.allocated())
            largest = std::max(largest, ps.size);

    std::vector<Open> open;
    for (size_t o = 0; o < objects_.size(); ++o) {
        const elf::File &f = objects_[o];
        std::map<size_t, std::vector<const elf::Symbol *>> by_section;
        // The named symbols in each section of the object, leaving out section and file symbols,
        // which carry no name the program could hold.
        for (const elf::Symbol &sym : f.symbols())
            if (sym.in_section() && !sym.name.empty() && sym.type != STT_SECTION && sym.type != STT_FILE)
                by_section[sym.shndx].push_back(&sym);
        for (const elf::Section &sec : f.sections()) {
            // .eh_frame is left to place_fdes, since the linker rewrites it; empty sections occupy
            // nothing to find.
            if (!sec.allocated() || sec.size == 0 || sec.name == ".eh_frame")
                continue;
            if (sec.size > largest)
                not_linked_from(f.name() + "'s " + sec.name + " (" + plural(sec.size, "byte", "bytes") +
                                ") is larger than any section of the program");
            std::vector<bool> mask = relocated_bytes(o, sec.index);
            // By a symbol the program names once.
            bool done = false;
            for (const elf::Symbol *sym : by_section[sec.index]) {
                auto named = in_program.find(sym->name);
                // Skips names the program lacks or defines twice, and those whose program value is
                // below the symbol's offset, where the subtraction would wrap.
                if (named == in_program.end() || named->second.size() != 1 || named->second[0]->value < sym->value)
                    continue;
                // The section starts at the program's address less the symbol's offset: phase at
                // .data+0x10 and at 0x404050 in the program puts .data at 0x404040.
                uint64_t at = named->second[0]->value - sym->value;
                // The bytes must still agree, so a symbol of the same name from another file
                // cannot misplace the section.
                if (matches(o, sec.index, at, mask)) {
                    place_[{o, sec.index}] = at;
                    pieces_.push_back({o, sec.index, sec.name, at, sec.size, std::max<uint64_t>(sec.align, 1),
                                       "by the symbol " + sym->name});
                    done = true;
                    break;
                }
            }
            if (done)
                continue;
            // Zero-filled space has no bytes to look for: without a symbol,
            // where it went cannot be told.
            if (sec.nobits()) {
                // Recorded and reported as not placed, instead of stopping the whole run.
                unplaced_.push_back(f.name() + "'s " + sec.name + " (" + plural(sec.size, "byte", "bytes") +
                                    "): zero-filled, and no symbol in it is in the program's symbol table");
                continue;
            }
            // By its bytes, in the program's section of the same name, or else in any.
            Open item{o, sec.index, {}, ""};
            // A same-named program section is searched first; only when none is large enough is
            // every loaded section with bytes searched.
            std::vector<const elf::Section *> where;
            for (const elf::Section &ps : program_.sections())
                if (ps.allocated() && !ps.nobits() && ps.name == sec.name && ps.size >= sec.size)
                    where.push_back(&ps);
            if (where.empty())
                for (const elf::Section &ps : program_.sections())
                    if (ps.allocated() && !ps.nobits() && ps.size >= sec.size)
                        where.push_back(&ps);
            // Only addresses the section's alignment allows are tried.
            uint64_t step = std::max<uint64_t>(sec.align, 1);
            for (const elf::Section *ps : where) {
                // The limit applies across all program sections searched, not to each one.
                if (item.candidates.size() >= kMostPlaces)
                    break;
                // The first aligned address in the program section: 0x401005 with an alignment of
                // 16 gives 0x401010.
                uint64_t first = (ps->addr + step - 1) / step * step;
                // `at >= ps->addr` stops the loop should `at += step` wrap; the other test keeps
                // the whole section inside ps, whose size was checked to be at least sec.size.
                for (uint64_t at = first; at >= ps->addr && at - ps->addr <= ps->size - sec.size; at += step) {
                    if (matches(o, sec.index, at, mask))
                        item.candidates.push_back(at);
                    if (item.candidates.size() >= kMostPlaces)
                        break;
                }
            }
            // No place at all means the object is not the one the program was linked from.
            if (item.candidates.empty())
                not_linked_from(f.name() + "'s " + sec.name + " (" + plural(sec.size, "byte", "bytes") +
                                ") is nowhere in the program");
            open.push_back(std::move(item));
        }
    }
    // Placed by its bytes where they occur once; where they occur more than
    // once, at the place most of its relocations agree with: those in it,
    // and those in its object that point into it.
    for (Open &item : open)
        if (item.candidates.size() == 1) {
            place_[{item.o, item.s}] = item.candidates[0];
            item.how = "by its bytes";
        }
    for (Open &item : open) {
        if (item.candidates.size() == 1)
            continue;
        // Relocations that depend on this section's place: those in it, and those of its object
        // whose symbol lies in it.
        std::vector<const elf::Reloc *> involved;
        for (const elf::Reloc &r : objects_[item.o].relocations())
            if (r.section == item.s || objects_[item.o].symbol_of(r).shndx == item.s)
                involved.push_back(&r);
        size_t best = 0, best_score = 0;
        for (size_t c = 0; c < item.candidates.size(); ++c) {
            // Each candidate is tried by writing it into place_ and computing; only a strictly
            // higher score replaces best, so ties, and no agreement at all, keep the earliest.
            place_[{item.o, item.s}] = item.candidates[c];
            size_t score = 0;
            for (const elf::Reloc *r : involved) {
                Check k = evaluate(item.o, *r);
                if (k.checked && k.agrees)
                    ++score;
            }
            if (score > best_score) {
                best_score = score;
                best = c;
            }
        }
        // Restores the chosen place, which the trial loop overwrote; ambiguous sections are
        // settled in turn, and later ones are scored with earlier ones already fixed.
        place_[{item.o, item.s}] = item.candidates[best];
        item.how = "by its bytes and relocations (" +
                   (item.candidates.size() >= kMostPlaces ? "many" : std::to_string(item.candidates.size())) +
                   " places match its bytes)";
    }
    for (const Open &item : open) {
        const elf::Section &sec = objects_[item.o].section(item.s);
        // Pieces placed by bytes join those placed by symbol; place_ already holds their chosen
        // addresses.
        pieces_.push_back({item.o, item.s, sec.name, place_[{item.o, item.s}], sec.size,
                           std::max<uint64_t>(sec.align, 1), item.how});
    }
    // Two pieces in one place: the same object twice, under two names.
    std::vector<const Piece *> sorted;
    for (const Piece &p : pieces_)
        sorted.push_back(&p);
    // After sorting by address, each piece is compared with the one before it: starting before
    // that one ends means two inputs claim the same bytes.
    std::sort(sorted.begin(), sorted.end(), [](const Piece *a, const Piece *b) { return a->addr < b->addr; });
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i]->addr < sorted[i - 1]->addr + sorted[i - 1]->size)
            not_linked_from(name(sorted[i]->object) + "'s " + sorted[i]->label + " and " +
                            name(sorted[i - 1]->object) + "'s " + sorted[i - 1]->label +
                            " would be at the same place");
}

// Common symbols that no object defines: the linker gave them space.
void Explainer::place_commons()
{
    // Adds a piece for each common symbol that no object defines in a section, placed where the
    // program's symbol table puts it.
    for (size_t o = 0; o < objects_.size(); ++o)
        for (const elf::Symbol &sym : objects_[o].symbols()) {
            if (!sym.common() || sym.name.empty())
                continue;
            bool defined = false;
            for (const elf::File &f : objects_)
                for (const elf::Symbol &d : f.symbols())
                    if (d.name == sym.name && d.global() && d.in_section())
                        defined = true;
            const elf::Symbol *ps = program_symbol(sym.name);
            // A defined name means the common yielded to that definition; without a unique program
            // symbol there is no place to give it.
            if (defined || !ps)
                continue;
            // The same common may appear in several objects; it is listed once, under the first.
            bool listed = false;
            for (const Piece &p : pieces_)
                if (p.label == "COMMON " + sym.name)
                    listed = true;
            if (!listed)
                pieces_.push_back({o, 0, "COMMON " + sym.name, ps->value, std::max<uint64_t>(sym.size, 1),
                                   std::max<uint64_t>(sym.value, 1), "by the symbol " + sym.name});
        }
}

// Each FDE of an object's .eh_frame is found in the program's by the code it
// describes (its pc_begin) and its body (what follows pc_begin), which the
// linker copies unchanged.
void Explainer::place_fdes()
{
    // The program's records are read at its .eh_frame's address, so their pc-relative pc_begin
    // values become absolute.
    const elf::Section *out = program_.find_section(".eh_frame");
    std::vector<Record> program_records;
    if (out && !out->nobits()) {
        std::string wrong = read_eh_frame(out->bytes, out->addr, program_records);
        if (!wrong.empty())
            throw elf::Error(program_.name() + ": is corrupted: its .eh_frame has " + wrong);
    }
    bool any = false;
    for (size_t o = 0; o < objects_.size(); ++o) {
        const elf::Section *in = objects_[o].find_section(".eh_frame");
        if (!in || in->size == 0 || in->nobits())
            continue;
        any = true;
        std::vector<Record> records;
        // Objects are read at address 0; their pc_begin fields are relocated, not final.
        std::string wrong = read_eh_frame(in->bytes, 0, records);
        if (!wrong.empty())
            throw elf::Error(objects_[o].name() + ": is corrupted: its .eh_frame has " + wrong);
        std::vector<Record> &fdes = object_fdes_[o];
        for (const Record &rec : records) {
            // FDEs whose pc_begin cannot be decoded are left out of fdes too, so relocations
            // inside them stay unchecked.
            if (rec.cie || rec.width == 0)
                continue;
            // Stored even when it is not placed below, so evaluate can still tell which FDE holds
            // an offset.
            fdes.push_back(rec);
            // The relocation at its pc_begin says what code it covers.
            const elf::Reloc *at = nullptr;
            // The relocation at the pc_begin field; if several sit there, the last one is used.
            for (const elf::Reloc &r : objects_[o].relocations())
                if (r.section == in->index && r.offset == rec.field)
                    at = &r;
            if (!at)
                continue;
            // From the end of pc_begin to the end of the record: pc_range, augmentation data and
            // instructions, compared byte for byte.
            std::string_view body = in->bytes.substr(rec.field + rec.width, rec.offset + rec.size - rec.field - rec.width);
            std::vector<const Record *> same_body;
            for (const Record &p : program_records) {
                // A program FDE must have the same pc_begin width and the same total size.
                if (p.cie || p.width != rec.width || p.size != rec.size)
                    continue;
                // program_records is empty when the program has no .eh_frame, so out is read only
                // when it exists.
                if (out->bytes.substr(p.field + p.width, p.offset + p.size - p.field - p.width) == body)
                    same_body.push_back(&p);
            }
            // Where the relocation says pc_begin points: the FDE that points
            // there; failing that, the only one with this body.
            const Record *found = nullptr;
            // Evaluated before this FDE is placed, so P is not known yet; S and A are all that is
            // needed.
            Check k = evaluate(o, *at);
            if (k.s_known) {
                // The code the FDE covers: a function placed at 0x401130 with an addend of 0
                // selects the program FDE whose pc_begin decodes to 0x401130.
                uint64_t covers = k.S + static_cast<uint64_t>(k.A);
                for (const Record *p : same_body)
                    if (p->decoded && p->pc_begin == covers && !found)
                        found = p;
            }
            // Without a computed address, a body that occurs once in the program still identifies
            // the FDE.
            if (!found && same_body.size() == 1)
                found = same_body[0];
            if (!found)
                continue;
            // The program FDE's address: its section's address plus the record's offset.
            uint64_t addr = out->addr + found->offset;
            fde_place_[{o, rec.offset}] = addr;
            std::string covers = "an FDE";
            if (k.s_known)
                covers = "the FDE of " + objects_[o].symbol_name(*at) + "+" + hex(static_cast<uint64_t>(at->addend));
            pieces_.push_back({o, in->index, ".eh_frame FDE+" + hex(rec.offset), addr, rec.size, 1,
                               "by the code it covers (" + hex(found->pc_begin) + ")"});
        }
    }
    if (any)
        eh_frame_note_ = "The linker rewrites .eh_frame: it keeps one copy of the objects' CIEs, points "
                         "each FDE at it, and adds .eh_frame_hdr; each FDE is placed here by the code "
                         "it covers and its copied bytes.";
}

// The PLT entry through which a call reaches a function of a shared
// library: the JUMP_SLOT (or GLOB_DAT) relocation gives its GOT slot, and
// the entry is the stub whose `jmp *slot(%rip)` reads that slot.
const Plt *Explainer::plt_entry(const std::string &name) const
{
    // A cached entry of 0 means the name was looked up before and has no stub.
    auto cached = plt_cache_.find(name);
    if (cached != plt_cache_.end())
        return cached->second.entry ? &cached->second : nullptr;
    Plt found;
    std::vector<uint64_t> slots;
    // The GOT slots the dynamic linker fills for this name.
    for (const elf::Reloc &r : program_.relocations())
        if ((r.type == R_X86_64_JUMP_SLOT || r.type == R_X86_64_GLOB_DAT) && r.dynamic &&
            program_.symbol_of(r).name == name)
            slots.push_back(r.offset);
    // .plt.sec first: with it, calls go there, not to .plt.
    for (const char *section : {".plt.sec", ".plt", ".plt.got"}) {
        const elf::Section *s = program_.find_section(section);
        if (!s || s->nobits() || found.entry)
            continue;
        // Scans each byte for ff 25, `jmp *disp32(%rip)`; the slot is the address after the 6-byte
        // jump plus disp: at 0x401026 with disp 0x2fe4 that is 0x404010.
        for (uint64_t i = 0; i + 6 <= s->bytes.size() && !found.entry; ++i) {
            if (static_cast<unsigned char>(s->bytes[i]) != 0xff || static_cast<unsigned char>(s->bytes[i + 1]) != 0x25)
                continue;
            int32_t disp = static_cast<int32_t>(elf::little_endian(s->bytes.substr(i + 2, 4)));
            uint64_t slot = s->addr + i + 6 + static_cast<uint64_t>(static_cast<int64_t>(disp));
            if (std::find(slots.begin(), slots.end(), slot) == slots.end())
                continue;
            // The entry begins at the jump's offset rounded down to the entry size, taken from
            // sh_entsize when it is 8 to 32 and 16 otherwise: a jump at offset 0x24 lies in the
            // entry at 0x20.
            uint64_t entry_size = s->entsize >= 8 && s->entsize <= 32 ? s->entsize : 16;
            found = {s->addr + i - i % entry_size, slot, section};
        }
    }
    plt_cache_[name] = found;
    // Points into the map; std::map nodes do not move when later names are cached.
    return found.entry ? &plt_cache_[name] : nullptr;
}

Check Explainer::evaluate(size_t o, const elf::Reloc &r) const
{
    const elf::File &f = objects_[o];
    const elf::Section &sec = f.section(r.section);
    const elf::Symbol &sym = f.symbol_of(r);
    Check k;
    k.object = o;
    k.reloc = &r;
    k.section = sec.name;
    k.where = sec.name + "+" + hex(r.offset);
    k.type = elf::reloc_type_name(r.type);
    k.symbol = f.symbol_name(r);
    k.A = r.addend;
    // The field's width in bytes; 0 for a type elf::reloc_width does not know.
    k.width = elf::reloc_width(r.type);

    // P: where the field is in the program.
    if (sec.name == ".eh_frame") {
        // The FDE holding the field (FDEs are in offset order), and where it went.
        auto fdes = object_fdes_.find(o);
        // .eh_frame fields move with the FDE that holds them, not with the section.
        if (fdes != object_fdes_.end()) {
            const std::vector<Record> &v = fdes->second;
            // upper_bound finds the first FDE starting past the offset; the one before it holds
            // the field if the offset is within its size: FDE at 0x18 of 0x20 bytes and offset
            // 0x20 give P = its address + 8.
            auto after = std::upper_bound(v.begin(), v.end(), r.offset,
                                          [](uint64_t off, const Record &rec) { return off < rec.offset; });
            if (after != v.begin()) {
                const Record &rec = *(after - 1);
                auto placed = fde_place_.find({o, rec.offset});
                if (r.offset - rec.offset < rec.size && placed != fde_place_.end()) {
                    k.P = placed->second + (r.offset - rec.offset);
                    k.p_known = true;
                }
            }
        }
        if (!k.p_known)
            k.why_not = "its place in the linker's rewritten .eh_frame is not known";
    } else if (!sec.allocated()) {
        // Sections such as debug information occupy no address, so P does not exist.
        k.why_not = sec.name + " is not loaded, so the program has no address for it";
    } else {
        auto p = place_.find({o, r.section});
        if (p != place_.end()) {
            k.P = p->second + r.offset;
            k.p_known = true;
        } else {
            k.why_not = sec.name + " was not found in the program";
        }
    }

    // S: the address of what the symbol names; L for a call through the PLT.
    bool pc_relative = r.type == R_X86_64_PC32 || r.type == R_X86_64_PC64 || r.type == R_X86_64_PLT32 ||
                       r.type == R_X86_64_PC16 || r.type == R_X86_64_PC8;
    // A section or local symbol outside every section, and not absolute, has no address.
    if ((sym.type == STT_SECTION || sym.local()) && !sym.in_section() && !sym.absolute()) {
        if (k.why_not.empty())
            k.why_not = "its symbol " + k.symbol + " is in no section";
    } else if (sym.type == STT_SECTION || (sym.local() && sym.in_section())) {
        // Section symbols and placed locals take their section's place; a section symbol adds no
        // value.
        auto p = place_.find({o, sym.shndx});
        if (p != place_.end()) {
            k.S = p->second + (sym.type == STT_SECTION ? 0 : sym.value);
            k.s_known = true;
        } else if (k.why_not.empty()) {
            k.why_not = "where its section " + f.section(sym.shndx).name + " went is not known";
        }
    } else if (sym.absolute()) {
        // An absolute symbol's value is its address as is.
        k.S = sym.value;
        k.s_known = true;
    } else {
        // A global: its definition in one of the objects, else the program's.
        const elf::Symbol *def = nullptr;
        size_t def_object = 0;
        // definitions_ holds a strong definition when there is one, else the first weak one.
        auto d = definitions_.find(sym.name);
        if (d != definitions_.end())
            std::tie(def_object, def) = d->second;
        if (def) {
            auto p = place_.find({def_object, def->shndx});
            if (p != place_.end()) {
                k.S = p->second + def->value;
                k.s_known = true;
            } else if (k.why_not.empty()) {
                k.why_not = "where " + sym.name + "'s section went is not known";
            }
        } else if (const elf::Symbol *ps = program_symbol(sym.name)) {
            k.S = ps->value;
            k.s_known = true;
            k.note = sym.name + ": at " + hex(ps->value) + " in the program's symbol table";
        } else if (const Plt *plt = plt_entry(sym.name); plt && (r.type == R_X86_64_PLT32 || r.type == R_X86_64_PC32)) {
            k.S = plt->entry;
            k.s_known = true;
            k.s_name = "L";
            k.note = "L: " + sym.name + "@plt at " + hex(plt->entry) + ", which jumps through the GOT slot at " +
                     hex(plt->got);
        } else if (sym.bind == STB_WEAK && sym.undefined()) {
            k.S = 0;
            k.s_known = true;
            k.note = sym.name + ": undefined weak symbol, 0";
        } else if (k.why_not.empty()) {
            k.why_not = sym.name + " is neither in the objects nor in the program's symbol tables";
        }
    }

    // Unknown types keep why_not and a width of 0, so they are reported unchecked instead of
    // guessed.
    switch (r.type) {
    case R_X86_64_64: k.formula = "S + A"; break;
    case R_X86_64_32: k.formula = "S + A"; break;
    case R_X86_64_32S: k.formula = "S + A"; k.is_signed = true; break;
    case R_X86_64_16: case R_X86_64_8: k.formula = "S + A"; break;
    case R_X86_64_PC32: case R_X86_64_PC64: case R_X86_64_PC16: case R_X86_64_PC8:
        k.formula = "S + A - P"; k.is_signed = true; break;
    case R_X86_64_PLT32:
        k.formula = k.s_name == "L" ? "L + A - P" : "S + A - P";
        k.is_signed = true;
        if (k.s_name != "L" && k.note.empty())
            k.note = k.symbol + " is in the program, so the linker calls it directly: L = S";
        break;
    default:
        k.why_not = "lab does not compute " + k.type;
        k.width = 0;
    }
    // evaluate also runs during placement with place_ only partly filled; a missing P or S simply
    // leaves it unchecked.
    if (!k.why_not.empty() || !k.p_known || !k.s_known)
        return k;

    k.checked = true;
    // A pc-relative value subtracts P: S 0x401130, A -4 and P 0x40105a give 0xd2.
    k.value = k.S + static_cast<uint64_t>(k.A) - (pc_relative ? k.P : 0);
    // The same bits read as signed, for the signed range tests.
    int64_t sv = static_cast<int64_t>(k.value);
    switch (k.width) {
    // R_X86_64_32 must fit unsigned, the signed types must fit their signed range; 8-byte fields
    // always fit.
    case 4: k.fits = k.is_signed ? sv >= INT32_MIN && sv <= INT32_MAX : k.value <= UINT32_MAX; break;
    case 2: k.fits = k.is_signed ? sv >= INT16_MIN && sv <= INT16_MAX : k.value <= UINT16_MAX; break;
    case 1: k.fits = k.is_signed ? sv >= INT8_MIN && sv <= INT8_MAX : k.value <= UINT8_MAX; break;
    default: k.fits = true;
    }
    k.expected = little_endian_bytes(k.value, k.width);
    // A field outside loaded memory cannot be read, so it counts as disagreeing with held left
    // empty.
    if (program_.maps(k.P, k.width)) {
        k.held = program_.read(k.P, k.width);
        k.agrees = k.fits && k.held == k.expected;
    } else {
        k.agrees = false;
    }
    bool code = sec.executable();
    // In code a pc-relative field's addend counts from the instruction's end, so the width is
    // added back: S + (-4) + 4 draws the arrow to S itself.
    k.target = k.S + static_cast<uint64_t>(k.A) + (pc_relative && code ? k.width : 0);
    return k;
}

// How the program's symbol table lists a symbol.
std::string Explainer::in_program(const elf::Symbol &s) const
{
    // Shows the program's binding and type; a local there means the linker made a global local.
    std::string kind = elf::symbol_bind_name(s.bind) + " " + elf::symbol_type_name(s.type);
    return "in the program's symbol table: " + kind + (s.local() ? " (the linker made it local)" : "");
}

void Explainer::describe_symbols()
{
    // Global names in the order the objects first mention them.
    std::vector<std::string> order;
    // Names each global once, at its first object and symbol.
    std::set<std::string> seen;
    for (const elf::File &f : objects_)
        for (const elf::Symbol &s : f.symbols())
            if (s.global() && !s.name.empty() && seen.insert(s.name).second)
                order.push_back(s.name);

    for (const std::string &n : order) {
        std::vector<std::string> defined, common, undefined, referred;
        uint64_t def_addr = 0;
        bool have_def = false;
        std::string def_section;
        // Sorts each object's entries for the name into defined, common and undefined, then counts
        // its relocations.
        for (size_t o = 0; o < objects_.size(); ++o) {
            const elf::File &f = objects_[o];
            for (const elf::Symbol &s : f.symbols()) {
                if (s.name != n || !s.global())
                    continue;
                if (s.in_section()) {
                    defined.push_back(f.name() + " " + f.section(s.shndx).name + "+" + hex(s.value) + " (" +
                                      elf::symbol_type_name(s.type) + ", " + plural(s.size, "byte", "bytes") +
                                      (s.bind == STB_WEAK ? ", weak" : "") + ")");
                    auto p = place_.find({o, s.shndx});
                    // The first placed definition, in object order, is taken as where the name
                    // went.
                    if (p != place_.end() && !have_def) {
                        have_def = true;
                        def_addr = p->second + s.value;
                        def_section = f.name();
                    }
                } else if (s.common()) {
                    common.push_back(f.name() + " (" + plural(s.size, "byte", "bytes") + ", aligned to " +
                                     std::to_string(s.value) + ")");
                } else if (s.undefined()) {
                    undefined.push_back(f.name());
                } else if (s.absolute()) {
                    defined.push_back(f.name() + " (absolute, " + hex(s.value) + ")");
                }
            }
            // Counts relocations naming the symbol itself; those through a section symbol have no
            // name to match.
            size_t uses = 0;
            for (const elf::Reloc &r : f.relocations()) {
                const elf::Symbol &s = f.symbol_of(r);
                if (s.type != STT_SECTION && s.name == n)
                    ++uses;
            }
            if (uses)
                referred.push_back(f.name() + " (" + plural(uses, "relocation", "relocations") + ")");
        }
        auto join = [](const std::vector<std::string> &v) {
            std::string s;
            for (const std::string &x : v)
                s += (s.empty() ? "" : ", ") + x;
            return s;
        };
        std::vector<std::string> lines;
        if (!defined.empty())
            lines.push_back("defined in " + join(defined));
        if (!common.empty())
            lines.push_back("common in " + join(common));
        if (!undefined.empty())
            lines.push_back("undefined in " + join(undefined));
        lines.push_back("referred to by " + (referred.empty() ? std::string("none of these objects") : join(referred)));

        const elf::Symbol *ps = program_symbol(n);
        std::string program_view = ps ? in_program(*ps) : "not in the program's symbol table";
        if (have_def) {
            // When commons were also given, the line says the common yielded to the definition.
            lines.push_back((common.empty() ? std::string("-> ")
                                            : "-> the common symbol yields to the initialised definition in " +
                                                  def_section + ": ") +
                            hex(def_addr) + " in " + program_section_name(def_addr));
            // A computed address that differs from the program's symbol table is shown with both
            // values.
            if (ps && ps->value != def_addr)
                lines.push_back("   but the program's symbol table puts it at " + hex(ps->value));
            else
                lines.push_back("   " + program_view);
        } else if (!common.empty()) {
            if (ps) {
                const elf::Section *s = program_.section_at(ps->value);
                lines.push_back("-> no object defines it: the linker gave the common symbol " +
                                plural(ps->size, "byte", "bytes") +
                                (s && s->nobits() ? " of zero-filled space in " : " in ") +
                                program_section_name(ps->value) + " at " + hex(ps->value));
                lines.push_back("   " + program_view);
            } else {
                lines.push_back("-> no object defines it, and the program's symbol table does not say where "
                                "the linker put it");
            }
        } else if (ps) {
            // The program defines a name that no object given defines.
            lines.push_back("-> defined in the program by a file not given here (start-up files, a library "
                            "archive): " + hex(ps->value) + " in " + program_section_name(ps->value));
        } else {
            // The last dynamic symbol of that name is used.
            const elf::Symbol *dyn = nullptr;
            for (const elf::Symbol &d : program_.dynamic_symbols())
                if (d.name == n)
                    dyn = &d;
            if (dyn) {
                std::string library = dyn->library;
                // Without a library named for the symbol, the program's needed libraries are
                // offered.
                if (library.empty()) {
                    for (const std::string &l : program_.needed())
                        library += (library.empty() ? "" : " or ") + l;
                    if (program_.needed().size() > 1)
                        library = "one of " + library;
                }
                if (library.empty())
                    library = "a shared library";
                std::string line = "-> left to " + library + ": the program's dynamic symbol " + n +
                                   (dyn->version.empty() ? "" : "@" + dyn->version) + ", bound when it runs";
                lines.push_back(line);
                if (const Plt *plt = plt_entry(n))
                    lines.push_back("   calls go through " + n + "@plt at " + hex(plt->entry) +
                                    ", which jumps through the GOT slot at " + hex(plt->got));
            } else {
                lines.push_back("-> found neither in the program's symbol table nor in its dynamic symbols");
            }
        }
        globals_.push_back({n, lines});
    }

    for (size_t o = 0; o < objects_.size(); ++o) {
        const elf::File &f = objects_[o];
        for (const elf::Symbol &s : f.symbols()) {
            // Only named local functions and data objects in a section are listed.
            if (!s.local() || s.name.empty() || (s.type != STT_FUNC && s.type != STT_OBJECT) || !s.in_section())
                continue;
            std::vector<std::string> lines;
            lines.push_back(f.name() + " " + f.section(s.shndx).name + "+" + hex(s.value) + " (" +
                            elf::symbol_type_name(s.type) + ", " + plural(s.size, "byte", "bytes") + ")");
            auto p = place_.find({o, s.shndx});
            std::string line = "-> ";
            if (p != place_.end())
                line += hex(p->second + s.value) + " in " + program_section_name(p->second + s.value);
            else
                line += "not placed";
            // The program may list a local name several times, one per file that has it.
            std::vector<const elf::Symbol *> named = program_.find_symbols(s.name);
            if (named.empty())
                line += "; not in the program's symbol table";
            else if (named.size() == 1)
                line += "; " + elf::symbol_bind_name(named[0]->bind) + " " + elf::symbol_type_name(named[0]->type) +
                        " in the program's symbol table";
            else
                line += "; " + plural(named.size(), "symbol", "symbols") + " of that name in the program";
            lines.push_back(line);
            locals_.push_back({s.name, lines});
        }
    }
}

void Explainer::analyse()
{
    check_inputs();
    // Two passes, strong then weak: map::insert keeps the first, so a strong definition beats any
    // weak one, and among equals the earliest object wins.
    for (int weak = 0; weak < 2; ++weak)
        for (size_t o = 0; o < objects_.size(); ++o)
            for (const elf::Symbol &s : objects_[o].symbols())
                if (s.global() && s.in_section() && !s.name.empty() && (s.bind == STB_WEAK) == (weak == 1))
                    definitions_.insert({s.name, {o, &s}});
    // Order matters: sections first, since FDEs and commons are placed against them; FDEs before
    // the final relocation pass, whose .eh_frame fields need fde_place_.
    place_sections();
    place_commons();
    place_fdes();
    describe_symbols();
    for (size_t o = 0; o < objects_.size(); ++o)
        for (const elf::Reloc &r : objects_[o].relocations())
            checks_.push_back(evaluate(o, r));
    // Sorted by address for the layout table and the picture, which walk pieces in order.
    std::sort(pieces_.begin(), pieces_.end(), [](const Piece &a, const Piece &b) { return a.addr < b.addr; });
}

size_t Explainer::disagreements() const
{
    size_t n = 0;
    for (const Check &k : checks_)
        if (k.checked && !k.agrees)
            ++n;
    return n;
}

// ---- The text report ----------------------------------------------------------

void Explainer::print_text(std::ostream &out) const
{
    out << "lab explain " << program_.name();
    for (const elf::File &o : objects_)
        out << " " << o.name();
    out << "\n\n";

    out << "Symbols\n";
    out << "  Global symbols: who defines each, who refers to it, what the linker made of it.\n";
    for (const auto &[n, lines] : globals_) {
        // Every name's lines are padded to the widest global name, so the columns line up across
        // the list.
        size_t width = 0;
        for (const auto &g : globals_)
            width = std::max(width, g.first.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string head = i == 0 ? n : "";
            // The name is printed on its first line only; later lines are indented to the same
            // column.
            out << "  " << head << std::string(width - head.size() + 2, ' ') << lines[i] << "\n";
        }
    }
    if (!locals_.empty()) {
        out << "  Local symbols: no other object can name them.\n";
        size_t width = 0;
        for (const auto &g : locals_)
            width = std::max(width, g.first.size());
        for (const auto &[n, lines] : locals_)
            for (size_t i = 0; i < lines.size(); ++i) {
                std::string head = i == 0 ? n : "";
                out << "  " << head << std::string(width - head.size() + 2, ' ') << lines[i] << "\n";
            }
    }

    out << "\nLayout\n";
    out << "  Where each object's sections went, in address order. The program keeps no\n"
           "  record of it: lab infers it, then checks it against the program's bytes.\n";
    std::vector<const elf::Section *> outs;
    // Only program sections that hold at least one piece appear, in address order.
    for (const elf::Section &s : program_.sections())
        if (s.allocated() && s.size > 0)
            for (const Piece &p : pieces_)
                if (p.addr >= s.addr && p.addr < s.end()) {
                    outs.push_back(&s);
                    break;
                }
    std::sort(outs.begin(), outs.end(), [](const elf::Section *a, const elf::Section *b) { return a->addr < b->addr; });
    Table layout;
    for (const elf::Section *s : outs) {
        layout.add({s->name, hex(s->addr) + "-" + hex(s->end()), "", plural(s->size, "byte", "bytes"), ""});
        // at tracks the end of what is described so far, so gaps between pieces are listed too.
        uint64_t at = s->addr;
        for (const Piece &p : pieces_) {
            if (p.addr < s->addr || p.addr >= s->end())
                continue;
            if (p.addr > at) {
                uint64_t gap = p.addr - at;
                // A gap is padding when it is smaller than the next piece's alignment and that
                // piece is aligned: a piece ending at 0x401136 and the next at 0x401140, aligned
                // to 16, leave 10 bytes of padding.
                bool padding = gap < p.align && p.addr % p.align == 0;
                layout.add({"", hex(at) + "-" + hex(p.addr),
                            padding ? "(padding to a multiple of " + std::to_string(p.align) + ")" : "(from other files)",
                            plural(gap, "byte", "bytes"), ""});
            }
            layout.add({"", hex(p.addr) + "-" + hex(p.addr + p.size), name(p.object) + " " + p.label,
                        plural(p.size, "byte", "bytes"), p.how});
            // max keeps at from moving back when a piece lies inside an earlier one.
            at = std::max(at, p.addr + p.size);
        }
        // Whatever follows the last piece up to the section's end came from files not given.
        if (at < s->end())
            layout.add({"", hex(at) + "-" + hex(s->end()), "(from other files)", plural(s->end() - at, "byte", "bytes"), ""});
    }
    layout.print(out, "  ");
    for (const std::string &u : unplaced_)
        out << "  not placed: " << u << "\n";
    if (!eh_frame_note_.empty()) {
        // Wrapped by hand: a note of a few lines.
        std::istringstream words(eh_frame_note_);
        std::string line, w;
        while (words >> w) {
            // Wraps the note so that a line of text stays within 76 characters.
            if (!line.empty() && line.size() + 1 + w.size() > 76) {
                out << "  " << line << "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + w;
        }
        out << "  " << line << "\n";
    }

    out << "\nRelocations\n";
    out << "  P: the field's address in the program. S: the symbol's. A: the addend.\n"
           "  L: the PLT entry of a function from a shared library. Each value must fit\n"
           "  its field: R_X86_64_32 unsigned, the others of 4 bytes signed.\n";
    size_t checked = 0, skipped = 0;
    for (size_t o = 0; o < objects_.size(); ++o) {
        // Checks are in object and relocation order, so each section's relocations come together
        // and one table per section is printed.
        std::string current;
        Table t;
        std::vector<std::string> notes;
        // Prints the section's table and its notes, then starts afresh; does nothing before the
        // first section.
        auto flush = [&]() {
            if (current.empty())
                return;
            t.print(out, "    ");
            for (const std::string &n : notes)
                out << "    " << n << "\n";
            t = Table();
            notes.clear();
        };
        for (const Check &k : checks_) {
            if (k.object != o)
                continue;
            if (k.section != current) {
                flush();
                current = k.section;
                // Only a piece whose label is the section's name gives an address, so .eh_frame,
                // placed FDE by FDE, gets none.
                auto p = std::find_if(pieces_.begin(), pieces_.end(), [&](const Piece &x) {
                    return x.object == o && x.label == k.section;
                });
                out << "\n  " << name(o) << " " << k.section
                    << (p != pieces_.end() ? " (at " + hex(p->addr) + ")" : "") << "\n";
                t.add({"where", "P", "type", "symbol", "S or L", "A", "formula", "value", "size",
                       "program holds", "agrees"});
            }
            // "?" when S is unknown; "L=" marks a PLT entry.
            std::string s_text = k.s_known ? (k.s_name == "L" ? "L=" : "") + hex(k.S) : "?";
            if (!k.checked) {
                ++skipped;
                t.add({k.where, k.p_known ? hex(k.P) : "?", k.type, k.symbol, s_text, addend_text(k.A),
                       k.formula.empty() ? "-" : k.formula, "-", "-", "-", "not checked"});
                notes.push_back(k.where + ": not checked: " + k.why_not);
                continue;
            }
            ++checked;
            std::string value = k.is_signed ? signed_hex(static_cast<int64_t>(k.value)) : hex(k.value);
            std::string verdict = k.agrees ? "yes" : "NO";
            // A value too large for its field is reported first; otherwise the bytes that should
            // be there.
            if (!k.fits)
                verdict = "NO: does not fit";
            else if (!k.agrees)
                verdict = "NO: should be " + bytes_text(k.expected);
            t.add({k.where, hex(k.P), k.type, k.symbol, s_text, addend_text(k.A), k.formula, value,
                   std::to_string(k.width), k.held.empty() ? "(not loaded)" : bytes_text(k.held), verdict});
            // A note is printed once per table, however many relocations share it.
            if (!k.note.empty() && std::find(notes.begin(), notes.end(), k.note) == notes.end())
                notes.push_back(k.note);
        }
        flush();
    }

    out << "\n";
    // The summary repeats each disagreement on a line of its own so it can be found by searching
    // for DISAGREES.
    size_t bad = disagreements();
    for (const Check &k : checks_)
        if (k.checked && !k.agrees)
            out << "DISAGREES: " << name(k.object) << " " << k.where << " " << k.type << " " << k.symbol
                << ": computed " << bytes_text(k.expected) << (k.fits ? "" : " (which does not fit)")
                << ", the program holds " << (k.held.empty() ? "nothing" : bytes_text(k.held)) << "\n";
    out << plural(checked, "relocation", "relocations") << " checked, ";
    if (bad == 0)
        out << "all agree";
    else
        out << bad << " disagree";
    if (skipped)
        out << " (" << skipped << " not checked)";
    out << ".\n";
}

// ---- The picture ----------------------------------------------------------------

std::string escape(const std::string &s)
{
    // Escapes the four characters that have meaning in HTML text and double-quoted attributes.
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string num(double v)
{
    // Fixed, one decimal place: 190 prints "190.0".
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(1);
    s << v;
    return s.str();
}

// One band per program section: its own scale, with the objects' pieces
// given room for their labels and the rest squeezed.
struct Band {
    // The program section drawn, and the band's top edge in pixels.
    const elf::Section *section = nullptr;
    double y = 0;
    struct Segment {
        uint64_t from, to;
        double x, w;
        const Piece *piece;
    };
    std::vector<Segment> segments;
    // Maps an address linearly within its segment: a segment from 0x401000 to 0x401100 drawn at x
    // 190 and 200 pixels wide puts 0x401080 at 290; addresses past the last segment go to the
    // band's right end.
    double x(uint64_t addr) const
    {
        for (const Segment &s : segments)
            if (addr >= s.from && addr < s.to)
                return s.x + s.w * static_cast<double>(addr - s.from) / static_cast<double>(s.to - s.from);
        return segments.empty() ? 0 : segments.back().x + segments.back().w;
    }
};

void Explainer::print_html(std::ostream &out) const
{
    // Colours are cycled by object index, so a ninth object repeats the first's.
    static const char *colours[] = {"#a6cee3", "#b2df8a", "#fdbf6f", "#cab2d6", "#fb9a99", "#ffff99", "#8dd3c7", "#d9d9d9"};
    // Pixels: the label column's width, the drawing's width, each band's height, the space between
    // bands for arrows, and the top margin.
    const double left = 190, width = 1000, height = 46, gap = 90, top = 30;

    // The sections that hold a piece, a relocated field, or what one reaches.
    std::vector<const elf::Section *> shown;
    // Adds an address's program section once; addresses outside every section add nothing.
    auto show = [&](uint64_t addr) {
        const elf::Section *s = program_.section_at(addr);
        if (s && std::find(shown.begin(), shown.end(), s) == shown.end())
            shown.push_back(s);
    };
    for (const Piece &p : pieces_)
        show(p.addr);
    for (const Check &k : checks_)
        if (k.checked) {
            show(k.P);
            show(k.target);
        }
    std::sort(shown.begin(), shown.end(), [](const elf::Section *a, const elf::Section *b) { return a->addr < b->addr; });

    std::vector<Band> bands;
    for (size_t i = 0; i < shown.size(); ++i) {
        Band b;
        b.section = shown[i];
        // Bands are stacked in address order, each one height plus gap below the last.
        b.y = top + static_cast<double>(i) * (height + gap);
        std::vector<Band::Segment> segs;
        uint64_t at = b.section->addr;
        for (const Piece &p : pieces_) {
            // Skips pieces outside the section and those starting inside one already drawn.
            if (p.addr < b.section->addr || p.addr >= b.section->end() || p.addr < at)
                continue;
            if (p.addr > at)
                segs.push_back({at, p.addr, 0, 0, nullptr});
            // A piece running past the section's end is cut at that end.
            uint64_t end = std::min(p.addr + p.size, b.section->end());
            segs.push_back({p.addr, end, 0, 0, &p});
            at = end;
        }
        if (at < b.section->end())
            segs.push_back({at, b.section->end(), 0, 0, nullptr});
        // Pieces get 96 pixels and gaps 14, plus shares of what is left of 1000: pieces by their
        // size, gaps by size up to 64. A 100-byte piece and a 1000-byte gap get about 638.7 and
        // 361.3.
        double fixed = 0, weight = 0;
        for (const Band::Segment &s : segs) {
            fixed += s.piece ? 96 : 14;
            weight += s.piece ? static_cast<double>(s.to - s.from) : std::min(64.0, static_cast<double>(s.to - s.from));
        }
        // When the fixed widths exceed 1000 nothing is shared out and the band grows wider.
        double spare = std::max(0.0, width - fixed), x = left;
        for (Band::Segment &s : segs) {
            double wgt = s.piece ? static_cast<double>(s.to - s.from) : std::min(64.0, static_cast<double>(s.to - s.from));
            s.x = x;
            s.w = (s.piece ? 96 : 14) + (weight > 0 ? spare * wgt / weight : 0);
            x += s.w;
        }
        b.segments = segs;
        bands.push_back(b);
    }
    // The band of the section holding an address, or null when that section is not drawn.
    auto band_of = [&](uint64_t addr) -> const Band * {
        for (const Band &b : bands)
            if (addr >= b.section->addr && addr < b.section->end())
                return &b;
        return nullptr;
    };
    // The picture is as wide as its widest band plus a 30-pixel margin.
    double total_width = left;
    for (const Band &b : bands)
        for (const Band::Segment &s : b.segments)
            total_width = std::max(total_width, s.x + s.w);
    total_width += 30;
    double total_height = top + static_cast<double>(bands.size()) * (height + gap) + 10;

    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<title>lab explain " << escape(program_.name()) << "</title>\n"
        << "<style>\n"
           "body { font-family: sans-serif; margin: 16px; color: #222; }\n"
           "h1 { font-size: 20px; } p { max-width: 60em; }\n"
           "svg text { font-family: sans-serif; font-size: 12px; }\n"
           "svg .label { font-size: 11px; }\n"
           ".band { fill: #f4f4f4; stroke: #888; }\n"
           ".piece { stroke: #333; }\n"
           ".reloc { fill: none; stroke: #1f4e9c; stroke-width: 1.2; opacity: 0.75; }\n"
           ".reloc.differs { stroke: #c00000; stroke-width: 2.4; stroke-dasharray: 6 3; opacity: 1; }\n"
           ".legend span { display: inline-block; padding: 2px 8px; margin-right: 8px; border: 1px solid #333; }\n"
           "pre { font-size: 12px; background: #fafafa; border: 1px solid #ddd; padding: 8px; overflow-x: auto; }\n"
           "</style>\n</head>\n<body>\n";
    out << "<h1>How " << escape(program_.name()) << " was linked</h1>\n";
    out << "<p>Each band is a section of the program, from its lowest address on the left to its highest on "
           "the right (to scale within an object's part; other files' parts are squeezed). Each box is a "
           "section of one object, labelled with the object and the section. Each arrow is a relocation: "
           "it starts at the field the linker filled in and ends at what it reaches. "
        << plural(checks_.size(), "relocation", "relocations") << "; "
        << (disagreements() ? std::to_string(disagreements()) + " disagree (dashed, red, marked &#x2717;)"
                            : "all agree")
        << ".</p>\n";
    out << "<p class=\"legend\">";
    for (size_t o = 0; o < objects_.size(); ++o)
        out << "<span style=\"background:" << colours[o % 8] << "\">" << escape(name(o)) << "</span>";
    out << "</p>\n";
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(total_width) << "\" height=\""
        << num(total_height) << "\" viewBox=\"0 0 " << num(total_width) << " " << num(total_height) << "\">\n";
    out << "<defs><marker id=\"head\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" "
           "markerHeight=\"7\" orient=\"auto-start-reverse\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"#1f4e9c\"/>"
           "</marker><marker id=\"bad\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" "
           "markerHeight=\"7\" orient=\"auto-start-reverse\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"#c00000\"/>"
           "</marker></defs>\n";
    for (const Band &b : bands) {
        const elf::Section *s = b.section;
        out << "<g class=\"section\" data-section=\"" << escape(s->name) << "\">\n";
        out << "<text x=\"8\" y=\"" << num(b.y + 18) << "\" font-weight=\"bold\">" << escape(s->name) << "</text>\n";
        out << "<text class=\"label\" x=\"8\" y=\"" << num(b.y + 34) << "\">" << hex(s->addr) << "-" << hex(s->end())
            << "</text>\n";
        // The grey band spans its segments; a band with none draws no width.
        out << "<rect class=\"band\" x=\"" << num(left) << "\" y=\"" << num(b.y) << "\" width=\""
            << num(b.segments.empty() ? 0 : b.segments.back().x + b.segments.back().w - left) << "\" height=\""
            << num(height) << "\"/>\n";
        for (const Band::Segment &g : b.segments) {
            if (!g.piece)
                continue;
            const Piece &p = *g.piece;
            // Folders are dropped from the box's label; the tooltip keeps the full name.
            std::string who = base_name(name(p.object));
            out << "<g class=\"piece\" data-piece=\"" << escape(name(p.object) + " " + p.label) << "\">"
                << "<title>" << escape(name(p.object) + " " + p.label + ": " + hex(p.addr) + "-" +
                                       hex(p.addr + p.size) + ", " + p.how)
                << "</title>";
            out << "<rect class=\"piece\" x=\"" << num(g.x) << "\" y=\"" << num(b.y) << "\" width=\"" << num(g.w)
                << "\" height=\"" << num(height) << "\" fill=\"" << colours[p.object % 8] << "\"/>";
            out << "<text class=\"label\" x=\"" << num(g.x + 4) << "\" y=\"" << num(b.y + 18) << "\">"
                << escape(who) << "</text>";
            std::string label = p.label;
            // FDE pieces are labelled just "FDE" to fit their box.
            if (label.rfind(".eh_frame FDE", 0) == 0)
                label = "FDE";
            out << "<text class=\"label\" x=\"" << num(g.x + 4) << "\" y=\"" << num(b.y + 34) << "\">"
                << escape(label) << "</text></g>\n";
        }
        out << "</g>\n";
    }
    // The arrows: below or above their band, curving to the target's.
    for (const Check &k : checks_) {
        // Only checked relocations whose field and target both fall in a drawn band get an arrow.
        const Band *from = k.checked ? band_of(k.P) : nullptr;
        const Band *to = k.checked ? band_of(k.target) : nullptr;
        if (!from || !to)
            continue;
        double x1 = from->x(k.P), x2 = to->x(k.target);
        std::ostringstream d;
        // Within one band the arrow arches above it, rising 16 pixels plus a sixth of the
        // horizontal distance, up to 60 more.
        if (from == to) {
            double rise = 16 + std::min(60.0, std::abs(x2 - x1) / 6);
            d << "M" << num(x1) << "," << num(from->y) << " C" << num(x1) << "," << num(from->y - rise) << " "
              << num(x2) << "," << num(to->y - rise) << " " << num(x2) << "," << num(to->y);
        } else if (to->y > from->y) {
            // Downward: from the bottom of the field's band to the top of the target's, its
            // control points 0.8 of the gap into the space between.
            double y1 = from->y + height, y2 = to->y;
            d << "M" << num(x1) << "," << num(y1) << " C" << num(x1) << "," << num(y1 + gap * 0.8) << " " << num(x2)
              << "," << num(y2 - gap * 0.8) << " " << num(x2) << "," << num(y2);
        } else {
            // Upward: from the top of the field's band to the bottom of the target's.
            double y1 = from->y, y2 = to->y + height;
            d << "M" << num(x1) << "," << num(y1) << " C" << num(x1) << "," << num(y1 - gap * 0.8) << " " << num(x2)
              << "," << num(y2 + gap * 0.8) << " " << num(x2) << "," << num(y2);
        }
        std::string id = name(k.object) + " " + k.where;
        // A disagreeing relocation gets the dashed red style and the red arrow head.
        out << "<path class=\"reloc" << (k.agrees ? "" : " differs") << "\" data-reloc=\"" << escape(id)
            << "\" d=\"" << d.str() << "\" marker-end=\"url(#" << (k.agrees ? "head" : "bad") << ")\"><title>"
            << escape(id + ": " + k.type + " " + k.symbol + ", " + hex(k.P) + " -> " + hex(k.target) +
                      (k.agrees ? "" : ", DISAGREES"))
            << "</title></path>\n";
        // Marks the field of each disagreeing relocation with a cross and its place.
        if (!k.agrees)
            out << "<text x=\"" << num(x1 + 3) << "\" y=\"" << num(from->y - 4) << "\" fill=\"#c00000\">&#x2717; "
                << escape(k.where) << "</text>\n";
    }
    // What the arrows reach in parts no object brought: the PLT entries.
    std::set<std::string> labelled;
    for (const Check &k : checks_) {
        // PLT stubs belong to no object's piece, so each one reached is labelled once by name.
        const Band *to = k.checked && k.s_name == "L" ? band_of(k.target) : nullptr;
        std::string label = k.symbol + "@plt";
        if (!to || !labelled.insert(label).second)
            continue;
        out << "<text class=\"label\" x=\"" << num(to->x(k.target) + 3) << "\" y=\"" << num(to->y + 28)
            << "\">" << escape(label) << "</text>\n";
    }
    out << "</svg>\n";
    std::ostringstream text;
    // The page ends with the same text report, escaped inside a pre block.
    print_text(text);
    out << "<h2>The report</h2>\n<pre>" << escape(text.str()) << "</pre>\n</body>\n</html>\n";
}

void help(std::ostream &out)
{
    // Documents the exit statuses that explain and its caller return.
    out << "usage: lab explain [--html] PROGRAM OBJECT...\n"
           "\n"
           "Shows how PROGRAM was linked from OBJECT... (give them in the order they were\n"
           "linked): each global symbol and what the linker made of it, where each object's\n"
           "sections went in the program, and every relocation of every object computed\n"
           "again (S + A, S + A - P, L + A - P) and compared with the bytes the program\n"
           "holds. Works on programs linked by GNU ld, gold, lld and mold.\n"
           "\n"
           "  --html   write a self-contained web page (a picture of the layout and the\n"
           "           relocations, then the report) instead of the text report\n"
           "\n"
           "Exit status: 0 when every relocation agrees with the program's bytes, 1 when\n"
           "any does not, 2 for bad usage or a file it cannot read (or objects the program\n"
           "was not linked from).\n"
           "\n"
           "example: lab explain build/phase1_prog objects/main.o objects/phase1.o\n";
}

}  // namespace

// Returns 0 when all checked relocations agree and 1 otherwise; elf::Error from the analysis, for
// unreadable input or objects not linked into the program, goes to the caller.
int explain(const elf::File &program, const std::vector<elf::File> &objects, Format format, std::ostream &out,
            std::ostream &err)
{
    Explainer e(program, objects);
    e.analyse();
    if (format == Format::Html)
        e.print_html(out);
    else
        e.print_text(out);
    // Unchecked relocations do not count against the status.
    size_t bad = e.disagreements();
    if (bad == 0)
        return 0;
    // Only the first disagreement goes to err; the report lists them all.
    for (const Check &k : e.checks())
        if (k.checked && !k.agrees) {
            err << "lab explain: " << program.name() << ": " << plural(bad, "relocation disagrees", "relocations disagree")
                << " with the program's bytes, the first: " << e.name(k.object) << " " << k.where << " " << k.type
                << " " << k.symbol << "\n";
            break;
        }
    return 1;
}

}  // namespace lab

int lab_explain(const lab::Args &args)
{
    lab::Format format = lab::Format::Text;
    std::vector<std::string> files;
    // Collects --html and the file names; any other option is refused with the message given.
    bool read = lab::Options()
                    .flag("--html", [&] { format = lab::Format::Html; })
                    .words([&](const std::string &w) { files.push_back(w); }, true)
                    .unknown([](const std::string &a) { return "no option '" + a + "'"; })
                    .read(args);
    // When read returns false, the help is printed and the status is 0.
    if (!read) {
        lab::help(std::cout);
        return 0;
    }
    if (files.empty())
        throw lab::UsageError("give a program and the objects it was linked from");
    if (files.size() == 1)
        throw lab::UsageError("give the objects " + files[0] + " was linked from, after it");
    // Each file is read here, before any analysis.
    elf::File program(files[0]);
    std::vector<elf::File> objects;
    for (size_t i = 1; i < files.size(); ++i)
        objects.emplace_back(files[i]);
    // The report is kept until explain returns, so a failure during analysis leaves standard
    // output empty, and the summary on standard error comes before the report.
    std::ostringstream report;
    int status = lab::explain(program, objects, format, report, std::cerr);
    std::cout << report.str();
    return status;
}
