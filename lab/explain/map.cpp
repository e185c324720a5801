// The linker's own map (-Wl,-Map=FILE), read for lab explain --map: where
// the linker says it put each object's section. GNU ld and gold write
//    .text          0x0000000000401126       0x37 objects/main.o
// (the section's name alone on a line when it is long, the rest on the
// next); lld writes "VMA LMA size align  objects/main.o:(.text)" in hex,
// mold "0xVMA size align  objects/main.o:(.text)" with a decimal size.
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/scan.h"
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

// One object's section where a line of the map puts it.
struct Place {
    std::string file, section;
    uint64_t address = 0;
};

// "\s+0xADDRESS\s+0xSIZE FILE" to the end of the line: what GNU ld and gold
// write after a section's name, on its line or on the next (the name then
// left to be filled in).
std::optional<Place> gnu_tail(Scan &s)
{
    Place p;
    if (s.spaces().empty() || !s.take("0x"))
        return std::nullopt;
    std::optional<uint64_t> address = number_of(s.hex(), 16);
    if (!address || s.spaces().empty() || !s.take("0x") || s.hex().empty() || !s.take(" "))
        return std::nullopt;
    p.file = std::string(s.word());
    p.address = *address;
    return !p.file.empty() && s.done() ? std::optional<Place>(p) : std::nullopt;
}

// " .text   0x0000000000401126   0x37 objects/main.o": GNU ld's and gold's
// line, one space before the section's name.
std::optional<Place> gnu_line(std::string_view line)
{
    Scan s(line);
    if (!s.take(" "))
        return std::nullopt;
    std::string section(s.word());
    std::optional<Place> p = gnu_tail(s);
    if (section.empty() || !p)
        return std::nullopt;
    p->section = section;
    return p;
}

// "                0x0000000000401040       0x25 objects/main.o": the line
// after a long name that GNU ld wrote alone; the section is that name.
std::optional<Place> gnu_rest(std::string_view line)
{
    Scan s(line);
    return gnu_tail(s);
}

// " .text.startup": a section's name alone on its line, one space before it
// and a dot first: the next line may place it. Empty for any other line.
std::string gnu_name(std::string_view line)
{
    Scan s(line);
    std::string_view name = s.take(" ") ? s.word() : "";
    return s.done() && name.size() > 1 && name[0] == '.' ? std::string(name) : "";
}

// "objects/main.o:(.text)", the last word of lld's and mold's lines: the
// file before the last ":(" that leaves a section's name inside the
// brackets. False when the word is not such.
bool split_file_section(std::string_view word, Place &p)
{
    if (word.size() < 5 || word.back() != ')')
        return false;
    for (size_t at = word.size() - 4; at >= 1; --at)
        if (word[at] == ':' && word[at + 1] == '(') {
            p.file = std::string(word.substr(0, at));
            p.section = std::string(word.substr(at + 2, word.size() - at - 3));
            return true;
        }
    return false;
}

// "   201856   201856   37   1   objects/main.o:(.text)": lld's line, the
// address, load address and size in hexadecimal, the alignment in decimal.
std::optional<Place> lld_line(std::string_view line)
{
    Scan s(line);
    Place p;
    s.spaces();
    std::optional<uint64_t> address = number_of(s.hex(), 16);
    if (!address || s.spaces().empty() || s.hex().empty() || s.spaces().empty() || s.hex().empty() ||
        s.spaces().empty() || s.digits().empty() || s.spaces().empty() || !split_file_section(s.word(), p) ||
        !s.done())
        return std::nullopt;
    p.address = *address;
    return p;
}

// "   0x201856   55   1   objects/main.o:(.text)": mold's line, the address
// in hexadecimal, the size and the alignment in decimal.
std::optional<Place> mold_line(std::string_view line)
{
    Scan s(line);
    Place p;
    s.spaces();
    if (!s.take("0x"))
        return std::nullopt;
    std::optional<uint64_t> address = number_of(s.hex(), 16);
    if (!address || s.spaces().empty() || s.digits().empty() || s.spaces().empty() || s.digits().empty() ||
        s.spaces().empty() || !split_file_section(s.word(), p) || !s.done())
        return std::nullopt;
    p.address = *address;
    return p;
}

}  // namespace

LinkerMap::LinkerMap(const std::string &path) : path_(path)
{
    std::ifstream in(path);
    if (!in)
        throw elf::Error(path + ": cannot read the linker's map (make one with -Wl,-Map=" + path + ")");
    std::string line, pending;
    size_t lines = 0;
    while (std::getline(in, line) && ++lines < 10'000'000) {
        if (line.size() > 4096)
            continue;
        std::optional<Place> place = gnu_line(line);
        if (!place && !pending.empty() && (place = gnu_rest(line)))
            place->section = pending;
        if (!place)
            place = lld_line(line);
        if (!place)
            place = mold_line(line);
        if (place)
            add(place->file, place->section, place->address);
        pending = gnu_name(line);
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
