// lab autograder: what Gradescope and PrairieLearn take to grade a class's
// submissions as they are handed in, and the grading itself, run by the
// platform in its container (autograder_grade.cpp).
//
//   lab autograder --platform gradescope --class DIR --out OUT [--identity COLUMN] [--sid COLUMN]
//     OUT/autograder.zip, made from OUT/gradescope/: setup.sh (installs what
//     lab needs on Gradescope's Ubuntu image, builds lab, makes the checking
//     user), run_autograder, what builds lab, and the class (class/).
//   lab autograder --platform prairielearn --class DIR --out OUT --identity COLUMN
//     OUT/image/ (a Dockerfile and what builds lab: the grader's image),
//     OUT/serverFilesCourse/lab-class/ (the class), OUT/questions/lab-tasks/
//     (info.json and question.html of an externally graded question).
//   lab autograder --platform P --grade [--root DIR]
//     grades the submission laid out under DIR as the platform lays it out.
//
// The class that goes to a platform holds what grading needs and no more:
// the learners (learners.csv, without their seeds), and in class.txt the points, the deadline and
// the columns of the class list that name a learner there (identity.h); each
// variant's objects and manifest (the values drawn, not the seed they were
// drawn from); not the class's seed, not the variants' sources, not handouts. PrairieLearn's question is named by a uuid drawn
// from the class's seed, so that the class made again (a late learner added)
// makes the same question.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "course/autograder.h"
#include "course/class_settings.h"
#include "course/identity.h"
#include "base/safe_text.h"
#include "exercise/checkout.h"
#include "exercise/exercise.h"
#include "base/files.h"
#include "base/lab.h"
#include "course/platform_files.h"
#include "system/process.h"
#include "exercise/tasks.h"
#include "base/text.h"
#include "course/variant.h"

namespace exercise = lab::exercise;
namespace autograder = lab::autograder;
namespace variant = lab::variant;
namespace late = lab::late;

namespace fs = std::filesystem;

namespace lab::autograder {

namespace {

// What lab needs on the platform's image, to build and to check: the uses of
// the checkout's list of packages (packages.txt) whose packages go there.
const char *const kPlatformUses[] = {"learn", "lab", "check"};
// Where the image keeps lab, on PrairieLearn.
const char kImageLab[] = "/opt/lab";
// The user checks run as where no sandbox can be made (container_check.h).
const char kMakeCheckUser[] = "useradd --system --no-create-home --shell /usr/sbin/nologin labcheck";

// What lab autograder makes the platform's files of.
struct Made {
    const variant::Class &c;
    std::string class_dir, out;
    Identity identity;
    late::Rule deadline;
    std::string seed;
};

// The class as a platform gets it.
void copy_class(const Made &m, const std::string &to)
{
    const variant::Class &c = m.c;
    const std::string &class_dir = m.class_dir;
    lab::write_file(to + "/learners.csv", variant::learners_csv(c, false));
    lab::write_file(to + "/class.txt", "# What lab autograder grades by: the points per task (and partial credit),\n"
                                       "# when the work is due, and the columns of the class list that name a\n"
                                       "# learner on the platform.\n"
                                       "points=" + lab::points_text(c.points) + "\n" +
                                           (c.partial.empty() ? "" : "partial=" + grading::partial_text(c.partial) + "\n") +
                                           late::rule_lines(m.deadline) + identity_lines(m.identity));
    for (const variant::Learner &l : c.learners) {
        std::string from = class_dir + "/variants/" + l.id, dest = to + "/variants/" + l.id;
        for (const std::string &m : exercise::modules())
            lab::copy_file(from + "/" + m + ".o", dest + "/" + m + ".o");
        variant::Values v = variant::read_manifest(from + "/variant.txt");
        v.seed.clear();   // grading needs the values drawn, not what they were drawn from
        lab::write_file(dest + "/variant.txt", variant::manifest(v));
    }
}

// The packages of kPlatformUses, from the checkout's packages.txt, as one
// line of names.
std::string platform_packages()
{
    std::string list = lab::checkout() + "/packages.txt", names;
    std::istringstream lines(lab::read_file(list));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, uses;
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

void copy_lab_sources(const std::string &to) { variant::copy_lab_build_files(lab::checkout(), to); }

void write_script(const std::string &path, const std::string &text)
{
    lab::write_file(path, text);
    chmod(path.c_str(), 0755);
}

void make_gradescope(const Made &m)
{
    const std::string &out = m.out;
    std::string dir = out + "/gradescope";
    copy_lab_sources(dir);
    copy_class(m, dir + "/class");
    write_script(dir + "/setup.sh",
                 std::string("#!/usr/bin/env bash\n"
                             "# Gradescope runs this once, as root, when it builds the autograder's image:\n"
                             "# what lab needs, lab built from its sources, the user checks run as where no\n"
                             "# sandbox can be made, and the class kept from that user.\n"
                             "set -euo pipefail\n"
                             "apt-get update -q\n"
                             "DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends ") +
                     platform_packages() + "\n" + "make -C /autograder/source -j\"$(nproc)\" build/lab\n" + kMakeCheckUser +
                     " || true\nchmod 700 /autograder/source/class\n");
    write_script(dir + "/run_autograder",
                 "#!/bin/sh\n"
                 "# Gradescope runs this for every submission, with the learner's files in\n"
                 "# /autograder/submission; lab writes /autograder/results/results.json.\n"
                 "# AUTOGRADER_ROOT tries it in a folder laid out as /autograder is.\n"
                 "root=\"${AUTOGRADER_ROOT:-/autograder}\"\n"
                 "exec \"$root/source/build/lab\" autograder --platform gradescope --grade --root \"$root\"\n");
    // The zip holds the folder's files at its top, as Gradescope wants.
    lab::ProcOptions in_dir;
    in_dir.cwd = dir;
    lab::Proc p = lab::run({"zip", "-q", "-r", "-X", fs::absolute(out + "/autograder.zip").string(), "."}, in_dir);
    if (!p.ok())
        throw lab::Failure("cannot make " + out + "/autograder.zip with zip: " + lab::first_line(p.err + p.out) +
                           " (Debian, Ubuntu: apt-get install zip)");
}

// Text within an HTML attribute's quotes.
std::string attribute_text(const std::string &s) { return lab::html_text(s, 200); }

// The question: the learner's files, and the identifier of the class
// list's column the teacher named (the name is the teacher's, still shown
// as text).
std::string question_html(const std::string &column)
{
    std::string names, list;
    for (int task = 1; task <= lab::kTasks; ++task) {
        list += "    <li>Task " + std::to_string(task) + ", " + lab::task_title(task) + ": <code>" +
                lab::task_file_names(task) + "</code></li>\n";
        for (const std::string &ext : lab::task_extensions(task))
            names += (names.empty() ? "" : ", ") + std::string("task") + std::to_string(task) + ext;
    }
    return "<pl-question-panel>\n"
           "  <p>Hand in a file for each task you did, as chapter 10 of the guide and your\n"
           "  handout's <code>mine/README.md</code> say:</p>\n"
           "  <ul>\n" + list + "  </ul>\n"
           "  <p>Each is checked against your own objects, as <code>lab check</code> checks it.</p>\n"
           "</pl-question-panel>\n"
           "<pl-string-input answers-name=\"" + kLearnerAnswer + "\" label=\"Your " + attribute_text(column) +
           ", as your teacher's class list has it\" remove-spaces=\"true\"></pl-string-input>\n"
           "<pl-file-upload optional-file-names=\"" + names + "\"></pl-file-upload>\n"
           "<pl-submission-panel>\n"
           "  <pl-external-grader-results></pl-external-grader-results>\n"
           "  <pl-file-preview></pl-file-preview>\n"
           "</pl-submission-panel>\n";
}

void make_prairielearn(const Made &m, const std::string &image)
{
    const std::string &out = m.out;
    copy_lab_sources(out + "/image");
    lab::write_file(out + "/image/Dockerfile",
                        std::string("# The image PrairieLearn grades the lab's submissions in: lab, built from\n"
                                    "# its sources, and the user checks run as where no sandbox can be made.\n"
                                    "# The class is not in it: it comes with each grading job, from the\n"
                                    "# course's serverFilesCourse/lab-class/.\n"
                                    "# BASE: any Debian or Ubuntu image (docker build --build-arg BASE=...).\n"
                                    "ARG BASE=ubuntu:24.04\n"
                                    "FROM ${BASE}\n"
                                    "RUN apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "
                                    "--no-install-recommends ") +
                            platform_packages() + " && rm -rf /var/lib/apt/lists/*\nCOPY . " + kImageLab + "\nRUN make -C " +
                            kImageLab + " -j\"$(nproc)\" build/lab && " + kMakeCheckUser + "\n");
    copy_class(m, out + "/serverFilesCourse/lab-class");
    lab::write_file(out + "/questions/lab-tasks/info.json",
                    question_info_json(variant::class_uuid(m.seed, "prairielearn question lab-tasks"), image,
                                       std::string(kImageLab) + "/build/lab autograder --platform prairielearn --grade"));
    lab::write_file(out + "/questions/lab-tasks/question.html", question_html(m.identity.column));
}

}  // namespace

std::string platform_name(Platform platform)
{
    return platform == Platform::Gradescope ? "gradescope" : "prairielearn";
}

Layout layout(Platform platform, const std::string &root)
{
    Layout l;
    l.platform = platform;
    if (platform == Platform::Gradescope) {
        l.root = root.empty() ? "/autograder" : root;
        l.submission = l.root + "/submission";
        l.metadata = l.root + "/submission_metadata.json";
        l.class_dir = l.root + "/source/class";
    } else {
        l.root = root.empty() ? "/grade" : root;
        l.submission = l.root + "/student";
        l.metadata = l.root + "/data/data.json";
        l.class_dir = l.root + "/serverFilesCourse/lab-class";
    }
    l.results = l.root + "/results/results.json";
    return l;
}

std::vector<std::string> make(Platform platform, const std::string &class_dir, const std::string &out,
                              const std::string &image, Identity identity)
{
    variant::Class c = variant::read_class(class_dir);
    variant::Settings settings = variant::read_settings(class_dir);
    if (identity.column.empty()) {
        if (platform == Platform::PrairieLearn)
            throw lab::UsageError("--identity COLUMN is missing: the column of the class list whose value the "
                                  "question asks each learner for (a student number, an email ...)");
        identity.column = "email";   // the email of each learner's Gradescope account
    }
    if (platform == Platform::PrairieLearn && !identity.sid_column.empty())
        throw lab::UsageError("--sid is Gradescope's: PrairieLearn's question asks for the --identity column alone");
    std::vector<std::string> warnings = check_identity(c, identity);
    auto seed = settings.find("seed");
    if (seed == settings.end() || seed->second.empty())
        throw lab::Failure(class_dir + "/class.txt has no seed=: --class names a folder that lab class made");
    Made m{c, class_dir, out, identity, variant::deadline(class_dir, settings), seed->second};
    lab::make_in_new_folder(out, "lab autograder", [&] {
        if (platform == Platform::Gradescope)
            make_gradescope(m);
        else
            make_prairielearn(m, image);
    });
    return warnings;
}

}  // namespace lab::autograder

namespace {

const char kAutograderHelp[] =
    "usage: lab autograder --platform gradescope --class DIR --out OUT [--identity COLUMN] [--sid COLUMN]\n"
    "       lab autograder --platform prairielearn --class DIR --out OUT --identity COLUMN [--image NAME]\n"
    "       lab autograder --platform gradescope|prairielearn --grade [--root DIR]\n"
    "\n"
    "Makes what an autograder platform takes to grade the class lab class made in\n"
    "DIR, each submission in a container of its own as it is handed in:\n"
    "  gradescope    OUT/autograder.zip, to upload as the assignment's autograder\n"
    "  prairielearn  OUT/image/ (docker build it, and push it as NAME),\n"
    "                OUT/serverFilesCourse/lab-class/ and OUT/questions/lab-tasks/,\n"
    "                to copy into the course's folders of the same names\n"
    "With --grade, grades the submission the platform laid out under DIR (default:\n"
    "/autograder, /grade) as the platform runs it, and writes the platform's\n"
    "results.json. Chapter 12 of the guide sets up each platform step by step.\n"
    "\n"
    "  --platform P  gradescope or prairielearn\n"
    "  --class DIR   a folder lab class made\n"
    "  --out OUT     a new (or empty) folder\n"
    "  --identity COLUMN  the column of the class list that names a learner on the\n"
    "                platform, matched whole and alone: on Gradescope the one holding\n"
    "                each learner's account email (default: email); on PrairieLearn\n"
    "                the one whose value the question asks the learner for (id, or\n"
    "                a column of yours, such as a student number)\n"
    "  --sid COLUMN  Gradescope: the column holding the student id of each\n"
    "                learner's account, tried when their email is not in the list\n"
    "  --image NAME  the grader's Docker image, as PrairieLearn pulls it\n"
    "                (default: lab-grader; push it to Docker Hub as YOU/lab-grader)\n"
    "  --grade       grade one submission, inside the platform's container\n"
    "  --root DIR    where the platform's folders are (to try the autograder\n"
    "                in a folder laid out as the platform lays it out)\n";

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
        std::cout << kAutograderHelp;
        return 0;
    }
    if (platform != "gradescope" && platform != "prairielearn")
        throw lab::UsageError(platform.empty() ? "--platform is missing: gradescope or prairielearn"
                                               : "--platform " + platform + ": the platforms are gradescope and "
                                                                            "prairielearn");
    autograder::Platform p =
        platform == "gradescope" ? autograder::Platform::Gradescope : autograder::Platform::PrairieLearn;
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
    std::vector<std::string> warnings = autograder::make(p, class_dir, out, image, identity);
    for (const std::string &w : warnings)
        std::cerr << "lab autograder: " << w << "\n";
    std::cout << "made the " << platform << " autograder of " << class_dir << " in " << out << ":\n";
    if (p == autograder::Platform::Gradescope)
        std::cout << "  " << out << "/autograder.zip  upload it as the assignment's autograder\n";
    else
        std::cout << "  " << out << "/image/                        docker build -t " << image << " " << out
                  << "/image, and push it\n"
                  << "  " << out << "/serverFilesCourse/lab-class/  into the course's serverFilesCourse/\n"
                  << "  " << out << "/questions/lab-tasks/          into the course's questions/\n";
    std::cout << "it holds every learner's objects: keep it from the learners\n";
    return 0;
}
