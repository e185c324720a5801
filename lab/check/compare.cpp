// A learner's copy of a shipped object, read and compared: see
// check/compare.h.
#include "check/compare.h"

#include <gelf.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "check/objects.h"
#include "check/words.h"
#include "exercise/exercise.h"
#include "exercise/tasks.h"

namespace lab::checking {

namespace {

// Runs of consecutive offsets: [first, last] pairs.
std::vector<std::pair<uint64_t, uint64_t>> runs(const std::vector<uint64_t> &at)
{
    std::vector<std::pair<uint64_t, uint64_t>> v;
    for (uint64_t o : at) {
        if (!v.empty() && v.back().second + 1 == o)
            v.back().second = o;
        else
            v.push_back({o, o});
    }
    return v;
}

// Compares every section of mine with the shipped object's, reports each
// difference the task does not allow, in the learner's terms.
namespace {

// A copy with sections added or removed: the names one has and the other
// lacks, looked up among the shipped object's few: the first few, and a
// count of the rest.
void say_sections_changed(const elf::File &shipped, const elf::File &mine, const std::string &ours, Report &report)
{
    const auto &a = shipped.sections(), &b = mine.sections();
    std::set<std::string_view> an, bn;
    for (const auto &s : a)
        an.insert(s.name);
    std::string added, removed;
    size_t more = 0;
    for (const auto &s : b) {
        if (an.count(s.name) || bn.count(s.name))
            continue;
        if (bn.size() < Many::kSaid) {
            bn.insert(s.name);
            added += " " + clipped(s.name);
        } else {
            ++more;   // (perhaps a name said already)
        }
    }
    if (more)
        added += " and " + plural(more, "more", "more");
    for (const auto &s : a) {
        bool kept = false;
        for (const auto &t : b)
            kept |= s.name == t.name;
        if (!kept)
            removed += " " + clipped(s.name);
    }
    report.problem("sections-changed", "yours has " + plural(b.size() - 1, "section", "sections") + ", " + ours + " " +
                   std::to_string(a.size() - 1) + (added.empty() ? "" : "; added:" + added) +
                   (removed.empty() ? "" : "; missing:" + removed) + ".");
}

// What changed in a section's header; false when nothing did.
bool say_header_changed(const elf::Section &s, const elf::Section &t, const std::string &ours, Report &report)
{
    std::vector<std::string> header;
    if (s.name != t.name)
        header.push_back("its name is " + clipped(t.name));
    if (s.type != t.type)
        header.push_back("its type " + elf::section_type_name(s.type) + " is now " + elf::section_type_name(t.type));
    if (s.flags != t.flags)
        header.push_back("its flags changed");
    if (s.align != t.align)
        header.push_back("its alignment " + std::to_string(s.align) + " is now " + std::to_string(t.align));
    if (s.link != t.link || s.info != t.info || s.entsize != t.entsize)
        header.push_back("its link, info or entry size changed");
    if (s.size != t.size && s.type != SHT_RELA)
        header.push_back("it is " + plural(t.size, "byte", "bytes") + " long, not " + std::to_string(s.size) +
                         (t.size > s.size ? ": bytes were added, not changed in place"
                                          : ": bytes were removed, not changed in place"));
    if (header.empty())
        return false;
    std::string p = "section " + clipped(s.name) + " differs from " + ours + "'s: ";
    for (size_t k = 0; k < header.size(); ++k)
        p += (k ? "; " : "") + header[k];
    report.problem("section-header-changed", p + ".");
    return true;
}

void compare_symbols(const elf::File &shipped, const elf::File &mine, Report &report)
{
    for (size_t k = 0; k < shipped.symbols().size() && k < mine.symbols().size(); ++k) {
        const elf::Symbol &x = shipped.symbols()[k], &y = mine.symbols()[k];
        std::vector<std::string> d;
        if (x.name != y.name)
            d.push_back("its name is now " + clipped(y.name));
        if (x.value != y.value)
            d.push_back("its value " + hex(x.value) + " is now " + hex(y.value));
        if (x.size != y.size)
            d.push_back("its size " + std::to_string(x.size) + " is now " + std::to_string(y.size));
        if (x.type != y.type || x.bind != y.bind || x.visibility != y.visibility)
            d.push_back("it is now " + elf::symbol_type_name(y.type) + " " + elf::symbol_bind_name(y.bind));
        if (x.shndx != y.shndx)
            d.push_back("it now belongs to another section");
        if (d.empty())
            continue;
        std::string p = "symbol " + (x.name.empty() ? "[" + std::to_string(k) + "]" : clipped(x.name)) +
                        " in the symbol table (.symtab) changed: ";
        for (size_t j = 0; j < d.size(); ++j)
            p += (j ? "; " : "") + d[j];
        report.problem("symbol-changed", p + ".");
    }
}

// Whether offset in section lies inside the data symbol `phase`.
bool inside_phase(const elf::File &f, size_t section, uint64_t offset)
{
    for (const elf::Symbol &s : f.symbols())
        if (s.shndx == section && s.type != STT_FUNC && s.name == "phase" && offset >= s.value &&
            offset < s.value + s.size)
            return true;
    return false;
}

// The relocations of section i: changed, lost (as objcopy --update-section
// loses them) or added.
void compare_relocations(const elf::File &shipped, const elf::File &mine, size_t i, const std::string &ours,
                         Report &report)
{
    const elf::Section &s = shipped.sections()[i];
    auto x = relocations_in(shipped, i), y = relocations_in(mine, i);
    for (size_t k = 0; k < x.size() && k < y.size(); ++k) {
        if (x[k]->offset == y[k]->offset && x[k]->type == y[k]->type && x[k]->addend == y[k]->addend &&
            shipped.symbol_name(*x[k]) == mine.symbol_name(*y[k]))
            continue;
        report.problem("relocation-changed", "relocation " + std::to_string(k) + " of " + clipped(s.name) + " changed: " +
                       ours + " has " + describe(shipped, *x[k]) + ",\nyours " + describe(mine, *y[k]) + ".");
    }
    for (size_t k = y.size(); k < x.size(); ++k) {
        std::string p = clipped(s.name) + " has lost its relocation " + describe(shipped, *x[k]);
        const elf::Symbol &target = shipped.symbol_of(*x[k]);
        if (x[k]->type == R_X86_64_64 && target.type == STT_FUNC && inside_phase(shipped, x[k]->section, x[k]->offset))
            p += ":\nit is what makes `phase` point to " + clipped(target.name) + " when the program is linked; "
                 "without it `phase` stays 0 and main prints the welcome message";
        report.problem("relocations-dropped", p + ".\nobjcopy --update-section drops the relocations of the section it "
                           "replaces; change the bytes in place instead (e.g. dd with conv=notrunc).");
    }
    Many added(report, "relocation-added", "relocation", "relocations");
    for (size_t k = x.size(); k < y.size(); ++k)
        added.problem(added.saying() ? clipped(s.name) + " has a relocation " + ours + " lacks: " +
                                           describe(mine, *y[k]) + "."
                                     : "");
}

// The bytes of section i that changed outside what the task allows, in runs:
// where each is, and what the linker writes there.
void compare_section_bytes(const elf::File &shipped, const elf::File &mine, size_t i, const Allowed &allowed,
                           Report &report)
{
    const elf::Section &s = shipped.sections()[i], &t = mine.sections()[i];
    std::vector<uint64_t> changed;
    for (uint64_t o = 0; o < s.size; ++o)
        if (s.bytes[o] != t.bytes[o] && !(i == allowed.section && o >= allowed.from && o < allowed.to))
            changed.push_back(o);
    if (changed.empty())
        return;
    auto r = runs(changed);
    std::string p = "section " + clipped(s.name) + " changed at ";
    for (size_t k = 0; k < r.size() && k < 4; ++k) {
        std::string what = place(shipped, i, r[k].first);
        // The relocations of the copy: where a task lets them change
        // (task 4), the linker writes what the learner's entry says.
        size_t named = 0;
        for (const elf::Reloc &rel : mine.relocations())
            if (rel.section == i && rel.offset <= r[k].second &&
                r[k].first < rel.offset + std::max(1u, elf::reloc_width(rel.type)) && named++ < Many::kSaid)
                what += std::string(what.empty() ? "" : ", ") + "where the linker writes " +
                        elf::reloc_type_name(rel.type) + " " + clipped(mine.symbol_name(rel)) +
                        (rel.addend < 0 ? "-" : "+") +
                        hex(rel.addend < 0 ? -static_cast<uint64_t>(rel.addend) : rel.addend);
        std::string file = r[k].first == r[k].second
                               ? "file offset " + hex(t.offset + r[k].first)
                               : "file offsets " + hex(t.offset + r[k].first) + ".." + hex(t.offset + r[k].second);
        p += std::string(k ? ",\n  and at " : "") + offsets(r[k].first, r[k].second) + ", " + file +
             (what.empty() ? "" : ": " + what);
    }
    if (r.size() > 4)
        p += ",\n  and at " + plural(r.size() - 4, "more place", "more places");
    if (s.executable())
        p += " (code)";
    report.problem("bytes-changed-outside", p + ".");
}

}  // namespace

void compare_sections(const elf::File &shipped, const elf::File &mine, const Allowed &allowed, Report &report)
{
    const std::string ours = allowed.origin + " " + basename_of(shipped.name());
    if (shipped.contents() == mine.contents())
        report.note("your file is byte for byte " + ours + ": nothing in it has changed yet.");
    const auto &a = shipped.sections(), &b = mine.sections();
    if (a.size() != b.size()) {
        say_sections_changed(shipped, mine, ours, report);
        return;
    }
    for (size_t i = 1; i < a.size(); ++i) {
        const elf::Section &s = a[i];
        if (say_header_changed(s, b[i], ours, report))
            continue;
        if (s.type == SHT_NOBITS || s.type == SHT_STRTAB)
            continue;   // no bytes; names are compared through sections and symbols
        if (s.type == SHT_SYMTAB)
            compare_symbols(shipped, mine, report);
        else if (s.type == SHT_RELA && i != allowed.rela)
            compare_relocations(shipped, mine, i, ours, report);
        else if (s.type != SHT_RELA)
            compare_section_bytes(shipped, mine, i, allowed, report);
    }
}

// A copy shorter than the original whose bytes match it up to where the
// learner wrote: dd without conv=notrunc cuts the file after what it wrote.
std::string cut_short(std::string_view original, std::string_view mine)
{
    if (mine.empty() || mine.size() >= original.size())
        return "";
    return "Your copy is " + plural(mine.size(), "byte", "bytes") + ", " + std::to_string(original.size()) +
           " in the original: it was cut short.\ndd cuts the file it writes into after what it wrote, unless "
           "given conv=notrunc.";
}

// Refuses, in one line, a copy of another shipped module than the task's.
void other_module(const Context &c, const elf::File &mine, const elf::File &original)
{
    if (same_symbol_names(original, mine))
        return;
    if (std::optional<std::string> which = shipped_module_like(c, mine, &original))
        refuse(c.file + " is a copy of " + *which + ", not of " + basename_of(original.name()) + ": task " +
               std::to_string(c.task) + " takes your changed copy of " + basename_of(original.name()));
}

// A copy longer than the original: bytes written past its end, as dd writes
// them when its seek= counts blocks of 512 bytes (no bs=1). Empty, else what
// to say.
std::string grown(std::string_view original, std::string_view mine)
{
    if (mine.size() <= original.size())
        return "";
    size_t at = mine.find_first_not_of('\0', original.size());
    return "Your copy is " + plural(mine.size(), "byte", "bytes") + ", " + std::to_string(original.size()) +
           " in the original: bytes were written past its end" +
           (at == std::string_view::npos ? std::string() : ", from file offset " + hex(at)) +
           ".\ndd's seek= counts blocks of bs= bytes, 512 unless given bs=1.";
}

// The file offset of the first byte in which mine differs from original
// (their common length when none does).
size_t first_difference(std::string_view original, std::string_view mine)
{
    size_t first = 0;
    while (first < original.size() && first < mine.size() && original[first] == mine[first])
        ++first;
    return first;
}

// A dd seek= given the hex digits of a file offset, which dd reads as
// decimal: the first byte the copy changed is outside the task's bytes
// [from, to), and is, read that way, one of them. Empty, else what to say.
std::string decimal_seek(std::string_view original, std::string_view mine, uint64_t from, uint64_t to)
{
    if (original.size() != mine.size())   // dd without conv=notrunc: see cut_short()
        return "";
    size_t first = first_difference(original, mine);
    if (first == original.size() || (first >= from && first < to))   // written where the task allows
        return "";
    for (uint64_t o = from; o < to; ++o) {
        std::string digits = hex(o).substr(2);
        if (digits.find_first_not_of("0123456789") == std::string::npos && std::stoull(digits) == first)
            return "Your copy first differs at file offset " + std::to_string(first) + " (" + hex(first) +
                   "). dd's seek= counts in decimal: if you gave it hex\ndigits, convert them first, as in "
                   "seek=$((0x...)).";
    }
    return "";
}

}  // namespace

std::optional<std::string> shipped_module_like(const Context &c, const elf::File &mine, const elf::File *original)
{
    for (const std::string &m : exercise::modules()) {
        std::string path = shipped(c, m);
        if ((original && path == original->name()) || access(path.c_str(), F_OK) != 0)
            continue;
        elf::File other = read_shipped(c, m);
        if (!same_symbol_names(other, mine))
            continue;
        // The first name of its own, one the module it was taken for lacks.
        std::string defines;
        for (const elf::Symbol &s : other.symbols())
            if (defines.empty() && s.in_section() && s.type != STT_SECTION && s.type != STT_FILE &&
                (!original || !defined_symbol(*original, s.name)))
                defines = " (it defines " + clipped(s.name) + ")";
        return m + ".o" + defines;
    }
    return std::nullopt;
}

namespace {

// Whether a section's bytes may differ in an edited copy: code, data and
// notes, which a script changes in place; not the tables that give the
// object its symbols, names and relocations.
bool contents_only(const elf::Section &s)
{
    return s.type == SHT_PROGBITS || s.type == SHT_NOTE || s.type == SHT_NOBITS || s.type == SHT_INIT_ARRAY ||
           s.type == SHT_FINI_ARRAY || s.type == SHT_PREINIT_ARRAY;
}

// How mine differs from shipped when it is shipped with bytes changed in
// place: "10 bytes of .data changed (the first at byte 65 of MwmaKAcZfZ)", "unchanged";
// nothing when it is not such a copy.
std::optional<std::string> edited_copy(const elf::File &shipped, const elf::File &mine)
{
    std::string_view a = shipped.contents(), b = mine.contents();
    if (a.size() != b.size() || a.substr(0, sizeof(Elf64_Ehdr)) != b.substr(0, sizeof(Elf64_Ehdr)) ||
        shipped.sections().size() != mine.sections().size() || shipped.symbols().size() != mine.symbols().size())
        return std::nullopt;
    std::vector<std::string> changed;
    for (size_t i = 1; i < shipped.sections().size(); ++i) {
        const elf::Section &s = shipped.sections()[i], &t = mine.sections()[i];
        if (s.name != t.name || s.type != t.type || s.flags != t.flags || s.addr != t.addr || s.offset != t.offset ||
            s.size != t.size || s.link != t.link || s.info != t.info || s.align != t.align || s.entsize != t.entsize)
            return std::nullopt;
        if (s.bytes == t.bytes)
            continue;
        if (!contents_only(s))
            return std::nullopt;
        size_t bytes = 0;
        uint64_t first = s.bytes.size();
        for (size_t k = 0; k < s.bytes.size(); ++k)
            if (s.bytes[k] != t.bytes[k]) {
                ++bytes;
                first = std::min<uint64_t>(first, k);
            }
        std::string where = place(shipped, i, first);
        changed.push_back(plural(bytes, "byte", "bytes") + " of " + clipped(s.name) + " changed" +
                          (where.empty() ? "" : " (the first at " + where + ")"));
    }
    // Symbols and relocations are in tables whose bytes are the same: the
    // same entries, the same names.
    return changed.empty() ? "unchanged" : listed(changed, " and ");
}

}  // namespace

std::optional<std::string> edited_shipped_module(const Context &c, const elf::File &mine)
{
    for (const std::string &m : exercise::modules()) {
        std::string path = shipped(c, m);
        if (access(path.c_str(), F_OK) != 0)
            continue;
        if (std::optional<std::string> how = edited_copy(read_shipped(c, m), mine))
            return m + ".o, " + *how;
    }
    return std::nullopt;
}

bool not_an_edited_copy(const Context &c, const elf::File &mine, Report &report)
{
    if (lab::source_language(c.file) != lab::Language::None)
        return true;
    std::optional<std::string> copy = edited_shipped_module(c, mine);
    if (!copy)
        return true;
    report.problem("shipped-object", "your object is " + c.origin + " " + *copy + ":\nits layout, symbols and names (its source "
                   "file's among them) are that object's, to the byte.\nTask " + std::to_string(c.task) +
                   " takes a module you wrote: hand in its source, which lab check compiles.");
    return false;
}

void compare(const elf::File &shipped, const elf::File &mine, const Allowed &allowed, Report &report)
{
    size_t before = report.problems.size();
    compare_sections(shipped, mine, allowed, report);
    if (report.problems.size() > before)
        report.problems.back() += "\n" + allowed.rule + ".";
}

elf::File read_copy(const Context &c, const elf::File &original, uint64_t from, uint64_t to)
{
    if (lab::source_language(c.file) != lab::Language::None)
        refuse("task " + std::to_string(c.task) + " takes a copy of " + basename_of(original.name()) +
               " that you changed, not a source file: " + c.file);
    try {
        elf::File f(c.file, c.handed_in.bytes());
        if (!f.relocatable())
            refuse(c.file + ": is a linked program, not an object: task " + std::to_string(c.task) +
                   " takes your changed copy of " + basename_of(original.name()));
        other_module(c, f, original);
        return f;
    } catch (const elf::Error &e) {
        std::string msg = e.what();
        // A copy the size of the original whose start was overwritten:
        // bytes written at the wrong file offset.
        std::string seek = decimal_seek(original.contents(), c.handed_in.bytes(), from, to);
        std::string cut = cut_short(original.contents(), c.handed_in.bytes());
        if (!seek.empty() || !cut.empty()) {
            msg += ";\n" + seek + cut;
        } else if (c.handed_in.bytes().size() == original.contents().size()) {
            size_t first = first_difference(original.contents(), c.handed_in.bytes());
            if (first < 64)
                msg += ";\nit is the size of " + basename_of(original.name()) + " but differs from it at file offset " +
                       hex(first) + ", in the ELF header: were your bytes written at the start of the file "
                       "instead of at the section's file offset?";
            else if (e.fault() == elf::Error::Fault::RelocationOutside)
                msg += ";\na relocation's offset (r_offset, its first 8 bytes) says where the linker writes: leave "
                       "it as it was, and change the addend (its last 8 bytes) to change what is written";
        }
        refuse(msg);
    }
}

void compare_bytes(const Context &c, const elf::File &shipped, const elf::File &mine, const Allowed &allowed,
                   uint64_t file_from, uint64_t file_to, Report &report)
{
    compare(shipped, mine, allowed, report);
    if (std::string longer = grown(shipped.contents(), c.handed_in.bytes()); !longer.empty()) {
        report.problem("copy-grown", longer);
        return;
    }
    if (report.ok())
        return;
    const std::string_view was = shipped.contents(), now = c.handed_in.bytes();
    if (std::string seek = decimal_seek(was, now, file_from, file_to); !seek.empty()) {
        report.problems.back() += "\n" + seek;
        return;
    }
    // What a printf wrote of escapes it does not know: the backslashes as text.
    for (size_t at = now.find("\\x", file_from); at != std::string_view::npos && at < file_to + 64;
         at = now.find("\\x", at + 1))
        if (was.substr(at, 2) != "\\x") {
            report.problems.back() += "\nYour copy holds the text \"\\x\": the printf that wrote it does not know "
                                      "\\x escapes (sh's, dash, writes them as they are).\nUse octal escapes "
                                      "(\\062 for '2'), which every printf knows, or bash's printf.";
            return;
        }
    if (file_to < now.size() && file_to < was.size() && now[file_to] != was[file_to] &&
        now[file_to - 1] != was[file_to - 1]) {
        // Begun inside the bytes the task allows: the place was right, the
        // length was not.
        size_t first = first_difference(was, now);
        const std::string runs_on = "what you wrote runs on past the end of the bytes the task lets you change: "
                                    "it is longer than your line and its zero byte.";
        report.problems.back() += first >= file_from && first < file_to
                                      ? "\nYou began writing in the right place, but " + runs_on
                                      : "\n" + capital(runs_on);
    }
}

}  // namespace lab::checking
