// Copied work, named for the teacher. A learner who hands in another's work
// fails on their own variant, but a fail says nothing of why; these notes
// do: a file that is byte for byte another learner's file (for any task),
// or one of another learner's variant's objects, and a program that printed
// another learner's line (their target, or their id).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "course/variant.h"

namespace grading {

// What the teacher's note begins with, in a feedback that carries one.
extern const char kCopyMark[];

class Copies {
public:
    // Every learner's variant: its objects and its lines. Throws lab::Failure
    // when a variant's file cannot be read.
    Copies(const variant::Class &c, const std::string &class_dir, const std::map<std::string, variant::Values> &values);
    // A file a learner handed in (folder/task1.o), to compare the others' with.
    void add_submission(const std::string &id, const std::string &file, const std::string &bytes);
    // The teacher's note on one learner's file and what their program
    // printed, or empty when it is nobody else's.
    std::string note(const std::string &id, const std::string &bytes, const std::string &printed) const;

private:
    struct Owner {
        std::string id, what;   // whose, and which of their files
    };
    std::map<std::string, std::vector<Owner>> files_;   // bytes -> who has them
    std::map<std::string, std::string> lines_;          // a line a learner's programs print -> their id
};

}  // namespace grading
