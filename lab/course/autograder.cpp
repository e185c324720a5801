// lab autograder's command line, and the making of what a platform takes to
// grade a class's submissions as they are handed in: the class read, the
// columns that name a learner settled, and the platform's own make (its row
// of the table in platforms.h; gradescope.cpp, prairielearn.cpp) run in a
// new folder. The help and the errors that list the platforms read the same
// table. The grading itself, run by the platform in its container, is
// autograder_grade.cpp; what goes to every platform, to_platform.h.
#include <algorithm>
#include <iostream>

#include "base/lab.h"
#include "course/autograder.h"
#include "course/class_settings.h"
#include "course/identity.h"
#include "course/platforms.h"
#include "course/to_platform.h"
#include "course/variant.h"

namespace autograder = lab::autograder;
namespace variant = lab::variant;

namespace lab::autograder {

std::vector<std::string> make(const Platform &platform, const std::string &class_dir, const std::string &out,
                              const std::string &image, Identity identity, std::vector<MadeFile> &made)
{
    variant::Class c = variant::read_class(class_dir);
    variant::Settings settings = variant::read_settings(class_dir);
    settle_identity(platform, identity);
    std::vector<std::string> warnings = check_identity(c, identity);
    auto seed = settings.find("seed");
    if (seed == settings.end() || seed->second.empty())
        throw lab::Failure(class_dir + "/class.txt has no seed=: --class names a folder that lab class made");
    Made m{c, class_dir, out, identity, variant::deadline(class_dir, settings), seed->second};
    lab::make_in_new_folder(out, "lab autograder", [&] { made = platform.make(m, image); });
    return warnings;
}

}  // namespace lab::autograder

namespace {

// A row's text as the help shows it: its lines after the first indented to
// the help's column.
std::string indented(const std::string &text, size_t column)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? "\n" + std::string(column, ' ') : std::string(1, c);
    return out;
}

// The help, its platforms and what each takes from the table of platforms.
std::string autograder_help()
{
    const size_t column = 16;   // where an option's words begin
    std::string usage, makes, roots, identity, options;
    size_t width = 0;
    for (const autograder::Platform &p : autograder::platforms())
        width = std::max(width, std::string(p.name).size());
    for (const autograder::Platform &p : autograder::platforms()) {
        usage += std::string(usage.empty() ? "usage: " : "       ") + "lab autograder --platform " + p.name +
                 " --class DIR --out OUT " + p.usage + "\n";
        makes += "  " + std::string(p.name) + std::string(width + 2 - std::string(p.name).size(), ' ') +
                 indented(p.makes_help, width + 4) + "\n";
        roots += (roots.empty() ? "" : ", ") + std::string(p.root);
        identity += (identity.empty() ? "" : "; ") + indented(p.identity_help, column);
        options += "  " + indented(p.options_help, column) + "\n";
    }
    return usage + "       lab autograder --platform " + autograder::platform_names("|", "|") +
           " --grade [--root DIR]\n"
           "\n"
           "Makes what an autograder platform takes to grade the class lab class made in\n"
           "DIR, each submission in a container of its own as it is handed in:\n" + makes +
           "With --grade, grades the submission the platform laid out under DIR (default:\n" + roots +
           ") as the platform runs it, and writes the platform's\n"
           "results.json. Chapter 12 of the guide sets up each platform step by step.\n"
           "\n"
           "  --platform P  " + autograder::platform_names(", ", " or ") + "\n"
           "  --class DIR   a folder lab class made\n"
           "  --out OUT     a new (or empty) folder\n"
           "  --identity COLUMN  the column of the class list that names a learner on the\n"
           "                platform, matched whole and alone: " + identity + "\n" + options +
           "  --grade       grade one submission, inside the platform's container\n"
           "  --root DIR    where the platform's folders are (to try the autograder\n"
           "                in a folder laid out as the platform lays it out)\n";
}

// The platform --platform names; lab::UsageError naming them all when it
// names none.
const autograder::Platform &platform_named(const std::string &name)
{
    if (name.empty())
        throw lab::UsageError("--platform is missing: " + autograder::platform_names(", ", " or "));
    const autograder::Platform *p = autograder::find_platform(name);
    if (!p)
        throw lab::UsageError("--platform " + name + ": the platforms are " +
                              autograder::platform_names(", ", " and "));
    return *p;
}

// What was made, each path in OUT and what the teacher does with it, the
// second column lined up.
void print_made(const std::string &out, const std::vector<autograder::MadeFile> &made)
{
    size_t width = 0;
    for (const autograder::MadeFile &f : made)
        width = std::max(width, f.path.size());
    for (const autograder::MadeFile &f : made)
        std::cout << "  " << out << f.path << std::string(width + 2 - f.path.size(), ' ') << f.next << "\n";
}

}  // namespace

int lab_autograder(const lab::Args &args)
{
    std::string platform, class_dir, out, root, image = "lab-grader";
    autograder::Identity identity;
    bool grade = false;
    bool read = lab::Options()
                    .value("--platform", platform)
                    .value("--class", class_dir)
                    .value("--out", out)
                    .value("--root", root)
                    .value("--image", image)
                    .value("--identity", identity.column)
                    .value("--sid", identity.sid_column)
                    .flag("--grade", [&] { grade = true; })
                    .read(args);
    if (!read) {
        std::cout << autograder_help();
        return 0;
    }
    const autograder::Platform &p = platform_named(platform);
    if (grade) {
        if (!class_dir.empty() || !out.empty() || !identity.column.empty() || !identity.sid_column.empty())
            throw lab::UsageError("--grade grades the submission the platform laid out, with what lab autograder "
                                  "put there: leave out --class, --out, --identity and --sid");
        return autograder::grade(autograder::layout(p, root));
    }
    if (class_dir.empty())
        throw lab::UsageError("--class DIR is missing: a folder lab class made");
    if (out.empty())
        throw lab::UsageError("--out OUT is missing: the folder to make the autograder in");
    std::vector<autograder::MadeFile> made;
    std::vector<std::string> warnings = autograder::make(p, class_dir, out, image, identity, made);
    for (const std::string &w : warnings)
        std::cerr << "lab autograder: " << w << "\n";
    std::cout << "made the " << platform << " autograder of " << class_dir << " in " << out << ":\n";
    print_made(out, made);
    std::cout << "it holds every learner's objects: keep it from the learners\n";
    return 0;
}
