// The line asked for, and what the program printed: see check/line.h.
#include "check/line.h"

#include <algorithm>
#include <vector>

#include "check/words.h"
#include "exercise/exercise.h"

namespace lab::checking {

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

// Counts only the positions that `counts` admits, or every position when it is empty; a position
// past the end of `out` counts as wrong. The result is true when at least half are right: for line
// "ABCD" and out "ABxx", 2 of 4 are right and 4 >= 4 holds. When no position is counted, 0 >= 0
// also gives true.
bool mostly_right(const std::string &out, const std::string &line,
                  const std::function<bool(size_t)> &counts)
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

// The cases are tried in order and only one message is built: printed nothing, the welcome
// message, the line without its newline, and otherwise a listing of the differences.
void compare_output(const std::string &out, const std::string &line, Report &report,
                    const std::function<std::string(size_t)> &position)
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
        // Differences are looked for only over the shorter of the two, so extra or missing bytes
        // are reported through the length messages below, not as positions.
        size_t n = std::min(out.size(), want.size());
        std::vector<size_t> differ;
        for (size_t i = 0; i < n; ++i)
            if (out[i] != want[i])
                differ.push_back(i);
        // Compares only `line`'s own length, so output that holds the whole line and then more is
        // told apart from a plain length mismatch.
        if (out.size() > want.size() && out.compare(0, want.size() - 1, line) == 0)
            p += "\nYour line is there, but the program goes on printing after it.";
        else if (out.size() != want.size())
            p += "\nIt printed " + plural(out.size(), "byte", "bytes") + ", you asked for " +
                 std::to_string(want.size()) + " (your line and a newline).";
        // With what decides each position, every differing one; else the first.
        if (!position && !differ.empty() && differ[0] < line.size())
            p += "\nThey first differ at position " + std::to_string(differ[0]) + ": " + character(out[differ[0]]) +
                 " where you ask " + character(want[differ[0]]) + ".";
        // At most 10 differing positions are explained. An index at or past line.size() is the
        // newline's place in `want`, so it gets no explanation.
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
    report.problem("wrong-line", p);
}

}  // namespace lab::checking
