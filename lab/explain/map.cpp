// The linker's own map (-Wl,-Map=FILE), read for lab explain --map: where
// the linker says it put each object's section. GNU ld and gold write
//    .text          0x0000000000401126       0x37 objects/main.o
// (the section's name alone on a line when it is long, the rest on the
// next); lld writes "VMA LMA size align  objects/main.o:(.text)" in hex,
// mold "0xVMA size align  objects/main.o:(.text)" with a decimal size.
#include <filesystem>
#include <fstream>
#include <regex>

#include "explain/model.h"

namespace lab::explaining {

namespace {

// A path as the map's reader compares it: made absolute and tidied, so that
// objects/main.o and ./objects/main.o are one file.
std::string same_file(const std::string &path)
{
    std::error_code ignored;
    std::filesystem::path p = std::filesystem::weakly_canonical(path, ignored);
    return p.empty() ? path : p.string();
}

}  // namespace

LinkerMap::LinkerMap(const std::string &path) : path_(path)
{
    std::ifstream in(path);
    if (!in)
        throw elf::Error(path + ": cannot read the linker's map (make one with -Wl,-Map=" + path + ")");
    static const std::regex gnu("^ (\\S+)\\s+0x([0-9a-f]+)\\s+0x([0-9a-f]+) (\\S+)$");
    static const std::regex gnu_name("^ (\\.\\S+)$");
    static const std::regex gnu_rest("^\\s+0x([0-9a-f]+)\\s+0x([0-9a-f]+) (\\S+)$");
    static const std::regex lld("^\\s*([0-9a-f]+)\\s+[0-9a-f]+\\s+[0-9a-f]+\\s+\\d+\\s+(\\S+):\\((\\S+)\\)$");
    static const std::regex mold("^\\s*0x([0-9a-f]+)\\s+\\d+\\s+\\d+\\s+(\\S+):\\((\\S+)\\)$");
    std::string line, pending;
    std::smatch m;
    size_t lines = 0;
    while (std::getline(in, line) && ++lines < 10'000'000) {
        if (line.size() > 4096)
            continue;
        if (std::regex_match(line, m, gnu)) {
            add(m[4], m[1], std::stoull(m[2], nullptr, 16));
        } else if (!pending.empty() && std::regex_match(line, m, gnu_rest)) {
            add(m[3], pending, std::stoull(m[1], nullptr, 16));
        } else if (std::regex_match(line, m, lld) || std::regex_match(line, m, mold)) {
            add(m[2], m[3], std::stoull(m[1], nullptr, 16));
        }
        pending = std::regex_match(line, m, gnu_name) ? std::string(m[1]) : "";
    }
    if (places_.empty())
        throw elf::Error(path + ": is not a linker's map: it places no object's section (make one with "
                                "-Wl,-Map=FILE when you link)");
}

void LinkerMap::add(const std::string &file, const std::string &section, uint64_t addr)
{
    places_[{same_file(file), section}].push_back(addr);
}

const std::vector<uint64_t> *LinkerMap::find(const std::string &object, const std::string &section) const
{
    auto found = places_.find({same_file(object), section});
    return found == places_.end() ? nullptr : &found->second;
}

}  // namespace lab::explaining
