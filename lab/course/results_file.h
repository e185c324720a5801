// The files lab grade writes for a teacher: the results, a row per learner
// and task (id, name, task, result, feedback, copied, teacher, printed,
// sandbox, late days, the check's own result word and its faults' kinds),
// and the scores, a row per learner (id, name, the
// class list's other columns, points per task, total, late days, copied
// work, lab's own errors) that a spreadsheet or a gradebook imports.
//
// What is for the teacher alone (the copy notes, why lab could not check a
// file) is always in a column of its own, never in the learner's feedback,
// so that the feedback column can be handed back as it is.
#pragma once

#include <string>
#include <vector>

#include "course/grading.h"
#include "course/late.h"
#include "course/variant.h"

namespace lab::grading {

// One row of the results. The text fields are as the file holds them:
// printable, the feedback cut at lab::kFieldCap, so that a row read back is
// written again as it was.
struct Row {
    std::string id, name;
    int task = 0;
    Result result = Result::Error;
    std::string feedback;   // the learner's, as lab check said it
    std::string copied;     // the copy note, for the teacher (made again whenever the file is written)
    std::string teacher;    // lab's own error, for the teacher
    std::string printed;    // the first line the learner's program printed, escaped
    std::string sandbox;
    int late_days = 0;      // how late the file was handed in (late.h)
    std::string faults;     // the kinds of what was wrong (the record's codes), space-separated
};

extern const char kResultsHeader[];   // its first line, without the newline
std::string results_line(const Row &row);
// The rows of a results file lab grade wrote, or of one it was writing when
// it was stopped (`cut_short`: a last row cut in the middle is left out).
// Throws lab::Failure when it is not such a file.
std::vector<Row> read_results(const std::string &path, bool cut_short);

// The points a row earns: its task's points (the class's) when it is met,
// or the share partial credit gives it (course/partial_credit.h), times
// what its lateness leaves (`deadline`).
double earned(const variant::Class &c, const Row &row, const late::Rule &deadline);

// The scores, for a spreadsheet: a header; a row of the maximum points
// (kMaximumRow in the name column, the points of each task and of the
// total); then a row for each learner of the class with rows in `rows`, in
// the class's order, late work earning what `deadline` says. Its text is
// printable (base/safe_text.h); ids stay text, points are numbers.
extern const char kMaximumRow[];
struct ScoreCell {
    enum Kind { Text, Id, Number } kind;
    std::string text;
};
using ScoreRow = std::vector<ScoreCell>;
std::vector<ScoreRow> scores_table(const variant::Class &c, const std::vector<Row> &rows, const late::Rule &deadline);

// The scores as a CSV file: UTF-8 with a byte-order mark, each id written
// as a formula whose value is the id as text, so that a spreadsheet keeps
// its leading zeros, and a text a spreadsheet would take for a formula
// begun with ' (course/csv.h).
std::string scores_csv(const std::vector<ScoreRow> &table);
// The scores as a spreadsheet file (.xlsx, course/xlsx.h), which opens
// with no import dialog: ids and names as text cells, points as numbers.
std::string scores_xlsx(const std::vector<ScoreRow> &table);

}  // namespace lab::grading
