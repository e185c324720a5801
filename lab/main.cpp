// lab: the exercise's own tool. `lab SUBCOMMAND ...`; `lab --help` lists them.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "elf/elf.h"
#include "base/lab.h"
#include "base/safe_text.h"
#include "exercise/tasks.h"
#include "course/platforms.h"

namespace elf = lab::elf;

namespace {
// The platforms lab autograder grades on, as their table names them.
std::string autograder_platforms()
{
    return lab::autograder::platform_names(", ", " or ", &lab::autograder::Platform::title);
}
}  // namespace

// The subcommands: X(name, arguments, summary), one entry each. Each is a
// function `int lab_<name>(const lab::Args &)` in lab/<name>.cpp.
#define LAB_SUBCOMMANDS(X)                                                                      \
    X(check, "TASK FILE --line LINE",                                                           \
      "whether FILE meets task TASK (1 to " + std::to_string(lab::kTasks) + "): its rules, link and line") \
    X(explain, "PROGRAM OBJECT...", "how PROGRAM was linked: symbols, layout, relocations checked")   \
    X(variant, "--id DIGITS --seed SEED --out DIR", "a learner's own six objects, drawn from an id and a seed") \
    X(handout, "--variant DIR --out OUT", "a learner's handout: their objects, the guide and lab, no answers") \
    X(class, "--csv FILE --seed SEED --out DIR", "the variants and handouts of a whole class")         \
    X(grade, "--class DIR --submissions DIR --out CSV", "check a class's submissions against their variants") \
    X(autograder, "--platform P --class DIR --out DIR",                                         \
      "grade on " + autograder_platforms() + " as learners hand in")

#define DECLARE(name, arguments, summary) int lab_##name(const lab::Args &);
LAB_SUBCOMMANDS(DECLARE)
#undef DECLARE

namespace {

struct Subcommand {
    const char *name, *arguments;
    std::string summary;
    int (*run)(const lab::Args &);
};

const Subcommand kSubcommands[] = {
#define ENTRY(name, arguments, summary) {#name, arguments, summary, lab_##name},
    LAB_SUBCOMMANDS(ENTRY)
#undef ENTRY
};

void help()
{
    std::cout << "usage: lab SUBCOMMAND [ARGUMENT...]\n"
                 "\n"
                 "The tool of this small lab of linking. Subcommands:\n";
    size_t width = 0;
    for (const Subcommand &c : kSubcommands)
        width = std::max(width, strlen(c.name) + 1 + strlen(c.arguments));
    for (const Subcommand &c : kSubcommands) {
        std::string use = std::string(c.name) + " " + c.arguments;
        std::cout << "  " << use << std::string(width - use.size() + 2, ' ') << c.summary << "\n";
    }
    std::cout << "\n"
                 "lab SUBCOMMAND --help tells more about one. Exit status: 0 done, 1 a finding\n"
                 "(a check that fails), 2 bad usage or a file lab cannot read.\n";
}

// A failure's message, shown on one line: it may quote a file's name or
// bytes (a learner's), whose newlines would otherwise start lines of their
// own (a forged "Task 5 met: ..." under the error).
std::string one_line(const std::string &what) { return lab::one_line(what, 4000); }

int usage_error(const std::string &message, const std::string &hint)
{
    std::cerr << message << "\ntry: " << hint << "\n";
    return 2;
}

// Output that could not be written is an error too: the report is not there.
int finish(int status)
{
    std::cout.flush();
    if (!std::cout || fflush(stdout) != 0 || ferror(stdout)) {
        std::cerr << "lab: cannot write to standard output: " << strerror(errno) << "\n";
        return 2;
    }
    return status;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return usage_error("lab: no subcommand given", "lab --help");
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        help();
        return finish(0);
    }
    for (const Subcommand &c : kSubcommands) {
        if (name != c.name)
            continue;
        lab::Args args(argv + 2, argv + argc);
        try {
            return finish(c.run(args));
        } catch (const lab::UsageError &e) {
            return usage_error("lab " + name + ": " + one_line(e.what()), "lab " + name + " --help");
        } catch (const lab::Failure &e) {
            std::cout.flush();   // what was said before it, first
            // It may quote a file's bytes (a section's name): shown escaped.
            std::string what = one_line(e.what()), prefix = "lab " + name + ": ";
            std::cerr << (what.rfind(prefix, 0) == 0 ? "" : prefix) << what << "\n";
            return 2;
        } catch (const elf::Error &e) {
            std::cerr << "lab " << name << ": " << one_line(e.what()) << "\n";
            return 2;
        } catch (const std::bad_alloc &) {
            std::cerr << "lab " << name << ": out of memory\n";
            return 2;
        } catch (const std::exception &e) {
            std::cerr << "lab " << name << ": internal error (" << one_line(e.what())
                      << "); please report it with the files given\n";
            return 2;
        }
    }
    return usage_error("lab: no subcommand '" + name + "'", "lab --help");
}
