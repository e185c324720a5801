// Who a platform's submitter is: the class list's column the teacher names
// (lab autograder --identity COLUMN, and --sid COLUMN on Gradescope), kept in
// the class that goes to the platform (class.txt's identity= and sid=), and
// matched whole, against that column alone. Any other column (a section, a
// classmate's email where the column is a student number) names nobody.
#pragma once

#include <string>
#include <vector>

#include "course/class_settings.h"
#include "course/variant.h"

namespace lab::autograder {

struct Identity {
    std::string column;       // Gradescope's email fills it; PrairieLearn's question asks for it
    std::string sid_column;   // Gradescope's student id fills it; empty: the sid is not read
};

struct Platform;
// The columns as the platform takes them (its row in platforms.h): its
// default column where none was named; throws lab::UsageError when it needs
// one named, or was given a --sid it does not read.
void settle_identity(const Platform &platform, Identity &id);

// For lab autograder: throws lab::UsageError when a column is not one of the
// class list's (naming those it has), and lab::Failure when two learners
// share a value in it (it does not tell them apart); returns a warning for
// each learner who has no value in it, and so cannot be graded there. The
// columns are then named as the class list names them.
std::vector<std::string> check_identity(const variant::Class &c, Identity &id);

// The lines class.txt keeps them in, and reading them back; throws
// lab::Failure when there is no identity= (a class made by an older lab).
std::string identity_lines(const Identity &id);
Identity read_identity(const variant::Settings &s, const std::string &where);

// The learners whose value in `column` is `value`: the whole of it, spaces
// around it and ASCII case aside.
std::vector<const variant::Learner *> learners_with(const variant::Class &c, const std::string &column,
                                                    const std::string &value);

}  // namespace lab::autograder
