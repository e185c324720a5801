// The platforms' own files, as each documents them: who handed a submission
// in (Gradescope's submission_metadata.json, PrairieLearn's data.json), and
// the results.json each reads back (a score, and per test a name, points,
// max points and output).
#pragma once

#include <string>
#include <vector>

#include "course/autograder.h"

namespace autograder {

struct TaskOutcome {
    int task = 0;
    double points = 0, max_points = 0;
    std::string result;     // pass, fail or missing
    std::string feedback;   // lab check's, as the learner sees it
};

struct Outcome {
    std::string learner;                // "1234567890 (Ada Lovelace)" once known
    std::string problem;                // why nothing was graded, for the learner; empty when graded
    bool learners_doing = false;        // the problem is the submission's (an unknown submitter)
    std::vector<TaskOutcome> tasks;
    std::string teacher_note;           // copied work, never shown to the learner
};

// How the platform names who handed the submission in: emails and student
// numbers (Gradescope), or what the learner typed in the question's box
// (PrairieLearn, which tells the grader nothing of who submitted). Throws
// lab::Failure when the platform's file is not there or not as documented.
std::vector<std::string> submitters(const Layout &l);

// The text of results.json.
std::string results_json(const Layout &l, const Outcome &o);

// The name of PrairieLearn's answer box that names the learner.
extern const char kLearnerAnswer[];

}  // namespace autograder
