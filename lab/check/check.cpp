// lab check: whether the learner's work meets one of the five tasks.
//
//     lab check TASK FILE --line LINE
//
// The check reads the learner's file (a changed copy of a shipped object, or
// a source or object of the learner's own), holds it to the task's rules by
// comparing it with the shipped object, links it with the shipped objects the
// way the Makefile does, runs the program, and compares what it prints with
// LINE and a newline. Everything it makes (the compiled module, the program)
// goes into a scratch folder of its own under $TMPDIR, removed afterwards;
// nothing is written anywhere else, least of all next to FILE.
//
// This file reads the arguments, runs the task and says the verdict; the
// rooms that do the checking are listed in check/model.h.
//
// With --json it prints, on stdout, only the verdict as a record for a
// grader (exercise/verdict.h): the result, the feedback the learner would
// have read, and lab's own error apart from the learner's refused file.
//
// Exit status: 0 the task is met, 1 it is not, 2 bad usage or a file that
// cannot be read (with --json: the file refused, or lab's own error).
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "check/model.h"
#include "check/task_checks.h"
#include "check/words.h"
#include "exercise/exercise.h"
#include "base/lab.h"
#include "system/learner_file.h"
#include "system/process.h"
#include "base/safe_text.h"
#include "system/sandbox.h"
#include "exercise/tasks.h"
#include "exercise/verdict.h"

namespace fs = std::filesystem;

namespace lab::checking {

namespace {

std::string usage()
{
    const std::string cc = exercise::default_cc(), cxx = exercise::default_cxx();
    std::string tasks;
    for (const lab::Task &t : lab::tasks())
        tasks += wrapped("  " + std::to_string(t.number) + " FILE  " + t.help, 10) + "\n";
    return "usage: lab check TASK FILE --line LINE [--objects DIR | --variant DIR] [--timeout SECONDS]\n"
           "       lab check TASK FILE --line-file PATH [...]\n"
           "Checks your work on one task: holds FILE to the task's rules, links it with the\n"
           "shipped objects, runs the program and compares what it prints with LINE.\n" +
           tasks +
           "  --line LINE       the line the program is to print (without its newline)\n"
           "  --line-file PATH  the same, read from a file (one final newline is dropped)\n"
           "  --objects DIR     the shipped objects (default: the checkout's objects/)\n"
           "  --variant DIR     your own six objects instead, as lab variant made them\n"
           "  --timeout SECONDS how long the program may run (default 5)\n"
           "  --sandbox         compile, link and run only in a sandbox (bwrap), or refuse\n"
           "  --no-sandbox      without one, with your own rights (by default: in a\n"
           "                    sandbox when bwrap is installed, and said when not)\n"
           "  --save-output FILE  write what the program printed into FILE (for graders)\n"
           "  --json            print the verdict as one JSON record, for graders: task,\n"
           "                    result (met, not met, refused, error), points, feedback,\n"
           "                    teacher (notes for the teacher), printed (the program's output)\n"
           "Sources are compiled with $LAB_CC, $CC or " + cc + " (C) and $LAB_CXX, $CXX or\n" +
           cxx + " (C++), with " + exercise::joined(exercise::learner_compile_flags()) +
           "; programs are linked with\n"
           "$LAB_CC, $CC or " + cc + ", with " + exercise::joined(exercise::link_flags()) +
           ", like the Makefile's recipes\n"
           "(with $LAB_LDFLAGS before it, if set: LAB_LDFLAGS=-fuse-ld=lld links with lld).\n"
           "Exit status: 0 task met, 1 not met, 2 bad usage or a file that cannot be read.\n";
}

// Prints one finding as a list item, continuation lines indented.
void print_item(std::ostream &out, const std::string &text)
{
    std::istringstream in(text);
    bool first = true;
    for (std::string l; std::getline(in, l); first = false)
        out << (first ? "- " : "  ") << lab::printable(l, 2000) << "\n";
}

// The verdict: what is met, or what is wrong; and what is noted.
void print_verdict(std::ostream &out, const Context &c, const Report &r)
{
    if (r.ok()) {
        out << "Task " << c.task << " met: " << r.met << "\n";
        for (const std::string &n : r.notes)
            print_item(out, n);
    } else {
        out << "Task " << c.task << " not met:\n";
        for (const std::string &p : r.problems)
            print_item(out, p);
        for (const std::string &n : r.notes)
            print_item(out, n);
    }
}

// The line of --line-file PATH: the file's bytes, one final newline dropped.
std::string read_line_file(const std::string &path)
{
    std::error_code ec;
    if (fs::is_directory(path, ec))
        cannot_check("--line-file " + path + ": is a folder, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        cannot_check("--line-file " + path + ": cannot read it: " + strerror(errno));
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (s.size() > 4096)
        cannot_check("--line-file " + path + ": is " + std::to_string(s.size()) + " bytes, too long for one line");
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// The check's context from its arguments, into c (what is known of it when
// a refusal stops the reading); task 0 when only the help is asked for.
// FILE is read here, once.
void parse(const std::vector<std::string> &args, Context &c)
{
    std::vector<std::string> positional;
    bool have_line = false;
    bool read = lab::Options()
                    .value("--line", [&](const std::string &v) { c.line = v; have_line = true; }, true)
                    .value("--line-file", [&](const std::string &v) { c.line = read_line_file(v); have_line = true; })
                    .value("--objects", c.objects)
                    .value("--variant",
                           [&](const std::string &v) {
                               // A learner's own six objects, as lab variant made them.
                               c.objects = v;
                               c.origin = "your variant's";
                           })
                    .value("--timeout",
                           [&](const std::string &v) {
                               char *end = nullptr;
                               double s = strtod(v.c_str(), &end);
                               if (v.empty() || *end || !(s > 0 && s <= 600))
                                   cannot_check("--timeout " + v +
                                                ": give the seconds the program may run, more than 0 and at most 600");
                               c.seconds = s;
                           })
                    .value("--save-output", c.save_output)
                    .flag("--sandbox", [&] { c.sandbox = lab::Sandbox::Mode::Required; })
                    .flag("--no-sandbox", [&] { c.sandbox = lab::Sandbox::Mode::Off; })
                    .flag("--json", [] {})   // seen first, by lab_check
                    .words([&](const std::string &w) { positional.push_back(w); })
                    .unknown([](const std::string &a) { return "unknown option " + a; })
                    .read(args);
    if (!read) {
        c.task = 0;   // only the help
        return;
    }
    if (positional.size() != 2 || !have_line)
        throw lab::UsageError(positional.size() < 2 ? "give a task and a file: lab check TASK FILE --line LINE"
                              : positional.size() > 2 ? "too many arguments: lab check TASK FILE --line LINE"
                                                      : "give the line to print with --line LINE");
    const std::string &t = positional[0];
    if (t.size() != 1 || t[0] < '1' || t[0] > '0' + lab::kTasks)
        throw lab::UsageError("no task " + t + ": the tasks are 1 to " + std::to_string(lab::kTasks));
    c.task = t[0] - '0';
    c.file = positional[1];
    if (c.objects.empty()) {
        c.objects = exercise::objects_dir();
        // Beside the lab program's checkout when the compiled-in folder is
        // gone (the checkout was moved): <checkout>/build/lab.
        std::error_code ec;
        if (!fs::exists(c.objects + "/main.o", ec)) {
            fs::path self = fs::read_symlink("/proc/self/exe", ec);
            if (!ec && fs::exists(self.parent_path().parent_path() / "objects" / "main.o", ec))
                c.objects = (self.parent_path().parent_path() / "objects").string();
        }
    }
    if (!fs::is_directory(c.objects))
        cannot_check("no folder " + c.objects + " with " +
                     (c.origin == "the shipped" ? "the shipped objects: say where they are with --objects DIR"
                                                : "your variant's objects: --variant takes the folder of your own six "
                                                  "objects, mine/ in your handout (run lab check from the handout's top "
                                                  "folder)"));
    c.objects = fs::absolute(c.objects).lexically_normal().string();
    while (c.objects.size() > 1 && c.objects.back() == '/')
        c.objects.pop_back();
    // The file is read once, as it is, without following a link; a file
    // that is not there, or not a regular file, is bad usage.
    try {
        c.handed_in = lab::open_learner_file(c.file);
    } catch (const lab::Failure &e) {
        throw Refused(e.what());
    }
}

// The findings of the check the task's row names.
Report held_to_its_check(const Context &c)
{
    switch (lab::task(c.task).check) {
    case lab::Check::PhaseData:
        return task1(c);
    case lab::Check::ReadOnlyData:
        return task2(c);
    case lab::Check::PatchModule:
        return task3(c);
    case lab::Check::JumpTable:
        return task4(c);
    case lab::Check::PhaseModule:
        return task5(c);
    }
    cannot_check("task " + std::to_string(c.task) + " names no check of lab check's");
}

// Runs the task: its verdict, the feedback in the words lab check prints.
lab::Verdict run_task(const Context &c)
{
    Report r = held_to_its_check(c);
    std::ostringstream words;
    print_verdict(words, c, r);
    lab::Verdict v;
    v.task = c.task;
    v.result = r.ok() ? lab::Result::Met : lab::Result::NotMet;
    v.points = r.ok() ? 1 : 0;
    v.feedback = words.str();
    v.printed = r.printed.value_or("");
    v.faults = r.faults;
    return v;
}

// The check as a record, whatever stops it: a refused file is the
// learner's; anything else is lab's own error.
lab::Verdict checked(const lab::Args &args, Context &c)
{
    lab::Verdict v;
    auto stopped = [&](lab::Result result, const std::string &why) {
        v.task = c.task;
        v.result = result;
        std::string said = "lab check: " + lab::printable(why, 4000) + "\n";
        if (result == lab::Result::Refused) {
            v.feedback = said;
        } else {
            v.feedback = "lab could not check this file: the fault is lab's or the grader's, not yours; "
                         "your teacher is told why.\n";
            v.teacher = said;
        }
        return v;
    };
    try {
        parse(args, c);
        if (c.task == 0)
            throw lab::UsageError("--help asks for no check: give TASK FILE --line LINE");
        return run_task(c);
    } catch (const Refused &e) {
        return stopped(lab::Result::Refused, e.what());
    } catch (const lab::Interrupted &) {
        throw;
    } catch (const std::bad_alloc &) {
        return stopped(lab::Result::Error, "out of memory");
    } catch (const std::exception &e) {   // lab::Failure, UsageError, elf::Error ...
        return stopped(lab::Result::Error, e.what());
    }
}

// lab check --json: the record alone on stdout, and its exit status.
int json_check(const lab::Args &args)
{
    Context c;
    lab::Verdict v = checked(args, c);
    std::cout << lab::verdict_json(v);
    return lab::exit_status(v.result);
}

// lab check: the verdict in words; a refusal or an error goes up to lab's
// main, which says it on stderr.
int text_check(const lab::Args &args)
{
    Context c;
    parse(args, c);
    if (c.task == 0) {
        std::cout << usage();
        return kMet;
    }
    lab::Verdict v = run_task(c);
    std::cout << v.feedback;
    return lab::exit_status(v.result);
}

}  // namespace

}  // namespace lab::checking

int lab_check(const lab::Args &args)
{
    using namespace lab::checking;
    // Not to be traced, even by a process of the same user: where no sandbox
    // can be made (an autograder's container) the learner's program runs as
    // the user lab check runs as, and must not reach into lab check to change
    // its verdict.
    prctl(PR_SET_DUMPABLE, 0);
    // Ctrl-C stops the program being run, then the check, which removes its
    // scratch folder before it ends as the signal would have ended it.
    int status = kBadUsage;
    int stopped_by = 0;
    {
    lab::StopOnSignals stop_on_signals;
    try {
        bool json = std::find(args.begin(), args.end(), "--json") != args.end();
        status = json ? json_check(args) : text_check(args);
    } catch (const lab::Interrupted &i) {
        stopped_by = i.signal;   // the scratch folder is gone by now
    }
    }
    if (stopped_by) {
        signal(stopped_by, SIG_DFL);
        raise(stopped_by);
    }
    return status;
}
