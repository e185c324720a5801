// lab check: whether the learner's work meets one of the five tasks.
//
//     lab check TASK FILE --line LINE
//
// The check reads the learner's file (a changed copy of a shipped object, or
// a source or object of the learner's own), holds it to the task's rules by
// comparing it with the shipped object, links it with the shipped objects the
// way the Makefile does, runs the program, and compares what it prints with
// LINE and a newline. Everything it makes (the compiled module, the program)
// goes into a scratch folder of its own under $TMPDIR, removed afterwards;
// nothing is written anywhere else, least of all next to FILE.
//
// Exit status: 0 the task is met, 1 it is not, 2 bad usage or a file that
// cannot be read.
#include "check_model.h"
#include "check_words.h"
#include "elf.h"
#include "exercise.h"
#include "lab.h"
#include "learner_file.h"
#include "process.h"
#include "safe_text.h"
#include "sandbox.h"
#include "tasks.h"
#include "variant.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace lab::checking {

namespace {

std::string usage()
{
    const std::string cc = exercise::default_cc(), cxx = exercise::default_cxx();
    return "usage: lab check TASK FILE --line LINE [--objects DIR | --variant DIR] [--timeout SECONDS]\n"
           "       lab check TASK FILE --line-file PATH [...]\n"
           "Checks your work on one task: holds FILE to the task's rules, links it with the\n"
           "shipped objects, runs the program and compares what it prints with LINE.\n"
           "  1 FILE  a copy of phase1.o in which you changed bytes of CgJuvRxY\n"
           "  2 FILE  a copy of phase2.o in which you changed read-only data\n" +
           wrapped("  3 FILE  your patch module for the shipped phase3.o: a source (" +
                       listed(lab::source_extensions()) + ") or an object",
                   10) +
           "\n"
           "  4 FILE  a copy of phase4.o in which you changed the jump table's relocations\n"
           "  5 FILE  your own phase module, linked with main.o: a source or an object\n"
           "  --line LINE       the line the program is to print (without its newline)\n"
           "  --line-file PATH  the same, read from a file (one final newline is dropped)\n"
           "  --objects DIR     the shipped objects (default: the checkout's objects/)\n"
           "  --variant DIR     your own six objects instead, as lab variant made them\n"
           "  --timeout SECONDS how long the program may run (default 5)\n"
           "  --sandbox         compile, link and run only in a sandbox (bwrap), or refuse\n"
           "  --no-sandbox      without one, with your own rights (by default: in a\n"
           "                    sandbox when bwrap is installed, and said when not)\n"
           "  --save-output FILE  write what the program printed into FILE (for graders)\n"
           "Sources are compiled with $LAB_CC, $CC or " + cc + " (C) and $LAB_CXX, $CXX or\n" +
           cxx + " (C++), with " + exercise::joined(exercise::learner_compile_flags()) +
           "; programs are linked with\n"
           "$LAB_CC, $CC or " + cc + ", with " + exercise::joined(exercise::link_flags()) +
           ", like the Makefile's recipes\n"
           "(with $LAB_LDFLAGS before it, if set: LAB_LDFLAGS=-fuse-ld=lld links with lld).\n"
           "Exit status: 0 task met, 1 not met, 2 bad usage or a file that cannot be read.\n";
}

// A C++ name as the learner wrote it. Only a short one: demangling runs
// outside the sandbox, and a name built of back-references grows twofold
// with every few bytes (a 300-byte one takes gigabytes); the names a
// learner's module has are far shorter.
std::string demangled(const std::string &name)
{
    if (name.size() > 128 || name.compare(0, 2, "_Z") != 0)
        return name;
    int status = 0;
    char *d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !d)
        return name;
    std::string s = d;
    free(d);
    return s;
}

// Prints one finding as a list item, continuation lines indented.
void print_item(std::ostream &out, const std::string &text)
{
    std::istringstream in(text);
    bool first = true;
    for (std::string l; std::getline(in, l); first = false)
        out << (first ? "- " : "  ") << lab::printable(l, 2000) << "\n";
}

std::string setting(const char *first, const char *second, const std::string &fallback)
{
    for (const char *name : {first, second}) {
        const char *v = getenv(name);
        if (v && *v)
            return v;
    }
    return fallback;
}

// ---- Reading objects ----------------------------------------------------------

const elf::Symbol *defined_symbol(const elf::File &f, const std::string &name)
{
    for (const elf::Symbol *s : f.find_symbols(name))
        if (s->in_section())
            return s;
    return nullptr;
}

// A symbol's name and kind for the learner: "do_phase+0x1f",
// "byte 12 of CgJuvRxY", or the gap the offset falls in.
std::string place(const elf::File &f, size_t section, uint64_t offset)
{
    const elf::Symbol *before = nullptr, *after = nullptr;
    for (const elf::Symbol &s : f.symbols()) {
        if (s.shndx != section || s.type == STT_SECTION || s.type == STT_FILE || s.name.empty())
            continue;
        if (offset >= s.value && offset < s.value + s.size) {
            if (s.type == STT_FUNC)
                return s.name + "+" + hex(offset - s.value);
            return "byte " + std::to_string(offset - s.value) + " of " + s.name;
        }
        if (s.value + s.size <= offset && (!before || s.value + s.size > before->value + before->size))
            before = &s;
        if (s.value > offset && (!after || s.value < after->value))
            after = &s;
    }
    if (before && after)
        return "between " + before->name + " and " + after->name;
    if (before)
        return "after " + before->name;
    if (after)
        return "before " + after->name;
    return "";
}

// A relocation as readelf shows it, and where it applies: "R_X86_64_64
// do_phase+0 at .data+0x60 (byte 0 of phase)".
std::string describe(const elf::File &f, const elf::Reloc &r)
{
    std::ostringstream s;
    s << elf::reloc_type_name(r.type) << " " << f.symbol_name(r) << (r.addend < 0 ? "-" : "+")
      << hex(r.addend < 0 ? -static_cast<uint64_t>(r.addend) : r.addend);
    if (r.section) {
        s << " at " << f.section(r.section).name << "+" << hex(r.offset);
        std::string p = place(f, r.section, r.offset);
        if (!p.empty())
            s << " (" << p << ")";
    }
    return s.str();
}

std::vector<const elf::Reloc *> relocations_in(const elf::File &f, size_t rela_section)
{
    std::vector<const elf::Reloc *> v;
    for (const elf::Reloc &r : f.relocations())
        if (r.rela_section == rela_section)
            v.push_back(&r);
    return v;
}

// ---- Reading the code the shipped objects hold ------------------------------
//
// Phases 3 and 4 build their encoded string in the stack frame from
// immediates (movabs $imm64,%rax; mov %rax,d8(%rbp); movl $imm32,d8(%rbp)),
// and phase 4 switches with sub $base,%eax; cmp $n-1,%eax; ja default; and a
// jump table whose cases are movb $char,d8(%rbp). These read those
// instructions from the objects, so that the facts come from the objects.

uint64_t le(std::string_view b, size_t at, size_t n) { return elf::little_endian(b.substr(at, n)); }

std::optional<std::string> frame_string(std::string_view code)
{
    size_t at = code.find("\x48\xb8");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::map<int, char> frame;
    std::optional<int> first;
    uint64_t rax = 0;
    auto store = [&](int where, uint64_t value, int n) {
        if (!first)
            first = where;
        for (int k = 0; k < n; ++k)
            frame[where + k] = static_cast<char>(value >> (8 * k));
    };
    auto is = [&](const char *bytes, size_t n) { return at + n <= code.size() && code.substr(at, n) == std::string_view(bytes, n); };
    for (;;) {
        if (is("\x48\xb8", 2) && at + 10 <= code.size()) {
            rax = le(code, at + 2, 8);
            at += 10;
        } else if (is("\x48\x89\x45", 3) && at + 4 <= code.size()) {
            store(static_cast<int8_t>(code[at + 3]), rax, 8);
            at += 4;
        } else if (is("\xc7\x45", 2) && at + 7 <= code.size()) {
            store(static_cast<int8_t>(code[at + 2]), le(code, at + 3, 4), 4);
            at += 7;
        } else if (is("\x66\xc7\x45", 3) && at + 6 <= code.size()) {
            store(static_cast<int8_t>(code[at + 3]), le(code, at + 4, 2), 2);
            at += 6;
        } else if (is("\xc6\x45", 2) && at + 4 <= code.size()) {
            store(static_cast<int8_t>(code[at + 2]), static_cast<uint8_t>(code[at + 3]), 1);
            at += 4;
        } else {
            break;
        }
    }
    if (!first)
        return std::nullopt;
    std::string s;
    for (int k = *first;; ++k) {
        auto it = frame.find(k);
        if (it == frame.end())
            return std::nullopt;   // a gap: not a string built whole
        if (it->second == '\0')
            return s;
        s += it->second;
    }
}

// ---- Comparing the learner's copy with the shipped object -----------------

// What a task lets the learner change in a copy of a shipped object: bytes
// [from, to) of one section, or the relocations of one RELA section (which
// the task then checks itself).
struct Allowed {
    size_t section = 0;
    uint64_t from = 0, to = 0;
    size_t rela = 0;
    std::string rule;     // said after the changes outside: "Only CgJuvRxY's bytes may change (...)"
    std::string origin;   // whose the original is: "the shipped", "your variant's"
};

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
void compare_sections(const elf::File &shipped, const elf::File &mine, const Allowed &allowed, Report &report);

void compare(const elf::File &shipped, const elf::File &mine, const Allowed &allowed, Report &report)
{
    size_t before = report.problems.size();
    compare_sections(shipped, mine, allowed, report);
    if (report.problems.size() > before)
        report.problems.back() += "\n" + allowed.rule + ".";
}

void compare_sections(const elf::File &shipped, const elf::File &mine, const Allowed &allowed, Report &report)
{
    const std::string ours = allowed.origin + " " + basename_of(shipped.name());
    if (shipped.contents() == mine.contents())
        report.note("your file is byte for byte " + ours + ": nothing in it has changed yet.");
    const auto &a = shipped.sections(), &b = mine.sections();
    if (a.size() != b.size()) {
        std::set<std::string> an, bn;
        for (const auto &s : a)
            an.insert(s.name);
        for (const auto &s : b)
            bn.insert(s.name);
        std::string added, removed;
        for (const auto &n : bn)
            if (!an.count(n))
                added += " " + n;
        for (const auto &n : an)
            if (!bn.count(n))
                removed += " " + n;
        report.problem("yours has " + plural(b.size() - 1, "section", "sections") + ", " + ours + " " +
                       std::to_string(a.size() - 1) + (added.empty() ? "" : "; added:" + added) +
                       (removed.empty() ? "" : "; missing:" + removed) + ".");
        return;
    }
    for (size_t i = 1; i < a.size(); ++i) {
        const elf::Section &s = a[i], &t = b[i];
        std::vector<std::string> header;
        if (s.name != t.name)
            header.push_back("its name is " + t.name);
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
        if (!header.empty()) {
            std::string p = "section " + s.name + " differs from " + ours + "'s: ";
            for (size_t k = 0; k < header.size(); ++k)
                p += (k ? "; " : "") + header[k];
            report.problem(p + ".");
            continue;
        }
        if (s.type == SHT_NOBITS || s.type == SHT_STRTAB)
            continue;   // no bytes; names are compared through sections and symbols
        if (s.type == SHT_SYMTAB) {
            for (size_t k = 0; k < shipped.symbols().size() && k < mine.symbols().size(); ++k) {
                const elf::Symbol &x = shipped.symbols()[k], &y = mine.symbols()[k];
                std::vector<std::string> d;
                if (x.name != y.name)
                    d.push_back("its name is now " + y.name);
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
                std::string p = "symbol " + (x.name.empty() ? "[" + std::to_string(k) + "]" : x.name) +
                                " in the symbol table (.symtab) changed: ";
                for (size_t j = 0; j < d.size(); ++j)
                    p += (j ? "; " : "") + d[j];
                report.problem(p + ".");
            }
            continue;
        }
        if (s.type == SHT_RELA) {
            if (i == allowed.rela)
                continue;
            auto x = relocations_in(shipped, i), y = relocations_in(mine, i);
            for (size_t k = 0; k < x.size() && k < y.size(); ++k) {
                if (x[k]->offset == y[k]->offset && x[k]->type == y[k]->type && x[k]->addend == y[k]->addend &&
                    shipped.symbol_name(*x[k]) == mine.symbol_name(*y[k]))
                    continue;
                report.problem("relocation " + std::to_string(k) + " of " + s.name + " changed: " +
                               ours + " has " + describe(shipped, *x[k]) + ",\nyours " + describe(mine, *y[k]) +
                               ".");
            }
            for (size_t k = y.size(); k < x.size(); ++k) {
                std::string p = s.name + " has lost its relocation " + describe(shipped, *x[k]);
                const elf::Symbol &target = shipped.symbol_of(*x[k]);
                std::string where = place(shipped, x[k]->section, x[k]->offset);
                if (x[k]->type == R_X86_64_64 && target.type == STT_FUNC && where.find("of phase") != std::string::npos)
                    p += ":\nit is what makes `phase` point to " + target.name + " when the program is linked; "
                         "without it `phase` stays 0 and main prints the welcome message";
                report.problem(p + ".\nobjcopy --update-section drops the relocations of the section it "
                                   "replaces; change the bytes in place instead (e.g. dd with conv=notrunc).");
            }
            for (size_t k = x.size(); k < y.size(); ++k)
                report.problem(s.name + " has a relocation " + ours + " lacks: " + describe(mine, *y[k]) + ".");
            continue;
        }
        std::vector<uint64_t> changed;
        for (uint64_t o = 0; o < s.size; ++o)
            if (s.bytes[o] != t.bytes[o] && !(i == allowed.section && o >= allowed.from && o < allowed.to))
                changed.push_back(o);
        if (changed.empty())
            continue;
        auto r = runs(changed);
        std::string p = "section " + s.name + " changed at ";
        for (size_t k = 0; k < r.size() && k < 4; ++k) {
            std::string what = place(shipped, i, r[k].first);
            for (const elf::Reloc &rel : shipped.relocations())
                if (rel.section == i && rel.offset <= r[k].second &&
                    r[k].first < rel.offset + std::max(1u, elf::reloc_width(rel.type)))
                    what += std::string(what.empty() ? "" : ", ") + "where the linker writes " +
                            elf::reloc_type_name(rel.type) + " " + shipped.symbol_name(rel) +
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
        report.problem(p + ".");
    }
}

// ---- Output ------------------------------------------------------------------

// Says what the program did when it did not just print a line and exit 0.
void judge_run(const lab::Proc &r, const std::string &program, double seconds, Report &report)
{
    if (!r.not_started.empty()) {
        report.problem("the program " + program + " could not be started: " + r.not_started + ".");
        return;
    }
    std::string printed = r.out.empty() ? "printing nothing" : "printing " + escaped(r.out);
    if (r.timed_out) {
        std::ostringstream s;
        s << seconds;
        report.problem("the program ran past its time limit of " + s.str() + " s and was stopped, after " + printed +
                       ".\nDoes your do_phase loop without end?");
    } else if (r.too_much) {
        report.problem("the program wrote more than " + std::to_string(lab::program_limits(seconds).output_cap / 1024) +
                       " KiB and was stopped: it writes without end.\nIt began with " + escaped(r.out, 60) + ".");
    } else if (r.signal) {
        const char *name = sigabbrev_np(r.signal);
        const char *what = strsignal(r.signal);
        report.problem("the program crashed: killed by signal " + std::to_string(r.signal) +
                       (name ? std::string(" (SIG") + name + ", " + (what ? what : "") + ")" : "") + ", after " +
                       printed + ".");
    } else if (r.status != 0) {
        report.problem("the program exited with status " + std::to_string(r.status) + ", not 0, after " + printed + ".");
    }
}

// Which table entry or slot a position goes through is the puzzle of tasks
// 3 and 4: named only once most of the line is right, to mend a slip, not
// to hand a first attempt the answer.
// Only the positions `counts` says go through the puzzle are counted (task
// 4's digits pass through, and are always right).
bool mostly_right(const std::string &out, const std::string &line,
                  const std::function<bool(size_t)> &counts = nullptr)
{
    size_t right = 0, counted = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (counts && !counts(i))
            continue;
        ++counted;
        right += i < out.size() && out[i] == line[i];
    }
    return 2 * right >= counted;
}

// Compares what the program printed with the line asked for; `position`
// explains one differing position in the task's terms (or says nothing).
void compare_output(const std::string &out, const std::string &line, Report &report,
                    const std::function<std::string(size_t)> &position = nullptr)
{
    std::string want = line + "\n";
    if (out == want)
        return;
    std::string p;
    if (out.empty()) {
        p = "the program printed nothing; you asked for " + escaped(line) + " and a newline.";
    } else if (out == exercise::welcome()) {
        p = "the program printed the welcome message, not " + escaped(line) +
            ":\nmain found `phase` null, so no phase module's do_phase ran.";
    } else if (out == line) {
        p = "the program printed " + escaped(out) + " without the newline at the end.";
    } else {
        p = "the program printed " + escaped(out) + ",\nnot " + escaped(want) + ".";
        size_t n = std::min(out.size(), want.size());
        std::vector<size_t> differ;
        for (size_t i = 0; i < n; ++i)
            if (out[i] != want[i])
                differ.push_back(i);
        if (out.size() > want.size() && out.compare(0, want.size() - 1, line) == 0)
            p += "\nYour line is there, but the program goes on printing after it.";
        else if (out.size() != want.size())
            p += "\nIt printed " + plural(out.size(), "byte", "bytes") + ", you asked for " +
                 std::to_string(want.size()) + " (your line and a newline).";
        // With what decides each position, every differing one; else the first.
        if (!position && !differ.empty() && differ[0] < line.size())
            p += "\nThey first differ at position " + std::to_string(differ[0]) + ": " + character(out[differ[0]]) +
                 " where you ask " + character(want[differ[0]]) + ".";
        for (size_t k = 0; position && k < differ.size() && k < 10; ++k) {
            size_t i = differ[k];
            if (i >= line.size())
                continue;
            std::string why = position(i);
            p += "\n  position " + std::to_string(i) + ": " + character(out[i]) + " where you ask " +
                 character(want[i]) + (why.empty() ? "" : " (" + why + ")");
        }
        if (position && differ.size() > 10)
            p += "\n  and " + plural(differ.size() - 10, "more position", "more positions");
    }
    report.problem(p);
}

// ---- Compiling and linking ------------------------------------------------------

bool has_suffix(const std::string &s, const std::string &suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

using lab::Language;
Language language_of(const std::string &file) { return lab::source_language(file); }

// What the program printed, for lab grade to compare with the other
// learners' lines; written by lab check, never by the program.
void save_output(const std::string &path, const std::string &out)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    if (!ok)
        refuse("--save-output " + path + ": cannot write it: " + strerror(errno));
}

// The learner's file in the scratch folder, under a name of lab's.
std::string yours_name(const Context &c)
{
    std::string ext = language_of(c.file) == Language::None ? ".o" : fs::path(c.file).extension().string();
    return "yours/task" + std::to_string(c.task) + ext;
}

// The learner's file, copied into the scratch folder.
Part yours(const Context &c, lab::Sandbox &box)
{
    Part p{yours_name(c), basename_of(c.file)};
    box.put(p.name, c.bytes);
    return p;
}

// A shipped object, copied into the scratch folder.
Part shipped_part(const Context &c, lab::Sandbox &box, const std::string &module)
{
    Part p{module + ".o", module + ".o"};
    box.put(p.name, std::string(read_shipped(c, module).contents()));
    return p;
}

// Messages of a tool, with the scratch folder's path left out and the
// shipped objects named by their file names.
std::string tidy(std::string text, const lab::Sandbox &box, const std::string &objects)
{
    for (const std::string &dir : {box.path() + "/", objects + "/"}) {
        text = replaced(text, dir, "");
    }
    std::vector<std::string> keep;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        keep.push_back(l);
    std::string s;
    size_t shown = std::min<size_t>(keep.size(), 25);
    for (size_t i = 0; i < shown; ++i)
        s += "    " + keep[i] + "\n";
    if (keep.size() > shown)
        s += "    ... (" + std::to_string(keep.size() - shown) + " more lines)\n";
    return s;
}

// Compiles the learner's source into the scratch folder's out/; the
// object, or nothing when the compile failed (reported).
std::optional<Part> compile(const Context &c, const Part &source, Language lang, lab::Sandbox &box, Report &report)
{
    std::string compiler = lang == Language::C ? setting("LAB_CC", "CC", exercise::default_cc())
                                               : setting("LAB_CXX", "CXX", exercise::default_cxx());
    std::vector<std::string> argv = lab::split_words(compiler);
    if (argv.empty())
        refuse("the compiler setting is empty: set LAB_CC (C) or LAB_CXX (C++) to a compiler");
    const std::vector<std::string> &flags = exercise::learner_compile_flags();
    argv.insert(argv.end(), flags.begin(), flags.end());
    Part object{"out/task" + std::to_string(c.task) + ".o", fs::path(c.file).stem().string() + ".o"};
    argv.insert(argv.end(), {"-o", object.name, source.name});
    lab::Proc r = box.run(argv, {{source.name}}, lab::kToolLimits, true);
    std::string command = compiler + " " + exercise::joined(flags) + " " + c.file;
    if (!r.not_started.empty())
        refuse("cannot run the compiler " + argv[0] + ": " + r.not_started + " (install gcc, or set " +
               (lang == Language::C ? "LAB_CC or CC" : "LAB_CXX or CXX") + " to a compiler you have)");
    if (r.timed_out) {
        report.problem("compiling " + c.file + " took more than " + std::to_string(int(lab::kToolLimits.seconds)) +
                       " s and was stopped.");
        return std::nullopt;
    }
    if (!r.ok()) {
        // The compiler names the source by the name it has in the scratch folder.
        std::string msg = replaced(r.err + r.out, source.name, c.file);
        if (r.signal == SIGXFSZ || r.signal == SIGXCPU || r.too_much)
            msg += "(stopped: it " + std::string(r.signal == SIGXCPU ? "used more CPU time" :
                                                  r.signal == SIGXFSZ ? "wrote a larger file" : "wrote more messages") +
                   " than a compile may)\n";
        else if (r.signal)
            msg += "(the compiler was killed by signal " + std::to_string(r.signal) + ")\n";
        std::string why;
        if (lang == Language::Cxx && msg.find("designated initializers") != std::string::npos)
            why = "g++ does not take C's designated initialisers ([65] = 'x') when they skip an element or go "
                  "out of order:\nthat is C, not C++. Write your module in C (a .c file), or give every entry in "
                  "order.\n";
        report.problem(c.file + " does not compile (" + command + "):\n" + tidy(msg, box, c.objects) + why +
                       "Fix what the compiler says, then check again.");
        return std::nullopt;
    }
    return object;
}

// What $LAB_LDFLAGS adds to the exercise's link command (-fuse-ld=lld).
std::string extra_link_flags()
{
    const char *v = getenv("LAB_LDFLAGS");
    return v ? v : "";
}

// The link command of the exercise's recipes (whatever LDFLAGS lab was
// built with), with $LAB_LDFLAGS first when it is set (-fuse-ld=lld).
std::vector<std::string> link_command()
{
    std::vector<std::string> driver = lab::split_words(setting("LAB_CC", "CC", exercise::default_cc()));
    if (driver.empty())
        refuse("the compiler setting is empty: set LAB_CC or CC to a C compiler driver (e.g. cc)");
    return exercise::link_command(driver, lab::split_words(extra_link_flags()));
}

// The link command, as words to show.
std::string link_words()
{
    std::vector<std::string> cmd = link_command();
    std::string words = cmd[0];
    for (size_t i = 1; i < cmd.size(); ++i)
        words += " " + cmd[i];
    return words;
}

// Names the linker reports as defined twice, and as undefined.
std::set<std::string> names_after(const std::string &text, const std::vector<std::string> &markers)
{
    std::set<std::string> names;
    for (const std::string &m : markers) {
        for (size_t at = text.find(m); at != std::string::npos; at = text.find(m, at + 1)) {
            // GNU ld and gold quote the name (`name' or 'name'); lld and
            // mold end it with the line. A C++ name may hold spaces.
            size_t from = at + m.size();
            bool quoted_name = from < text.size() && (text[from] == '`' || text[from] == '\'');
            if (quoted_name)
                ++from;
            size_t to = text.find_first_of(quoted_name ? "'\n" : "\n", from);
            std::string name = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
            // mold names the files first: "duplicate symbol: a.o: b.o: name".
            size_t files = name.rfind(": ");
            if (!quoted_name && files != std::string::npos)
                name = name.substr(files + 2);
            names.insert(name);
        }
    }
    names.erase("");
    return names;
}

// Links the parts (in order) into the scratch folder's out/; the program,
// or nothing when the link failed (reported, with what the linker said and
// what it means).
std::optional<Part> link(const Context &c, const std::vector<Part> &parts, const Part &mine,
                         const std::string &program, lab::Sandbox &box, Report &report)
{
    std::vector<std::string> argv = link_command();
    Part out{"out/" + program, program};
    argv.insert(argv.end(), {"-o", out.name});
    std::vector<lab::Input> inputs;
    for (const Part &p : parts) {
        argv.push_back(p.name);
        inputs.push_back({p.name});
    }
    lab::Proc r = box.run(argv, inputs, lab::kToolLimits, true);
    if (!r.not_started.empty())
        refuse("cannot run the linker's driver " + argv[0] + ": " + r.not_started +
               " (install gcc, or set LAB_CC or CC to a C compiler driver you have)");
    if (r.ok())
        return out;

    // The learner's file is named apart from a shipped one of the same name.
    std::string yours = mine.shown;
    for (const Part &part : parts)
        if (part.name != mine.name && part.shown == mine.shown)
            yours = "your " + mine.shown;
    // A compiled module names its source too (ld: "task5.o:task5.c:(.text+0x0)").
    std::string msg = replaced(r.err + r.out, mine.name, yours);
    msg = replaced(msg, fs::path(yours_name(c)).filename().string(), basename_of(c.file));
    std::string p = "the link failed (" + link_words();
    for (const Part &part : parts)
        p += " " + (part.name == mine.name ? yours : part.shown);
    p += "):\n" + tidy(msg, box, c.objects);

    for (const std::string &name : names_after(msg, {"multiple definition of ", "duplicate symbol: "})) {
        std::string others;
        for (const Part &o : parts) {
            if (o.name == mine.name)
                continue;
            try {
                if (defined_symbol(elf::File(box / o.name), name))
                    others += (others.empty() ? "" : " and ") + o.shown;
            } catch (const elf::Error &) {
            }
        }
        p += "Your module defines " + name + ", which " + (others.empty() ? "another module" : others) +
             " also defines: a program holds one definition of each global name.\n";
        if (c.task == 3)
            p += "A patch module defines only the table; " + name + " is phase3.o's.\n";
        else if (name == "main")
            p += "main is main.o's; a phase module defines its own function and `phase`.\n";
    }
    for (const std::string &name : names_after(msg, {"undefined reference to ", "undefined symbol: "})) {
        p += "Nothing in the program defines " + name + ": no module and no library that is linked in.\n";
        if (name.find('(') != std::string::npos)
            p += "That is a C++ function's name: g++ mangled it. The C library's functions have plain names: "
                 "declare them inside extern \"C\", or include their header (<cstdio>).\n";
    }
    if (r.timed_out)
        p += "The link ran past " + std::to_string(int(lab::kToolLimits.seconds)) + " s and was stopped.\n";
    report.problem(p.substr(0, p.size() - (p.back() == '\n' ? 1 : 0)));
    return std::nullopt;
}

// Runs the program alone in its sandbox: all it gets is its own file.
lab::Proc run_program(const Context &c, const Part &program, lab::Sandbox &box)
{
    return box.run({program.name}, {{program.name, true}}, lab::program_limits(c.seconds));
}

// ---- What a module the learner wrote defines --------------------------------

// How the learner's module has a global name that the program needs.
struct Has {
    enum Kind { Defined, Local, Namespaced, Common, Declared, Misspelled, Missing } kind = Missing;
    const elf::Symbol *symbol = nullptr;
};

// Names a slip of the keyboard apart: the same but for letter case, or for
// one or two characters.
bool similar(const std::string &a, const std::string &b)
{
    if (a == b)
        return false;
    if (a.size() == b.size()) {
        size_t differ = 0, folded = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            differ += a[i] != b[i];
            folded += tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]));
        }
        return folded == 0 || differ <= 2;
    }
    // One character more or fewer.
    const std::string &l = a.size() > b.size() ? a : b, &s = a.size() > b.size() ? b : a;
    if (l.size() != s.size() + 1)
        return false;
    for (size_t skip = 0; skip < l.size(); ++skip)
        if (l.substr(0, skip) + l.substr(skip + 1) == s)
            return true;
    return false;
}

Has find(const elf::File &f, const std::string &name)
{
    Has h;
    for (const elf::Symbol &s : f.symbols()) {
        if (s.type == STT_SECTION || s.type == STT_FILE)
            continue;
        std::string d = demangled(s.name);
        size_t paren = d.find('(');
        std::string base = d.substr(0, paren);
        bool same = s.name == name;
        bool mangled_same = !same && (base == name || has_suffix(base, "::" + name));
        if (same && s.global() && s.in_section())
            return {Has::Defined, &s};
        if (same && s.common())
            h = {Has::Common, &s};
        else if (same && s.undefined() && h.kind == Has::Missing)
            h = {Has::Declared, &s};
        else if ((same || mangled_same) && s.local() && h.kind == Has::Missing)
            h = {Has::Local, &s};
        else if (mangled_same && s.global() && s.in_section() && h.kind == Has::Missing)
            h = {Has::Namespaced, &s};
        else if (s.global() && s.in_section() && h.kind == Has::Missing && similar(s.name, name))
            h = {Has::Misspelled, &s};
    }
    return h;
}

// Why a C++ const definition stays file-local, and the forms that are not.
std::string const_advice(const std::string &name)
{
    std::string example = name == "phase" ? "extern \"C\" void (*const phase)(void) = do_phase;"
                                          : "extern \"C\" const char " + name + "[256] = { ... };";
    return "a const variable at file scope is file-local, and so it stays inside a block\n"
           "extern \"C\" { const ... }. Drop `const`, or define it with extern \"C\" before it,\n"
           "as in: " + example + "  (that form says extern, the block does not)";
}

// What to say when the module lacks a global definition of name; cxx: the
// learner's file is C++ source.
std::string lacking(const Has &h, const std::string &name, const std::string &mod, bool cxx)
{
    switch (h.kind) {
    case Has::Local:
        return mod + " has " + name + " only as a file-local symbol (" + h.symbol->name +
               ", LOCAL): other modules cannot see it.\nDrop `static`" +
               (cxx ? "; and in C++ " + const_advice(name) : ".");
    case Has::Namespaced:
        return mod + "'s " + name + " is named " + h.symbol->name + " in its symbol table (" +
               demangled(h.symbol->name) + "), not " + name +
               ":\ndefine it outside any namespace, in extern \"C\" { ... }.";
    case Has::Common:
        return mod + " declares " + name + " without an initialiser, as a common symbol.";
    case Has::Misspelled:
        return mod + " defines " + h.symbol->name + ", not " + name +
               ": the names must match exactly, letter case too.";
    case Has::Declared:
        return mod + " only declares " + name + " (extern, undefined in " + mod + "): nothing defines it.";
    default:
        // clang leaves an unused file-local variable out altogether, so a
        // C++ `const` definition can leave no symbol at all.
        return mod + " does not define " + name + "." +
               (cxx ? "\nIf your source defines it `const`: the compiler may leave a file-local variable out when "
                      "nothing in your module uses it, and in C++ " + const_advice(name)
                    : "");
    }
}

// A name of the C implementation's: one that begins with an underscore, as
// C reserves them (`_init`, `__gmon_start__`, `_IO_stdin_used`), but for a
// name g++ mangled (`_Z...`).
bool reserved_name(const std::string &name)
{
    return name.size() > 1 && name[0] == '_' && name.compare(0, 2, "_Z") != 0;
}

// Code a module would have run outside the phase's function: constructors
// and destructors (an init, preinit or fini array, whatever its section's
// type or name), IFUNC resolvers (run while the program is loaded), and a
// definition of a name of the C implementation's, which the start files
// call (`_init`, `__gmon_start__`). Whether it has a constructor.
bool no_code_outside(const elf::File &f, const std::string &mod, const std::string &why, Report &report)
{
    auto named = [](const std::string &name, std::initializer_list<const char *> prefixes) {
        for (const char *p : prefixes)
            if (name.rfind(p, 0) == 0)
                return true;
        return false;
    };
    bool constructor = false;
    for (const elf::Section &s : f.sections()) {
        bool before = s.type == SHT_INIT_ARRAY || s.type == SHT_PREINIT_ARRAY ||
                      named(s.name, {".init_array", ".preinit_array", ".ctors"}) || s.name == ".init";
        bool after = s.type == SHT_FINI_ARRAY || named(s.name, {".fini_array", ".dtors"}) || s.name == ".fini";
        constructor |= before;
        if (before)
            report.problem(mod + " has a constructor (section " + s.name + "): code that runs when the program "
                                 "starts, before main.\n" + why);
        else if (after)
            report.problem(mod + " has a destructor (section " + s.name + "): code that runs when the program "
                                 "ends, after main.\n" + why);
    }
    for (const elf::Symbol &s : f.symbols()) {
        if (s.undefined())
            continue;
        if (s.type == STT_GNU_IFUNC)
            report.problem(mod + " defines " + s.name + " as an IFUNC: its resolver is code that runs while the "
                                 "program is loaded, before main.\n" + why);
        else if (s.global() && reserved_name(s.name))
            report.problem(mod + " defines " + s.name + ": a name that begins with an underscore is the C "
                                 "implementation's,\nand the start files call some of them (_init, __gmon_start__) "
                                 "before main; yours would be called instead.\nRename it, or make it static.");
    }
    return constructor;
}

bool has_constructor(const elf::File &f)
{
    Report ignored;
    return no_code_outside(f, "", "", ignored);
}

// Whether a section's name is one the linkers place among the data:
// .data, .rodata, .bss and their .NAME.* pieces (and the large model's).
bool data_section_name(const std::string &name)
{
    for (const char *base : {".data", ".rodata", ".bss", ".ldata", ".lrodata", ".lbss"})
        if (name == base || name.rfind(std::string(base) + ".", 0) == 0)
            return true;
    return false;
}

// Whether a section only describes the module, by its type and its name
// together (a linker places and reads sections by their names, whatever
// their types): its symbols and their names, relocations of data, the
// compiler's name, the stack note, debugging information, notes of the
// processor features it needs.
bool bookkeeping_section(const elf::Section &s)
{
    const uint32_t kAddrsig = 0x6fff4c03;   // SHT_LLVM_ADDRSIG, clang's
    if (s.type == SHT_NOTE)
        return s.name == ".note.gnu.property";
    if (s.allocated())
        return false;
    switch (s.type) {
    case SHT_SYMTAB:
        return s.name == ".symtab";
    case SHT_STRTAB:
        return s.name == ".strtab" || s.name == ".shstrtab";
    case SHT_RELA:
    case SHT_REL: {
        std::string of = s.name.substr(s.name.rfind(".rela", 0) == 0 ? 5 : s.name.rfind(".rel", 0) == 0 ? 4 : 0);
        return of != s.name && (data_section_name(of) || of.rfind(".debug_", 0) == 0);
    }
    case SHT_GROUP:
        return s.name == ".group";
    case SHT_PROGBITS:
        return s.name == ".comment" || (s.name == ".note.GNU-stack" && !s.executable()) ||
               s.name.rfind(".debug_", 0) == 0;
    default:
        return s.type == kAddrsig && s.name == ".llvm_addrsig";
    }
}

// Sections named as the linker's own, that it would read as such: a
// section called .rela.SOMETHING that is placed in the program becomes
// relocations the loader applies when the program starts (an IRELATIVE
// one calls a function), and the dynamic linking tables mean as much.
void no_linker_tables(const elf::File &f, const std::string &mod, Report &report)
{
    for (const elf::Section &s : f.sections()) {
        bool relocations = s.name.rfind(".rel", 0) == 0 && (s.allocated() || (s.type != SHT_RELA && s.type != SHT_REL));
        bool dynamic = false;
        for (const char *name : {".dynamic", ".dynsym", ".dynstr", ".interp", ".hash", ".gnu.hash", ".got", ".plt",
                                 ".gnu.version"})
            dynamic |= s.name == name || s.name.rfind(std::string(name) + ".", 0) == 0;
        if (relocations || dynamic)
            report.problem(mod + " has a section " + s.name + " that is not what its name says to the linker: it "
                                 "would take its bytes for\n" +
                           (relocations ? "relocations the loader applies when the program starts, and those can "
                                          "call code of yours before main."
                                        : "the program's own tables of dynamic linking.") +
                           "\nNo compiler makes such a section: drop it.");
    }
}

// Symbols bound otherwise than LOCAL, GLOBAL or WEAK (or g++'s UNIQUE): no
// compiler makes them, and a linker may take them for global definitions
// that the rules about names would not see.
void known_bindings(const elf::File &f, const std::string &mod, Report &report)
{
    for (const elf::Symbol &s : f.symbols())
        if (s.bind != STB_LOCAL && s.bind != STB_GLOBAL && s.bind != STB_WEAK && s.bind != STB_GNU_UNIQUE)
            report.problem(mod + "'s symbol " + s.name + " has binding " + std::to_string(s.bind) +
                           ", which no compiler makes: linkers may take it for a global definition.\nRecompile the "
                           "module.");
}

// A patch module holds data only: no code at all, and nothing in a section
// the linker could put among the code (it places sections by their names:
// GNU ld puts a `.stub` into .text, gold maps .rodata with the code), so that
// nothing of it can run whatever the program does.
void data_only(const elf::File &f, const std::string &mod, Report &report)
{
    for (const elf::Section &s : f.sections()) {
        if (s.index == 0)
            continue;
        bool placed_as_data = data_section_name(s.name) && (s.type == SHT_PROGBITS || s.type == SHT_NOBITS);
        if (s.executable() && s.size > 0)
            report.problem(mod + " has code (section " + s.name + ", " + plural(s.size, "byte", "bytes") +
                           "): a patch module holds data only, the table.\nDefine no function in it.");
        else if (s.name == ".note.GNU-stack" && s.executable())
            report.problem(mod + " asks for an executable stack (its .note.GNU-stack is marked executable): a "
                                 "patch module holds data only.\nDrop what asks for it.");
        else if (!placed_as_data && !bookkeeping_section(s) && !(s.name == ".text" && s.size == 0))
            report.problem(mod + " has a section " + s.name + ": a patch module keeps its table in .data, .rodata "
                                 "or .bss.\nThe linker places a section by its name, and one of another name may "
                                 "end up among the program's code.");
    }
    for (const elf::Symbol &s : f.symbols())
        if (s.type == STT_FUNC && !s.undefined() && !s.common())
            report.problem(mod + " defines a function, " + s.name + ": a patch module holds data only, the "
                                 "table.\nDefine no function in it.");
}

// A patch module defines one global name, the table: any other could stand
// in for a function of the program or of the C library (a `malloc` would
// be called by the C library itself). Functions, reserved names and the
// program's library names are reported by the rules above and below.
void only_the_table(const elf::File &f, const std::vector<elf::File> &others, const std::string &mod,
                    const std::string &table, const Has &has, Report &report)
{
    std::set<std::string> used;
    for (const elf::File &o : others)
        for (const elf::Symbol &s : o.symbols())
            if (s.undefined())
                used.insert(s.name);
    for (const elf::Symbol &s : f.symbols())
        if (s.global() && !s.undefined() && s.name != table && &s != has.symbol && s.type != STT_FUNC &&
            s.type != STT_GNU_IFUNC && !reserved_name(s.name) && !used.count(s.name))
            report.problem(mod + " defines " + s.name + " too: a patch module defines one global name, the table.\n"
                                 "Any other could stand in for a function of the program or the C library; make "
                                 "it static, or drop it.");
}

// Sections a linker acts on that the check cannot see into: LTO bytecode,
// which the linker compiles into the program, and lld's list of libraries
// to add (.deplibs), whose code would run in the program.
void nothing_hidden(const elf::File &f, const std::string &mod, Report &report)
{
    const uint32_t kDependentLibraries = 0x6fff4c04;   // SHT_LLVM_DEPENDENT_LIBRARIES
    for (const elf::Section &s : f.sections()) {
        if (s.name.rfind(".gnu.lto_", 0) == 0 || s.name == ".llvmbc")
            report.problem(mod + " holds LTO bytecode (section " + s.name + "): code the linker would compile into "
                                 "the program, which the check cannot see.\nCompile it without -flto.");
        else if (s.type == kDependentLibraries || s.name == ".deplibs")
            report.problem(mod + " asks the linker to add libraries (section " + s.name + "): their code would run "
                                 "in the program.\nDrop the section.");
    }
}

// Names the learner's module must not define because the program takes
// them from the C library (putchar, puts, ...): defining one replaces it.
void no_library_names(const elf::File &f, const std::vector<elf::File> &others, const std::string &mod,
                      const std::string &except, Report &report)
{
    std::set<std::string> used;
    for (const elf::File &o : others)
        for (const elf::Symbol &s : o.symbols())
            if (s.undefined() && !s.name.empty() && s.name != except)
                used.insert(s.name);
    for (const elf::Symbol &s : f.symbols())
        if (s.global() && !s.undefined() && used.count(s.name.substr(0, s.name.find('@'))))   // puts@@GLIBC_2.2.5 too
            report.problem(mod + " defines " + s.name + ", which the program takes from the C library: "
                           "yours would replace it.\nRename it or make it static.");
}

// ---- The tasks -----------------------------------------------------------------------

// The line a task's line must differ from, and how long it may be.
void check_line_basics(const Context &c)
{
    if (c.line.empty())
        refuse("the line is empty: give the line the program is to print, e.g. --line 0123456789");
    if (c.line.find('\n') != std::string::npos)
        refuse("the line holds a newline: give one line; the program prints the newline after it itself");
    if (c.line.find('\0') != std::string::npos)
        refuse("the line holds a zero byte (at position " + std::to_string(c.line.find('\0')) +
               "): puts and printf stop at a zero byte, so no program of this exercise can print one");
}

void same_as_now(const Context &c, const std::string &now, const std::string &program)
{
    if (c.line == now)
        refuse(escaped(c.line) + " is what " + program + " prints already: choose another line");
}

// A dd seek= given the hex digits of a file offset, which dd reads as
// decimal: the first byte the copy changed is, read that way, one of the
// task's bytes [from, to). Empty, else what to say.
std::string decimal_seek(std::string_view original, std::string_view mine, uint64_t from, uint64_t to)
{
    if (original.size() != mine.size())   // dd without conv=notrunc: see cut_short()
        return "";
    size_t first = 0;
    while (first < original.size() && original[first] == mine[first])
        ++first;
    if (first == original.size())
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

// The names in an object's symbol table (its source file's too): what tells
// the shipped modules apart, whatever bytes a task changes.
std::set<std::string> symbol_names(const elf::File &f)
{
    std::set<std::string> names;
    for (const elf::Symbol &s : f.symbols())
        if (s.type != STT_SECTION && !s.name.empty())
            names.insert(s.name);
    return names;
}

// Refuses, in one line, a copy of another shipped module than the task's.
void other_module(const Context &c, const elf::File &mine, const elf::File &original)
{
    std::set<std::string> names = symbol_names(mine);
    if (names == symbol_names(original))
        return;
    for (const std::string &m : exercise::modules()) {
        std::string path = shipped(c, m);
        if (path == original.name() || access(path.c_str(), F_OK) != 0)
            continue;
        elf::File other = read_shipped(c, m);
        if (symbol_names(other) != names)
            continue;
        std::string defines;
        for (const elf::Symbol &s : other.symbols())
            if (defines.empty() && s.in_section() && s.type != STT_SECTION && s.type != STT_FILE &&
                !defined_symbol(original, s.name))
                defines = " (it defines " + s.name + ")";
        refuse(c.file + " is a copy of " + m + ".o" + defines + ", not of " + basename_of(original.name()) +
               ": task " + std::to_string(c.task) + " takes your changed copy of " + basename_of(original.name()));
    }
}

// Reads FILE as the learner's copy of a shipped object; [from, to) are the
// file offsets of the bytes the task changes, if any.
elf::File read_copy(const Context &c, const elf::File &original, uint64_t from = 0, uint64_t to = 0)
{
    if (language_of(c.file) != Language::None)
        refuse("task " + std::to_string(c.task) + " takes a copy of " + basename_of(original.name()) +
               " that you changed, not a source file: " + c.file);
    try {
        elf::File f(c.file, c.bytes);
        if (!f.relocatable())
            refuse(c.file + ": is a linked program, not an object: task " + std::to_string(c.task) +
                   " takes your changed copy of " + basename_of(original.name()));
        other_module(c, f, original);
        return f;
    } catch (const elf::Error &e) {
        std::string msg = e.what();
        // A copy the size of the original whose start was overwritten:
        // bytes written at the wrong file offset.
        std::string seek = decimal_seek(original.contents(), c.bytes, from, to);
        std::string cut = cut_short(original.contents(), c.bytes);
        if (!seek.empty() || !cut.empty()) {
            msg += ";\n" + seek + cut;
        } else if (c.bytes.size() == original.contents().size()) {
            const std::string &mine = c.bytes;
            size_t first = 0;
            while (first < mine.size() && mine[first] == original.contents()[first])
                ++first;
            if (first < 64)
                msg += ";\nit is the size of " + basename_of(original.name()) + " but differs from it at file offset " +
                       hex(first) + ", in the ELF header: were your bytes written at the start of the file "
                       "instead of at the section's file offset?";
        }
        refuse(msg);
    }
}

void print_verdict(const Context &c, const Report &r, const std::string &met)
{
    std::ostream &out = std::cout;
    if (r.ok()) {
        out << "Task " << c.task << " met: " << met << "\n";
        for (const std::string &n : r.notes)
            print_item(out, n);
    } else {
        out << "Task " << c.task << " not met:\n";
        for (const std::string &p : r.problems)
            print_item(out, p);
        for (const std::string &n : r.notes)
            print_item(out, n);
    }
}

// Links and runs; reports what goes wrong. The program's output when it ran.
std::optional<lab::Proc> link_and_run(const Context &c, const std::vector<Part> &parts, const Part &mine,
                                      const std::string &program, lab::Sandbox &box, Report &report)
{
    std::string other = extra_link_flags();
    if (!other.empty())
        report.note("linked with LAB_LDFLAGS=" + other + " (" + link_words() + "), not as the exercise's recipes link.");
    std::optional<Part> prog = link(c, parts, mine, program, box, report);
    if (!prog)
        return std::nullopt;
    lab::Proc r = run_program(c, *prog, box);
    if (!c.save_output.empty())
        save_output(c.save_output, r.out);
    judge_run(r, program, c.seconds, report);
    if (!r.err.empty() && r.not_started.empty())
        report.note("the program also wrote on stderr: " + escaped(r.err, 200));
    return r;
}

// ---- Task 1: phase 1's data ----------------------------------------------------

int task1(const Context &c)
{
    elf::File original = read_shipped(c, "phase1");
    const elf::Symbol *array = nullptr;
    for (const elf::Symbol &s : original.symbols())
        if (s.type == STT_OBJECT && s.local() && s.in_section() && s.size > 0)
            array = &s;
    if (!array)
        refuse(original.name() + " has no file-local data array: not phase 1's object");
    const std::string name = array->name;
    const elf::Section &data = original.section(array->shndx);
    std::string_view bytes = data.bytes.substr(array->value, array->size);
    std::string now(bytes.substr(0, bytes.find('\0')));
    check_line_basics(c);
    if (c.line.size() + 1 > array->size)
        refuse("the line is " + plural(c.line.size(), "byte", "bytes") + " long; " + name + " holds " +
               std::to_string(array->size) + ", and puts needs a zero byte after the line inside it: at most " +
               std::to_string(array->size - 1) + " bytes");
    same_as_now(c, now, "phase1_prog");

    uint64_t file_from = data.offset + array->value, file_to = file_from + array->size;
    elf::File mine = read_copy(c, original, file_from, file_to);
    Report report;
    Allowed allowed;
    allowed.origin = c.origin;
    allowed.section = data.index;
    allowed.from = array->value;
    allowed.to = array->value + array->size;
    allowed.rule = "Only " + name + "'s bytes may change: " + data.name + " " + offsets(allowed.from, allowed.to - 1) +
                   " in " + c.origin + " phase1.o.\nTheir file offsets are " + data.name + "'s Off (readelf -S) "
                   "plus those";
    compare(original, mine, allowed, report);
    if (std::string seek = decimal_seek(original.contents(), c.bytes, file_from, file_to); !report.ok() && !seek.empty())
        report.problems.back() += "\n" + seek;
    if (!report.ok()) {
        print_verdict(c, report, "");
        return kNotMet;
    }
    std::string_view theirs = mine.section(data.index).bytes.substr(array->value, array->size);
    size_t zero = theirs.find('\0');
    if (zero == std::string_view::npos) {
        report.problem(name + " holds no zero byte: puts would print all " + std::to_string(array->size) +
                       " bytes and run on past its end, into the bytes after it.\nEnd your line with a zero byte "
                       "inside " + name + ".");
        print_verdict(c, report, "");
        return kNotMet;
    }
    lab::Sandbox box(c.sandbox);
    Part copy = yours(c, box);
    std::optional<lab::Proc> r =
        link_and_run(c, {shipped_part(c, box, "main"), copy}, copy, "phase1_prog", box, report);
    if (r && report.ok()) {
        compare_output(r->out, c.line, report);
        if (!report.ok()) {
            std::string shown(theirs.substr(0, zero));
            report.problems.back() +=
                "\nIn your copy, " + name + " holds " + escaped(shown) + " up to its first zero byte, at " +
                offsets(zero, zero) + ".";
            if (shown.size() > c.line.size() && shown.compare(0, c.line.size(), c.line) == 0)
                report.problems.back() += "\nYour line needs a zero byte right after it, at " +
                                          offsets(c.line.size(), c.line.size()) + " of " + name + ".";
        }
    }
    print_verdict(c, report,
                  "phase1_prog linked with your copy prints " + escaped(c.line) + ";\nonly " + name +
                      "'s bytes differ from " + c.origin + " phase1.o.");
    return report.ok() ? kMet : kNotMet;
}

// ---- Task 2: phase 2's one copy of the line ----------------------------------

int task2(const Context &c)
{
    elf::File original = read_shipped(c, "phase2");
    const elf::Section *rodata = original.find_section(".rodata");
    if (!rodata || rodata->size == 0)
        refuse(original.name() + " has no .rodata: not phase 2's object");
    // Where the string begins: the address the code passes (.rodata+addend).
    uint64_t start = 0;
    for (const elf::Reloc &r : original.relocations()) {
        const elf::Symbol &s = original.symbol_of(r);
        if (r.section && original.section(r.section).executable() && s.type == STT_SECTION && s.shndx == rodata->index)
            start = static_cast<uint64_t>(r.addend);
    }
    if (start >= rodata->size)
        refuse(original.name() + ": its code points past its .rodata: not phase 2's object");
    std::string_view string = rodata->bytes.substr(start);
    std::string now(string.substr(0, string.find('\0')));
    check_line_basics(c);
    size_t room = rodata->size - start;
    if (c.line.size() + 1 > room)
        refuse("the line is " + plural(c.line.size(), "byte", "bytes") + " long; phase2.o's .rodata holds " +
               std::to_string(room) + " bytes from where its string starts, and the line needs a zero byte "
               "after it inside them: at most " + std::to_string(room - 1) + " bytes");
    same_as_now(c, now, "phase2_prog");

    uint64_t file_from = rodata->offset + start, file_to = rodata->offset + rodata->size;
    elf::File mine = read_copy(c, original, file_from, file_to);
    Report report;
    Allowed allowed;
    allowed.origin = c.origin;
    allowed.section = rodata->index;
    allowed.from = start;
    allowed.to = rodata->size;
    allowed.rule = "Only the read-only data may change: .rodata " + offsets(allowed.from, allowed.to - 1) +
                   " in " + c.origin + " phase2.o; not the code.\nTheir file offsets are .rodata's Off (readelf -S) "
                   "plus those";
    compare(original, mine, allowed, report);
    if (std::string seek = decimal_seek(original.contents(), c.bytes, file_from, file_to); !report.ok() && !seek.empty())
        report.problems.back() += "\n" + seek;
    if (!report.ok()) {
        print_verdict(c, report, "");
        return kNotMet;
    }
    std::string_view theirs = mine.section(rodata->index).bytes.substr(start);
    size_t zero = theirs.find('\0');
    if (zero == std::string_view::npos) {
        report.problem(".rodata holds no zero byte after " + offsets(start, start) +
                       ": strcmp and puts would run on past its end, into whatever the linker puts after it.\n"
                       "End your line with a zero byte inside .rodata.");
        print_verdict(c, report, "");
        return kNotMet;
    }
    lab::Sandbox box(c.sandbox);
    Part copy = yours(c, box);
    std::optional<lab::Proc> r =
        link_and_run(c, {shipped_part(c, box, "main"), copy}, copy, "phase2_prog", box, report);
    if (r && report.ok()) {
        compare_output(r->out, c.line, report);
        if (!report.ok())
            report.problems.back() += "\nIn your copy, .rodata holds " + escaped(theirs.substr(0, zero)) +
                                      " up to its first zero byte, at " + offsets(start + zero, start + zero) + ".";
    }
    print_verdict(c, report,
                  "phase2_prog linked with your copy prints " + escaped(c.line) +
                      ";\nonly .rodata differs from " + c.origin + " phase2.o, not the code.");
    return report.ok() ? kMet : kNotMet;
}

// ---- Tasks 3 and 5: modules the learner writes ----------------------------------

// The learner's module of tasks 3 and 5, as an object (compiled in the
// scratch folder when it is a source) and as read. Empty, with the verdict
// printed, when the source does not compile.
struct Module {
    Part object;
    elf::File file;
};

std::optional<Module> learners_module(const Context &c, lab::Sandbox &box, Report &report)
{
    Part mine = yours(c, box);
    Language lang = language_of(c.file);
    std::optional<Part> object = lang == Language::None ? mine : compile(c, mine, lang, box, report);
    if (!object) {
        print_verdict(c, report, "");
        return std::nullopt;
    }
    try {
        // Named as the learner knows it, not by the scratch folder's path.
        elf::File f = lang == Language::None ? elf::File(c.file, c.bytes)
                                             : elf::File(object->shown, variant::read_file(box / object->name));
        if (!f.relocatable())
            refuse(c.file + ": is a linked program, not an object: task " + std::to_string(c.task) +
                   " takes your module, as a source (" + listed(lab::source_extensions()) + ") or an object (.o)");
        return Module{*object, std::move(f)};
    } catch (const elf::Error &e) {
        std::string msg = e.what();
        if (lang == Language::None)
            msg += " (task " + std::to_string(c.task) + " takes your module as a source named " +
                   listed(lab::source_extensions(), " or ") + ", or as an object)";
        refuse(msg);
    }
}

int task3(const Context &c)
{
    elf::File main_o = read_shipped(c, "main"), phase3 = read_shipped(c, "phase3"),
              patch = read_shipped(c, "phase3_patch");
    // The table: what the shipped patch module defines.
    const elf::Symbol *table = nullptr;
    for (const elf::Symbol &s : patch.symbols())
        if (s.global() && s.in_section() && s.type == STT_OBJECT)
            table = &s;
    if (!table)
        refuse(patch.name() + " defines no table: not phase 3's patch module");
    const std::string name = table->name;
    const elf::Symbol *code = defined_symbol(phase3, "do_phase");
    std::optional<std::string> encoded;
    if (code)
        encoded = frame_string(phase3.section(code->shndx).bytes.substr(code->value, code->size));
    check_line_basics(c);
    if (encoded) {
        std::string now;
        std::string_view entries = patch.section(table->shndx).bytes.substr(table->value, table->size);
        for (char e : *encoded)
            now += static_cast<unsigned char>(e) < entries.size() ? entries[static_cast<unsigned char>(e)] : '?';
        if (c.line.size() != encoded->size())
            refuse("the line is " + plural(c.line.size(), "byte", "bytes") + " long; phase 3 prints exactly " +
                   std::to_string(encoded->size()) + " characters, one for each byte of its encoded string");
        same_as_now(c, now, "phase3_prog with " + c.origin + " patch module");
    }

    lab::Sandbox box(c.sandbox);
    Report report;
    std::optional<Module> module = learners_module(c, box, report);
    if (!module)
        return kNotMet;
    const Part &object = module->object;
    const elf::File &mine = module->file;
    const std::string mod = "your module";
    data_only(mine, mod, report);
    nothing_hidden(mine, mod, report);
    no_linker_tables(mine, mod, report);
    known_bindings(mine, mod, report);
    no_code_outside(mine, mod, "A patch module holds data only: the table, not code that runs.", report);
    no_library_names(mine, {main_o, phase3}, mod, name, report);
    Has has = find(mine, name);
    only_the_table(mine, {main_o, phase3}, mod, name, has, report);
    uint64_t needed = 0;
    if (encoded)
        for (char e : *encoded)
            needed = std::max<uint64_t>(needed, static_cast<unsigned char>(e) + 1);
    if (has.kind == Has::Defined) {
        const elf::Symbol &t = *has.symbol;
        const elf::Section &s = mine.section(t.shndx);
        bool pointer = false;
        for (const elf::Reloc &r : mine.relocations())
            if (r.section == t.shndx && r.offset >= t.value && r.offset < t.value + std::max<uint64_t>(t.size, 1))
                pointer = true;
        if (pointer)
            report.problem(mod + "'s " + name + " holds an address (a relocation applies to it): it is a pointer "
                           "to the characters,\nbut phase3.o takes " + name + " to be the characters themselves "
                           "(it indexes the table's own bytes).\nDefine an array: char " + name + "[" +
                           std::to_string(table->size) + "] = { ... };");
        else if (s.nobits() && has_constructor(mine))
            report.problem(mod + "'s " + name + " is filled in by code when the program starts (a constructor): "
                           "its initialiser is not\na constant, so the object holds zeros (in " + s.name + ") and "
                           "the patch module runs code. Give it constant entries\n(in C++, constexpr), which the "
                           "compiler writes into the object.");
        else if (s.nobits())
            report.problem(mod + " defines " + name + " without an initialiser (in " + s.name +
                           "): its bytes are all zero when the program starts,\nso phase 3 would print zero bytes. "
                           "Give it an initialiser.");
        else if (needed && t.size < needed)
            report.problem(mod + "'s " + name + " is " + plural(t.size, "byte", "bytes") + " long, but phase 3 reads "
                           "entries up to " + std::to_string(needed - 1) + " (" + hex(needed - 1) + "):\nthe table needs " +
                           std::to_string(table->size) + " entries, one for each byte value.");
    } else if (has.kind == Has::Common) {
        // An object compiled with -fcommon (lab compiles sources without).
        report.problem(mod + " declares " + name + " without an initialiser, as a common symbol (it was compiled "
                       "with -fcommon):\nthe linker gives it zero-filled space, so phase 3 would print zero bytes. "
                       "Give it an initialiser.");
    }
    if (!report.ok()) {
        print_verdict(c, report, "");
        return kNotMet;
    }
    std::optional<lab::Proc> r = link_and_run(
        c, {shipped_part(c, box, "main"), shipped_part(c, box, "phase3"), object}, object, "phase3_prog", box, report);
    if (!report.ok() && has.kind != Has::Defined)
        report.problems.back() += "\n" + capital(lacking(has, name, mod, language_of(c.file) == Language::Cxx)) + "\nDefine the table, global and initialised.";
    if (r && report.ok()) {
        bool name_entries = mostly_right(r->out, c.line);
        compare_output(r->out, c.line, report, [&](size_t i) -> std::string {
            if (!encoded || i >= encoded->size() || !name_entries)
                return "";
            unsigned char e = static_cast<unsigned char>((*encoded)[i]);
            return "phase 3 prints entry " + std::to_string(e) + " (" + hex(e) + ") of " + name + " there";
        });
    }
    print_verdict(c, report,
                  "phase3_prog, linked from main.o, " + c.origin + " phase3.o and your patch module,\nprints " +
                      escaped(c.line) + ".");
    return report.ok() ? kMet : kNotMet;
}

// ---- Task 4: the jump table ------------------------------------------------------

struct JumpTable {
    size_t table_section = 0, rela_section = 0, text = 0;
    uint64_t base_offset = 0;            // where the table starts in its section
    char first = 'A';                    // the letter of slot 0
    size_t slots = 0;
    std::optional<uint64_t> fallback;    // the default branch (.text offset)
    std::map<uint64_t, char> cases;      // where a case starts -> what it prints
    std::map<uint64_t, uint64_t> slot_target;   // slot -> .text offset, in the shipped object
    std::string encoded;
};

std::optional<JumpTable> read_jump_table(const elf::File &f)
{
    JumpTable j;
    const elf::Symbol *code = defined_symbol(f, "do_phase");
    if (!code)
        return std::nullopt;
    j.text = code->shndx;
    std::string_view text = f.section(j.text).bytes;
    std::optional<std::string> enc = frame_string(text.substr(code->value, code->size));
    if (!enc)
        return std::nullopt;
    j.encoded = *enc;
    // The table: the section an absolute reference in the code names, whose
    // own relocations are 8-byte addresses in .text.
    for (const elf::Reloc &r : f.relocations()) {
        const elf::Symbol &s = f.symbol_of(r);
        if (r.section == j.text && r.type == R_X86_64_32S && s.type == STT_SECTION) {
            j.table_section = s.shndx;
            j.base_offset = static_cast<uint64_t>(r.addend);
            // sub $first,%eax; cmp $slots-1,%eax; ja default -- just before.
            std::string_view before = text.substr(0, r.offset);
            size_t sub = before.rfind("\x83\xe8");
            if (sub != std::string_view::npos && sub + 12 <= before.size() && before.substr(sub + 3, 2) == "\x83\xf8" &&
                before.substr(sub + 6, 2) == "\x0f\x87") {
                j.first = before[sub + 2];
                int32_t rel = static_cast<int32_t>(le(text, sub + 8, 4));
                j.fallback = sub + 12 + static_cast<int64_t>(rel);
            }
        }
    }
    if (!j.table_section)
        return std::nullopt;
    for (const elf::Section &s : f.sections())
        if (s.type == SHT_RELA && s.info == j.table_section)
            j.rela_section = s.index;
    if (!j.rela_section)
        return std::nullopt;
    for (const elf::Reloc *r : relocations_in(f, j.rela_section)) {
        const elf::Symbol &s = f.symbol_of(*r);
        if (r->type != R_X86_64_64 || s.shndx != j.text || r->offset < j.base_offset)
            return std::nullopt;
        uint64_t target = s.value + static_cast<uint64_t>(r->addend);
        j.slot_target[(r->offset - j.base_offset) / 8] = target;
        // movb $char,d8(%rbp)
        if (target + 4 <= text.size() && text.substr(target, 2) == "\xc6\x45")
            j.cases[target] = text[target + 3];
    }
    j.slots = j.slot_target.size();
    if (j.slots == 0 || j.cases.empty())
        return std::nullopt;
    return j;
}

std::string letter_list(const std::set<char> &chars)
{
    std::string s;
    for (char ch : chars)
        s += (s.empty() ? "" : " ") + std::string(1, ch);
    return s;
}

int task4(const Context &c)
{
    elf::File original = read_shipped(c, "phase4");
    std::optional<JumpTable> jt = read_jump_table(original);
    if (!jt)
        refuse(original.name() + ": its switch and jump table are not where phase 4's are: not phase 4's object");
    const JumpTable &j = *jt;
    auto in_table = [&](char ch) {
        return static_cast<unsigned char>(ch) >= static_cast<unsigned char>(j.first) &&
               static_cast<unsigned char>(ch) < static_cast<unsigned char>(j.first) + j.slots;
    };
    auto slot_of = [&](char ch) { return static_cast<uint64_t>(static_cast<unsigned char>(ch) - static_cast<unsigned char>(j.first)); };
    auto output_of = [&](char ch, uint64_t target) -> std::optional<char> {
        if (j.cases.count(target))
            return j.cases.at(target);
        if (j.fallback && target == *j.fallback)
            return ch;
        return std::nullopt;
    };
    std::set<char> given;
    for (const auto &[at, ch] : j.cases)
        given.insert(ch);
    std::string now;
    for (char ch : j.encoded)
        now += in_table(ch) ? output_of(ch, j.slot_target.at(slot_of(ch))).value_or('?') : ch;

    check_line_basics(c);
    if (c.line.size() != j.encoded.size())
        refuse("the line is " + plural(c.line.size(), "byte", "bytes") + " long; phase 4 prints exactly " +
               std::to_string(j.encoded.size()) + " characters, one for each character of its encoded string " +
               escaped(j.encoded));
    for (size_t i = 0; i < j.encoded.size(); ++i) {
        char e = j.encoded[i], want = c.line[i];
        if (!in_table(e) && want != e)
            refuse("position " + std::to_string(i) + " cannot be " + character(want) + ": the encoded string " +
                   escaped(j.encoded) + " holds " + character(e) + " there,\nwhich is not a letter " +
                   std::string(1, j.first) + ".." + std::string(1, static_cast<char>(j.first + j.slots - 1)) +
                   ": it never goes through the jump table and is printed as it is, so position " + std::to_string(i) +
                   " is always " + character(e) + ".\nChoose a line with " + character(e) + " there");
        if (in_table(e) && !given.count(want) && want != e)
            refuse("position " + std::to_string(i) + " cannot be " + character(want) + ": the encoded string holds " +
                   character(e) + " there, which goes through the jump table,\nand the cases give only " +
                   letter_list(given) + (j.fallback ? " (or the letter itself, through the default branch)" : "") +
                   ".\nChanging the table only chooses among the cases; it cannot make a new character");
        for (size_t k = 0; k < i; ++k)
            if (j.encoded[k] == e && c.line[k] != want)
                refuse("positions " + std::to_string(k) + " and " + std::to_string(i) + " both hold " + character(e) +
                       " in the encoded string, so they go through the same slot of the table and print the same "
                       "character: you ask " + character(c.line[k]) + " and " + character(want));
    }
    same_as_now(c, now, "phase4_prog");

    elf::File mine = read_copy(c, original);
    Report report;
    Allowed allowed;
    allowed.origin = c.origin;
    allowed.rela = j.rela_section;
    const std::string rela = original.section(j.rela_section).name, table = original.section(j.table_section).name;
    allowed.rule = "Only the jump table's relocations (" + rela + ") may change: the code, the data and the "
                   "table's own bytes in " + table + " stay as they are";
    compare(original, mine, allowed, report);

    // The relocations: one per slot, each an R_X86_64_64 to where a case
    // starts (or to the default branch).
    auto slot_name = [&](uint64_t slot) {
        return "the slot for '" + std::string(1, static_cast<char>(j.first + slot)) + "' (" + table + "+" +
               hex(j.base_offset + 8 * slot) + ")";
    };
    std::string starts;
    for (const auto &[at, ch] : j.cases)
        starts += (starts.empty() ? "" : ", ") + hex(at);
    auto original_entries = relocations_in(original, j.rela_section);
    auto entries = relocations_in(mine, j.rela_section);
    std::map<uint64_t, std::vector<size_t>> at_slot;
    std::map<uint64_t, uint64_t> target_of;
    if (entries.size() != original_entries.size())
        report.problem(rela + " has " + plural(entries.size(), "entry", "entries") + ", " + c.origin + " phase4.o's " +
                       std::to_string(original_entries.size()) + ": one for each slot of the table.\nChange entries "
                       "in place; add and remove none.");
    for (size_t k = 0; k < entries.size(); ++k) {
        const elf::Reloc &r = *entries[k];
        std::string entry = "entry " + std::to_string(k) + " of " + rela;
        uint64_t was = k < original_entries.size() ? (original_entries[k]->offset - j.base_offset) / 8 : 0;
        if (r.offset < j.base_offset || (r.offset - j.base_offset) % 8 != 0 || (r.offset - j.base_offset) / 8 >= j.slots) {
            report.problem(entry + " (in " + c.origin + " phase4.o, " + slot_name(was) + ") now applies at " + table + "+" +
                           hex(r.offset) + ", which is not the start of a slot:\na relocation moved to the wrong "
                           "place. Its offset says where the linker writes the address; leave it as it was.");
            continue;
        }
        uint64_t slot = (r.offset - j.base_offset) / 8;
        at_slot[slot].push_back(k);
        if (r.type != R_X86_64_64) {
            report.problem(entry + " (" + slot_name(slot) + ") is now " + elf::reloc_type_name(r.type) +
                           ", not R_X86_64_64: the slot holds a full 8-byte address. Leave its type as it was.");
            continue;
        }
        const elf::Symbol &s = mine.symbol_of(r);
        if (s.shndx != j.text) {
            std::string named = mine.symbol_name(r).empty() ? "no symbol (index " + std::to_string(r.symbol) + ")"
                                                            : mine.symbol_name(r);
            report.problem(entry + " (" + slot_name(slot) + ") now names " + named +
                           ", which is not in .text: the slot must hold the address of a case.");
            continue;
        }
        target_of[slot] = s.value + static_cast<uint64_t>(r.addend);
    }
    for (const auto &[slot, ks] : at_slot) {
        if (ks.size() < 2)
            continue;
        std::string p = slot_name(slot) + " has " + std::to_string(ks.size()) + " relocations (entries";
        for (size_t n = 0; n < ks.size(); ++n)
            p += (n == 0 ? " " : n + 1 == ks.size() ? " and " : ", ") + std::to_string(ks[n]);
        p += "):\n";
        for (size_t k : ks) {
            uint64_t was = k < original_entries.size() ? (original_entries[k]->offset - j.base_offset) / 8 : slot;
            if (was != slot)
                p += "entry " + std::to_string(k) + " belongs to " + slot_name(was) + "; ";
        }
        report.problem(p + "a relocation moved to the wrong place.\nIts offset says where the linker writes the "
                           "address; to change where a slot jumps, change the addend instead.");
    }
    for (uint64_t slot = 0; slot < j.slots; ++slot)
        if (!at_slot.count(slot))
            report.problem(slot_name(slot) + " has no relocation left: the linker leaves it 0, and a '" +
                           std::string(1, static_cast<char>(j.first + slot)) + "' would jump to address 0.");
    for (const auto &[slot, target] : target_of) {
        if (at_slot[slot].size() != 1 || output_of(static_cast<char>(j.first + slot), target))
            continue;
        std::string cases = "The cases start at .text+" + starts +
                            (j.fallback ? "; the default branch at .text+" + hex(*j.fallback) : "") + ".";
        uint64_t text_size = mine.section(j.text).size;
        if (target >= text_size) {
            report.problem(slot_name(slot) + " now points to .text+" + hex(target) + ", past the end of the code (.text "
                           "is " + plural(text_size, "byte", "bytes") + "):\nthe program would jump outside it. " +
                           cases + "\nAn addend is 8 bytes, least significant first (little-endian), and signed: "
                           "was it written the other way round?");
            continue;
        }
        std::string where = place(mine, j.text, target);
        report.problem(slot_name(slot) + " now points to .text+" + hex(target) + (where.empty() ? "" : " (" + where + ")") +
                       ", where no case starts:\nthe program would jump into the middle of the code. " + cases);
    }
    if (!report.ok()) {
        print_verdict(c, report, "");
        return kNotMet;
    }
    lab::Sandbox box(c.sandbox);
    Part copy = yours(c, box);
    std::optional<lab::Proc> r =
        link_and_run(c, {shipped_part(c, box, "main"), copy}, copy, "phase4_prog", box, report);
    bool name_slots =
        r && mostly_right(r->out, c.line, [&](size_t i) { return i < j.encoded.size() && in_table(j.encoded[i]); });
    if (r && report.ok())
        compare_output(r->out, c.line, report, [&](size_t i) -> std::string {
            if (i >= j.encoded.size() || !name_slots)
                return "";
            char e = j.encoded[i];
            if (!in_table(e))
                return character(e) + " in the encoded string, printed as it is";
            uint64_t slot = slot_of(e);
            return character(e) + " in the encoded string: " + slot_name(slot) + " points to .text+" +
                   hex(target_of[slot]) + ", which prints " +
                   character(output_of(e, target_of[slot]).value_or('?'));
        });
    print_verdict(c, report,
                  "phase4_prog linked with your copy prints " + escaped(c.line) +
                      ";\nonly the jump table's relocations differ from " + c.origin + " phase4.o.");
    return report.ok() ? kMet : kNotMet;
}

// ---- Task 5: a phase module of one's own ---------------------------------------------

int task5(const Context &c)
{
    elf::File main_o = read_shipped(c, "main");
    check_line_basics(c);
    lab::Sandbox box(c.sandbox);
    Report report;
    std::optional<Module> module = learners_module(c, box, report);
    if (!module)
        return kNotMet;
    const Part &object = module->object;
    const elf::File &mine = module->file;
    const std::string mod = "your module";
    const std::string initialise =
        "`phase` must be set when the program is linked: define it with your function as its initialiser,\n"
        "so that the linker fills in the address (an R_X86_64_64 relocation), not code that runs.";
    no_library_names(mine, {main_o}, mod, "", report);
    nothing_hidden(mine, mod, report);
    no_linker_tables(mine, mod, report);
    known_bindings(mine, mod, report);
    Has has = find(mine, "phase");
    std::string wrong;   // what is wrong with `phase`, if anything
    if (has.kind == Has::Defined) {
        const elf::Symbol &p = *has.symbol;
        const elf::Section &s = mine.section(p.shndx);
        const elf::Reloc *init = nullptr;
        for (const elf::Reloc &r : mine.relocations())
            if (r.section == p.shndx && r.offset == p.value)
                init = &r;
        if (p.size != 8)
            wrong = mod + "'s `phase` is " + plural(p.size, "byte", "bytes") + " long: main.o's is a pointer to "
                    "a function (8 bytes).";
        else if (s.nobits())
            wrong = mod + " defines `phase` without an initialiser (in " + s.name + "): it is 0 when the program "
                    "starts,\nand main, finding it null, prints the welcome message.\n" + initialise;
        else if (!init)
            wrong = mod + "'s `phase` is initialised with a number, " +
                    hex(elf::little_endian(s.bytes.substr(p.value, 8))) +
                    ", not with the address of a function:\nno relocation makes the linker fill it in.\n" + initialise;
        else if (init->type != R_X86_64_64)
            wrong = mod + "'s `phase` is filled in by a " + elf::reloc_type_name(init->type) +
                    " relocation, not R_X86_64_64 (a full 8-byte address).";
        else {
            const elf::Symbol &target = mine.symbol_of(*init);
            if (!target.in_section() || !mine.section(target.shndx).executable())
                wrong = mod + "'s `phase` points to " + mine.symbol_name(*init) + ", which is not a function of "
                        "your module: main would call it. Point it to your own function.";
        }
    } else {
        wrong = lacking(has, "phase", mod, language_of(c.file) == Language::Cxx);
        if (has.kind == Has::Common || has.kind == Has::Declared || has.kind == Has::Missing)
            wrong += "\nmain.o's common `phase` then stays 0 when the program starts, and main prints the "
                     "welcome message.";
        else
            wrong += "\nmain.o's `phase` then stays 0, and main prints the welcome message.";
        wrong += "\n" + initialise;
    }
    // Code of the module that names `phase` writes it at run time; in a
    // constructor, that is the run-time way this task rules out.
    bool code_writes_phase = false;
    for (const elf::Reloc &r : mine.relocations())
        if (r.section && mine.section(r.section).executable() && mine.symbol_name(r) == "phase")
            code_writes_phase = true;
    Report outside;
    bool constructor =
        no_code_outside(mine, mod, "A phase module runs nothing but the function `phase` points to.", outside);
    if (constructor && code_writes_phase) {
        report.problem("`phase` is set at run time, by a constructor of your module that writes it when the "
                       "program starts\n(code you wrote, or the compiler's, for an initialiser that is not a "
                       "constant such as pick()).\nIt should be defined with a constant initialiser instead, the "
                       "address of your function:\n" + initialise);
        for (size_t k = 1; k < outside.problems.size(); ++k)
            report.problem(outside.problems[k]);
    } else {
        if (!wrong.empty())
            report.problem(wrong);
        for (const std::string &p : outside.problems)
            report.problem(p);
    }
    if (!report.ok()) {
        print_verdict(c, report, "");
        return kNotMet;
    }
    std::optional<lab::Proc> r =
        link_and_run(c, {shipped_part(c, box, "main"), object}, object, "your_prog", box, report);
    if (r && report.ok())
        compare_output(r->out, c.line, report);
    print_verdict(c, report,
                  "main.o linked with your module prints " + escaped(c.line) +
                      ";\n`phase` is set when the program is linked, by an R_X86_64_64 relocation.");
    return report.ok() ? kMet : kNotMet;
}

// ---- Arguments -------------------------------------------------------------------------

std::string read_line_file(const std::string &path)
{
    std::error_code ec;
    if (fs::is_directory(path, ec))
        refuse("--line-file " + path + ": is a folder, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        refuse("--line-file " + path + ": cannot read it: " + strerror(errno));
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (s.size() > 4096)
        refuse("--line-file " + path + ": is " + std::to_string(s.size()) + " bytes, too long for one line");
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

Context parse(const std::vector<std::string> &args)
{
    Context c;
    std::vector<std::string> positional;
    bool have_line = false;
    bool read = lab::Options()
                    .value("--line", [&](const std::string &v) { c.line = v; have_line = true; }, true)
                    .value("--line-file", [&](const std::string &v) { c.line = read_line_file(v); have_line = true; })
                    .value("--objects", c.objects)
                    .value("--variant",
                           [&](const std::string &v) {
                               // A learner's own six objects, as lab variant made them.
                               c.objects = v;
                               c.origin = "your variant's";
                           })
                    .value("--timeout",
                           [&](const std::string &v) {
                               char *end = nullptr;
                               double s = strtod(v.c_str(), &end);
                               if (v.empty() || *end || !(s > 0 && s <= 600))
                                   refuse("--timeout " + v +
                                          ": give the seconds the program may run, more than 0 and at most 600");
                               c.seconds = s;
                           })
                    .value("--save-output", c.save_output)
                    .flag("--sandbox", [&] { c.sandbox = lab::Sandbox::Mode::Required; })
                    .flag("--no-sandbox", [&] { c.sandbox = lab::Sandbox::Mode::Off; })
                    .words([&](const std::string &w) { positional.push_back(w); })
                    .unknown([](const std::string &a) { return "unknown option " + a; })
                    .read(args);
    if (!read) {
        c.task = 0;   // only the help
        return c;
    }
    if (positional.size() != 2 || !have_line)
        throw lab::UsageError(positional.size() < 2 ? "give a task and a file: lab check TASK FILE --line LINE"
                              : positional.size() > 2 ? "too many arguments: lab check TASK FILE --line LINE"
                                                      : "give the line to print with --line LINE");
    const std::string &t = positional[0];
    if (t.size() != 1 || t[0] < '1' || t[0] > '0' + lab::kTasks)
        throw lab::UsageError("no task " + t + ": the tasks are 1 to " + std::to_string(lab::kTasks));
    c.task = t[0] - '0';
    c.file = positional[1];
    if (c.objects.empty()) {
        c.objects = exercise::objects_dir();
        // Beside the lab program's checkout when the compiled-in folder is
        // gone (the checkout was moved): <checkout>/build/lab.
        std::error_code ec;
        if (!fs::exists(c.objects + "/main.o", ec)) {
            fs::path self = fs::read_symlink("/proc/self/exe", ec);
            if (!ec && fs::exists(self.parent_path().parent_path() / "objects" / "main.o", ec))
                c.objects = (self.parent_path().parent_path() / "objects").string();
        }
    }
    if (!fs::is_directory(c.objects))
        refuse("no folder " + c.objects + " with " +
               (c.origin == "the shipped" ? "the shipped objects: say where they are with --objects DIR"
                                          : "your variant's objects: --variant takes the folder of your own six objects, "
                                            "mine/ in your handout (run lab check from the handout's top folder)"));
    c.objects = fs::absolute(c.objects).lexically_normal().string();
    while (c.objects.size() > 1 && c.objects.back() == '/')
        c.objects.pop_back();
    // The file is read once, as it is, without following a link; a file
    // that is not there, or not a regular file, is bad usage.
    c.bytes = lab::read_learner_file(c.file);
    return c;
}

}  // namespace

}  // namespace lab::checking

int lab_check(const lab::Args &args)
{
    using namespace lab::checking;
    // Not to be traced, even by a process of the same user: where no sandbox
    // can be made (an autograder's container) the learner's program runs as
    // the user lab check runs as, and must not reach into lab check to change
    // its verdict.
    prctl(PR_SET_DUMPABLE, 0);
    // Ctrl-C stops the program being run, then the check, which removes its
    // scratch folder before it ends as the signal would have ended it.
    int status = kBadUsage;
    int stopped_by = 0;
    {
    lab::StopOnSignals stop_on_signals;
    try {
        Context c = parse(args);
        switch (c.task) {
        case 0: std::cout << usage(); status = kMet; break;
        case 1: status = task1(c); break;
        case 2: status = task2(c); break;
        case 3: status = task3(c); break;
        case 4: status = task4(c); break;
        case 5: status = task5(c); break;
        }
    } catch (const lab::Interrupted &i) {
        stopped_by = i.signal;   // the scratch folder is gone by now
    }
    }
    if (stopped_by) {
        signal(stopped_by, SIG_DFL);
        raise(stopped_by);
    }
    return status;
}
