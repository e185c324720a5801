// What the platforms' own files share, as each platform's file (gradescope.cpp,
// prairielearn.cpp) reads and writes them: who handed a submission in, what
// grading it gave, and the JSON both platforms write it in (a results.json:
// a score, and per test a name, points, max points and output).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    // When it was handed in, and the assignment's due dates, where the
    // platform says them (Gradescope does); late work is then judged by them.
    std::optional<late::Time> created_at, due_date, late_due_date;
};

// A platform's JSON file, an object; throws lab::Failure saying `what` (who
// writes it) when it is not there or not one.
nlohmann::json read_json(const std::string &path, const std::string &what);
// A JSON value that names someone, as text: "ada@example.org", 12345; empty
// when there is none.
std::string name_in(const nlohmann::json &object, const char *key);

// What the results say of the whole submission, and a task's test's name.
std::string summary(const Outcome &o, double points, double max_points);
std::string test_name(const TaskOutcome &t);
// The points earned and the points there were, over o's tasks.
std::pair<double, double> points_of(const Outcome &o);

}  // namespace lab::autograder
