// One task of one learner, graded as lab grade and lab autograder grade it:
// the learner's file found in their folder, checked by lab check against
// their own variant (as the learner can check it), the verdict and the
// feedback they would have seen.
#pragma once

#include <optional>
#include <string>

#include "system/process.h"

namespace grading {

struct Verdict {
    std::string result;     // pass, fail or missing
    std::string feedback;   // what the learner would have seen
};

// The learner's file for a task in the folder base/folder: its name as the
// feedback gives it, folder/task3.c, or the verdict when there is not one
// regular file (nothing, a link, two files for one task ...).
struct Found {
    std::string file;
    std::optional<Verdict> verdict;
};
Found find_task_file(const std::string &base, const std::string &folder, int task);

// How lab check is run: this program, in a sandbox or not, and where and as
// whom (options.cwd is the folder the file's name is relative to).
struct Checker {
    std::string lab;
    bool sandbox = true;
    lab::ProcOptions options;
};

// `lab check TASK FILE --line TARGET --variant VARIANT`, saving what the
// program printed into `printed_to` (a file of the grader's, which lab check
// writes; empty when no program ran). Throws what lab::run throws.
Verdict check(const Checker &checker, int task, const std::string &file, const std::string &target,
              const std::string &variant_dir, const std::string &printed_to);

}  // namespace grading
