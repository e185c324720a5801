// lab grade: a class's submissions checked against each learner's own
// variant, into a CSV of results (a row per learner and task: id, name,
// task, result, feedback, sandbox) and a CSV of scores (a row per learner:
// points per task and total, as a gradebook imports them).
//
// The submissions folder holds one folder per learner, named by their id,
// with a file per task (lab/tasks.h names them). Every task asks for the
// learner's target line (in their variant.txt, and in their handout's
// mine/README.md). Each file is checked by `lab check N FILE --line TARGET
// --variant VARIANT`, as the learner can check it: the feedback is what the
// learner would have seen, and a note for the teacher follows when the work
// is another learner's (lab/copies.h).
//
// Every check runs in a sandbox (lab check --sandbox): a learner's file is
// compiled, linked and run where it sees nothing of the class, the other
// learners or the teacher. Without bwrap lab grade refuses, unless the
// teacher asks for --no-sandbox, which the summary and every row then say.
// Files are named relative to the submissions folder, and every field is
// written so that a spreadsheet shows it as text.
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

#include "course/copies.h"
#include "base/files.h"
#include "course/grading.h"
#include "system/jobs.h"
#include "base/lab.h"
#include "system/learner_file.h"
#include "system/process.h"
#include "system/progress.h"
#include "course/results_file.h"
#include "base/safe_text.h"
#include "system/sandbox.h"
#include "exercise/tasks.h"
#include "base/text.h"
#include "course/variant.h"

namespace fs = std::filesystem;

namespace {

// The files a learner hands in, as lab grade's help lists them: the copies
// of objects on one line, the modules (sources or objects) on the next.
std::string task_files()
{
    std::string copies, modules;
    for (int task = 1; task <= lab::kTasks; ++task) {
        const std::vector<std::string> &ext = lab::task_extensions(task);
        std::string &list = ext.size() > 1 ? modules : copies;
        list += std::string(list.empty() ? "" : "  ") + "task" + std::to_string(task) + ext[0];
    }
    // "task3.c  task5.c (or .cc .cpp .cxx .o)": the other names said once.
    for (int task = lab::kTasks; task >= 1; --task)
        if (lab::task_extensions(task).size() > 1) {
            modules = modules.substr(0, modules.rfind("task")) + lab::task_file_names(task);
            break;
        }
    size_t width = std::max(copies.size(), modules.size()) + 3;
    return "  " + copies + std::string(width - copies.size(), ' ') + "copies of phase1.o, phase2.o, phase4.o\n" +
           "  " + modules + std::string(width - modules.size(), ' ') + "a patch module, a phase module\n";
}

const std::string kGradeHelp = std::string() +
    "usage: lab grade --class DIR --submissions FOLDER --out RESULTS.csv [--id ID]... [--scores SCORES.csv]\n"
    "                 [--jobs N] [--no-sandbox]\n"
    "\n"
    "Checks every learner's tasks against their own variant, as lab check does, and\n"
    "writes RESULTS.csv: a row per learner and task, with id, name, task, result\n"
    "(pass, fail or missing), the feedback the learner would have seen (and, for\n"
    "you, a note when the work is another learner's), and the sandbox the check ran\n"
    "in; and SCORES.csv: a row per learner, with id, name, the class list's other\n"
    "columns, the points of each task (class.txt's points=, 1 each by default), the\n"
    "total, and the copied work found.\n"
    "\n"
    "FOLDER holds a folder per learner, named by their id, with a file per task:\n" +
    task_files() +
    "Every task asks for the learner's target line (their mine/README.md says it).\n"
    "\n"
    "Each learner's rows are in RESULTS.csv.partial as soon as they are graded; a\n"
    "run that is stopped keeps it, and the same command grades the others.\n"
    "\n"
    "  --class DIR          a folder lab class made\n"
    "  --submissions FOLDER the learners' folders\n"
    "  --out RESULTS.csv    a new file; with --id, an existing one to update\n"
    "  --id ID              grade only this learner (again), replacing their rows\n"
    "                       in RESULTS.csv; may be given more than once\n"
    "  --scores SCORES.csv  where the scores go (default: RESULTS-scores.csv)\n"
    "  --jobs N             checks run at once (default: the number of processors)\n"
    "  --no-sandbox         check without a sandbox (bwrap), with your own rights:\n"
    "                       any learner's file could then read, change or forge\n"
    "                       anything you can\n";

std::string default_scores(const std::string &out)
{
    std::string stem = out.size() > 4 && out.compare(out.size() - 4, 4, ".csv") == 0 ? out.substr(0, out.size() - 4)
                                                                                    : out;
    return stem + "-scores.csv";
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

// A folder of lab grade's own, for what each check's program printed.
class Scratch {
public:
    Scratch()
    {
        const char *t = getenv("TMPDIR");
        std::string pattern = std::string(t && *t ? t : "/tmp") + "/lab-grade-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw lab::Failure("cannot make a scratch folder: " + std::string(strerror(errno)) +
                               " (set TMPDIR to a folder you can write to)");
        path = pattern;
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string path;
};

std::string summary_line(const std::string &id, const std::vector<grading::Row> &rows)
{
    std::string line = id;
    for (const grading::Row &r : rows)
        if (r.id == id)
            line += "  " + std::to_string(r.task) + ":" + r.result;
    return line;
}

}  // namespace

int lab_grade(const lab::Args &args)
{
    std::string class_dir, submissions, out, scores;
    std::set<std::string> ids;
    int jobs = lab::default_jobs();
    bool sandbox = true;
    bool read = lab::Options()
                    .flag("--no-sandbox", [&] { sandbox = false; })
                    .value("--class", class_dir)
                    .value("--submissions", submissions)
                    .value("--out", out)
                    .value("--scores", scores)
                    .value("--id",
                           [&](const std::string &v) {
                               if (!variant::id_problem(v).empty())
                                   throw lab::UsageError("--id " + v + ": " + variant::id_problem(v));
                               ids.insert(v);
                           })
                    .value("--jobs", [&](const std::string &v) { jobs = lab::parse_jobs(v); })
                    .read(args);
    if (!read) {
        std::cout << kGradeHelp;
        return 0;
    }
    if (class_dir.empty())
        throw lab::UsageError("--class DIR is missing: a folder lab class made");
    if (submissions.empty())
        throw lab::UsageError("--submissions FOLDER is missing: a folder per learner, named by their id");
    if (out.empty())
        throw lab::UsageError("--out RESULTS.csv is missing: the file to write the results in");
    if (scores.empty())
        scores = default_scores(out);
    const std::string partial = out + ".partial";
    const std::string sandbox_word = sandbox ? "bwrap" : "none (--no-sandbox)";

    std::vector<grading::Row> kept, fresh;
    std::vector<const variant::Learner *> to_grade;
    size_t copied = 0;
    variant::Class c;
    int stopped_by = 0;
    try {
        c = variant::read_class(class_dir);
        for (const std::string &id : ids)
            if (!c.find(id))
                throw lab::UsageError("--id " + id + ": no learner of the class has it (" + class_dir +
                                      "/learners.csv lists them)");
        if (!fs::is_directory(submissions))
            throw lab::Failure(submissions + " is not a folder: --submissions names a folder holding a folder "
                                             "per learner, named by their id");
        bool continuing = false;
        if (ids.empty()) {
            if (fs::exists(out))
                throw lab::Failure(out + " exists: give --id ID to grade some learners again, or choose another "
                                         "--out, or remove it first (it was not changed)");
            continuing = fs::exists(partial);
            if (!continuing && fs::exists(scores))
                throw lab::Failure(scores + " exists: choose another --scores, or remove it first (it was not changed)");
        } else if (fs::exists(partial)) {
            throw lab::Failure(partial + " holds a grading of the whole class that was stopped: run lab grade "
                                         "without --id to finish it, then grade learners again with --id");
        }
        // What is kept: the learners a stopped run graded whole, or those
        // --id does not name.
        std::set<std::string> done;
        if (continuing || (!ids.empty() && fs::exists(out))) {
            std::vector<grading::Row> rows = grading::read_results(continuing ? partial : out, continuing);
            std::map<std::string, int> count;
            for (const grading::Row &r : rows)
                ++count[r.id];
            for (const grading::Row &r : rows)
                if (c.find(r.id) && !ids.count(r.id) && count[r.id] == lab::kTasks)
                    kept.push_back(r);
            for (const grading::Row &r : kept)
                done.insert(r.id);
        }
        for (const variant::Learner &l : c.learners)
            if ((ids.empty() || ids.count(l.id)) && !done.count(l.id))
                to_grade.push_back(&l);
        if (continuing)
            std::cerr << "lab grade: going on with the grading that " << partial << " holds: " << done.size()
                      << " of " << c.learners.size() << " learners graded already, " << to_grade.size()
                      << " to grade\n";

        std::vector<std::string> strays;
        for (const fs::directory_entry &e : fs::directory_iterator(submissions))
            if (!c.find(e.path().filename().string()))
                strays.push_back(e.path().filename().string());
        std::sort(strays.begin(), strays.end());
        for (const std::string &s : strays)
            std::cerr << "lab grade: " << lab::printable(submissions + "/" + s)
                      << " is not the folder of a learner of the class (their ids name them); not graded\n";

        // Known before the first check, not found out by each.
        if (sandbox && !lab::Sandbox::unavailable().empty())
            throw lab::Failure("no sandbox for the learners' files (" + lab::Sandbox::unavailable() +
                               "): install the package bubblewrap (apt-get install bubblewrap), or give "
                               "--no-sandbox to check them with your own rights");

        // Every learner's line and files, to name copied work: all of the
        // class's, whoever is graded now.
        std::map<std::string, variant::Values> values;
        for (const variant::Learner &l : c.learners)
            values[l.id] = variant::read_manifest(class_dir + "/variants/" + l.id + "/variant.txt");
        grading::Copies copies(c, class_dir, values);
        std::map<std::pair<std::string, int>, std::string> handed_in;
        for (const variant::Learner &l : c.learners)
            for (int task = 1; task <= lab::kTasks; ++task) {
                grading::Found f = grading::find_task_file(submissions, l.id, task);
                if (f.verdict)
                    continue;
                try {
                    std::string bytes = lab::read_learner_file(submissions + "/" + f.file);
                    copies.add_submission(l.id, f.file, bytes);
                    handed_in[{l.id, task}] = bytes;
                } catch (const lab::Failure &) {
                    // Too large, or changed since: its check says so.
                }
            }

        Scratch scratch;
        std::optional<PartialFile> partial_file;
        if (ids.empty())
            partial_file.emplace(partial, !continuing);
        grading::Checker checker{lab::self(), sandbox, {}};
        checker.options.cwd = submissions;
        // Each check makes its scratch folder in here, so that one left by a
        // check stopped at its time limit goes with it; nobody (the
        // sandbox's user when lab is root) reaches checks/ through it, and
        // only lab the programs' output in printed/.
        chmod(scratch.path.c_str(), 0711);
        fs::create_directory(scratch.path + "/checks");
        fs::create_directory(scratch.path + "/printed");
        chmod((scratch.path + "/checks").c_str(), 0711);
        chmod((scratch.path + "/printed").c_str(), 0700);
        checker.options.env = lab::environment_with("TMPDIR", scratch.path + "/checks");
        lab::Progress progress(to_grade.size(), "learners", "lab grade: ");
        fresh.resize(to_grade.size() * lab::kTasks);
        std::vector<std::atomic<int>> left(to_grade.size());
        for (std::atomic<int> &n : left)
            n = lab::kTasks;
        std::mutex lock;
        try {
            lab::StopOnSignals stop_on_signals;
            lab::parallel_for(fresh.size(), jobs, [&](size_t i) {
                size_t k = i / lab::kTasks;
                const variant::Learner &l = *to_grade[k];
                int task = static_cast<int>(i % lab::kTasks) + 1;
                grading::Found f = grading::find_task_file(submissions, l.id, task);
                grading::Verdict verdict;
                std::string note;
                if (f.verdict) {
                    verdict = *f.verdict;
                } else {
                    std::string printed_to = scratch.path + "/printed/" + l.id + "-" + std::to_string(task);
                    verdict = grading::check(checker, task, f.file, values[l.id].target,
                                             class_dir + "/variants/" + l.id, printed_to);
                    std::string printed = fs::exists(printed_to) ? lab::read_file(printed_to) : "";
                    auto bytes = handed_in.find({l.id, task});
                    note = copies.note(l.id, bytes == handed_in.end() ? "" : bytes->second, printed);
                }
                std::string feedback = lab::printable(verdict.feedback, lab::kFieldCap);
                if (!note.empty())
                    feedback += "\n\n" + std::string(grading::kCopyMark) + lab::printable(note);
                fresh[i] = {l.id, l.name, task, verdict.result, feedback, sandbox_word};
                if (--left[k] > 0)
                    return;
                // The learner is graded: their rows, whole, to the partial file.
                std::lock_guard<std::mutex> g(lock);
                std::string lines;
                size_t fails = 0;
                for (size_t t = k * lab::kTasks; t < (k + 1) * lab::kTasks; ++t) {
                    lines += grading::results_line(fresh[t]);
                    fails += fresh[t].result == "fail";
                    copied += fresh[t].feedback.find(grading::kCopyMark) != std::string::npos;
                }
                if (partial_file)
                    partial_file->add(lines);
                progress.done(summary_line(l.id, fresh), fails);
            });
            if (int signal = lab::caught_signal())
                throw lab::Interrupted{signal};   // came after the last check
        } catch (const lab::Interrupted &i) {
            stopped_by = i.signal;
        } catch (const lab::Failure &e) {
            progress.finish();
            throw lab::Failure(std::string(e.what()) +
                               (partial_file ? "; the learners graded so far are in " + partial +
                                                   ": run the same command again to go on"
                                             : "; " + out + " was not changed"));
        }
        progress.finish();
        if (!stopped_by) {
            std::map<std::string, size_t> order;
            for (size_t i = 0; i < c.learners.size(); ++i)
                order[c.learners[i].id] = i;
            std::vector<grading::Row> all = kept;
            all.insert(all.end(), fresh.begin(), fresh.end());
            std::stable_sort(all.begin(), all.end(), [&](const grading::Row &a, const grading::Row &b) {
                return std::make_pair(order[a.id], a.task) < std::make_pair(order[b.id], b.task);
            });
            std::string text = std::string(grading::kResultsHeader) + "\n";
            for (const grading::Row &r : all)
                text += grading::results_line(r);
            lab::replace_file(out, text);
            lab::replace_file(scores, grading::scores_csv(c, all));
            std::error_code ignored;
            fs::remove(partial, ignored);
        }
    } catch (const lab::UsageError &) {
        throw;
    } catch (const std::runtime_error &e) {
        // lab::Failure, and a folder that cannot be read (std::filesystem's
        // errors): one line, as the others.
        throw lab::Failure(e.what());
    }
    if (stopped_by) {
        std::cerr << "lab grade: stopped by SIG" << sigabbrev_np(stopped_by) << "; "
                  << (ids.empty() ? "the learners graded so far are in " + partial +
                                        ": run the same command again to grade the others"
                                  : out + " was not changed")
                  << "\n";
        signal(stopped_by, SIG_DFL);
        raise(stopped_by);
        return 2;
    }

    std::map<std::string, int> totals;
    for (const variant::Learner *l : to_grade)
        std::cout << summary_line(l->id, fresh) << "\n";
    for (const grading::Row &r : fresh)
        ++totals[r.result];
    std::cout << "graded " << lab::plural(to_grade.size(), "learner", "learners") << ": "
              << totals["pass"] << " pass, " << totals["fail"] << " fail, " << totals["missing"]
              << " missing; the results and feedback are in " << out << "\n"
              << "each learner's points per task and total are in " << scores << "\n";
    if (copied)
        std::cout << lab::plural(copied, "file is", "files are")
                  << " another learner's work: the feedback says whose, for you (not the learner), and so does "
                     "the copied column of "
                  << scores << "\n";
    if (!sandbox)
        std::cout << "checked without a sandbox (--no-sandbox): the learners' files ran with your rights\n";
    return 0;
}
