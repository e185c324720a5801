// The scores in the layouts learning platforms' gradebooks import, for lab
// grade --gradebook PLATFORM (RESULTS-PLATFORM.csv beside the results):
//
//   canvas  Canvas's gradebook import: Student, ID, SIS User ID, SIS Login
//           ID and Section, then a column per task (a new column is a new
//           assignment there), and a first row "Points Possible" giving
//           each task's points. Canvas knows the learner by the SIS User
//           ID, the learner's id here; Section is the class list's column
//           named section, when there is one.
//   moodle  Moodle's import of grades from a CSV file: ID number, the name,
//           the class list's own columns (an email), a column per task and
//           the total; the teacher maps "ID number" to the users' ID number
//           (or the email column to their email) and each task's column to
//           a grade item when importing.
//
// Both are UTF-8 without a byte-order mark and hold the points alone: no
// copy note, no teacher's note, nothing the platform would show a learner
// that is not theirs.
#pragma once

#include <string>
#include <vector>

#include "course/late.h"
#include "course/results_file.h"
#include "course/variant.h"

namespace lab::grading {

// "canvas moodle": the platforms --gradebook takes.
const std::vector<std::string> &gradebook_platforms();
// The file's text for `platform` (one of gradebook_platforms()).
std::string gradebook_csv(const std::string &platform, const variant::Class &c, const std::vector<Row> &rows,
                          const late::Rule &deadline);

}  // namespace lab::grading
