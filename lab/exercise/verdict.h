// A check's verdict as a record: what lab check tells a grader (lab check
// --json), and all that lab grade and the autograders read back from it.
// Each fact is a field of its own (the task, the result, the points, the
// feedback for the learner, the notes for the teacher, what the program
// printed, the kinds of its faults), so that no grader ever searches the feedback's words, which a
// learner's program or compiler message can write.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lab {

// What a check found:
//   Met      the task is met
//   NotMet   it is not (the feedback says why)
//   Missing  nothing was handed in for it (a grader's own finding)
//   Refused  the learner's file cannot be checked at all (not an object,
//            a link, too large ...): the learner's, and a fail
//   Error    lab could not check it (its own fault, or the grader's):
//            neither a pass nor the learner's fail; the teacher must look
enum class Result { Met, NotMet, Missing, Refused, Error };

// The record's word for a result: "met", "not met", "missing", "refused",
// "error".
const char *result_word(Result r);
// lab check's exit status for a result: 0 met, 1 not met, 2 otherwise.
int exit_status(Result r);

struct Verdict {
    int task = 0;
    Result result = Result::Error;
    double points = 0;       // the share of the task's points earned: 1 when met, else 0
    std::string feedback;    // for the learner: what lab check says to them
    std::string teacher;     // for the teacher alone (lab's own error, say)
    std::string printed;     // what the learner's program printed, when it ran
    // The kinds of what was wrong, each once: a code per rule of lab check's
    // ("wrong-line", "compile-error"), lowercase letters, digits and '-',
    // for a grader to count, never the words the feedback says them in.
    std::vector<std::string> faults;
};

// Whether a fault's kind is written as kinds are: 1 to 40 of a-z 0-9 -.
bool fault_kind(const std::string &kind);

// The record as one line of JSON (bytes that are not UTF-8 replaced).
std::string verdict_json(const Verdict &v);
// A record read back; nothing, and *why, when `text` is not one record of
// lab check's (one JSON object with every field, of the right types).
std::optional<Verdict> read_verdict(const std::string &text, std::string *why);

}  // namespace lab
