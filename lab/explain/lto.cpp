// Objects compiled for link-time optimisation (LTO), said plainly: GCC's
// carry its intermediate code in .gnu.lto_* sections, alone (slim: the
// default with -flto) or beside machine code (fat: -ffat-lto-objects);
// clang's are LLVM bitcode, not ELF at all. Linked with -flto, the program's
// code is compiled from that intermediate code at link time, so none of its
// bytes come from the objects' sections, and lab can place and check nothing
// of them; a fat object linked without -flto is an ordinary one.
#include <fstream>

#include "explain/model.h"

namespace lab::explaining {

LtoKind lto_kind(const elf::File &object)
{
    bool lto = false;
    for (const elf::Section &s : object.sections())
        lto = lto || s.name.rfind(".gnu.lto_", 0) == 0;
    if (!lto)
        return LtoKind::None;
    for (const elf::Symbol &s : object.symbols())
        if (s.name == "__gnu_lto_slim")
            return LtoKind::Slim;
    return LtoKind::Fat;
}

std::string lto_note(const std::string &object, LtoKind kind)
{
    if (kind == LtoKind::Slim)
        return object + " holds only GCC's intermediate code for link-time optimisation (a slim LTO object, "
                        "-flto): the program's code was compiled from it when it was linked, so none of the "
                        "program's bytes come from its sections, and lab places and checks nothing of it";
    return object + " holds machine code and GCC's intermediate code for link-time optimisation (a fat LTO "
                    "object, -ffat-lto-objects)";
}

void refuse_bitcode(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    if (!in.read(magic, 4) || std::string(magic, 4) != "BC\xc0\xde")
        return;
    throw elf::Error(path + ": is LLVM bitcode (clang -flto), not an ELF object: a program linked from it was "
                            "compiled from it at link time, so lab can trace none of its bytes (compile without "
                            "-flto to explain the link)");
}

}  // namespace lab::explaining
