// Partial credit, where the teacher asks for it in class.txt: a share of a
// task's points for a learner's module (tasks 3 and 5, the ones they write)
// that is not met only for faults the teacher names, such as a right
// module that prints a wrong line:
//
//   partial=wrong-line:0.5,program-crashed:0.25
//
// Each KIND is lab check's code for one of its rules (the faults of its
// verdict record; the results' faults column shows them), each SHARE more
// than 0 and less than 1. A module not met earns its task's points times
// the smallest share of its faults' kinds when the teacher named every one
// of them, and nothing otherwise; without partial= a task is pass or fail.
// A copy of a shipped object (tasks 1, 2 and 4) is pass or fail whatever
// partial= says: an unchanged copy prints a wrong line too.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "exercise/verdict.h"

namespace lab::grading {

using PartialCredit = std::map<std::string, double>;   // a fault's kind -> its share

// class.txt's partial= value; throws lab::UsageError saying what is wrong.
PartialCredit parse_partial(const std::string &text);
// As class.txt writes it; empty when there is none.
std::string partial_text(const PartialCredit &partial);

// The share of its task's points a verdict earns: 1 when met; the share
// partial= gives a module not met for the faults in `faults`; else 0.
double credit_share(const PartialCredit &partial, int task, lab::Result result,
                    const std::vector<std::string> &faults);

}  // namespace lab::grading
