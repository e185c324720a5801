// A libFuzzer target for lab's reading path: `make fuzz`.
//
// The first byte of an input says how the rest is used:
//   bits 0-1  0: read it as a file and walk everything the ELF layer offers
//             1: explain it as the program of exercise program k
//             2: explain exercise program k with it in place of object j
//             3: as 0, then explain it as a program linked from itself
//   bits 2-4  k, one of the five programs (mod 5), in the order of the
//             Makefile's recipes (lab/exercise.h)
//   bits 5-7  j, one of program k's objects (mod their number)
// The shipped objects and the built programs are read once, from the
// folders LAB_FUZZ_OBJECTS and LAB_FUZZ_PROGRAMS (set by `make fuzz`).
// What a damaged file must give is an elf::Error; anything else (a crash, a
// sanitizer report, another exception, a hang) is a finding.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "elf/elf.h"
#include "exercise/exercise.h"
#include "explain/explain.h"

namespace elf = lab::elf;
namespace exercise = lab::exercise;

namespace {

struct Loaded {
    std::vector<elf::File> programs;
    std::vector<std::vector<elf::File>> objects;
};

const Loaded &loaded()
{
    static const Loaded l = [] {
        const char *objects = getenv("LAB_FUZZ_OBJECTS"), *programs = getenv("LAB_FUZZ_PROGRAMS");
        Loaded l;
        for (const exercise::Program &e : exercise::programs()) {
            l.programs.emplace_back(std::string(programs ? programs : "build") + "/" + e.name);
            l.objects.emplace_back();
            for (const std::string &m : e.modules)
                l.objects.back().emplace_back(std::string(objects ? objects : "objects") + "/" + m + ".o");
        }
        return l;
    }();
    return l;
}

// Asks the layer for everything it offers, as a reader of it would.
void walk(const elf::File &f)
{
    size_t n = 0;
    for (const elf::Section &s : f.sections())
        n += s.name.size() + s.bytes.size() + (f.section_at(s.addr) != nullptr);
    for (const elf::Symbol &s : f.symbols())
        n += f.find_symbols(s.name).size();
    for (const elf::Reloc &r : f.relocations()) {
        n += f.symbol_name(r).size() + f.symbol_of(r).name.size();
        if (f.maps(r.offset, 8))
            n += f.read(r.offset, 8).size();
    }
    for (const elf::Segment &g : f.segments())
        if (f.maps(g.vaddr, 1))
            n += f.read(g.vaddr, 1).size();
    if (n == 1)   // keeps the work from being optimised away
        abort();
}

void explain(const elf::File &program, const std::vector<elf::File> &objects, bool html)
{
    std::ostringstream out, err;
    try {
        lab::explain(program, objects, html ? lab::Format::Html : lab::Format::Text, out, err);
    } catch (const elf::Error &) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const Loaded &l = loaded();
    unsigned mode = data[0] & 3, k = ((data[0] >> 2) & 7) % exercise::programs().size();
    const std::vector<elf::File> &objects = l.objects[k];
    unsigned j = (data[0] >> 5) % objects.size();
    bool html = (data[0] >> 4) & 1;
    std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    try {
        elf::File f("input", bytes);
        if (mode == 0 || mode == 3) {
            walk(f);
            if (mode == 3)
                explain(f, {f}, html);
        } else if (mode == 1) {
            explain(f, objects, html);
        } else {
            std::vector<elf::File> mixed = objects;
            mixed[j] = f;
            explain(l.programs[k], mixed, html);
        }
    } catch (const elf::Error &) {
    }
    return 0;
}
