// Building the learner's work in a scratch folder: see check/build.h.
#include "check/build.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "check/objects.h"
#include "check/words.h"
#include "exercise/exercise.h"
#include "exercise/tasks.h"
#include "base/text.h"
#include "base/files.h"

namespace fs = std::filesystem;

namespace lab::checking {

namespace {

// A setting of the environment's, the first of two names that is set, or
// else the fallback: LAB_CC, CC or lab's own.
std::string setting(const char *first, const char *second, const std::string &fallback)
{
    for (const char *name : {first, second}) {
        const char *v = getenv(name);
        if (v && *v)
            return v;
    }
    return fallback;
}

// Says what the program did when it did not just print a line and exit 0.
void judge_run(const lab::Proc &r, const std::string &program, double seconds, Report &report)
{
    if (!r.not_started.empty()) {
        report.problem("program-not-started", "the program " + program + " could not be started: " + r.not_started + ".");
        return;
    }
    std::string printed = r.out.empty() ? "printing nothing" : "printing " + escaped(r.out);
    if (r.timed_out) {
        std::ostringstream s;
        s << seconds;
        report.problem("program-timeout", "the program ran past its time limit of " + s.str() + " s and was stopped, after " + printed +
                       ".\nDoes your do_phase loop without end?");
    } else if (r.too_much) {
        report.problem("program-output-cap", "the program wrote more than " + std::to_string(lab::program_limits(seconds).output_cap / 1024) +
                       " KiB and was stopped: it writes without end.\nIt began with " + escaped(r.out, 60) + ".");
    } else if (r.signal) {
        const char *name = sigabbrev_np(r.signal);
        const char *what = strsignal(r.signal);
        report.problem("program-crashed", "the program crashed: killed by signal " + std::to_string(r.signal) +
                       (name ? std::string(" (SIG") + name + ", " + (what ? what : "") + ")" : "") + ", after " +
                       printed + ".");
    } else if (r.status != 0) {
        report.problem("program-exit-status", "the program exited with status " + std::to_string(r.status) + ", not 0, after " + printed + ".");
    }
}

// What the program printed, for lab grade to compare with the other
// learners' lines; written by lab check, never by the program.
void save_output(const std::string &path, const std::string &out)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    if (!ok)
        cannot_check("--save-output " + path + ": cannot write it: " + strerror(errno));
}

// The learner's file in the scratch folder, under a name of lab's.
std::string yours_name(const Context &c)
{
    std::string ext =
        lab::source_language(c.file) == lab::Language::None ? ".o" : fs::path(c.file).extension().string();
    return "yours/task" + std::to_string(c.task) + ext;
}

// Messages of a tool, with the scratch folder's path left out and the
// shipped objects named by their file names.
std::string tidy(std::string text, const lab::Sandbox &box, const std::string &objects)
{
    for (const std::string &dir : {box.path() + "/", objects + "/"}) {
        text = replaced(text, dir, "");
    }
    std::vector<std::string> keep;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        keep.push_back(l);
    std::string s;
    size_t shown = std::min<size_t>(keep.size(), 25);
    for (size_t i = 0; i < shown; ++i)
        s += "    " + keep[i] + "\n";
    if (keep.size() > shown)
        s += "    ... (" + std::to_string(keep.size() - shown) + " more lines)\n";
    return s;
}

// Compiles the learner's source into the scratch folder's out/; the
// object, or nothing when the compile failed (reported).
std::optional<Part> compile(const Context &c, const Part &source, lab::Language lang, lab::Sandbox &box,
                            Report &report)
{
    std::string compiler = lang == lab::Language::C ? setting("LAB_CC", "CC", exercise::default_cc())
                                                    : setting("LAB_CXX", "CXX", exercise::default_cxx());
    std::vector<std::string> argv = lab::split_words(compiler);
    if (argv.empty())
        cannot_check("the compiler setting is empty: set LAB_CC (C) or LAB_CXX (C++) to a compiler");
    const std::vector<std::string> &flags = exercise::learner_compile_flags();
    argv.insert(argv.end(), flags.begin(), flags.end());
    lab::Sandbox::Made made = box.compile(argv, source.file, "task" + std::to_string(c.task) + ".o");
    const lab::Proc &r = made.proc;
    std::string command = compiler + " " + exercise::joined(flags) + " " + c.file;
    if (!r.not_started.empty())
        cannot_check("cannot run the compiler " + argv[0] + ": " + r.not_started + " (install gcc, or set " +
               (lang == lab::Language::C ? "LAB_CC or CC" : "LAB_CXX or CXX") + " to a compiler you have)");
    if (r.timed_out) {
        report.problem("compile-timeout", "compiling " + c.file + " took more than " + std::to_string(int(lab::kToolLimits.seconds)) +
                       " s and was stopped.");
        return std::nullopt;
    }
    if (!r.ok()) {
        // The compiler names the source by the name it has in the scratch folder.
        std::string msg = replaced(r.err + r.out, source.name(), c.file);
        if (r.signal == SIGXFSZ || r.signal == SIGXCPU || r.too_much)
            msg += "(stopped: it " + std::string(r.signal == SIGXCPU ? "used more CPU time" :
                                                  r.signal == SIGXFSZ ? "wrote a larger file" : "wrote more messages") +
                   " than a compile may)\n";
        else if (r.signal)
            msg += "(the compiler was killed by signal " + std::to_string(r.signal) + ")\n";
        std::string why;
        if (lang == lab::Language::Cxx && msg.find("designated initializers") != std::string::npos)
            why = "g++ does not take C's designated initialisers ([65] = 'x') when they skip an element or go "
                  "out of order:\nthat is C, not C++. Write your module in C (a .c file), or give every entry in "
                  "order.\n";
        report.problem("compile-error", c.file + " does not compile (" + command + "):\n" + tidy(msg, box, c.objects) + why +
                       "Fix what the compiler says, then check again.");
        return std::nullopt;
    }
    return Part{*made.made, fs::path(c.file).stem().string() + ".o"};
}

// What $LAB_LDFLAGS adds to the exercise's link command (-fuse-ld=lld).
std::string extra_link_flags()
{
    const char *v = getenv("LAB_LDFLAGS");
    return v ? v : "";
}

// The link command of the exercise's recipes (whatever LDFLAGS lab was
// built with), with $LAB_LDFLAGS first when it is set (-fuse-ld=lld).
std::vector<std::string> link_command()
{
    std::vector<std::string> driver = lab::split_words(setting("LAB_CC", "CC", exercise::default_cc()));
    if (driver.empty())
        cannot_check("the compiler setting is empty: set LAB_CC or CC to a C compiler driver (e.g. cc)");
    return exercise::link_command(driver, lab::split_words(extra_link_flags()));
}

// The link command, as words to show.
std::string link_words()
{
    std::vector<std::string> cmd = link_command();
    std::string words = cmd[0];
    for (size_t i = 1; i < cmd.size(); ++i)
        words += " " + cmd[i];
    return words;
}

// Names the linker reports as defined twice, and as undefined.
std::set<std::string> names_after(const std::string &text, const std::vector<std::string> &markers)
{
    std::set<std::string> names;
    for (const std::string &m : markers) {
        for (size_t at = text.find(m); at != std::string::npos; at = text.find(m, at + 1)) {
            // GNU ld and gold quote the name (`name' or 'name'); lld and
            // mold end it with the line. A C++ name may hold spaces.
            size_t from = at + m.size();
            bool quoted_name = from < text.size() && (text[from] == '`' || text[from] == '\'');
            if (quoted_name)
                ++from;
            size_t to = text.find_first_of(quoted_name ? "'\n" : "\n", from);
            std::string name = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
            // mold names the files first: "duplicate symbol: a.o: b.o: name".
            size_t files = name.rfind(": ");
            if (!quoted_name && files != std::string::npos)
                name = name.substr(files + 2);
            names.insert(name);
        }
    }
    names.erase("");
    return names;
}

// Says what a link of the parts (in order) that failed means: what the
// linker said, and what it means for the task.
void judge_link(const Context &c, const std::vector<Part> &parts, const Part &mine, const lab::Proc &r,
                const lab::Sandbox &box, Report &report)
{
    if (!r.not_started.empty())
        cannot_check("cannot run the linker's driver " + link_command()[0] + ": " + r.not_started +
               " (install gcc, or set LAB_CC or CC to a C compiler driver you have)");

    // The learner's file is named apart from a shipped one of the same name.
    std::string yours = mine.shown;
    for (const Part &part : parts)
        if (part.name() != mine.name() && part.shown == mine.shown)
            yours = "your " + mine.shown;
    // A compiled module names its source too (ld: "task5.o:task5.c:(.text+0x0)").
    std::string msg = replaced(r.err + r.out, mine.name(), yours);
    msg = replaced(msg, fs::path(yours_name(c)).filename().string(), basename_of(c.file));
    std::string p = "the link failed (" + link_words();
    for (const Part &part : parts)
        p += " " + (part.name() == mine.name() ? yours : part.shown);
    p += "):\n" + tidy(msg, box, c.objects);

    for (const std::string &name : names_after(msg, {"multiple definition of ", "duplicate symbol: "})) {
        std::string others;
        for (const Part &o : parts) {
            if (o.name() == mine.name())
                continue;
            try {
                if (defined_symbol(elf::File(box / o.name()), name))
                    others += (others.empty() ? "" : " and ") + o.shown;
            } catch (const elf::Error &) {
            }
        }
        p += "Your module defines " + name + ", which " + (others.empty() ? "another module" : others) +
             " also defines: a program holds one definition of each global name.\n";
        if (lab::task(c.task).check == lab::Check::PatchModule)
            p += "A patch module defines only the table; " + name + " is phase3.o's.\n";
        else if (name == "main")
            p += "main is main.o's; a phase module defines its own function and `phase`.\n";
    }
    for (const std::string &name : names_after(msg, {"undefined reference to ", "undefined symbol: "})) {
        p += "Nothing in the program defines " + name + ": no module and no library that is linked in.\n";
        if (name.find('(') != std::string::npos)
            p += "That is a C++ function's name: g++ mangled it. The C library's functions have plain names: "
                 "declare them inside extern \"C\", or include their header (<cstdio>).\n";
    }
    if (r.timed_out)
        p += "The link ran past " + std::to_string(int(lab::kToolLimits.seconds)) + " s and was stopped.\n";
    else if (r.signal)
        p += "The linker was ended by signal " + std::to_string(r.signal) +
             (sigabbrev_np(r.signal) ? std::string(" (SIG") + sigabbrev_np(r.signal) + ")" : "") + ".\n";
    else if (lab::first_line(msg).empty())
        p += "The linker said nothing, and ended with exit status " + std::to_string(r.status) + ".\n";
    report.problem("link-error", p.substr(0, p.size() - (p.back() == '\n' ? 1 : 0)));
}

}  // namespace

Part yours(const Context &c, lab::Sandbox &box)
{
    return Part{box.put(yours_name(c), c.handed_in), basename_of(c.file)};
}

Part shipped_part(const Context &c, lab::Sandbox &box, const std::string &module)
{
    return Part{box.put_own(module + ".o", read_shipped(c, module).contents()), module + ".o"};
}

std::optional<Module> learners_module(const Context &c, lab::Sandbox &box, Report &report)
{
    Part mine = yours(c, box);
    lab::Language lang = lab::source_language(c.file);
    std::optional<Part> object = lang == lab::Language::None ? mine : compile(c, mine, lang, box, report);
    if (!object)
        return std::nullopt;
    try {
        // Named as the learner knows it, not by the scratch folder's path.
        elf::File f = lang == lab::Language::None ? elf::File(c.file, c.handed_in.bytes())
                                                  : elf::File(object->shown, lab::read_file(box / object->name()));
        if (!f.relocatable())
            refuse(c.file + ": is a linked program, not an object: task " + std::to_string(c.task) +
                   " takes your module, as a source (" + listed(lab::source_extensions()) + ") or an object (.o)");
        return Module{*object, std::move(f)};
    } catch (const elf::Error &e) {
        std::string msg = e.what();
        if (lang == lab::Language::None)
            msg += " (task " + std::to_string(c.task) + " takes your module as a source named " +
                   listed(lab::source_extensions(), " or ") + ", or as an object)";
        refuse(msg);
    }
}

std::optional<lab::Proc> link_and_run(const Context &c, const std::vector<Part> &parts, const Part &mine,
                                      const std::string &program, lab::Sandbox &box, Report &report)
{
    std::string other = extra_link_flags();
    if (!other.empty())
        report.note("linked with LAB_LDFLAGS=" + other + " (" + link_words() + "), not as the exercise's recipes link.");
    std::vector<lab::Staged> objects;
    for (const Part &p : parts)
        objects.push_back(p.file);
    lab::Sandbox::Linked linked = box.link_and_run(link_command(), objects, program, c.seconds);
    if (!linked.program) {
        judge_link(c, parts, mine, linked.link, box, report);
        return std::nullopt;
    }
    const lab::Proc &r = *linked.program;
    report.printed = r.out;
    if (!c.save_output.empty())
        save_output(c.save_output, r.out);
    judge_run(r, program, c.seconds, report);
    if (!r.err.empty() && r.not_started.empty())
        report.note("the program also wrote on stderr: " + escaped(r.err, 200));
    return r;
}

std::optional<lab::Proc> link_copy_and_run(const Context &c, const std::string &program, Report &report)
{
    lab::Sandbox box(c.sandbox);
    Part copy = yours(c, box);
    return link_and_run(c, {shipped_part(c, box, "main"), copy}, copy, program, box, report);
}

}  // namespace lab::checking
