// Variants of the exercise's objects, one for each learner: the values a
// variant is drawn from, its manifest, its sources and compiling them; and
// the handouts and classes the teachers' subcommands (handout, class, grade,
// autograder) make of variants.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "course/partial_credit.h"
#include "course/late.h"

namespace lab::variant {

// Everything that differs between two variants. The shipped objects are the
// variant whose seed is empty; every other one is drawn from its identifier
// and seed (see draw() in variant_values.cpp for how).
struct Values {
    std::string id;                // ten decimal digits: what phases 1 to 4 print
    std::string seed;              // empty for the shipped set
    std::string array_name;        // phase 1's file-local array, 8 letters
    std::string function_name;     // phase 2's file-local function, 8 letters
    std::string table_name;        // phase 3's global table, 10 letters
    std::string filler;            // phase 1: the 78 bytes after the line's zero
    std::string encoded3;          // phase 3: ten distinct bytes, the table's indexes
    std::string table3;            // phase 3: the patch module's 256 bytes
    std::string encoded4;          // phase 4: ten characters, letters and pass-through digits
    std::string key4;              // phase 4: the digit each case gives 'A' to 'Z'
    std::string target;            // the line a learner's tasks ask for

    bool operator==(const Values &o) const;
};

const std::string kShippedId = "7352086419";

Values shipped();
Values draw(const std::string &id, const std::string &seed);

// Empty when the identifier (seed) is acceptable, else why not.
std::string id_problem(const std::string &id);
std::string seed_problem(const std::string &seed);

// The seed of one learner of a class: 16 hex digits drawn from the class's
// seed and the learner's identifier.
std::string learner_seed(const std::string &class_seed, const std::string &id);
// A uuid (RFC 9562's version 8) drawn from the class's seed and `what`: the
// same whenever the class is made again from its seed, another for each
// seed, as a platform's question of the class needs.
std::string class_uuid(const std::string &class_seed, const std::string &what);

// The manifest, variant.txt: key=value lines.
std::string manifest(const Values &v);
// Reads a manifest; throws lab::Failure naming the file and the line.
Values read_manifest(const std::string &path);

// The sources of a variant, made from the checkout's sources by putting its
// values in place of the shipped ones: relative path -> contents. Throws when
// a checkout source no longer holds a shipped value where expected.
std::vector<std::pair<std::string, std::string>> sources(const Values &v, const std::string &checkout);


// ---- Making the objects ---------------------------------------------------

// The commands `make objects` and the Makefile's links use: the compile
// command asked of make once, the link command lab/exercise.h's. Throws
// lab::Failure (one line, naming the compiler) when the compiler cannot make
// the exercise's objects.
struct Toolchain {
    std::vector<std::string> compile;   // ... -c; then -o OBJECT SOURCE
    std::vector<std::string> link;      // ...; then -o PROGRAM OBJECTS
    static Toolchain ask(const std::string &checkout, const std::string &scratch,
                         const std::string &command);
};

// Writes dir/src/..., dir/*.o (compiled) and dir/variant.txt, then links and
// runs the four phases in dir/build and removes it; throws lab::Failure when a
// step fails. `jobs` compiles at once.
void make_variant(const Values &v, const std::string &dir, const std::string &checkout,
                  const Toolchain &tools, int jobs);

// ---- Handouts ------------------------------------------------------------------

// What a handout tells the learner of handing in, from class.txt: the
// teacher's words (hand_in=: where and how, on the course's platform), and
// the due date as the teacher wrote it (due=) with its rule (due= and late=);
// any may be empty.
struct HandingIn {
    std::string words, due;
    late::Rule rule;
};
// From class.txt's settings; throws lab::Failure naming `where` when due=
// or late= is not written as late.h says.
HandingIn handing_in(const std::map<std::string, std::string> &settings, const std::string &where);

// Writes a learner's handout into the folder out (which exists and is empty)
// and out.tar.gz beside it; name may be empty.
void make_handout(const Values &v, const std::string &variant_dir, const std::string &name,
                  const HandingIn &handing_in, const std::string &out, const std::string &checkout);
std::string tarball_of(const std::string &out);   // out.tar.gz
// What builds lab, relative to the checkout: the Makefile, objects/ (which
// it includes), packages.txt (which names what lab needs) and lab/.
std::vector<std::string> lab_build_files(const std::string &checkout);
// Copies them into `to`, the Makefiles without the teacher's parts
// (learners_copy.h), as a handout or a platform's image takes them.
void copy_lab_build_files(const std::string &checkout, const std::string &to);

// ---- Classes -------------------------------------------------------------------

struct Learner {
    std::string id, name, seed;      // seed: empty in a platform's class
    std::vector<std::string> more;   // the class list's other columns (Class::columns), as given
};
// A class as lab class made it: its learners (learners.csv) and the points
// each task is worth (class.txt).
struct Class {
    std::vector<std::string> columns;   // the names of the class list's other columns (an email ...)
    std::vector<Learner> learners;
    std::vector<double> points;         // tasks 1 to 5
    grading::PartialCredit partial;     // class.txt's partial=, none by default (course/partial_credit.h)
    const Learner *find(const std::string &id) const;
};
// Throws lab::Failure naming the file and the line. A class without seeds
// (the one a platform gets) reads as one, its learners' seeds empty.
Class read_class(const std::string &class_dir);
// learners.csv: id,name(,seed) and the class list's other columns. Without
// seeds for what goes to a platform, where grading needs none.
std::string learners_csv(const Class &c, bool seeds);


}  // namespace lab::variant
