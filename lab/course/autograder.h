// lab autograder: grading on the platforms courses already use, which grade
// each submission in a container of its own as soon as it is handed in and
// show the learner their feedback. lab autograder makes what a platform
// takes (autograder.cpp), and grades one submission inside the platform's
// container, writing the platform's own results.json (autograder_grade.cpp).
// What it knows of each platform is its row of the table of platforms
// (platforms.h).
#pragma once

#include <string>
#include <vector>

#include "course/identity.h"
#include "course/platforms.h"

namespace lab::autograder {

// Grades the submission laid out under l.root and writes l.results, which
// says what went wrong when nothing could be graded (an unknown submitter,
// a class that cannot be read). Returns 0 once results.json is written.
int grade(const Layout &l);

// Makes in the new folder `out` what the platform takes, for the class in
// class_dir; `image` names the Docker image of PrairieLearn's question, and
// `identity` the class list's columns that name a learner on the platform
// (on Gradescope, by default, its email column). Returns warnings for the
// teacher (a learner the platform cannot name), and fills `made` with what
// it made and what the teacher does with it.
std::vector<std::string> make(const Platform &platform, const std::string &class_dir, const std::string &out,
                              const std::string &image, Identity identity, std::vector<MadeFile> &made);

}  // namespace lab::autograder
