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
// Exit status: 0 the task is met, 1 it is not, 2 bad usage or a file that
// cannot be read.
#include <signal.h>
#include <sys/prctl.h>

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

namespace fs = std::filesystem;

namespace lab::checking {

namespace {

std::string usage()
{
    const std::string cc = exercise::default_cc(), cxx = exercise::default_cxx();
    return "usage: lab check TASK FILE --line LINE [--objects DIR | --variant DIR] [--timeout SECONDS]\n"
           "       lab check TASK FILE --line-file PATH [...]\n"
           "Checks your work on one task: holds FILE to the task's rules, links it with the\n"
           "shipped objects, runs the program and compares what it prints with LINE.\n"
           "  1 FILE  a copy of phase1.o in which you changed bytes of CgJuvRxY\n"
           "  2 FILE  a copy of phase2.o in which you changed read-only data\n" +
           wrapped("  3 FILE  your patch module for the shipped phase3.o: a source (" +
                       listed(lab::source_extensions()) + ") or an object",
                   10) +
           "\n"
           "  4 FILE  a copy of phase4.o in which you changed the jump table's relocations\n"
           "  5 FILE  your own phase module, linked with main.o: a source or an object\n"
           "  --line LINE       the line the program is to print (without its newline)\n"
           "  --line-file PATH  the same, read from a file (one final newline is dropped)\n"
           "  --objects DIR     the shipped objects (default: the checkout's objects/)\n"
           "  --variant DIR     your own six objects instead, as lab variant made them\n"
           "  --timeout SECONDS how long the program may run (default 5)\n"
           "  --sandbox         compile, link and run only in a sandbox (bwrap), or refuse\n"
           "  --no-sandbox      without one, with your own rights (by default: in a\n"
           "                    sandbox when bwrap is installed, and said when not)\n"
           "  --save-output FILE  write what the program printed into FILE (for graders)\n"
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
void print_verdict(const Context &c, const Report &r)
{
    std::ostream &out = std::cout;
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
        refuse("--line-file " + path + ": is a folder, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        refuse("--line-file " + path + ": cannot read it: " + strerror(errno));
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (s.size() > 4096)
        refuse("--line-file " + path + ": is " + std::to_string(s.size()) + " bytes, too long for one line");
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// The check's context from its arguments; task 0 when only the help is
// asked for. FILE is read here, once.
Context parse(const std::vector<std::string> &args)
{
    Context c;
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
                                   refuse("--timeout " + v +
                                          ": give the seconds the program may run, more than 0 and at most 600");
                               c.seconds = s;
                           })
                    .value("--save-output", c.save_output)
                    .flag("--sandbox", [&] { c.sandbox = lab::Sandbox::Mode::Required; })
                    .flag("--no-sandbox", [&] { c.sandbox = lab::Sandbox::Mode::Off; })
                    .words([&](const std::string &w) { positional.push_back(w); })
                    .unknown([](const std::string &a) { return "unknown option " + a; })
                    .read(args);
    if (!read) {
        c.task = 0;   // only the help
        return c;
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
        refuse("no folder " + c.objects + " with " +
               (c.origin == "the shipped" ? "the shipped objects: say where they are with --objects DIR"
                                          : "your variant's objects: --variant takes the folder of your own six objects, "
                                            "mine/ in your handout (run lab check from the handout's top folder)"));
    c.objects = fs::absolute(c.objects).lexically_normal().string();
    while (c.objects.size() > 1 && c.objects.back() == '/')
        c.objects.pop_back();
    // The file is read once, as it is, without following a link; a file
    // that is not there, or not a regular file, is bad usage.
    c.bytes = lab::read_learner_file(c.file);
    return c;
}

// Runs the task and says its verdict; the exit status.
int run_task(const Context &c)
{
    static Report (*const tasks[lab::kTasks])(const Context &) = {task1, task2, task3, task4, task5};
    Report r = tasks[c.task - 1](c);
    print_verdict(c, r);
    return r.ok() ? kMet : kNotMet;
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
        Context c = parse(args);
        if (c.task == 0) {
            std::cout << usage();
            status = kMet;
        } else {
            status = run_task(c);
        }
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
