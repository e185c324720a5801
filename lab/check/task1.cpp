// Task 1: phase 1's data. The learner changes the bytes of phase 1's
// file-local array in a copy of phase1.o, and nothing else, so that
// phase1_prog prints their line: the array is found in the shipped object
// (its one file-local data symbol), the copy compared with it, the line's
// zero byte looked for, then the program linked and run.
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

// Finds phase 1's array in the shipped object, refuses a line that cannot fit, then checks the
// learner's copy byte by byte before linking it.
Report task1(const Context &c)
{
    elf::File original = read_shipped(c, "phase1");
    const elf::Symbol *array = nullptr;
    // If several symbols qualify, the loop keeps the last one in symbol-table order.
    for (const elf::Symbol &s : original.symbols())
        if (s.type == STT_OBJECT && s.local() && s.in_section() && s.size > 0)
            array = &s;
    if (!array)
        refuse(original.name() + " has no file-local data array: not phase 1's object");
    const std::string name(array->name);
    const elf::Section &data = original.section(array->shndx);
    std::string_view bytes = data.bytes.substr(array->value, array->size);
    // What phase1_prog prints now: the array up to its first zero byte, or all of it if it holds
    // none.
    std::string now(bytes.substr(0, bytes.find('\0')));
    check_line_basics(c);
    // The line and its zero byte must fit in the array: with an array of 16 bytes, a 16-byte line
    // is refused and at most 15 are allowed.
    if (c.line.size() + 1 > array->size)
        refuse("the line is " + plural(c.line.size(), "byte", "bytes") + " long; " + name + " holds " +
               std::to_string(array->size) + ", and puts needs a zero byte after the line inside it: at most " +
               std::to_string(array->size - 1) + " bytes");
    same_as_now(c, now, "phase1_prog");

    // File offsets of the array: the section's file offset plus the symbol's value. The Allowed
    // fields below are relative to the section instead.
    uint64_t file_from = data.offset + array->value, file_to = file_from + array->size;
    elf::File mine = read_copy(c, original, file_from, file_to);
    Report report;
    Allowed allowed;
    allowed.origin = c.origin;
    allowed.section = data.index;
    allowed.from = array->value;
    allowed.to = array->value + array->size;
    allowed.rule = "Only " + name + "'s bytes may change: " + std::string(data.name) + " " + offsets(allowed.from, allowed.to - 1) +
                   " in " + c.origin + " phase1.o.\nTheir file offsets are " + std::string(data.name) + "'s Off (readelf -S) "
                   "plus those";
    compare_bytes(c, original, mine, allowed, file_from, file_to, report);
    // Any change outside the array stops the check here, before anything is linked.
    if (!report.ok())
        return report;
    std::string_view theirs = mine.section(data.index).bytes.substr(array->value, array->size);
    size_t zero = theirs.find('\0');
    // A copy with no zero byte in the array is reported without linking or running it.
    if (zero == std::string_view::npos) {
        report.problem("no-terminator", name + " holds no zero byte: puts would print all " + std::to_string(array->size) +
                       " bytes and run on past its end, into the bytes after it.\nEnd your line with a zero byte "
                       "inside " + name + ".");
        return report;
    }
    std::optional<lab::Proc> r = link_copy_and_run(c, "phase1_prog", report);
    if (r && report.ok()) {
        compare_output(r->out, c.line, report);
        if (!report.ok()) {
            std::string shown(theirs.substr(0, zero));
            // The report was ok before compare_output, so the last problem is the one it just
            // added; the hints below extend it.
            report.problems.back() +=
                "\nIn your copy, " + name + " holds " + escaped(shown) + " up to its first zero byte, at " +
                offsets(zero, zero) + ".";
            // Counts how many leading bytes are the same in the copy and the shipped array. Both
            // views are array->size long, so the index stays in range.
            size_t changed = 0;
            while (changed < theirs.size() && theirs[changed] == bytes[changed])
                ++changed;
            // For example, with the first zero at 5 and the first change at 8, nothing the learner
            // wrote is ever printed.
            if (changed > zero && changed < theirs.size())
                report.problems.back() += "\nYou changed " + name + " only after that zero byte (from " +
                                          offsets(changed, changed) + " of it on), where puts never reads.";
            else if (shown.size() > c.line.size() && shown.compare(0, c.line.size(), c.line) == 0)
                report.problems.back() += "\nYour line needs a zero byte right after it, at " +
                                          offsets(c.line.size(), c.line.size()) + " of " + name + ".";
            else if (size_t late = shown.size() - std::min(shown.size(), c.line.size());
                     late > 0 && shown.compare(late, std::string::npos, c.line) == 0 &&
                     bytes.compare(0, late, shown, 0, late) == 0)
                report.problems.back() += "\nYour line is there, but it starts " + plural(late, "byte", "bytes") +
                                          " into " + name + ", after " +
                                          (late == 1 ? std::string("an old byte") : plural(late, "old byte", "old bytes")) +
                                          " that puts prints first.\nWrite it where " + name + " starts.";
        }
    }
    report.met = "phase1_prog linked with your copy prints " + escaped(c.line) + ";\nonly " + name +
                     "'s bytes differ from " + c.origin + " phase1.o.";
    return report;
}

}  // namespace lab::checking
