// What goes to every platform: see to_platform.h.
#include "course/to_platform.h"

#include <sys/stat.h>

#include <sstream>

#include "base/files.h"
#include "base/lab.h"
#include "course/partial_credit.h"
#include "exercise/checkout.h"
#include "exercise/exercise.h"
#include "exercise/tasks.h"

namespace lab::autograder {

// useradd makes labcheck a system account with no home folder and /usr/sbin/nologin as its shell,
// so nobody can log in as it.
const char kMakeCheckUser[] = "useradd --system --no-create-home --shell /usr/sbin/nologin labcheck";

namespace {

// What lab needs on the platform's image, to build and to check: the uses of
// the checkout's list of packages (packages.txt) whose packages go there.
const char *const kPlatformUses[] = {"learn", "lab", "check"};

}  // namespace

void copy_class(const Made &m, const std::string &to)
{
    const variant::Class &c = m.c;
    const std::string &class_dir = m.class_dir;
    // false leaves the seeds column out, so no learner's seed reaches the platform.
    lab::write_file(to + "/learners.csv", variant::learners_csv(c, false));
    // partial= is written only when partial credit is set; the deadline's rule lines and the
    // identity lines end the file.
    lab::write_file(to + "/class.txt", "# What lab autograder grades by: the points per task (and partial credit),\n"
                                       "# when the work is due, and the columns of the class list that name a\n"
                                       "# learner on the platform.\n"
                                       "points=" + lab::points_text(c.points) + "\n" +
                                           (c.partial.empty() ? "" : "partial=" + grading::partial_text(c.partial) + "\n") +
                                           late::rule_lines(m.deadline) + identity_lines(m.identity));
    for (const variant::Learner &l : c.learners) {
        std::string from = class_dir + "/variants/" + l.id, dest = to + "/variants/" + l.id;
        // Inside this loop m is a module name, hiding the Made parameter.
        for (const std::string &m : exercise::modules())
            lab::copy_file(from + "/" + m + ".o", dest + "/" + m + ".o");
        // Reading the manifest checks it against every rule a variant keeps; the rewritten one
        // still reads back, since read_manifest accepts a missing or empty seed.
        variant::Values v = variant::read_manifest(from + "/variant.txt");
        v.seed.clear();   // grading needs the values drawn, not what they were drawn from
        lab::write_file(dest + "/variant.txt", variant::manifest(v));
    }
}

void copy_lab_sources(const std::string &to) { variant::copy_lab_build_files(lab::checkout(), to); }

std::string platform_packages()
{
    std::string list = lab::checkout() + "/packages.txt", names;
    std::istringstream lines(lab::read_file(list));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, uses;
        // Lines with fewer than two words (the name, then its uses) or whose name begins with '#'
        // are skipped.
        if (!(words >> name >> uses) || name[0] == '#')
            continue;
        for (const char *use : kPlatformUses)
            if (("," + uses + ",").find("," + std::string(use) + ",") != std::string::npos) {
                names += (names.empty() ? "" : " ") + name;
                break;
            }
    }
    if (names.empty())
        throw lab::Failure(list + " lists no package for learn, lab or check (its FOR column): the platform's "
                                  "image would lack what builds lab; restore the list from the checkout's history");
    return names;
}

void write_script(const std::string &path, const std::string &text)
{
    lab::write_file(path, text);
    // Mode 0755: the owner may write it, and everyone may read and run it.
    chmod(path.c_str(), 0755);
}

}  // namespace lab::autograder
