// lab autograder: grading on the platforms courses already use, which grade
// each submission in a container of its own as soon as it is handed in and
// show the learner their feedback. lab autograder makes what a platform
// takes (autograder.cpp), and grades one submission inside the platform's
// container, writing the platform's own results.json (autograder_grade.cpp).
#pragma once

#include <string>
#include <vector>

#include "course/identity.h"

namespace lab::autograder {

enum class Platform { Gradescope, PrairieLearn };

// Where things are in a platform's container, under its root (/autograder
// for Gradescope, /grade for PrairieLearn).
struct Layout {
    Platform platform;
    std::string root;
    std::string submission;   // the learner's files
    std::string metadata;     // who handed them in
    std::string results;      // results.json
    std::string class_dir;    // the class, as lab autograder put it there
};
// `root` empty: the platform's own.
Layout layout(Platform platform, const std::string &root);
// The platform's name as --platform takes it.
std::string platform_name(Platform platform);

// Grades the submission laid out under l.root and writes l.results, which
// says what went wrong when nothing could be graded (an unknown submitter,
// a class that cannot be read). Returns 0 once results.json is written.
int grade(const Layout &l);

// Makes in the new folder `out` what the platform takes, for the class in
// class_dir; `image` names the Docker image of PrairieLearn's question, and
// `identity` the class list's columns that name a learner on the platform
// (on Gradescope, by default, its email column). Returns warnings for the
// teacher (a learner the platform cannot name).
std::vector<std::string> make(Platform platform, const std::string &class_dir, const std::string &out,
                              const std::string &image, Identity identity);

}  // namespace lab::autograder
