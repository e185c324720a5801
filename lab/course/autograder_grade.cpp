// Grading one submission inside a platform's container, as the platform
// runs the autograder lab autograder made: the learner found by what the
// platform says of the submitter, their files checked against their own
// variant with lab check's rules, and the platform's results.json written,
// whatever happens (an unknown submitter, a missing file, a file of the
// wrong kind, a class that cannot be read).
//
// The learner's files are as hostile here as on the teacher's machine. Where
// bwrap can make its sandbox, every check runs in it, as lab grade's do;
// where it cannot (Docker's defaults forbid the namespaces it needs), the
// container is the submission's sandbox and the check runs as an
// unprivileged user that cannot read the class (container_check.h).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

#include "course/autograder.h"
#include "course/container_check.h"
#include "course/copies.h"
#include "base/files.h"
#include "course/grading.h"
#include "base/lab.h"
#include "system/learner_file.h"
#include "course/platform_files.h"
#include "system/process.h"
#include "base/safe_text.h"
#include "system/sandbox.h"
#include "exercise/tasks.h"
#include "course/variant.h"

namespace fs = std::filesystem;

namespace autograder {

namespace {

std::string folded(std::string s)
{
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    s = a == std::string::npos ? "" : s.substr(a, b - a + 1);
    for (char &c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The learner the platform's names point to: by their id, or by any other
// column of the class list (an email, a student number), case aside.
const variant::Learner *find_learner(const variant::Class &c, const std::vector<std::string> &names,
                                     const std::string &how_to_say, Outcome &o)
{
    std::vector<const variant::Learner *> found;
    for (const std::string &name : names) {
        std::string n = folded(name);
        for (const variant::Learner &l : c.learners) {
            bool match = !n.empty() && folded(l.id) == n;
            for (const std::string &value : l.more)
                match = match || (!n.empty() && folded(value) == n);
            if (match && std::find(found.begin(), found.end(), &l) == found.end())
                found.push_back(&l);
        }
    }
    std::string given;
    for (const std::string &n : names)
        given += (given.empty() ? "" : ", ") + lab::printable(n, 200);
    o.learners_doing = found.size() != 1;
    if (found.empty() && names.empty())
        o.problem = "This submission does not say whose it is, so it was not graded: " + how_to_say;
    else if (found.empty())
        o.problem = "No learner of the class list is " + given + ", so this submission was not graded: " +
                    how_to_say;
    else if (found.size() > 1)
        o.problem = "This submission names " + std::to_string(found.size()) + " learners of the class list (" +
                    given + "), and each has objects of their own: hand in your own work, alone.";
    return found.size() == 1 ? found[0] : nullptr;
}

// The folder holding the learner's files: the platform's, or the one
// folder in it when the learner handed in their folder whole.
std::string files_folder(const Layout &l)
{
    std::string folder = fs::path(l.submission).filename().string();
    std::vector<std::string> inside;
    std::error_code ec;
    for (fs::directory_iterator it(l.submission, ec), end; !ec && it != end; it.increment(ec))
        inside.push_back(it->path().filename().string());
    struct stat st;
    if (inside.size() == 1 && lstat((l.submission + "/" + inside[0]).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        folder += "/" + inside[0];
    return folder;
}

void grade_tasks(const Layout &l, const variant::Class &c, const variant::Learner &learner, Outcome &o)
{
    std::string variant_dir = l.class_dir + "/variants/" + learner.id;
    std::map<std::string, variant::Values> values;
    for (const variant::Learner &other : c.learners)
        values[other.id] = variant::read_manifest(l.class_dir + "/variants/" + other.id + "/variant.txt");
    grading::Copies copies(c, l.class_dir, values);
    const std::string base = fs::path(l.submission).parent_path().string(), folder = files_folder(l);

    bool sandboxed = lab::Sandbox::unavailable().empty();
    std::unique_ptr<ContainerCheck> container;
    if (!sandboxed)
        container = std::make_unique<ContainerCheck>(variant_dir);
    std::string scratch = fs::temp_directory_path().string() + "/lab-autograder-printed";
    std::vector<std::string> notes;
    for (int task = 1; task <= lab::kTasks; ++task) {
        TaskOutcome t;
        t.task = task;
        t.max_points = c.points[task - 1];
        grading::Found f = grading::find_task_file(base, folder, task);
        grading::Verdict v;
        std::string printed, bytes;
        if (f.verdict) {
            v = *f.verdict;
        } else {
            try {
                bytes = lab::read_learner_file(base + "/" + f.file);
            } catch (const lab::Failure &e) {
                v = {"fail", std::string(e.what()).substr(base.size() + 1)};
            }
        }
        if (!f.verdict && v.result.empty()) {
            if (container) {
                v = container->check(task, f.file, bytes, values[learner.id].target, &printed);
            } else {
                grading::Checker checker{lab::self(), true, {}};
                checker.options.cwd = base;
                std::string printed_to = scratch + "-" + std::to_string(getpid()) + "-" + std::to_string(task);
                v = grading::check(checker, task, f.file, values[learner.id].target, variant_dir, printed_to);
                printed = fs::exists(printed_to) ? lab::read_file(printed_to) : "";
                std::error_code ignored;
                fs::remove(printed_to, ignored);
            }
            std::string note = copies.note(learner.id, bytes, printed);
            if (!note.empty())
                notes.push_back("task " + std::to_string(task) + ": " + note);
        }
        t.result = v.result;
        t.feedback = lab::printable(v.feedback, lab::kFieldCap);
        t.points = t.result == "pass" ? t.max_points : 0;
        o.tasks.push_back(t);
    }
    for (const std::string &n : notes)
        o.teacher_note += (o.teacher_note.empty() ? "" : "\n") + lab::printable(n);
}

}  // namespace

int grade(const Layout &l)
{
    Outcome o;
    try {
        // The class stays root's: no learner's code reads it.
        if (geteuid() == 0)
            chmod(l.class_dir.c_str(), 0700);
        variant::Class c = variant::read_class(l.class_dir);
        const std::string how_to_say =
            l.platform == Platform::PrairieLearn
                ? "give your email or student number as your teacher's class list has it, and hand in again."
                : "ask your teacher to add the email you hand in with to the class list.";
        const variant::Learner *learner = find_learner(c, submitters(l), how_to_say, o);
        if (learner) {
            o.learner = learner->id + " (" + lab::printable(learner->name, 200) + ")";
            grade_tasks(l, c, *learner, o);
        }
    } catch (const std::runtime_error &e) {
        // A class that cannot be read, the platform's file missing, no way to
        // check safely: the learner is told it is not their doing; the
        // teacher reads why in the autograder's output.
        std::cout << "lab autograder: " << lab::printable(e.what()) << "\n";
        o.tasks.clear();
        o.learners_doing = false;
        o.problem = "The autograder could not grade this submission; it is not your doing, and your teacher "
                    "can see why in the autograder's output. Hand in again once they have put it right.";
    }
    std::cout << "lab autograder: " << (o.learner.empty() ? "no learner" : o.learner) << "\n";
    for (const TaskOutcome &t : o.tasks)
        std::cout << "  task " << t.task << ": " << t.result << " (" << lab::points_number(t.points) << " of "
                  << lab::points_number(t.max_points) << ")\n";
    if (!o.problem.empty())
        std::cout << "  " << o.problem << "\n";
    if (!o.teacher_note.empty())
        std::cout << "copied work (for the teacher):\n" << o.teacher_note << "\n";
    fs::create_directories(fs::path(l.results).parent_path());
    lab::replace_file(l.results, results_json(l, o));
    return 0;
}

}  // namespace autograder
