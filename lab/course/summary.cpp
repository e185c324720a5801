// The class summary: see summary.h.
#include "course/summary.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "base/text.h"
#include "exercise/tasks.h"

namespace lab::grading {

namespace {

// Kept in the same order as `heads` in table(), whose "not checked" column counts Result::Error.
const Result kColumns[] = {Result::Met, Result::NotMet, Result::Missing, Result::Refused, Result::Error};

// The table of results per task: a header and a line each, numbers right
// under their column's word.
std::string table(const std::vector<Row> &rows)
{
    const std::vector<std::string> heads = {"met", "not met", "missing", "refused", "not checked"};
    // Counts per (task, result). Looking up a pair that never occurred later yields 0.
    std::map<std::pair<int, Result>, size_t> count;
    for (const Row &r : rows)
        ++count[{r.task, r.result}];
    std::string text = "  task";
    for (const std::string &h : heads)
        text += "  " + h;
    text += "\n";
    for (int task = 1; task <= lab::kTasks; ++task) {
        // Two plus three spaces and a one-digit task make six characters, as wide as "  task", so
        // the digit sits under its "k".
        std::string line = "  " + std::string(3, ' ') + std::to_string(task);
        for (size_t k = 0; k < heads.size(); ++k) {
            std::string n = std::to_string(count[{task, kColumns[k]}]);
            // Padding of 2 plus the head's width minus the number's width ends each number under
            // its head's last letter, so "12" under "met" gets 3 spaces. The min keeps the count
            // from going negative when the number is wider than its head, which shifts that column
            // right.
            line += std::string(2 + heads[k].size() - std::min(n.size(), heads[k].size()), ' ') + n;
        }
        text += line + "\n";
    }
    return text;
}

// Per task, its commonest faults' kinds and how many files had each.
std::string commonest_faults(const std::vector<Row> &rows)
{
    std::string text;
    for (int task = 1; task <= lab::kTasks; ++task) {
        std::map<std::string, size_t> count;
        for (const Row &r : rows) {
            if (r.task != task)
                continue;
            std::istringstream kinds(r.faults);
            // `once` counts a kind at most once per file, even when a file's faults repeat it.
            std::set<std::string> once;
            for (std::string kind; kinds >> kind;)
                if (once.insert(kind).second)
                    ++count[kind];
        }
        std::vector<std::pair<std::string, size_t>> most(count.begin(), count.end());
        // Sorted by count, highest first. The sort is stable, so kinds with equal counts keep the
        // map's alphabetical order.
        std::stable_sort(most.begin(), most.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
        std::string line;
        // Names at most kCommonestFaults kinds; with seven kinds, five are named and the other two
        // are only counted in the bracket.
        for (size_t k = 0; k < most.size() && k < kCommonestFaults; ++k)
            line += std::string(k ? ", " : "") + most[k].first + " " + std::to_string(most[k].second);
        if (most.size() > kCommonestFaults)
            line += " (and " + lab::plural(most.size() - kCommonestFaults, "other kind", "other kinds") + ")";
        // A task with no faults in any file says "none".
        text += "  task " + std::to_string(task) + ": " + (line.empty() ? "none" : line) + "\n";
    }
    return text;
}

// How many distinct learners among the rows that `has`.
template <typename Has>
std::pair<size_t, size_t> files_and_learners(const std::vector<Row> &rows, Has has)
{
    // Counts the rows that `has` accepts and the distinct ids among them; three late rows from two
    // learners give {3, 2}.
    size_t files = 0;
    std::set<std::string> learners;
    for (const Row &r : rows)
        if (has(r)) {
            ++files;
            learners.insert(r.id);
        }
    return {files, learners.size()};
}

}  // namespace

Summary class_summary(const variant::Class &c, const std::vector<Row> &rows, const std::string &results)
{
    // Graded learners are the distinct ids among the rows, counted against the class's whole list.
    std::set<std::string> graded;
    for (const Row &r : rows)
        graded.insert(r.id);
    auto [late_files, late_learners] = files_and_learners(rows, [](const Row &r) { return r.late_days > 0; });
    int latest = 0;
    for (const Row &r : rows)
        latest = std::max(latest, r.late_days);
    auto [copied_files, copied_learners] = files_and_learners(rows, [](const Row &r) { return !r.copied.empty(); });

    Summary s;
    // The brief is the same table the full text embeds, so the terminal and the file show the same
    // counts.
    s.brief = table(rows);
    // Late and copied work each fall back to a fixed word, "none" or "none found", when no row has
    // any.
    s.text = "The class summary of " + results + ": " + std::to_string(graded.size()) + " of " +
             lab::plural(c.learners.size(), "learner", "learners") + " graded.\n\n" +
             "Files per task (refused: the learner's file could not be checked, a fail; not checked: lab could not "
             "check it, no fault of the learner's):\n" + s.brief +
             "\nThe commonest faults per task, by kind (lab check's code for each of its rules; each file's feedback "
             "says it in words), and how many files had each:\n" + commonest_faults(rows) + "\nLate work: " +
             (late_files ? lab::plural(late_files, "file", "files") + " of " +
                               lab::plural(late_learners, "learner", "learners") + ", the latest " +
                               lab::plural(latest, "day", "days") + " late (the late_days column)"
                         : std::string("none")) +
             ".\nCopied work: " +
             (copied_files ? lab::plural(copied_files, "file", "files") + " of " +
                                 lab::plural(copied_learners, "learner", "learners") +
                                 " share bytes or a line with another learner's (the copied column)"
                           : std::string("none found")) +
             ".\n";
    return s;
}

}  // namespace lab::grading
