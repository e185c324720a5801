// Copied work, named for the teacher. A learner who hands in another's work
// fails on their own variant, but a fail says nothing of why; a copy note
// does: a file that is one of another learner's variant's objects (taken
// from them), a file that is byte for byte a file another learner handed in
// (for any task), and a program that printed another learner's line (their
// target, or their id).
//
// Which of two learners sharing a file had it first is known only from when
// each handed it in, as the teacher's times file (lab grade --times) or a
// platform says: a file's own time says when it was last copied or unpacked,
// not when it was handed in. Without such times, or with the same time,
// both are named as sharing it.
//
// The note is the grader's own finding, made from what it compared, never
// from words in the feedback (which a learner's program can write); lab
// grade makes it again for every row each time it writes the results, so
// that a learner graded again changes the notes of those who shared a file
// with them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "course/late.h"
#include "course/variant.h"

namespace lab::grading {

// What a learner's file and program have of another learner's.
struct CopyNote {
    struct Owner {
        std::string id, what;   // whose, and which of their files
    };
    std::vector<Owner> taken;    // another learner's variant's object, unchanged
    std::vector<Owner> shared;   // a file another learner handed in too, which came first unknown
    std::vector<Owner> before;   // ... handed in before this learner's
    std::vector<Owner> after;    // ... handed in after this learner's
    std::string line_of, line;   // whose line the program printed, and the line
    bool empty() const { return taken.empty() && shared.empty() && before.empty() && after.empty() && line_of.empty(); }
};
// The note in words, for the teacher; empty when there is nothing to say.
std::string said(const CopyNote &note);

class Copies {
public:
    // Every learner's variant: its objects and its lines. Throws lab::Failure
    // when a variant's file cannot be read.
    Copies(const variant::Class &c, const std::string &class_dir, const std::map<std::string, variant::Values> &values);
    // A file a learner handed in (folder/task1.o), to compare the others'
    // with, and when it was handed in where that is known.
    void add_submission(const std::string &id, const std::string &file, const std::string &bytes,
                        std::optional<late::Time> handed_in = std::nullopt);
    // What one learner's file (its bytes; empty when none was read) and the
    // first line their program printed have of another learner's.
    CopyNote note(const std::string &id, const std::string &bytes, const std::string &printed) const;

private:
    struct Owner {
        std::string id, what;
        bool variant;   // one of their variant's objects, not a file they handed in
        std::optional<late::Time> handed_in;
    };
    std::map<std::string, std::vector<Owner>> files_;   // bytes -> who has them
    std::map<std::string, std::string> lines_;          // a line a learner's programs print -> their id
};

}  // namespace lab::grading
