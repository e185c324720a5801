// What every room of lab check shares: the check's context (the task, the
// learner's file and line, where the objects are), its report (what is
// wrong, what is only noted, and what is met), a file a step takes, and the
// shipped objects the learner's work is held to and linked with.
//
// The rooms, each in files of its own, from the bottom up: a room includes
// only rooms listed before it (and this model), none a task or check.cpp:
//   check_words    words for the learner: escaped bytes, offsets, plurals
//   check_objects  an object read in the learner's terms: a place, a relocation
//   check_code     the shipped code read: the encoded string, the jump table
//   check_compare  a learner's copy of a shipped object, read and compared
//   check_names    how a learner's module has (or lacks) a name the program needs
//   check_rules    the rules that keep code out of a module that must be data
//   check_line     the line asked for, and what the program printed
//   check_build    compiling, linking and running in a scratch folder
//   check_task1 ... check_task5   the tasks, one in each (check/task_checks.h)
//   check.cpp      the arguments, and the verdict
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/lab.h"
#include "elf/elf.h"
#include "system/learner_file.h"
#include "system/sandbox.h"

namespace lab::checking {

// Exit status: the task is met; it is not; bad usage or a file that cannot
// be read.
constexpr int kMet = 0, kNotMet = 1, kBadUsage = 2;

// The learner's file, or the line, cannot be checked at all (not an object,
// a copy of the wrong object, a line the task cannot print): throws Refused,
// one line (whatever the message's parts), exit status 2. A grader counts it
// as the learner's fail.
struct Refused : lab::Failure {
    using lab::Failure::Failure;
};
[[noreturn]] void refuse(std::string message);
// lab cannot check here, whatever the learner's file (no compiler, a
// shipped object missing, bad usage): throws lab::Failure, one line, exit
// status 2. A grader records it as lab's own error, not the learner's fail.
[[noreturn]] void cannot_check(std::string message);

// The findings of a check: problems make it fail; notes only inform; `met`
// is what the verdict says when nothing is wrong.
//
// A learner's file may be made to be found fault with: 20,000 symbols
// sharing a name of 500 KB would make a finding each. So a report is
// bounded: names in findings are clipped (clipped(), base/text.h), a rule
// that finds the same fault in many things of a file says the first few
// and counts the rest (Many, below), and the whole report keeps at most
// kReportBytes of findings, counting what it leaves out.
struct Report {
    static constexpr size_t kReportBytes = 48 * 1024;   // of all findings together
    static constexpr size_t kFindingBytes = 8 * 1024;   // of one, cut past it

    std::vector<std::string> problems, notes;
    // The kind of each problem found, once each, in the order found: a
    // code per rule ("wrong-line", "relocation-moved"), never its words, for
    // a grader to count.
    std::vector<std::string> faults;
    std::string met;
    std::optional<std::string> printed;   // what the program printed, once it ran
    void problem(const std::string &kind, const std::string &p);
    // Another report's problems (from the `from`th on) and kinds, as this one's.
    void also(const Report &other, size_t from = 0);
    void note(const std::string &n) { keep(notes, n, notes_left_out_, notes_line_); }
    bool ok() const { return problems.empty(); }

private:
    void keep(std::vector<std::string> &into, const std::string &finding, size_t &left_out, size_t &line);
    size_t bytes_ = 0;
    size_t problems_left_out_ = 0, notes_left_out_ = 0;
    size_t problems_line_ = 0, notes_line_ = 0;   // where the count of those left out is, once there is one
};

// The findings of one rule that may find the same fault in each of many
// things of a file (its symbols, sections, relocations), all of one kind
// (Report::faults): the first kSaid
// are said, and the rest counted in one line after them, "... and 21,480
// more names like it.", so that the report grows with the faults there
// are, not with the size of the file.
class Many {
public:
    static constexpr size_t kSaid = 10;
    // thing, things: what the rule looks at, "name", "names".
    Many(Report &report, std::string kind, std::string thing, std::string things)
        : report_(report), kind_(std::move(kind)), thing_(std::move(thing)), things_(std::move(things)) {}
    // Whether the next finding will be said: when not, it need not be
    // written (problem() only counts it).
    bool saying() const { return said_ < kSaid; }
    void problem(const std::string &p);

private:
    Report &report_;
    std::string kind_, thing_, things_;
    size_t said_ = 0, more_ = 0, line_ = 0;
};

// What is checked, and how.
struct Context {
    int task = 0;
    std::string file, line, objects;
    std::string origin = "the shipped";   // or "your variant's", with --variant
    double seconds = 5;
    lab::LearnerFile handed_in;           // FILE, read once
    lab::Sandbox::Mode sandbox = lab::Sandbox::Mode::Auto;
    std::string save_output;              // where to write what the program printed (lab grade)
};

// A file a step takes: as the sandbox staged it, and as the learner knows
// it.
struct Part {
    lab::Staged file;
    std::string shown;
    const std::string &name() const { return file.name(); }
};

// The path of a module's object among the objects the check links with.
std::string shipped(const Context &c, const std::string &module);
// That object, read; refuses when it is missing or cannot be read.
elf::File read_shipped(const Context &c, const std::string &module);

}  // namespace lab::checking
