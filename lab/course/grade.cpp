// lab grade: a class's submissions checked against each learner's own
// variant, into a CSV of results (a row per learner and task: id, name,
// task, result, feedback, copied, teacher, printed, sandbox, late days,
// verdict, faults), the scores (a row per learner: points per task and
// total, for a spreadsheet) as CSV and as a spreadsheet file (.xlsx), the
// class summary (course/summary.h), and when
// asked for, each learner's report to hand back (course/reports.h) and the
// scores as a platform's gradebook imports them (course/gradebook.h).
//
// The submissions folder holds one folder per learner, named by their id,
// with a file per task (lab/tasks.h names them). Every task asks for the
// learner's target line (in their variant.txt, and in their handout's
// mine/README.md). Each file is checked by `lab check N FILE --line TARGET
// --variant VARIANT --json`, as the learner can check it, and its verdict
// read from its record (course/grading.h): the feedback is what the learner
// would have seen; the copy note (course/copies.h) and lab's own errors are
// fields of their own, for the teacher.
//
// Every check runs in a sandbox (lab check --sandbox): a learner's file is
// compiled, linked and run where it sees nothing of the class, the other
// learners or the teacher. Without bwrap lab grade refuses, unless the
// teacher asks for --no-sandbox, which the summary and every row then say.
// Files are named relative to the submissions folder, and every field is
// written so that a spreadsheet shows it as text.
//
// Each check runs as one contained process (course/grading.h), in a scratch
// folder of lab grade's own; a scratch folder that a lab grade killed with
// SIGKILL left behind is removed by the next (its lock is free).
//
// Each learner's rows go to RESULTS.partial as soon as they are graded; at
// the end the whole file, in the class's order, replaces RESULTS. A run that
// is stopped (Ctrl-C, SIGTERM, an error) keeps RESULTS.partial, and the same
// command run again grades only the learners it lacks. --id ID grades some
// learners again and replaces their rows.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "course/class_settings.h"
#include "course/copies.h"
#include "base/files.h"
#include "course/gradebook.h"
#include "course/grading.h"
#include "course/late.h"
#include "system/jobs.h"
#include "base/lab.h"
#include "system/learner_file.h"
#include "system/process.h"
#include "system/progress.h"
#include "course/reports.h"
#include "course/results_file.h"
#include "course/summary.h"
#include "base/safe_text.h"
#include "system/sandbox.h"
#include "system/scratch.h"
#include "exercise/tasks.h"
#include "base/text.h"
#include "course/variant.h"

namespace grading = lab::grading;
namespace variant = lab::variant;
namespace late = lab::late;

namespace fs = std::filesystem;

namespace {

// The files a learner hands in, as lab grade's help lists them: the copies
// of objects on one line, the modules (sources or objects) on the next.
std::string task_files()
{
    std::string copies, modules;
    for (int task = 1; task <= lab::kTasks; ++task) {
        const std::vector<std::string> &ext = lab::task_extensions(task);
        std::string &list = lab::task(task).builds_module ? modules : copies;
        list += std::string(list.empty() ? "" : "  ") + "task" + std::to_string(task) + ext[0];
    }
    // "task3.c  task5.c (or .cc .cpp .cxx .o)": the other names said once.
    for (int task = lab::kTasks; task >= 1; --task)
        if (lab::task(task).builds_module) {
            modules = modules.substr(0, modules.rfind("task")) + lab::task_file_names(task);
            break;
        }
    size_t width = std::max(copies.size(), modules.size()) + 3;
    return "  " + copies + std::string(width - copies.size(), ' ') + "copies of phase1.o, phase2.o, phase4.o\n" +
           "  " + modules + std::string(width - modules.size(), ' ') + "a patch module, a phase module\n";
}

const std::string kGradeHelp = std::string() +
    "usage: lab grade --class DIR --submissions FOLDER --out RESULTS.csv [--id ID]... [--scores SCORES.csv]\n"
    "                 [--reports DIR] [--gradebook canvas|moodle]... [--times TIMES.csv]\n"
    "                 [--jobs N] [--no-sandbox]\n"
    "\n"
    "Checks every learner's tasks against their own variant, as lab check does, and\n"
    "writes RESULTS.csv: a row per learner and task, with id, name, task, result\n"
    "(pass, fail, missing, or error when lab itself could not check the file), the\n"
    "feedback the learner would have seen, and for you alone: a note when the work\n"
    "is another learner's (copied), why lab could not check it (teacher), the first\n"
    "line the program printed, the sandbox the check ran in, the late days, lab\n"
    "check's own verdict and the kinds of its faults; and SCORES.csv, for a\n"
    "spreadsheet (ids kept as text, the maximum points in its second row), and\n"
    "the same as SCORES.xlsx, which a spreadsheet opens with no import dialog:\n"
    "a row per learner, with id, name, the class list's other\n"
    "columns, the points of each task (class.txt's points=, 1 each by default), the\n"
    "total, the learner's late days, the copied work found, and why lab could not\n"
    "check a task (teacher). Beside them, RESULTS-summary.txt: per task, how many\n"
    "files were met, not met, missing, refused or not checked, the commonest faults\n"
    "by kind, the late work and the copied work.\n"
    "\n"
    "FOLDER holds a folder per learner, named by their id, with a file per task:\n" +
    task_files() +
    "Every task asks for the learner's target line (their mine/README.md says it).\n"
    "Where class.txt says when the work is due (due=, late=: chapter 12), a file\n"
    "handed in late earns what its late rule says; when each was handed in is its\n"
    "modification time, or what --times says.\n"
    "\n"
    "Each learner's rows are in RESULTS.csv.partial as soon as they are graded; a\n"
    "run that is stopped keeps it, and the same command grades the others.\n"
    "\n"
    "  --class DIR          a folder lab class made\n"
    "  --submissions FOLDER the learners' folders\n"
    "  --out RESULTS.csv    a new file; with --id, an existing one to update\n"
    "  --id ID              grade only this learner (again), replacing their rows\n"
    "                       in RESULTS.csv; may be given more than once\n"
    "  --scores SCORES.csv  where the scores go (default: RESULTS-scores.csv), and\n"
    "                       SCORES.xlsx beside it\n"
    "  --reports DIR        write each learner's report, to hand back: DIR/ID.txt\n"
    "                       and DIR/ID.html, their results, points and feedback\n"
    "                       (nothing of the copied or teacher columns)\n"
    "  --gradebook PLATFORM the scores as PLATFORM's gradebook imports them, canvas\n"
    "                       or moodle, in RESULTS-PLATFORM.csv; may be given twice\n"
    "  --times TIMES.csv    when the files were handed in: PATH,TIME lines, PATH a\n"
    "                       learner's folder or a file in it, TIME as in\n"
    "                       2025-03-31T23:59:00+02:00 (default: each file's\n"
    "                       modification time)\n"
    "  --jobs N             checks run at once (default: the number of processors)\n"
    "  --no-sandbox         check without a sandbox (bwrap), with your own rights:\n"
    "                       any learner's file could then read, change or forge\n"
    "                       anything you can\n";

// RESULTS-scores.csv, RESULTS-summary.txt: a file beside the results.
std::string beside(const std::string &out, const std::string &suffix)
{
    std::string stem = out.size() > 4 && out.compare(out.size() - 4, 4, ".csv") == 0 ? out.substr(0, out.size() - 4)
                                                                                    : out;
    return stem + suffix;
}

// Appends each learner's rows to RESULTS.partial, whole, as they are graded.
class PartialFile {
public:
    PartialFile(const std::string &path, bool fresh) : path_(path)
    {
        fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw lab::Failure("cannot write " + path + ": " + strerror(errno) + " (choose an --out in a folder you can write to)");
        if (fresh)
            add(std::string(grading::kResultsHeader) + "\n");
    }
    ~PartialFile() { close(fd_); }
    void add(const std::string &text)
    {
        if (write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw lab::Failure("cannot write " + path_ + ": " + strerror(errno) + " (is the disk full?)");
    }

private:
    std::string path_;
    int fd_;
};

// Every row's copy note, made again from the files handed in now and the
// line each program printed: a learner graded again changes the notes of
// everyone who shared a file with them.
size_t note_copies(std::vector<grading::Row> &rows, const grading::Copies &copies,
                   const std::map<std::pair<std::string, int>, std::string> &handed_in)
{
    size_t copied = 0;
    for (grading::Row &r : rows) {
        auto bytes = handed_in.find({r.id, r.task});
        r.copied = lab::printable(
            grading::said(copies.note(r.id, bytes == handed_in.end() ? "" : bytes->second, r.printed)));
        copied += !r.copied.empty();
    }
    return copied;
}

// A row of the results from a task's verdict.
grading::Row row_of(const variant::Learner &l, const grading::Verdict &v, const std::string &sandbox)
{
    std::string printed = v.printed.substr(0, v.printed.find('\n'));
    std::string faults;
    for (const std::string &kind : v.faults)
        faults += (faults.empty() ? "" : " ") + kind;
    return {l.id,
            l.name,
            v.task,
            v.result,
            lab::printable(v.feedback, lab::kFieldCap),
            "",
            lab::printable(v.teacher, lab::kFieldCap),
            lab::printable(printed, 200),
            sandbox,
            0,
            faults};
}

std::string summary_line(const std::string &id, const std::vector<grading::Row> &rows)
{
    std::string line = id;
    for (const grading::Row &r : rows)
        if (r.id == id)
            line += "  " + std::to_string(r.task) + ":" + grading::grade_word(r.result);
    return line;
}

// What the teacher asked for.
struct Request {
    std::string class_dir, submissions, out, scores, sheet, summary, partial, times_file, reports;
    std::set<std::string> ids;
    std::set<std::string> gradebooks;
    int jobs = lab::default_jobs();
    bool sandbox = true;
    std::string sandbox_word() const { return sandbox ? "bwrap" : "none (--no-sandbox)"; }
};

// The request from the arguments; nothing when only the help is asked for.
std::optional<Request> read_request(const lab::Args &args)
{
    Request q;
    bool read = lab::Options()
                    .flag("--no-sandbox", [&] { q.sandbox = false; })
                    .value("--class", q.class_dir)
                    .value("--submissions", q.submissions)
                    .value("--out", q.out)
                    .value("--scores", q.scores)
                    .value("--times", q.times_file)
                    .value("--reports", q.reports)
                    .value("--gradebook",
                           [&](const std::string &v) {
                               const std::vector<std::string> &known = grading::gradebook_platforms();
                               if (std::find(known.begin(), known.end(), v) == known.end())
                                   throw lab::UsageError("--gradebook " + v + ": lab writes the gradebooks of " +
                                                         known[0] + " and " + known[1] + "; give one of them");
                               q.gradebooks.insert(v);
                           })
                    .value("--id",
                           [&](const std::string &v) {
                               if (!variant::id_problem(v).empty())
                                   throw lab::UsageError("--id " + v + ": " + variant::id_problem(v));
                               q.ids.insert(v);
                           })
                    .value("--jobs", [&](const std::string &v) { q.jobs = lab::parse_jobs(v); })
                    .read(args);
    if (!read)
        return std::nullopt;
    if (q.class_dir.empty())
        throw lab::UsageError("--class DIR is missing: a folder lab class made");
    if (q.submissions.empty())
        throw lab::UsageError("--submissions FOLDER is missing: a folder per learner, named by their id");
    if (q.out.empty())
        throw lab::UsageError("--out RESULTS.csv is missing: the file to write the results in");
    if (q.scores.empty())
        q.scores = beside(q.out, "-scores.csv");
    q.sheet = beside(q.scores, ".xlsx");
    q.summary = beside(q.out, "-summary.txt");
    q.partial = q.out + ".partial";
    return q;
}

// What a run grades, and what it compares with: the class, the rows kept
// (of learners a stopped run graded whole, or that --id does not name),
// the learners to grade, and every learner's line and files.
struct Plan {
    variant::Class c;
    late::Rule deadline;
    std::optional<late::HandInTimes> times;
    bool continuing = false;   // going on with RESULTS.partial
    std::vector<grading::Row> kept;
    std::vector<const variant::Learner *> to_grade;
    std::map<std::string, variant::Values> values;
    std::optional<grading::Copies> copies;
    std::map<std::pair<std::string, int>, std::string> handed_in;   // (id, task) -> the file's bytes
};

// Whether RESULTS (or RESULTS.partial) may be written, and which rows of
// it are kept.
void plan_rows(const Request &q, Plan &p)
{
    if (q.ids.empty()) {
        if (fs::exists(q.out))
            throw lab::Failure(q.out + " exists: give --id ID to grade some learners again, or choose another "
                                       "--out, or remove it first (it was not changed)");
        p.continuing = fs::exists(q.partial);
        for (const std::string &scores : {q.scores, q.sheet})
            if (!p.continuing && fs::exists(scores))
                throw lab::Failure(scores + " exists: choose another --scores, or remove it first (it was not changed)");
    } else if (fs::exists(q.partial)) {
        throw lab::Failure(q.partial + " holds a grading of the whole class that was stopped: run lab grade "
                                       "without --id to finish it, then grade learners again with --id");
    }
    std::set<std::string> done;
    if (p.continuing || (!q.ids.empty() && fs::exists(q.out))) {
        std::vector<grading::Row> rows = grading::read_results(p.continuing ? q.partial : q.out, p.continuing);
        std::map<std::string, int> count;
        for (const grading::Row &r : rows)
            ++count[r.id];
        for (const grading::Row &r : rows)
            if (p.c.find(r.id) && !q.ids.count(r.id) && count[r.id] == lab::kTasks)
                p.kept.push_back(r);
        for (const grading::Row &r : p.kept)
            done.insert(r.id);
    }
    for (const variant::Learner &l : p.c.learners)
        if ((q.ids.empty() || q.ids.count(l.id)) && !done.count(l.id))
            p.to_grade.push_back(&l);
    if (p.continuing)
        std::cerr << "lab grade: going on with the grading that " << q.partial << " holds: " << done.size()
                  << " of " << p.c.learners.size() << " learners graded already, " << p.to_grade.size()
                  << " to grade\n";
}

// Every learner's line and files, to name copied work: all of the class's,
// whoever is graded now.
void plan_copies(const Request &q, Plan &p)
{
    for (const variant::Learner &l : p.c.learners)
        p.values[l.id] = variant::read_manifest(q.class_dir + "/variants/" + l.id + "/variant.txt");
    p.copies.emplace(p.c, q.class_dir, p.values);
    for (const variant::Learner &l : p.c.learners)
        for (int task = 1; task <= lab::kTasks; ++task) {
            grading::Found f = grading::find_task_file(q.submissions, l.id, task);
            if (f.verdict)
                continue;
            try {
                std::string bytes = lab::read_learner_file(q.submissions + "/" + f.file);
                p.copies->add_submission(l.id, f.file, bytes, p.times->listed(f.file));
                p.handed_in[{l.id, task}] = bytes;
            } catch (const lab::Failure &) {
                // Too large, or changed since: its check says so.
            }
        }
}

Plan make_plan(const Request &q)
{
    Plan p;
    p.c = variant::read_class(q.class_dir);
    p.deadline = variant::deadline(q.class_dir, variant::read_settings(q.class_dir));
    for (const std::string &id : q.ids)
        if (!p.c.find(id))
            throw lab::UsageError("--id " + id + ": no learner of the class has it (" + q.class_dir +
                                  "/learners.csv lists them)");
    if (!fs::is_directory(q.submissions))
        throw lab::Failure(q.submissions + " is not a folder: --submissions names a folder holding a folder "
                                           "per learner, named by their id");
    plan_rows(q, p);
    std::vector<std::string> strays;
    for (const fs::directory_entry &e : fs::directory_iterator(q.submissions))
        if (!p.c.find(e.path().filename().string()))
            strays.push_back(e.path().filename().string());
    std::sort(strays.begin(), strays.end());
    for (const std::string &s : strays)
        std::cerr << "lab grade: " << lab::one_line(q.submissions + "/" + s)
                  << " is not the folder of a learner of the class (their ids name them); not graded\n";
    // Known before the first check, not found out by each.
    if (q.sandbox && !lab::Sandbox::unavailable().empty())
        throw lab::Failure("no sandbox for the learners' files (" + lab::Sandbox::unavailable() +
                           "): install the package bubblewrap (apt-get install bubblewrap), or give "
                           "--no-sandbox to check them with your own rights");
    p.times.emplace(q.submissions, q.times_file);
    plan_copies(q, p);
    return p;
}

// Checks every task of the learners to grade, jobs at a time, into fresh
// (a row per learner and task, in order); each learner's rows go to the
// partial file once they are all there. The signal that stopped it, or 0.
int run_checks(const Request &q, const Plan &p, std::vector<grading::Row> &fresh)
{
    // A folder of lab grade's own, in which each check makes its scratch
    // folder: gone with lab grade, or after the next run when it was
    // killed. nobody (the sandbox's user when lab is root) reaches checks/
    // through it.
    lab::ScratchFolder scratch("lab-grade", lab::scratch_base(!q.sandbox));
    chmod(scratch.path().c_str(), 0711);
    fs::create_directory(scratch.path() + "/checks");
    chmod((scratch.path() + "/checks").c_str(), 0711);
    grading::Checker checker{lab::self(), q.sandbox, {}};
    checker.options.cwd = q.submissions;
    checker.options.env = lab::environment_with("TMPDIR", scratch.path() + "/checks");

    std::optional<PartialFile> partial_file;
    if (q.ids.empty())
        partial_file.emplace(q.partial, !p.continuing);
    lab::Progress progress(p.to_grade.size(), "learners", "lab grade: ");
    fresh.resize(p.to_grade.size() * lab::kTasks);
    std::vector<std::atomic<int>> left(p.to_grade.size());
    for (std::atomic<int> &n : left)
        n = lab::kTasks;
    std::mutex lock;
    try {
        lab::StopOnSignals stop_on_signals;
        lab::parallel_for(fresh.size(), q.jobs, [&](size_t i) {
            size_t k = i / lab::kTasks;
            const variant::Learner &l = *p.to_grade[k];
            int task = static_cast<int>(i % lab::kTasks) + 1;
            grading::Found f = grading::find_task_file(q.submissions, l.id, task);
            grading::Verdict verdict = f.verdict ? *f.verdict
                                                 : grading::check(checker, task, f.file, p.values.at(l.id).target,
                                                                  q.class_dir + "/variants/" + l.id);
            fresh[i] = row_of(l, verdict, q.sandbox_word());
            if (!f.file.empty()) {
                late::Lateness lateness = late::assess(p.deadline, p.times->of(f.file));
                fresh[i].late_days = lateness.days;
                if (lateness.days > 0)
                    fresh[i].feedback += "\n\nThis work was " + late::describe(p.deadline, lateness) + ".";
            }
            if (--left[k] > 0)
                return;
            // The learner is graded: their rows, whole, to the partial file.
            std::lock_guard<std::mutex> g(lock);
            std::vector<grading::Row> mine(fresh.begin() + k * lab::kTasks, fresh.begin() + (k + 1) * lab::kTasks);
            note_copies(mine, *p.copies, p.handed_in);
            std::string lines;
            size_t fails = 0;
            for (const grading::Row &r : mine) {
                lines += grading::results_line(r);
                fails += r.result == lab::Result::NotMet || r.result == lab::Result::Refused;
            }
            if (partial_file)
                partial_file->add(lines);
            progress.done(summary_line(l.id, fresh), fails);
        });
        if (int signal = lab::caught_signal())
            throw lab::Interrupted{signal};   // came after the last check
    } catch (const lab::Interrupted &i) {
        progress.finish();
        return i.signal;
    } catch (const lab::Failure &e) {
        progress.finish();
        throw lab::Failure(std::string(e.what()) +
                           (partial_file ? "; the learners graded so far are in " + q.partial +
                                               ": run the same command again to go on"
                                         : "; " + q.out + " was not changed"));
    }
    progress.finish();
    return 0;
}

// What write_results wrote: the rows that carry a copy note, and the summary.
struct Written {
    size_t copied = 0;
    grading::Summary summary;
};

// RESULTS, SCORES and the summary (and the learners' reports, when asked
// for), the kept rows and the fresh in the class's order, every copy note
// made again.
Written write_results(const Request &q, const Plan &p, const std::vector<grading::Row> &fresh)
{
    std::map<std::string, size_t> order;
    for (size_t i = 0; i < p.c.learners.size(); ++i)
        order[p.c.learners[i].id] = i;
    std::vector<grading::Row> all = p.kept;
    all.insert(all.end(), fresh.begin(), fresh.end());
    Written w;
    w.copied = note_copies(all, *p.copies, p.handed_in);
    std::stable_sort(all.begin(), all.end(), [&](const grading::Row &a, const grading::Row &b) {
        return std::make_pair(order[a.id], a.task) < std::make_pair(order[b.id], b.task);
    });
    std::string text = std::string(grading::kResultsHeader) + "\n";
    for (const grading::Row &r : all)
        text += grading::results_line(r);
    lab::replace_file(q.out, text);
    std::vector<grading::ScoreRow> scores = grading::scores_table(p.c, all, p.deadline);
    lab::replace_file(q.scores, grading::scores_csv(scores));
    lab::replace_file(q.sheet, grading::scores_xlsx(scores));
    if (!q.reports.empty())
        grading::write_reports(q.reports, p.c, all, p.deadline);
    for (const std::string &platform : q.gradebooks)
        lab::replace_file(beside(q.out, "-" + platform + ".csv"), grading::gradebook_csv(platform, p.c, all, p.deadline));
    w.summary = grading::class_summary(p.c, all, q.out);
    lab::replace_file(q.summary, w.summary.text);
    std::error_code ignored;
    fs::remove(q.partial, ignored);
    return w;
}

// What was graded, for the teacher.
void say_summary(const Request &q, const Plan &p, const std::vector<grading::Row> &fresh, const Written &w)
{
    size_t copied = w.copied;
    std::map<std::string, int> totals;
    for (const variant::Learner *l : p.to_grade)
        std::cout << summary_line(l->id, fresh) << "\n";
    for (const grading::Row &r : fresh)
        ++totals[grading::grade_word(r.result)];
    std::cout << "graded " << lab::plural(p.to_grade.size(), "learner", "learners") << ", "
              << lab::plural(fresh.size(), "file", "files") << ": " << totals["pass"]
              << " pass, " << totals["fail"] << " fail, " << totals["missing"] << " missing"
              << (totals["error"] ? ", " + std::to_string(totals["error"]) + " not checked (lab's own error)" : "")
              << "; the results and feedback are in " << q.out << "\n"
              << "each learner's points per task and total are in " << q.scores << ", and in " << q.sheet
              << " for a spreadsheet (no import dialog: ids and names as they are)\n";
    if (!q.reports.empty())
        std::cout << "each learner's report, to hand back, is in " << q.reports << " (ID.txt and ID.html)\n";
    for (const std::string &platform : q.gradebooks)
        std::cout << "the scores as " << platform << "'s gradebook imports them are in "
                  << beside(q.out, "-" + platform + ".csv") << "\n";
    std::cout << "the class, per task (the commonest faults, late and copied work too: " << q.summary << "):\n"
              << w.summary.brief;
    if (totals["error"])
        std::cout << "lab could not check " << lab::plural(totals["error"], "file", "files")
                  << " (no fault of the learners'): the teacher column of " << q.out
                  << " says why; put it right and grade them again with --id\n";
    if (copied)
        std::cout << lab::plural(copied, "file is", "files are") << " another learner's too: the copied column of "
                  << q.out << " and of " << q.scores << " says whose, for you (not the learner)\n";
    size_t late_files =
        std::count_if(fresh.begin(), fresh.end(), [](const grading::Row &r) { return r.late_days > 0; });
    if (late_files)
        std::cout << lab::plural(late_files, "file was", "files were")
                  << " handed in late: each one's row says how late and what it earns, and the late_days column of "
                  << q.scores << " says each learner's latest\n";
    if (!q.sandbox)
        std::cout << "checked without a sandbox (--no-sandbox): the learners' files ran with your rights\n";
}

}  // namespace

int lab_grade(const lab::Args &args)
{
    std::optional<Request> q = read_request(args);
    if (!q) {
        std::cout << kGradeHelp;
        return 0;
    }
    Plan p;
    std::vector<grading::Row> fresh;
    Written written;
    int stopped_by = 0;
    try {
        p = make_plan(*q);
        stopped_by = run_checks(*q, p, fresh);
        if (!stopped_by)
            written = write_results(*q, p, fresh);
    } catch (const lab::UsageError &) {
        throw;
    } catch (const std::runtime_error &e) {
        // lab::Failure, and a folder that cannot be read (std::filesystem's
        // errors): one line, as the others.
        throw lab::Failure(e.what());
    }
    if (stopped_by) {
        std::cerr << "lab grade: stopped by SIG" << sigabbrev_np(stopped_by) << "; "
                  << (q->ids.empty() ? "the learners graded so far are in " + q->partial +
                                           ": run the same command again to grade the others"
                                     : q->out + " was not changed")
                  << "\n";
        signal(stopped_by, SIG_DFL);
        raise(stopped_by);
        return 2;
    }
    say_summary(*q, p, fresh, written);
    return 0;
}
