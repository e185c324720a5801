// lab grade: a class's submissions checked against each learner's own
// variant, into a CSV of results (id, name, task, result, feedback).
//
// The submissions folder holds one folder per learner, named by their id,
// with a file per task: task1.o task2.o task4.o (their copies of phase1.o,
// phase2.o, phase4.o) and task3, task5 as a source (.c .cc .cpp .cxx) or an
// object (.o). Every task asks for the learner's target line (in their
// variant.txt, and in their handout's mine/README.md). Each file is checked
// by `lab check N FILE --line TARGET --variant VARIANT`, as the learner can
// check it: the feedback is what the learner would have seen.
//
// Every check runs in a sandbox (lab check --sandbox): a learner's file is
// compiled, linked and run where it sees nothing of the class, the other
// learners or the teacher. Without bwrap lab grade refuses, unless the
// teacher asks for --no-sandbox, which the summary and every row then say.
// Files are named relative to the submissions folder, and every field is
// written so that a spreadsheet shows it as text.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "lab.h"
#include "learner_file.h"
#include "safe_text.h"
#include "sandbox.h"
#include "variant.h"

namespace fs = std::filesystem;

namespace {

const char kGradeHelp[] =
    "usage: lab grade --class DIR --submissions FOLDER --out RESULTS.csv [--jobs N] [--no-sandbox]\n"
    "\n"
    "Checks every learner's tasks against their own variant, as lab check does, and\n"
    "writes RESULTS.csv: a row per learner and task, with id, name, task, result\n"
    "(pass, fail or missing), the feedback the learner would have seen, and the\n"
    "sandbox the check ran in.\n"
    "\n"
    "FOLDER holds a folder per learner, named by their id, with a file per task:\n"
    "  task1.o  task2.o  task4.o              copies of phase1.o, phase2.o, phase4.o\n"
    "  task3.c  task5.c (or .cc .cpp .cxx .o)   a patch module, a phase module\n"
    "Every task asks for the learner's target line (their mine/README.md says it).\n"
    "\n"
    "  --class DIR          a folder lab class made\n"
    "  --submissions FOLDER the learners' folders\n"
    "  --out RESULTS.csv    a new file\n"
    "  --jobs N             checks run at once (default: the number of processors)\n"
    "  --no-sandbox         check without a sandbox (bwrap), with your own rights:\n"
    "                       any learner's file could then read, change or forge\n"
    "                       anything you can\n";

const std::map<int, std::vector<std::string>> kExtensions = {
    {1, {".o"}}, {2, {".o"}}, {3, {".c", ".cc", ".cpp", ".cxx", ".o"}}, {4, {".o"}},
    {5, {".c", ".cc", ".cpp", ".cxx", ".o"}}};

struct Row {
    std::string id, name;
    int task = 0;
    std::string result, feedback;
};

// The check's words, as one field: its output without the trailing newline.
std::string feedback_of(const lab::Proc &p)
{
    std::string text = p.out + p.err;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (p.timed_out)
        text += (text.empty() ? "" : "\n") + std::string("lab check did not finish within three minutes");
    return text;
}

}  // namespace

int lab_grade(const lab::Args &args)
{
    std::string class_dir, submissions, out;
    int jobs = variant::default_jobs();
    bool sandbox = true;
    bool read = lab::Options()
                    .flag("--no-sandbox", [&] { sandbox = false; })
                    .value("--class", class_dir)
                    .value("--submissions", submissions)
                    .value("--out", out)
                    .value("--jobs", [&](const std::string &v) { jobs = variant::parse_jobs(v); })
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

    std::vector<Row> rows;
    std::vector<variant::Learner> learners;
    try {
        learners = variant::read_learners(class_dir);
        if (!fs::is_directory(submissions))
            throw lab::Failure(submissions + " is not a folder: --submissions names a folder holding a folder "
                                                 "per learner, named by their id");
        if (fs::exists(out))
            throw lab::Failure(out + " exists: choose another --out, or remove it first (it was not changed)");

        std::set<std::string> ids;
        for (const variant::Learner &l : learners)
            ids.insert(l.id);
        std::vector<std::string> strays;
        for (const fs::directory_entry &e : fs::directory_iterator(submissions))
            if (!ids.count(e.path().filename().string()))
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
        const std::string sandbox_word = sandbox ? "bwrap" : "none (--no-sandbox)";
        std::string lab = variant::self();
        for (const variant::Learner &l : learners) {
            variant::Values v = variant::read_manifest(class_dir + "/variants/" + l.id + "/variant.txt");
            for (int task = 1; task <= 5; ++task)
                rows.push_back({l.id, l.name, task, "", v.target});   // the line, until checked
        }
        variant::parallel_for(rows.size(), jobs, [&](size_t i) {
            Row &r = rows[i];
            // Named as the teacher sees them in the submissions folder.
            std::string target = r.feedback, folder = r.id, base = submissions + "/";
            std::vector<std::string> found;
            std::string task = "task" + std::to_string(r.task);
            r.result = "fail";
            struct stat st;
            if (lstat((base + folder).c_str(), &st) != 0) {
                r.result = "missing";
                r.feedback = "nothing handed in: there is no folder " + folder;
                return;
            }
            if (!S_ISDIR(st.st_mode)) {
                r.feedback = lab::not_a_learner_file(base + folder).substr(base.size());
                if (S_ISREG(st.st_mode))
                    r.feedback = folder + ": is a file, not a folder of the learner's files";
                return;
            }
            for (const std::string &ext : kExtensions.at(r.task)) {
                std::string f = folder + "/" + task + ext;
                if (lstat((base + f).c_str(), &st) == 0)
                    found.push_back(f);
            }
            if (found.empty()) {
                r.result = "missing";
                r.feedback = "no " + task + (r.task == 3 || r.task == 5 ? ".c (or .cc .cpp .cxx .o)" : ".o") +
                             " in " + folder;
                return;
            }
            if (found.size() > 1) {
                r.feedback = "more than one file for task " + std::to_string(r.task) + " (";
                for (size_t k = 0; k < found.size(); ++k)
                    r.feedback += (k ? ", " : "") + fs::path(found[k]).filename().string();
                r.feedback += "): hand in one";
                return;
            }
            std::string why = lab::not_a_learner_file(base + found[0]);
            if (!why.empty()) {
                r.feedback = why.substr(base.size());
                return;
            }
            lab::ProcOptions options;
            // More than a compile, a link and a run may take together.
            options.timeout = 180;
            options.cwd = submissions;
            lab::Proc p = lab::run({lab, "check", std::to_string(r.task), found[0], "--line", target, "--variant",
                                    fs::absolute(class_dir + "/variants/" + r.id).string(),
                                    sandbox ? "--sandbox" : "--no-sandbox"},
                                   options);
            r.result = p.ok() ? "pass" : "fail";
            r.feedback = feedback_of(p);
        });

        std::ostringstream csv;
        csv << "id,name,task,result,feedback,sandbox\n";
        for (const Row &r : rows)
            csv << lab::csv_cell(r.id) << "," << lab::csv_cell(r.name) << "," << r.task << "," << r.result << ","
                << lab::csv_cell(r.feedback) << "," << lab::csv_cell(sandbox_word) << "\n";
        variant::write_file(out, csv.str());
    } catch (const std::runtime_error &e) {
        // A manifest or a folder that cannot be read, as well as lab::Failure.
        throw lab::Failure(e.what());
    }

    std::map<std::string, int> totals;
    for (size_t k = 0; k < rows.size(); k += 5) {
        std::cout << rows[k].id;
        for (size_t t = 0; t < 5; ++t) {
            std::cout << "  " << rows[k + t].task << ":" << rows[k + t].result;
            ++totals[rows[k + t].result];
        }
        std::cout << "\n";
    }
    std::cout << "graded " << learners.size() << " learner" << (learners.size() == 1 ? "" : "s") << ": "
              << totals["pass"] << " pass, " << totals["fail"] << " fail, " << totals["missing"]
              << " missing; the results and feedback are in " << out << "\n";
    if (!sandbox)
        std::cout << "checked without a sandbox (--no-sandbox): the learners' files ran with your rights\n";
    return 0;
}
