// An object's .eh_frame placed record by record: the linker rewrites the
// section (one copy of the CIEs, each FDE pointed at it, .eh_frame_hdr
// added), so each FDE is found by the code it covers and the bytes it
// copies, and each CIE with relocations by its bytes.
#include <elf.h>

#include "explain/layout.h"

namespace lab::explaining {

using elf::hex;

// Each FDE of an object's .eh_frame is found in the program's by the code
// it describes (its pc_begin) and its bytes after pc_begin (relocated fields
// and padding aside), which the linker copies; each CIE with relocations (a
// personality routine) by its bytes and those relocations.
void LayoutBuilder::place_eh_frame()
{
    const elf::Section *out = in_.program.find_section(".eh_frame");
    std::vector<eh_frame::Record> program_records;
    if (out && !out->nobits()) {
        std::string wrong = eh_frame::read(out->bytes, out->addr, program_records);
        if (!wrong.empty())
            throw elf::Error(in_.program.name() + ": is corrupted: its .eh_frame has " + wrong);
        layout_.eh_frame_out = out->index;
    }
    // The program's FDEs by the code they cover, in the program's order.
    std::map<uint64_t, std::vector<const eh_frame::Record *>> covering;
    for (const eh_frame::Record &p : program_records)
        if (!p.cie && p.decoded)
            covering[p.pc_begin].push_back(&p);
    bool any = false;
    std::map<uint64_t, uint64_t> taken;   // program FDEs given to an object's, and the code it covers
    for (size_t o = 0; o < in_.objects.size(); ++o) {
        const elf::File &f = in_.objects[o];
        const elf::Section *sec = f.find_section(".eh_frame");
        if (!sec || sec->size == 0 || sec->nobits())
            continue;
        any = true;
        std::vector<eh_frame::Record> records;
        std::string wrong = eh_frame::read(sec->bytes, 0, records);
        if (!wrong.empty())
            throw elf::Error(f.name() + ": is corrupted: its .eh_frame has " + wrong);
        layout_.object_records_[o] = records;
        if (!out)
            continue;
        std::vector<bool> mask = pattern(o, sec->index).mask;
        // The record's bytes from `from` on agree with a program record's.
        auto same = [&](const eh_frame::Record &rec, const eh_frame::Record &p, uint64_t from) {
            std::string_view a = eh_frame::body(sec->bytes, rec, from), b = eh_frame::body(out->bytes, p, from);
            if (a.size() != b.size())
                return false;
            for (size_t i = 0; i < a.size(); ++i)
                if (!mask[rec.offset + from + i] && a[i] != b[i])
                    return false;
            return true;
        };
        for (const eh_frame::Record &rec : records) {
            std::vector<const elf::Reloc *> in_record;
            for (auto at = in_.relocs.from(o, sec->index, rec.offset);
                 at != in_.relocs.in(o, sec->index).end() && (*at)->offset < rec.offset + rec.size; ++at)
                in_record.push_back(*at);
            if (rec.cie) {
                if (in_record.empty())
                    continue;
                // The first program CIE with these bytes whose fields agree.
                const eh_frame::Record *found = nullptr;
                for (const eh_frame::Record &p : program_records) {
                    if (!p.cie || !same(rec, p, 4))
                        continue;
                    layout_.records_[{o, rec.offset}] = out->addr + p.offset;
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
                    layout_.records_[{o, rec.offset}] = out->addr + found->offset;
                    layout_.pieces.push_back({o, sec->index, ".eh_frame CIE+" + hex(rec.offset), rec.offset,
                                              out->addr + found->offset, found->size, 1, "by its bytes", out->index, true, {}});
                }
                continue;
            }
            if (rec.width == 0)
                continue;
            const elf::Reloc *at = nullptr;
            for (const elf::Reloc *r : in_record)
                if (r->offset == rec.field)
                    at = r;
            if (!at)
                continue;
            auto same_body_as = [&](const eh_frame::Record &p) {
                return !p.cie && p.width == rec.width && p.field - p.offset == rec.field - rec.offset &&
                       same(rec, p, rec.field - rec.offset + rec.width);
            };
            // Where the relocation says pc_begin points: the FDE with this
            // body that points there.
            Evaluation k = eval_.evaluate(o, *at);
            if (!k.s_known)
                continue;   // the code it covers is not in the program: nor is the FDE
            const eh_frame::Record *found = nullptr;
            uint64_t covers = k.S + static_cast<uint64_t>(k.A);
            if (auto c = covering.find(covers); c != covering.end())
                for (const eh_frame::Record *p : c->second)
                    if (!found && same_body_as(*p))
                        found = p;
            // Failing that, the first FDE with this body that no other took:
            // its pc_begin will then disagree, as the bytes do.
            // (Folded code shares one FDE, taken for the same code.)
            std::vector<const eh_frame::Record *> same_body;
            if (!found)
                for (const eh_frame::Record &p : program_records)
                    if (same_body_as(p))
                        same_body.push_back(&p);
            for (size_t i = 0; !found && i < same_body.size(); ++i) {
                auto t = taken.find(same_body[i]->offset);
                if (t == taken.end() || t->second == covers)
                    found = same_body[i];
            }
            if (!found)
                continue;
            uint64_t addr = out->addr + found->offset;
            taken[found->offset] = covers;
            layout_.records_[{o, rec.offset}] = addr;
            layout_.pieces.push_back({o, sec->index, ".eh_frame FDE+" + hex(rec.offset), rec.offset, addr, found->size, 1,
                                      "by the code it covers (" + hex(found->pc_begin) + ")", out->index, false, {}});
        }
    }
    if (any)
        layout_.notes.push_back("The linker rewrites .eh_frame: it keeps one copy of the objects' CIEs, points "
                                "each FDE at it, and adds .eh_frame_hdr; each FDE is placed here by the code "
                                "it covers and its copied bytes.");
}

}  // namespace lab::explaining
