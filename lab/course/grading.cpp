// Grading one task: see grading.h.
#include "course/grading.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "base/safe_text.h"
#include "course/misnamed.h"
#include "exercise/tasks.h"
#include "system/learner_file.h"
#include "system/sandbox.h"

namespace fs = std::filesystem;

namespace lab::grading {

namespace {

// Builds a verdict the grader decides itself, without a record from lab check (nothing handed in,
// a refused file, lab's own error); every other field, such as points and teacher, keeps Verdict's
// defaults.
Verdict grader_found(int task, Result result, const std::string &feedback)
{
    Verdict v;
    v.task = task;
    v.result = result;
    v.feedback = feedback;
    return v;
}

// The limits of one whole lab check: its own reading and comparing (the
// compiler, the linker and the program it runs set their own, lower, ones);
// the time is on the clock, for all its steps.
constexpr double kCheckSeconds = 180;
// Pairs of resource and limit for options.limits: memory, file size and open files come from
// lab::kToolLimits, and CPU seconds from kCheckSeconds, which is also the wall-clock timeout set
// in check().
std::vector<std::pair<int, rlim_t>> check_limits()
{
    return {{RLIMIT_DATA, lab::kToolLimits.memory},
            {RLIMIT_CPU, static_cast<rlim_t>(kCheckSeconds)},
            {RLIMIT_FSIZE, lab::kToolLimits.file_size},
            {RLIMIT_NOFILE, static_cast<rlim_t>(lab::kToolLimits.files)}};
}

// Why a check gave no record, for the teacher.
std::string no_record(const lab::Proc &p, const std::string &why)
{
    // Names the first cause that holds, in this order: not started, past its time, over the output
    // cap, killed by a signal; only a process that ended by itself gets `why`, the reason its
    // record was not taken. For example, a timeout reads "ran past 180 s and was stopped".
    std::string what = !p.not_started.empty() ? "could not be started: " + p.not_started
                       : p.timed_out          ? "ran past " + std::to_string(int(kCheckSeconds)) + " s and was stopped"
                       : p.too_much           ? "wrote more than a record and was stopped"
                       : p.signal             ? "was killed by signal " + std::to_string(p.signal)
                                              : "gave no record of its verdict (" + why + ")";
    // Only the first line of stderr is kept; with no newline, find gives npos and the whole text
    // is kept.
    std::string err = p.err.substr(0, p.err.find('\n'));
    return "lab check " + what + (err.empty() ? "" : "; it said: " + err);
}

}  // namespace

// NotMet and Refused both grade as "fail"; Error leaves the switch and gets "error", as would any
// value the switch does not list.
std::string grade_word(Result r)
{
    switch (r) {
    case Result::Met:
        return "pass";
    case Result::NotMet:
    case Result::Refused:
        return "fail";
    case Result::Missing:
        return "missing";
    case Result::Error:
        break;
    }
    return "error";
}

// Uses lstat, so a link in place of the folder is not followed: it fails S_ISDIR and is refused. A
// folder that does not exist at all makes the task Missing.
Found find_task_file(const std::string &base, const std::string &folder, int task)
{
    Found f;
    std::string b = base + "/";
    struct stat st;
    if (lstat((b + folder).c_str(), &st) != 0) {
        f.verdict = grader_found(task, Result::Missing, "nothing handed in: there is no folder " + folder);
        return f;
    }
    if (!S_ISDIR(st.st_mode)) {
        // A regular file gets its own message; anything else gets not_a_learner_file's reason, cut
        // by the length of "base/" so that it names folder rather than base/folder.
        f.verdict = grader_found(task, Result::Refused,
                                 S_ISREG(st.st_mode) ? folder + ": is a file, not a folder of the learner's files"
                                                     : lab::not_a_learner_file(b + folder).substr(b.size()));
        return f;
    }
    std::vector<std::string> found;
    // Each extension the task allows is tried by its exact name. lstat also counts a link or other
    // non-regular entry as found, so that not_a_learner_file judges it below rather than it
    // counting as missing.
    for (const std::string &ext : lab::task_extensions(task)) {
        std::string name = folder + "/task" + std::to_string(task) + ext;
        if (lstat((b + name).c_str(), &st) == 0)
            found.push_back(name);
    }
    if (found.empty()) {
        std::string missing = "no " + lab::task_file_names(task) + " in " + folder;
        // A misnamed file is only mentioned in the feedback: the task still counts as Missing.
        if (std::string like = misnamed_files(base, folder, task); !like.empty())
            missing += ", but there is " + like + ": a task's file is taken by its exact name, at the top of " +
                       folder + ", so this task counts as missing";
        f.verdict = grader_found(task, Result::Missing, missing);
    } else if (found.size() > 1) {
        std::string names;
        for (size_t k = 0; k < found.size(); ++k)
            names += (k ? ", " : "") + fs::path(found[k]).filename().string();
        // Two or more candidates, e.g. task3.c and task3.o, refuse the task, since the grader
        // cannot choose which one to check.
        f.verdict = grader_found(task, Result::Refused,
                                 "more than one file for task " + std::to_string(task) + " (" + names + "): hand in one");
    } else if (std::string why = lab::not_a_learner_file(b + found[0]); !why.empty()) {
        f.verdict = grader_found(task, Result::Refused, why.substr(b.size()));
    } else {
        // On success, file is relative to base (folder/task3.c) and verdict stays empty; the
        // caller tells the two outcomes apart by whether verdict is set.
        f.file = found[0];
    }
    return f;
}

Verdict check(const Checker &checker, int task, const std::string &file, const std::string &target,
              const std::string &variant_dir)
{
    // Starts from the caller's options (its cwd and user) and overrides only the check's own
    // limits. With throw_if_not_started false, a failed start comes back in p.not_started and
    // becomes an Error verdict rather than an exception.
    lab::ProcOptions options = checker.options;
    options.timeout = kCheckSeconds;
    // 1 << 20 is 1 MiB.
    options.cap = 1 << 20;   // a record: feedback of at most a few KiB, and the program's output
    options.contained = true;
    options.limits = check_limits();
    options.throw_if_not_started = false;
    // The variant folder is made absolute because the check runs in options.cwd, which need not be
    // the grader's own working directory.
    lab::Proc p = lab::run({checker.lab, "check", std::to_string(task), file, "--line", target, "--variant",
                            fs::absolute(variant_dir).string(), checker.sandbox ? "--sandbox" : "--no-sandbox",
                            "--json"},
                           options);
    std::string why;
    std::optional<Verdict> v;
    // A record is read only from a process that ended by itself; otherwise v stays empty and
    // no_record names the cause.
    if (p.not_started.empty() && !p.timed_out && !p.too_much && !p.signal)
        v = lab::read_verdict(p.out, &why);
    // A record for another task is refused unless it is an Error record; a Missing record is
    // always refused, as is one whose result's exit status differs from the status the process
    // actually exited with. Each branch sets why and clears v with the comma operator.
    if (v && v->task != task && v->result != Result::Error)
        why = "its record is of task " + std::to_string(v->task), v.reset();
    else if (v && (v->result == Result::Missing || lab::exit_status(v->result) != p.status))
        why = "its record says " + std::string(lab::result_word(v->result)) + " but it exited with status " +
              std::to_string(p.status),
        v.reset();
    // The learner sees only that the check failed; the reason goes to the teacher field.
    if (!v) {
        Verdict e = grader_found(task, Result::Error,
                                 "lab could not check this file: the fault is lab's or the grader's, not yours; "
                                 "your teacher is told why.");
        e.teacher = no_record(p, why);
        return e;
    }
    // Trailing newlines and carriage returns are stripped from the feedback.
    while (!v->feedback.empty() && (v->feedback.back() == '\n' || v->feedback.back() == '\r'))
        v->feedback.pop_back();
    // Overwrites the task, which can differ in an accepted Error record; points are 1 only for Met
    // and 0 for every other result.
    v->task = task;
    v->points = v->result == Result::Met ? 1 : 0;
    return *v;
}

}  // namespace lab::grading
