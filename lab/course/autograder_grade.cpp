// Grading one submission inside a platform's container, as the platform
// runs the autograder lab autograder made, each platform's part read from
// its row (platforms.h): the learner found by what the platform says of the
// submitter, in the column of the class list the teacher named
// (identity.h), or a group's members each by their own; their files checked
// against their own variant with lab check's rules, late work by the
// platform's dates where it gives them (Gradescope does) and the class's
// late rule (late.h); and the platform's results.json written, whatever
// happens (an unknown submitter, a missing file, a file of the wrong kind, a
// class that cannot be read).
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
#include "course/class_settings.h"
#include "course/container_check.h"
#include "course/copies.h"
#include "base/files.h"
#include "course/grading.h"
#include "course/identity.h"
#include "base/lab.h"
#include "system/learner_file.h"
#include "course/platform_files.h"
#include "system/process.h"
#include "base/safe_text.h"
#include "system/sandbox.h"
#include "exercise/tasks.h"
#include "course/variant.h"

namespace fs = std::filesystem;

namespace lab::autograder {

namespace {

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

// One learner's tasks, from their files in base/folder, each task worth
// `share` of its points (a group's members share them) and `factor` of that
// once it is late.
void grade_tasks(const Layout &l, const variant::Class &c, const variant::Learner &learner, const std::string &folder,
                 double share, double factor, Outcome &o, const std::string &member = "")
{
    std::string variant_dir = l.class_dir + "/variants/" + learner.id;
    std::map<std::string, variant::Values> values;
    for (const variant::Learner &other : c.learners)
        values[other.id] = variant::read_manifest(l.class_dir + "/variants/" + other.id + "/variant.txt");
    grading::Copies copies(c, l.class_dir, values);
    const std::string base = fs::path(l.submission).parent_path().string();

    bool sandboxed = lab::Sandbox::unavailable().empty();
    std::unique_ptr<ContainerCheck> container;
    if (!sandboxed)
        container = std::make_unique<ContainerCheck>();
    std::vector<std::string> notes;
    const std::string who = member.empty() ? "" : member + ", ";
    for (int task = 1; task <= lab::kTasks; ++task) {
        TaskOutcome t;
        t.member = member;
        t.task = task;
        t.max_points = c.points[task - 1] * share;
        grading::Found f = grading::find_task_file(base, folder, task);
        grading::Verdict v;
        std::string bytes;
        if (f.verdict) {
            v = *f.verdict;
        } else {
            try {
                bytes = lab::read_learner_file(base + "/" + f.file);
            } catch (const lab::Failure &e) {
                v.task = task;
                v.result = grading::Result::Refused;
                v.feedback = std::string(e.what()).substr(base.size() + 1);
            }
            if (v.task == 0 && container) {
                v = container->check(task, base, f.file, values.at(learner.id).target, variant_dir);
            } else if (v.task == 0) {
                grading::Checker checker{lab::self(), true, {}};
                checker.options.cwd = base;
                v = grading::check(checker, task, f.file, values.at(learner.id).target, variant_dir);
            }
            std::string note = grading::said(copies.note(learner.id, bytes, v.printed));
            if (!note.empty())
                notes.push_back(who + "task " + std::to_string(task) + ": " + note);
        }
        if (!v.teacher.empty())
            notes.push_back(who + "task " + std::to_string(task) + ": " + v.teacher);
        t.result = grading::grade_word(v.result);
        t.feedback = lab::printable(v.feedback, lab::kFieldCap);
        t.points = t.max_points * factor * grading::credit_share(c.partial, task, v.result, v.faults);
        o.tasks.push_back(t);
    }
    for (const std::string &n : notes)
        o.teacher_note += (o.teacher_note.empty() ? "" : "\n") + lab::printable(n);
}

// A group's submission: each member graded against their own variant, from
// the folder named by their id, each task worth its points shared between
// them (Gradescope gives a group one score); refused when a member has no
// folder, since nothing else says whose a file is.
void grade_group(const Layout &l, const variant::Class &c, const std::vector<const variant::Learner *> &members,
                 double factor, Outcome &o)
{
    const std::string base = fs::path(l.submission).parent_path().string(), folder = files_folder(l);
    std::string ids, lacking;
    for (const variant::Learner *m : members) {
        ids += (ids.empty() ? "" : ", ") + m->id;
        // A folder itself, not a link (which may lead anywhere, or round to itself).
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(base + "/" + folder + "/" + m->id, ec)))
            lacking += (lacking.empty() ? "" : ", ") + m->id + "/";
    }
    if (!lacking.empty()) {
        o.learners_doing = true;
        o.problem = "This is a group submission of " + std::to_string(members.size()) + " learners (" + ids +
                    "), and each of you has objects of your own, so it was not graded: no folder " + lacking +
                    " says whose files are whose. Hand in a folder for each of you, named by your id and holding "
                    "your task files (" + members[0]->id + "/task1.o ...), or hand in alone.";
        return;
    }
    for (const variant::Learner *m : members) {
        o.whose += (o.whose.empty() ? "" : " and ") + m->id + " (" + lab::printable(m->name, 200) + ")";
        grade_tasks(l, c, *m, folder + "/" + m->id, 1.0 / members.size(), factor, o, m->id);
    }
    o.learner = o.whose;
}

// How late the platform says the work is, by its submission time and due
// dates (the class's late rule applied); on time where it gives no time
// (PrairieLearn gives none).
double lateness(const Layout &l, const variant::Settings &settings, const Submission &sub, Outcome &o)
{
    if (!sub.created_at)
        return 1;
    late::Rule rule = late::with_platform_dates(variant::deadline(l.class_dir, settings), sub.due_date,
                                                sub.late_due_date);
    late::Lateness how = late::assess(rule, *sub.created_at);
    o.late = late::describe(rule, how);
    return how.factor;
}

}  // namespace

int grade(const Layout &l)
{
    Outcome o;
    try {
        // The class, the folder holding it, and the platform's file of who
        // handed in stay root's: no learner's code reads or lists them.
        if (geteuid() == 0) {
            chmod(l.class_dir.c_str(), 0700);
            chmod(fs::path(l.class_dir).parent_path().c_str(), 0711);
            chmod(l.metadata.c_str(), 0600);
        }
        variant::Class c = variant::read_class(l.class_dir);
        variant::Settings settings = variant::read_settings(l.class_dir);
        Identity id = read_identity(settings, l.class_dir + "/class.txt");
        Submission sub = l.platform->read_submission(l.metadata);
        double factor = lateness(l, settings, sub, o);
        std::vector<const variant::Learner *> members = l.platform->members(c, id, sub, o);
        o.learners_doing = !o.problem.empty();
        if (members.size() == 1) {
            o.learner = members[0]->id + " (" + lab::printable(members[0]->name, 200) + ")";
            // A claim is a claim: the results name nobody.
            o.whose = l.platform->claimed ? "the learner whose " + lab::printable(id.column, 60) + " you gave"
                                          : o.learner;
            grade_tasks(l, c, *members[0], files_folder(l), 1, factor, o);
        } else if (members.size() > 1) {
            grade_group(l, c, members, factor, o);
        }
    } catch (const std::runtime_error &e) {
        // A class that cannot be read, the platform's file missing, no way to
        // check safely: the learner is told it is not their doing; the
        // teacher reads why in the autograder's output.
        std::cout << "lab autograder: " << lab::one_line(e.what()) << "\n";
        o.tasks.clear();
        o.learners_doing = false;
        o.late.clear();
        o.problem = "The autograder could not grade this submission; it is not your doing, and your teacher "
                    "can see why in the autograder's output. Hand in again once they have put it right.";
    }
    std::cout << "lab autograder: " << (o.learner.empty() ? "no learner" : o.learner) << "\n";
    for (const TaskOutcome &t : o.tasks)
        std::cout << "  " << (t.member.empty() ? "" : t.member + ", ") << "task " << t.task << ": " << t.result
                  << " (" << lab::points_number(t.points) << " of " << lab::points_number(t.max_points) << ")\n";
    if (!o.late.empty())
        std::cout << "  " << o.late << "\n";
    if (!o.problem.empty())
        std::cout << "  " << o.problem << "\n";
    if (!o.teacher_note.empty())
        std::cout << "for the teacher (copied work, or what kept lab from checking a file):\n" << o.teacher_note
                  << "\n";
    fs::create_directories(fs::path(l.results).parent_path());
    lab::replace_file(l.results, l.platform->results_json(o));
    return 0;
}

}  // namespace lab::autograder
