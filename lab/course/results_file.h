// The files lab grade writes for a teacher: the results, a row per learner
// and task (id, name, task, result, feedback, sandbox), and the scores, a
// row per learner (id, name, the class list's other columns, points per
// task, total, copied work) that a spreadsheet or a gradebook imports.
#pragma once

#include <string>
#include <vector>

#include "course/variant.h"

namespace grading {

// One row of the results. Every field is text as the file holds it:
// printable, the feedback cut at lab::kFieldCap (and then the teacher's
// note on copied work, if any), so that a row read back is written again as
// it was.
struct Row {
    std::string id, name;
    int task = 0;
    std::string result, feedback, sandbox;
};

extern const char kResultsHeader[];   // its first line, without the newline
std::string results_line(const Row &row);
// The rows of a results file lab grade wrote, or of one it was writing when
// it was stopped (`cut_short`: a last row cut in the middle is left out).
// Throws lab::Failure when it is not such a file.
std::vector<Row> read_results(const std::string &path, bool cut_short);

// The scores file's text: a row for each learner of the class with rows in
// `rows`, in the class's order.
std::string scores_csv(const variant::Class &c, const std::vector<Row> &rows);

}  // namespace grading
