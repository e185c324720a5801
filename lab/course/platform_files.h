// The platforms' own files, as each documents them: who handed a submission
// in (Gradescope's submission_metadata.json, PrairieLearn's data.json), and
// the results.json each reads back (a score, and per test a name, points,
// max points and output), and the info.json of PrairieLearn's question.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "course/autograder.h"
#include "course/late.h"

namespace lab::autograder {

struct TaskOutcome {
    std::string member;     // whose, in a group's submission ("1234567890"); empty for one learner's
    int task = 0;
    double points = 0, max_points = 0;
    std::string result;     // pass, fail or missing
    std::string feedback;   // lab check's, as the learner sees it
};

struct Outcome {
    std::string learner;                // "1234567890 (Ada Lovelace)" once known, for the teacher
    std::string whose;                  // whose objects, as the learner is told
    std::string late;                   // how late, and what that costs (late.h); empty when on time
    std::string problem;                // why nothing was graded, for the learner; empty when graded
    bool learners_doing = false;        // the problem is the submission's (an unknown submitter)
    std::vector<TaskOutcome> tasks;
    std::string teacher_note;           // copied work, never shown to the learner
};

// Who handed the submission in, as the platform says it: Gradescope's users
// (one, or a group's members), each with their account's email and, where
// the course has them, a student id; or, on PrairieLearn, which tells the
// grader nothing of who submitted, what the learner typed in the question's
// box, a claim.
struct Submitter {
    std::string email;   // Gradescope's email; PrairieLearn's claim
    std::string sid;
};
struct Submission {
    std::vector<Submitter> users;
    // Gradescope's: when it was handed in, and the assignment's due dates.
    std::optional<late::Time> created_at, due_date, late_due_date;
};
// Throws lab::Failure when the platform's file is not there or not as
// documented.
Submission read_submission(const Layout &l);

// The text of results.json.
std::string results_json(const Layout &l, const Outcome &o);

// The text of PrairieLearn's info.json for the externally graded question
// of the lab's tasks: its uuid, the grader's image, and the command the
// grader runs in it.
std::string question_info_json(const std::string &uuid, const std::string &image, const std::string &entrypoint);

// The name of PrairieLearn's answer box that names the learner.
extern const char kLearnerAnswer[];

}  // namespace lab::autograder
