// One task of one learner, graded as lab grade and lab autograder grade it:
// the learner's file found in their folder, checked by lab check against
// their own variant (as the learner can check it), and the verdict read
// from lab check's record (exercise/verdict.h), never from its words.
//
// The whole check runs as one contained process: its own process group,
// killed with everything it started when it runs past its time, when the
// grader is stopped, or when the grader dies (even by kill -9); under limits
// of memory, CPU time, file size and output; without a core file.
#pragma once

#include <optional>
#include <string>

#include "exercise/verdict.h"
#include "system/process.h"

namespace lab::grading {

using lab::Result;
using Verdict = lab::Verdict;

// A result as the results file and the summaries say it: pass, fail (not
// met, or the file refused), missing, error (lab's own: not the learner's).
std::string grade_word(Result r);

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

// `lab check TASK FILE --line TARGET --variant VARIANT --json`, contained,
// and its record read: a check that gives no record, or one that does not
// agree with its exit status or its task, is lab's own error, and the
// teacher note says why. Throws what lab::run throws (Interrupted).
Verdict check(const Checker &checker, int task, const std::string &file, const std::string &target,
              const std::string &variant_dir);

}  // namespace lab::grading
