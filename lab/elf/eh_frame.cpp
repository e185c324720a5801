// Reading .eh_frame records; see eh_frame.h.
#include "elf/eh_frame.h"

#include <map>

#include "elf/elf.h"

namespace lab::eh_frame {

namespace {

class Reader {
public:
    Reader(std::string_view b, uint64_t at, uint64_t end) : b_(b), at_(at), end_(end) {}
    bool ok() const { return ok_; }
    uint64_t at() const { return at_; }
    uint64_t fixed(unsigned n)
    {
        if (!ok_ || end_ - at_ < n) {
            ok_ = false;
            return 0;
        }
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
    switch (encoding & 0x0f) {
    case 0x00: return 8;   // absptr
    case 0x02: case 0x0a: return 2;
    case 0x03: case 0x0b: return 4;
    case 0x04: case 0x0c: return 8;
    default: return 0;
    }
}

// A CIE's body after its id: how the FDEs that point to it encode their
// pc_begin (absptr unless the augmentation says otherwise), or -1 when this
// reader cannot tell.
int cie_encoding(Reader &in)
{
    int encoding = 0;
    uint64_t version = in.fixed(1);
    std::string augmentation = in.cstring();
    in.uleb();   // code alignment
    in.uleb();   // data alignment (signed; only skipped)
    if (version == 1)
        in.fixed(1);
    else
        in.uleb();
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
                if (w == 0)
                    return -1;
                in.skip(w);
            } else if (c != 'S' && c != 'B') {
                return -1;   // an augmentation this reader does not know
            }
        }
    } else if (!augmentation.empty()) {
        return -1;
    }
    return in.ok() ? encoding : -1;
}

// An FDE's pc_begin, read in its CIE's encoding (at addr, the section's
// address, when it is relative to itself).
void read_pc_begin(Reader &in, int encoding, uint64_t addr, Record &rec)
{
    unsigned w = encoding < 0 ? 0 : encoded_width(static_cast<unsigned>(encoding));
    rec.field = in.at();
    rec.pc_relative = encoding >= 0 && (encoding & 0x70) == 0x10;
    bool absolute = encoding >= 0 && (encoding & 0x70) == 0x00;
    if (w == 0 || !(rec.pc_relative || absolute))
        return;
    uint64_t v = in.fixed(w);
    if (!in.ok())
        return;
    rec.width = w;   // the field lies inside the record
    if (encoding & 0x08) {   // signed: extend
        unsigned bits = 8 * w;
        if (bits < 64 && (v >> (bits - 1)) & 1)
            v |= ~uint64_t(0) << bits;
    }
    rec.pc_begin = v + (rec.pc_relative ? addr + rec.field : 0);
    rec.decoded = true;
}

}  // namespace

std::string read(std::string_view b, uint64_t addr, std::vector<Record> &records)
{
    std::map<uint64_t, int> fde_encoding;   // by CIE offset; -1 unknown
    uint64_t pos = 0;
    while (b.size() - pos >= 4) {
        Reader r(b, pos, b.size());
        uint64_t length = r.fixed(4);
        if (length == 0)
            break;   // the terminator
        if (length == 0xffffffff)
            length = r.fixed(8);
        uint64_t body = r.at();
        if (!r.ok() || length > b.size() - body)
            return "a record at offset " + elf::hex(pos) + " runs past its end";
        uint64_t end = body + length;
        Record rec;
        rec.offset = pos;
        rec.size = end - pos;
        Reader in(b, body, end);
        uint64_t id = in.fixed(4);
        if (id == 0) {
            rec.cie = true;
            fde_encoding[pos] = cie_encoding(in);
        } else {
            uint64_t cie = body - id;   // the CIE pointer counts back from itself
            auto e = id <= body ? fde_encoding.find(cie) : fde_encoding.end();
            read_pc_begin(in, e == fde_encoding.end() ? -1 : e->second, addr, rec);
        }
        records.push_back(rec);
        pos = end;
    }
    return "";
}

std::string_view body(std::string_view bytes, const Record &r, uint64_t from)
{
    if (from > r.size || r.offset + r.size > bytes.size())
        return {};
    std::string_view b = bytes.substr(r.offset + from, r.size - from);
    while (!b.empty() && b.back() == 0)
        b.remove_suffix(1);
    return b;
}

}  // namespace lab::eh_frame
