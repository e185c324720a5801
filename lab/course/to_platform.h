// What goes to every platform, whichever it is: the class as grading needs
// it and no more, lab's sources to build it from on the platform's image,
// the packages that build and check, and the user checks run as where no
// sandbox can be made (container_check.h). Each platform's make (its row in
// platforms.h) puts them where the platform wants them.
#pragma once

#include <string>

#include "course/identity.h"
#include "course/late.h"
#include "course/variant.h"

namespace lab::autograder {

// What lab autograder makes a platform's files of.
struct Made {
    const variant::Class &c;
    std::string class_dir, out;
    Identity identity;
    late::Rule deadline;
    std::string seed;
};

// The class as a platform gets it, in the new folder `to`, holding what
// grading needs and no more: the learners (learners.csv, without their
// seeds), and in class.txt the points, the deadline and the columns of the
// class list that name a learner there (identity.h); each variant's objects
// and manifest (the values drawn, not the seed they were drawn from); not
// the class's seed, not the variants' sources, not handouts.
void copy_class(const Made &m, const std::string &to);
// What builds lab, copied from the checkout into `to`.
void copy_lab_sources(const std::string &to);
// The packages of the checkout's packages.txt that the platform's image
// needs (to learn with, to build lab, to check), as one line of names.
std::string platform_packages();
// A script, executable.
void write_script(const std::string &path, const std::string &text);

// The shell command that makes the user checks run as.
extern const char kMakeCheckUser[];

}  // namespace lab::autograder
