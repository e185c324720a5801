// The platforms lab autograder makes an autograder for: one table of them,
// which lab autograder's making, its grading, its help and its errors read.
// A platform's row says what --platform calls it, where its container keeps
// the submission, who handed it in and the results, what lab autograder
// takes for it and prints once it has made it, whether what it says of the
// submitter is a claim, and which of its own functions make its files, read
// who handed in, find the learners and write its results.json. Those
// functions live in a file of the platform's own (gradescope.cpp,
// prairielearn.cpp), named in its row.
#pragma once

#include <string>
#include <vector>

#include "course/identity.h"
#include "course/platform_files.h"

namespace lab::autograder {

struct Made;   // what lab autograder makes a platform's files of (to_platform.h)

// What lab autograder made in OUT, and what the teacher does with it.
struct MadeFile {
    std::string path;   // under OUT: "/autograder.zip"
    std::string next;   // "upload it as the assignment's autograder"
};

struct Platform {
    const char *name;    // as --platform takes it: "gradescope"
    const char *title;   // as a person writes it: "Gradescope"

    // Its container: the root, and where under it the learner's files, the
    // file saying who handed them in, the class and results.json are.
    const char *root, *submission, *metadata, *class_dir, *results;

    // What lab autograder takes for it, after --class DIR --out OUT, as
    // its usage line shows it.
    const char *usage;
    // The class list's column that names a learner when --identity is not
    // given; none: --identity is needed, and `identity_needed` says why.
    const char *default_identity;
    const char *identity_needed;
    // Why it takes no --sid; none: it reads a student id (--sid COLUMN).
    const char *without_sid;

    // What the submitter gives is the learner's own word, not the
    // platform's: the results then name nobody.
    bool claimed;

    // The help's words: what lab autograder makes for it (continued lines
    // are indented as the help's), its part in --identity's text, and the
    // options that are its alone, each a line "  --option ARG  ...".
    const char *makes_help, *identity_help, *options_help;

    // Makes its files in m.out, and says what was made.
    std::vector<MadeFile> (*make)(const Made &m, const std::string &image);
    // Who handed in, from its metadata file; throws lab::Failure when the
    // file is not there or not as it documents it.
    Submission (*read_submission)(const std::string &metadata);
    // The learners the submission is from, by the columns `id` names; none,
    // with o.problem saying why, when it names nobody the class list has.
    std::vector<const variant::Learner *> (*members)(const variant::Class &c, const Identity &id,
                                                     const Submission &sub, Outcome &o);
    // The text of its results.json.
    std::string (*results_json)(const Outcome &o);
};

// The platforms, in the order the help lists them; and one by its name,
// nullptr when there is none.
const std::vector<Platform> &platforms();
const Platform *find_platform(const std::string &name);
// Their names as --platform takes them, joined: "gradescope or prairielearn";
// or, `which` their titles, as a person writes them.
std::string platform_names(const std::string &separator, const std::string &last,
                           const char *Platform::*which = &Platform::name);

// Where things are in a platform's container, under its root (`root` empty:
// the platform's own, /autograder for Gradescope, /grade for PrairieLearn).
struct Layout {
    const Platform *platform;
    std::string root;
    std::string submission;   // the learner's files
    std::string metadata;     // who handed them in
    std::string results;      // results.json
    std::string class_dir;    // the class, as lab autograder put it there
};
Layout layout(const Platform &platform, const std::string &root);

}  // namespace lab::autograder
