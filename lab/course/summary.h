// The class summary lab grade writes beside the results (RESULTS-summary.txt)
// and prints in short: per task, how many files were met, not met, missing,
// refused (the learner's file could not be checked), and not checked for an
// error of lab's own; the commonest faults per task, counted by their kind
// (the verdict records' codes, never their words), each once per file; the
// late work; the copied work. All of it is counted from the rows of the
// results file, so the two always agree.
#pragma once

#include <string>
#include <vector>

#include "course/results_file.h"
#include "course/variant.h"

namespace lab::grading {

// The number of faults named per task.
constexpr size_t kCommonestFaults = 5;

struct Summary {
    std::string text;    // the whole summary, for its file
    std::string brief;   // the table of results per task, for the terminal
};
// `rows`: every row of the results file, named `results`.
Summary class_summary(const variant::Class &c, const std::vector<Row> &rows, const std::string &results);

}  // namespace lab::grading
