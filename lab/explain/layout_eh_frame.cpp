// An object's .eh_frame placed record by record: the linker rewrites the
// section (one copy of the CIEs, each FDE pointed at it, .eh_frame_hdr
// added), so each FDE is found by the code it covers and the bytes it
// copies, and each CIE with relocations by its bytes.
#include <elf.h>

#include "explain/layout.h"

namespace lab::explaining {

using elf::hex;

// The program's .eh_frame, as the objects' records are looked for in it.
struct LayoutBuilder::EhFrameOut {
    const elf::Section *sec = nullptr;
    std::vector<eh_frame::Record> records;
    // The program's FDEs by the code they cover, in the program's order.
    std::map<uint64_t, std::vector<const eh_frame::Record *>> covering;
    std::map<uint64_t, uint64_t> taken;   // program FDEs given to an object's, and the code it covers
};

namespace {

// An object's record (in `in`) and a program's (in `out`) agree from byte
// `from` of each on, the object's relocated bytes (mask) aside.
bool same_from(const elf::Section &in, const elf::Section &out, const std::vector<bool> &mask,
               const eh_frame::Record &rec, const eh_frame::Record &p, uint64_t from)
{
    std::string_view a = eh_frame::body(in.bytes, rec, from), b = eh_frame::body(out.bytes, p, from);
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!mask[rec.offset + from + i] && a[i] != b[i])
            return false;
    return true;
}

}  // namespace

// Each FDE of an object's .eh_frame is found in the program's by the code
// it describes (its pc_begin) and its bytes after pc_begin (relocated fields
// and padding aside), which the linker copies; each CIE with relocations (a
// personality routine) by its bytes and those relocations.
void LayoutBuilder::place_eh_frame()
{
    EhFrameOut out;
    out.sec = in_.program.find_section(".eh_frame");
    if (out.sec && !out.sec->nobits()) {
        std::string wrong = eh_frame::read(out.sec->bytes, out.sec->addr, out.records);
        if (!wrong.empty())
            throw elf::Error(in_.program.name() + ": is corrupted: its .eh_frame has " + wrong);
        layout_.eh_frame_out = out.sec->index;
    }
    for (const eh_frame::Record &p : out.records)
        if (!p.cie && p.decoded)
            out.covering[p.pc_begin].push_back(&p);
    bool any = false;
    for (size_t o = 0; o < in_.objects.size(); ++o) {
        const elf::File &f = in_.objects[o];
        const elf::Section *sec = f.find_section(".eh_frame");
        if (!sec || sec->size == 0 || sec->nobits())
            continue;
        any = true;
        place_records(o, *sec, out);
    }
    if (any)
        layout_.notes.push_back("The linker rewrites .eh_frame: it keeps one copy of the objects' CIEs, points "
                                "each FDE at it, and adds .eh_frame_hdr; each FDE is placed here by the code "
                                "it covers and its copied bytes.");
}

// Object o's .eh_frame (sec) read into records, each placed in the
// program's .eh_frame if it has one.
void LayoutBuilder::place_records(size_t o, const elf::Section &sec, EhFrameOut &out)
{
    std::vector<eh_frame::Record> records;
    std::string wrong = eh_frame::read(sec.bytes, 0, records);
    if (!wrong.empty())
        throw elf::Error(in_.objects[o].name() + ": is corrupted: its .eh_frame has " + wrong);
    layout_.object_records_[o] = records;
    if (!out.sec)
        return;
    std::vector<bool> mask = pattern(o, sec.index).mask;
    for (const eh_frame::Record &rec : records) {
        std::vector<const elf::Reloc *> in_record;
        for (auto at = in_.relocs.from(o, sec.index, rec.offset);
             at != in_.relocs.in(o, sec.index).end() && (*at)->offset < rec.offset + rec.size; ++at)
            in_record.push_back(*at);
        if (rec.cie)
            place_cie(o, sec, rec, in_record, out, mask);
        else
            place_fde(o, sec, rec, in_record, out, mask);
    }
}

// A CIE with relocations: the first program CIE with its bytes whose
// relocated fields agree, or failing that the first with its bytes.
void LayoutBuilder::place_cie(size_t o, const elf::Section &sec, const eh_frame::Record &rec,
                              const std::vector<const elf::Reloc *> &in_record, const EhFrameOut &out,
                              const std::vector<bool> &mask)
{
    if (in_record.empty())
        return;
    const eh_frame::Record *found = nullptr;
    for (const eh_frame::Record &p : out.records) {
        if (!p.cie || !same_from(sec, *out.sec, mask, rec, p, 4))
            continue;
        // The fields are evaluated as if the CIE were there.
        layout_.records_[{o, rec.offset}] = out.sec->addr + p.offset;
        bool agree = true;
        for (const elf::Reloc *r : in_record) {
            Evaluation k = eval_.evaluate(o, *r);
            agree = agree && k.checked && k.agrees;
        }
        if (!found || agree)
            found = &p;
        if (agree)
            break;
    }
    layout_.records_.erase({o, rec.offset});
    if (found) {
        layout_.records_[{o, rec.offset}] = out.sec->addr + found->offset;
        layout_.pieces.push_back({o, sec.index, ".eh_frame CIE+" + hex(rec.offset), rec.offset,
                                  out.sec->addr + found->offset, found->size, 1, "by its bytes", out.sec->index, true,
                                  {}});
    }
}

// An FDE: the program FDE with its bytes after pc_begin that covers the
// code its relocated pc_begin points to.
void LayoutBuilder::place_fde(size_t o, const elf::Section &sec, const eh_frame::Record &rec,
                              const std::vector<const elf::Reloc *> &in_record, EhFrameOut &out,
                              const std::vector<bool> &mask)
{
    if (rec.width == 0)
        return;
    const elf::Reloc *at = nullptr;
    for (const elf::Reloc *r : in_record)
        if (r->offset == rec.field)
            at = r;
    if (!at)
        return;
    auto same_body_as = [&](const eh_frame::Record &p) {
        return !p.cie && p.width == rec.width && p.field - p.offset == rec.field - rec.offset &&
               same_from(sec, *out.sec, mask, rec, p, rec.field - rec.offset + rec.width);
    };
    // Where the relocation says pc_begin points: the FDE with this
    // body that points there.
    Evaluation k = eval_.evaluate(o, *at);
    if (!k.s_known)
        return;   // the code it covers is not in the program: nor is the FDE
    const eh_frame::Record *found = nullptr;
    uint64_t covers = k.S + static_cast<uint64_t>(k.A);
    if (auto c = out.covering.find(covers); c != out.covering.end())
        for (const eh_frame::Record *p : c->second)
            if (!found && same_body_as(*p))
                found = p;
    // Failing that, the first FDE with this body that no other took:
    // its pc_begin will then disagree, as the bytes do.
    // (Folded code shares one FDE, taken for the same code.)
    if (!found)
        for (const eh_frame::Record &p : out.records) {
            if (!same_body_as(p))
                continue;
            auto t = out.taken.find(p.offset);
            if (t == out.taken.end() || t->second == covers) {
                found = &p;
                break;
            }
        }
    if (!found)
        return;
    uint64_t addr = out.sec->addr + found->offset;
    out.taken[found->offset] = covers;
    layout_.records_[{o, rec.offset}] = addr;
    layout_.pieces.push_back({o, sec.index, ".eh_frame FDE+" + hex(rec.offset), rec.offset, addr, found->size, 1,
                              "by the code it covers (" + hex(found->pc_begin) + ")", out.sec->index, false, {}, true});
}

}  // namespace lab::explaining
