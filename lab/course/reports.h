// What a learner is handed back after grading: one text file and one page
// per learner (ID.txt and ID.html in the folder lab grade --reports names),
// each with their result and points per task and the feedback lab check
// gave them, and nothing for the teacher alone (no copy note, no note of
// lab's own errors, not what their program printed beyond the feedback).
//
// Every byte of the feedback may be the learner's (their program's output,
// their compiler's quoting of their source): the text holds it as the
// results file does, printable, and the page escapes all of it and carries
// a Content-Security-Policy that allows no script, as it needs none.
#pragma once

#include <string>
#include <vector>

#include "course/late.h"
#include "course/results_file.h"
#include "course/variant.h"

namespace lab::grading {

// One learner's report: their rows (a task each), as text and as a page.
struct Report {
    std::string text, html;
};
Report learner_report(const variant::Class &c, const variant::Learner &l, const std::vector<const Row *> &rows,
                      const late::Rule &deadline);

// Every learner of the class who has rows in `rows`: their report, written
// into dir (made when missing) as ID.txt and ID.html; how many learners.
size_t write_reports(const std::string &dir, const variant::Class &c, const std::vector<Row> &rows,
                     const late::Rule &deadline);

}  // namespace lab::grading
