// The table of tasks: see tasks.h.
#include "exercise/tasks.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "base/lab.h"

namespace lab {

const std::vector<std::string> &source_extensions()
{
    // Order matters: a module task's extension list is this list followed by .o, and
    // task_file_names offers the first entry, .c, as the handout's file name.
    static const std::vector<std::string> sources = {".c", ".cc", ".cpp", ".cxx"};
    return sources;
}

Language source_language(const std::string &file)
{
    // The extension keeps its dot and is only the last one: "a/b.tar.c" gives ".c", "task3" gives
    // "" and so None; the match is case-sensitive, so ".C" is None too.
    std::string ext = std::filesystem::path(file).extension().string();
    for (const std::string &e : source_extensions())
        if (ext == e)
            return e == ".c" ? Language::C : Language::Cxx;
    return Language::None;
}

const std::vector<Task> &tasks()
{
    // Built once, on the first call: the lambda makes the two extension lists and the text ".c,
    // .cc, .cpp, .cxx" that task 3's help shows.
    static const std::vector<Task> table = [] {
        const std::vector<std::string> copy = {".o"};
        std::vector<std::string> module = source_extensions();
        module.push_back(".o");
        std::string sources;
        for (const std::string &e : source_extensions())
            sources += (sources.empty() ? "" : ", ") + e;
        // Rows must be in task order, since task(n) reads row n - 1; copied objects accept only
        // .o, the learner's modules a source or .o, and every task defaults to 1 point.
        return std::vector<Task>{
            {1, "phase 1's data", "a copy of phase1.o in which you changed bytes of CgJuvRxY",
             "your copy of mine/phase1.o", Check::PhaseData, false, 1, copy},
            {2, "phase 2's read-only data", "a copy of phase2.o in which you changed read-only data",
             "your copy of mine/phase2.o", Check::ReadOnlyData, false, 1, copy},
            {3, "phase 3's patch module",
             "your patch module for the shipped phase3.o: a source (" + sources + ") or an object",
             "your patch module", Check::PatchModule, true, 1, module},
            {4, "phase 4's jump table", "a copy of phase4.o in which you changed the jump table's relocations",
             "your copy of mine/phase4.o", Check::JumpTable, false, 1, copy},
            {5, "a phase module of your own", "your own phase module, linked with main.o: a source or an object",
             "your phase module", Check::PhaseModule, true, 1, module},
        };
    }();
    // Arrays of a task's worth are sized by kTasks: it must count the rows.
    if (table.size() != static_cast<size_t>(kTasks))
        throw std::logic_error("the table of tasks has " + std::to_string(table.size()) + " rows, and kTasks says " +
                               std::to_string(kTasks) + ": make them agree (exercise/tasks.h)");
    // The count is compared on every call, not only when the table is built, so a mismatch with
    // kTasks throws each time the table is asked for.
    return table;
}

const Task &task(int number)
{
    // Refuses numbers outside 1 to kTasks before indexing, so task 0 and task 6 fail with a
    // Failure instead of reading past the table.
    if (number < 1 || number > kTasks)
        throw Failure("no task " + std::to_string(number) + ": the tasks are 1 to " + std::to_string(kTasks));
    return tasks()[static_cast<size_t>(number - 1)];
}

const std::vector<std::string> &task_extensions(int number) { return task(number).extensions; }

std::string task_file_names(int number)
{
    const std::vector<std::string> &ext = task_extensions(number);
    // ext[0] exists for every row, each listing at least .o: task 3 gives "task3.c (or .cc .cpp
    // .cxx .o)", task 1 just "task1.o".
    std::string names = "task" + std::to_string(number) + ext[0];
    if (ext.size() > 1) {
        names += " (or";
        for (size_t i = 1; i < ext.size(); ++i)
            names += " " + ext[i];
        names += ")";
    }
    return names;
}

std::string task_title(int number) { return task(number).title; }

Points default_points()
{
    Points points;
    for (const Task &t : tasks())
        points.push_back(t.points);
    return points;
}

Points parse_points(const std::string &text)
{
    Points points;
    std::string why;
    // Splits on commas and stops at the first bad word; `from <= text.size()` lets a trailing
    // comma, as in "1,1,", yield an empty last word, which is then refused.
    for (size_t from = 0; from <= text.size() && why.empty();) {
        size_t comma = text.find(',', from);
        std::string word = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        char *end = nullptr;
        // strtod must use the whole word: a non-zero *end means trailing text, as in "2x"; "nan"
        // and "inf" parse but fail isfinite.
        double p = strtod(word.c_str(), &end);
        if (word.empty() || *end || !std::isfinite(p) || p < 0 || p > 1000)
            why = "'" + word + "' is not a number of points from 0 to 1000";
        points.push_back(p);
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    // The count is checked only when every word was a number, so one message names the first
    // problem: "1,2" gives "2 numbers, not 5".
    if (why.empty() && points.size() != kTasks)
        why = std::to_string(points.size()) + " numbers, not " + std::to_string(kTasks) + ": one for each task";
    double total = 0;
    for (double p : points)
        total += p;
    // A list that sums to 0, such as "0,0,0,0,0", is refused: no task could earn anything.
    if (why.empty() && total <= 0)
        why = "every task is worth 0 points";
    if (!why.empty())
        throw UsageError("points '" + text + "': " + why + " (give tasks 1 to " +
                         std::to_string(kTasks) + " their points, as in " +
                         points_text(default_points()) + ")");
    return points;
}

std::string points_text(const Points &points)
{
    std::string text;
    for (size_t i = 0; i < points.size(); ++i)
        text += (i ? "," : "") + points_number(points[i]);
    return text;
}

std::string points_number(double points)
{
    char buf[32];
    // %.10g drops a trailing point and zeros: 2 prints "2", 0.5 prints "0.5", 1/3 prints
    // "0.3333333333".
    snprintf(buf, sizeof buf, "%.10g", points);
    return buf;
}

}  // namespace lab
