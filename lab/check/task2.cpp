// Task 2: phase 2's one copy of the line. The learner changes the
// read-only data of a copy of phase2.o, where the string its code compares
// and prints begins, and not the code, so that phase2_prog prints their
// line: where the string begins is read from the shipped code's relocation,
// the copy compared with the shipped object, the zero byte looked for (and
// a line written a few bytes late said to be), then the program linked and
// run.
#include "check/build.h"
#include "check/compare.h"
#include "check/line.h"
#include "check/task_checks.h"
#include "check/words.h"

#include <gelf.h>

#include <algorithm>
#include <optional>
#include <string>

namespace lab::checking {

namespace {

// The line written a few bytes after where the string begins: was and now,
// the shipped and the learner's bytes from there to .rodata's end. The line
// (as much of it as fits) is found in now a few bytes in, where the learner
// began writing, and the bytes before it are the old ones. Empty, else what
// to say.
std::string written_late(const std::string &line, std::string_view was, std::string_view now)
{
    size_t first = 0;   // the first byte written
    while (first < now.size() && first < was.size() && now[first] == was[first])
        ++first;
    if (first >= now.size())
        return "";
    for (size_t late = 1; late <= first; ++late) {
        size_t n = std::min(line.size(), now.size() - late);
        if (first < late + n && now.compare(late, n, line, 0, n) == 0)
            return "Your line starts " + plural(late, "byte", "bytes") + " later than the string the code passes, "
                   "so strcmp and puts would read " + (late == 1 ? std::string("an old byte") : plural(late, "old byte", "old bytes")) +
                   " before it.\nWrite it where the string starts (the address the code passes: objdump -dr), with "
                   "its zero byte after it.";
    }
    return "";
}

}  // namespace

Report task2(const Context &c)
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
    compare_bytes(c, original, mine, allowed, file_from, file_to, report);
    if (!report.ok())
        return report;
    std::string_view theirs = mine.section(rodata->index).bytes.substr(start);
    const std::string late = written_late(c.line, string, theirs);
    size_t zero = theirs.find('\0');
    if (zero == std::string_view::npos && !late.empty()) {
        report.problem("line-past-string", late);
        return report;
    }
    if (zero == std::string_view::npos) {
        report.problem("no-terminator", ".rodata holds no zero byte after " + offsets(start, start) +
                       ": strcmp and puts would run on past its end, into whatever the linker puts after it.\n"
                       "End your line with a zero byte inside .rodata.");
        return report;
    }
    std::optional<lab::Proc> r = link_copy_and_run(c, "phase2_prog", report);
    if (r && report.ok()) {
        compare_output(r->out, c.line, report);
        if (!report.ok()) {
            std::string_view shown = theirs.substr(0, zero);
            report.problems.back() += "\nIn your copy, .rodata holds " + escaped(shown) +
                                      " up to its first zero byte, at " + offsets(start + zero, start + zero) + "." +
                                      (late.empty() ? "" : "\n" + late);
            if (late.empty() && shown.size() > c.line.size() && shown.compare(0, c.line.size(), c.line) == 0)
                report.problems.back() += "\nYour line needs a zero byte right after it, at " +
                                          offsets(start + c.line.size(), start + c.line.size()) + " of .rodata.";
        }
    }
    report.met = "phase2_prog linked with your copy prints " + escaped(c.line) +
                     ";\nonly .rodata differs from " + c.origin + " phase2.o, not the code.";
    return report;
}

}  // namespace lab::checking
