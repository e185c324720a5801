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

#include <optional>
#include <string>
#include <vector>

#include "base/lab.h"
#include "elf/elf.h"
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
struct Report {
    std::vector<std::string> problems, notes;
    std::string met;
    std::optional<std::string> printed;   // what the program printed, once it ran
    void problem(const std::string &p) { problems.push_back(p); }
    void note(const std::string &n) { notes.push_back(n); }
    bool ok() const { return problems.empty(); }
};

// What is checked, and how.
struct Context {
    int task = 0;
    std::string file, line, objects;
    std::string origin = "the shipped";   // or "your variant's", with --variant
    double seconds = 5;
    std::string bytes;                    // FILE's, read once
    lab::Sandbox::Mode sandbox = lab::Sandbox::Mode::Auto;
    std::string save_output;              // where to write what the program printed (lab grade)
};

// A file a step takes: its name in the scratch folder, and as the learner
// knows it.
struct Part {
    std::string name, shown;
};

// The path of a module's object among the objects the check links with.
std::string shipped(const Context &c, const std::string &module);
// That object, read; refuses when it is missing or cannot be read.
elf::File read_shipped(const Context &c, const std::string &module);

}  // namespace lab::checking
