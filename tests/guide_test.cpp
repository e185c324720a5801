// The learner's guide is README.md, then guide/*.md in name order. Every
// ```console block in it is run, command by command and in that order, in one
// scratch folder that holds what a learner's checkout holds (the sources, a
// copy of the shipped objects, the lab tool), and each excerpt is compared
// with what the command prints:
//
// - An excerpt's lines match consecutive lines of the output. A line that is
//   only "..." stands for any number of lines, none included; an excerpt that
//   does not start (end) with "..." matches from the output's first line (to
//   its last). Blank lines count, except at the very end.
// - Tool output is compared word by word with addresses, offsets and raw data
//   words blanked (they differ between toolchains); a program's output
//   (a command that starts with "build/") is compared byte for byte.
// - An excerpt that shows an error is a command meant to fail.
// - What a command prints on stderr is part of its output, unless the command
//   sends it elsewhere itself (2>FILE), as a reader's shell would.
//
// A block is left unchecked, with a one-line note saying why, only when it
// needs what this machine lacks: a linker named with -fuse-ld= that is not
// installed, GCC 12 or newer as g++ for a block marked with kNeedsGcc12,
// lab's sandbox for a block that checks or grades (where bwrap cannot make
// user namespaces, as in a chroot, lab check says so and grading refuses),
// or a debugger that can run a program, for a command that runs gdb.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "exercise/exercise.h"
#include "support.h"

namespace fs = std::filesystem;

extern char **environ;

namespace {

// Put on the line just before a ```console block whose output only GCC 12 or
// newer gives (it remakes the shipped objects).
const std::string kNeedsGcc12 = "<!-- guide check: needs GCC 12 or newer as g++ -->";

// Put on the line just before a ```console block whose output is worded by
// one version of a tool (another linker's messages, say):
//   <!-- guide check: made where `ld.gold --version` said "GNU gold (...) 1.16" -->
// Elsewhere its commands must still succeed or fail as shown, but their
// output is not compared.
const std::regex kMadeWhere("<!-- guide check: made where `([^`]+)` said \"([^\"]+)\" -->");

struct Command {
    std::string file;                 // e.g. guide/03-phase1.md
    int line = 0;
    std::string text;                 // after "$ "
    std::vector<std::string> shown;   // the excerpt of its output
    int block = 0;                    // its console block, counted across the guide
    bool needs_gcc12 = false;
    std::string version_command, version_said;   // kMadeWhere's
    Result result;

    std::string where() const { return file + ":" + std::to_string(line) + ": $ " + text; }
};

// README.md first, then the chapters in name order.
std::vector<std::string> guide_files()
{
    std::vector<std::string> files = {"README.md"};
    std::vector<std::string> chapters;
    fs::path dir = fs::path(source_dir()) / "guide";
    if (fs::is_directory(dir))
        for (const fs::directory_entry &e : fs::directory_iterator(dir))
            if (e.path().extension() == ".md")
                chapters.push_back("guide/" + e.path().filename().string());
    std::sort(chapters.begin(), chapters.end());
    files.insert(files.end(), chapters.begin(), chapters.end());
    return files;
}

std::vector<std::string> file_lines(const std::string &relative)
{
    std::ifstream in(source_dir() + "/" + relative);
    if (!in)
        throw std::runtime_error("cannot read " + relative);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

std::vector<Command> read_guide()
{
    std::vector<Command> commands;
    int block = 0;
    for (const std::string &file : guide_files()) {
        bool in_console = false, needs_gcc12 = false;
        std::string previous, version_command, version_said;
        int number = 0;
        for (const std::string &l : file_lines(file)) {
            ++number;
            if (!in_console) {
                in_console = l == "```console";
                if (in_console) {
                    ++block;
                    needs_gcc12 = previous == kNeedsGcc12;
                    std::smatch m;
                    bool made_where = std::regex_match(previous, m, kMadeWhere);
                    version_command = made_where ? m[1].str() : "";
                    version_said = made_where ? m[2].str() : "";
                }
            } else if (l.rfind("```", 0) == 0) {
                in_console = false;
            } else if (l.rfind("$ ", 0) == 0) {
                Command c;
                c.file = file;
                c.line = number;
                c.text = l.substr(2);
                c.block = block;
                c.needs_gcc12 = needs_gcc12;
                c.version_command = version_command;
                c.version_said = version_said;
                commands.push_back(c);
            } else if (!commands.empty() && commands.back().block == block) {
                commands.back().shown.push_back(l);
            } else {
                throw std::runtime_error(file + ":" + std::to_string(number) +
                                         ": output before the first command of a console block");
            }
            previous = l;
        }
    }
    return commands;
}

bool runs_a_program(const Command &c) { return c.text.rfind("build/", 0) == 0; }

// An excerpt that shows an error is a command meant to fail.
bool meant_to_fail(const Command &c)
{
    for (const std::string &l : c.shown)
        if (l.find("error") != std::string::npos)
            return true;
    return false;
}

// Tool output with addresses and offsets blanked out, as words.
std::vector<std::string> meaningful(const std::string &line)
{
    static const std::regex gcc_version("/gcc/x86_64-linux-gnu/[0-9]+/");
    static const std::regex file_offset("at offset 0x[0-9a-f]+"), symbol_offset("\\+0x[0-9a-f]+"),
        address("0x[0-9a-f]{5,}"), leading_offset("^\\s*[0-9a-f]+:"), hex_number("[0-9a-f]{6,}"),
        short_hex("[0-9a-f]+"), digit("[0-9]");
    // The start-up files' folder names the compiler's version.
    std::string s = std::regex_replace(line, gcc_version, "/gcc/x86_64-linux-gnu/#/");
    s = std::regex_replace(s, file_offset, "at offset #");
    s = std::regex_replace(s, symbol_offset, "+#");
    s = std::regex_replace(s, address, "#");
    s = std::regex_replace(s, leading_offset, "#:");
    std::vector<std::string> w = words(s);
    for (size_t i = 0; i < w.size(); ++i) {
        if (std::regex_match(w[i], hex_number) && std::regex_search(w[i], digit))
            w[i] = "#";   // an address, offset or raw data word
        if (i + 1 < w.size() && w[i + 1][0] == '<' && std::regex_match(w[i], short_hex))
            w[i] = "#";   // objdump's target address before <symbol+offset>
    }
    // readelf -r: the addend of a section-relative relocation is an offset.
    size_t n = w.size();
    if (n >= 3 && w[n - 3][0] == '.' && (w[n - 2] == "+" || w[n - 2] == "-") &&
        std::regex_match(w[n - 1], short_hex))
        w[n - 1] = "#";
    return w;
}

bool same_meaning(const std::string &shown, const std::string &printed)
{
    return meaningful(shown) == meaningful(printed);
}

// A line as it can be shown in a failure message: non-printable bytes
// escaped, and no longer than a screen line or two.
std::string printable(const std::string &line)
{
    const size_t cap = 160;
    std::string s;
    for (unsigned char ch : line) {
        if (s.size() >= cap) {
            s += "...(" + std::to_string(line.size()) + " bytes in all)";
            break;
        }
        if (ch == '\\') {
            s += "\\\\";
        } else if (ch < 0x20 || ch >= 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", ch);
            s += hex;
        } else {
            s += static_cast<char>(ch);
        }
    }
    return s;
}

bool is_ellipsis(const std::string &line) { return words(line) == std::vector<std::string>{"..."}; }

void drop_trailing_blank_lines(std::vector<std::string> &v)
{
    while (!v.empty() && words(v.back()).empty())
        v.pop_back();
}

// Empty when the excerpt matches the output under the rules at the top of
// this file; otherwise the first line that differs, expected against actual.
std::string excerpt_mismatch(std::vector<std::string> shown, std::vector<std::string> out)
{
    drop_trailing_blank_lines(shown);
    drop_trailing_blank_lines(out);
    const size_t n = out.size();
    // reach[j]: the excerpt's lines so far match exactly out[0, j).
    std::vector<bool> reach(n + 1, false);
    reach[0] = true;
    for (size_t k = 0; k < shown.size(); ++k) {
        std::vector<bool> next(n + 1, false);
        size_t first = 0;
        while (!reach[first])
            ++first;
        if (is_ellipsis(shown[k])) {
            std::fill(next.begin() + static_cast<long>(first), next.end(), true);
        } else {
            for (size_t j = first; j < n; ++j)
                if (reach[j] && same_meaning(shown[k], out[j]))
                    next[j + 1] = true;
        }
        if (std::find(next.begin(), next.end(), true) == next.end()) {
            std::string expected = "excerpt line " + std::to_string(k + 1) + ": " + printable(shown[k]);
            bool anywhere = k > 0 && is_ellipsis(shown[k - 1]);
            if (anywhere)
                return "expected, somewhere after output line " + std::to_string(first) + ": " +
                       printable(shown[k]) + "\n  but no line from there on matches it";
            if (first == n)
                return "expected: " + expected + "\n  actual: the output ends after line " +
                       std::to_string(n);
            return "expected: " + expected + "\n  actual: output line " + std::to_string(first + 1) +
                   ": " + printable(out[first]);
        }
        reach = next;
    }
    if (reach[n])
        return "";
    size_t last = n;
    while (!reach[last])
        --last;
    return "expected: the end of the output (the excerpt ends without \"...\")\n  actual: output line " +
           std::to_string(last + 1) + ": " + printable(out[last]);
}

// The first line where a program's output differs from the excerpt, byte for
// byte; empty when they are the same.
std::string output_mismatch(const std::vector<std::string> &shown, const std::string &out)
{
    std::string want;
    for (const std::string &l : shown)
        want += l + "\n";
    if (want == out)
        return "";
    std::vector<std::string> a = lines(want), b = lines(out);
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        std::string x = i < a.size() ? printable(a[i]) : "(no more lines)";
        std::string y = i < b.size() ? printable(b[i]) : "(no more lines)";
        if (i >= a.size() || i >= b.size() || a[i] != b[i])
            return "line " + std::to_string(i + 1) + ":\n  expected: " + x + "\n  actual:   " + y;
    }
    return "the same lines, but the output does not end with a newline";
}

// g++'s major version, 0 when it is not GCC (clang, or no g++ at all).
int gcc_major()
{
    Result r = run({"/bin/sh", "-c", "g++ -dM -E -x c++ /dev/null"});
    if (!r.ok() || r.out.find("#define __clang__ ") != std::string::npos)
        return 0;
    std::smatch m;
    static const std::regex gnuc("#define __GNUC__ ([0-9]+)");
    return std::regex_search(r.out, m, gnuc) ? std::stoi(m[1]) : 0;
}

// Why gdb cannot run a program here (it is not installed, or may not trace
// one, as in a container that forbids ptrace); empty when it can.
std::string debugger_unavailable()
{
    static const std::string why = [] {
        Result r = run({"/bin/sh", "-c", "command -v gdb >/dev/null || exit 127; gdb -q -batch -ex run /bin/true 2>&1"});
        if (r.status == 127)
            return std::string("gdb is not installed");
        if (r.out.find("exited normally") != std::string::npos)
            return std::string();
        std::vector<std::string> said = lines(r.out);
        return "gdb cannot run a program here" + (said.empty() ? std::string() : ": " + printable(said.back()));
    }();
    return why;
}

// Why a block is left unchecked here, or empty when it is checked.
std::string why_unchecked(const std::vector<const Command *> &block)
{
    static const std::regex fuse_ld("-fuse-ld=([a-z]+)");
    for (const Command *c : block) {
        if (c->text.rfind("gdb ", 0) == 0 && !debugger_unavailable().empty())
            return debugger_unavailable();
        if (c->needs_gcc12) {
            int major = gcc_major();
            if (major < 12)
                return major == 0 ? "g++ here is not GCC, and only GCC 12 or newer remakes the shipped objects"
                                  : "g++ here is GCC " + std::to_string(major) +
                                        ", and only GCC 12 or newer remakes the shipped objects";
        }
        for (const char *sandboxed : {"lab check ", "lab grade ", "lab autograder "})
            if (c->text.find(sandboxed) != std::string::npos && !sandbox_unavailable().empty())
                return "lab's sandbox cannot be made here: " + sandbox_unavailable();
        for (std::sregex_iterator m(c->text.begin(), c->text.end(), fuse_ld), end; m != end; ++m) {
            std::string why = linker_unavailable((*m)[1]);
            if (!why.empty())
                return why;
        }
    }
    return "";
}

// Why a block marked with kMadeWhere shows the output of another version of
// a tool than the one here; empty when the versions agree.
std::string version_differs(const Command &c, const std::string &dir)
{
    if (c.version_command.empty())
        return "";
    static std::map<std::string, std::string> said;
    if (said.count(c.version_command) == 0) {
        RunOptions options;
        options.cwd = dir;
        std::vector<std::string> out = lines(run({"/bin/sh", "-c", c.version_command + " 2>&1"}, options).out);
        said[c.version_command] = out.empty() ? "" : out[0];
    }
    if (said[c.version_command] == c.version_said)
        return "";
    return "made where `" + c.version_command + "` said \"" + c.version_said + "\"; here it says \"" +
           printable(said[c.version_command]) + "\"";
}

// What the compiler driver adds to a plain `gcc -no-pie` link that changes
// the layout of the programs (some distributions' gcc hardens every program:
// -z relro, -z now); empty when it adds nothing of the kind.
std::string driver_hardening(const RunOptions &options)
{
    Result r = run({"/bin/sh", "-c", "gcc -### -no-pie -o build/x objects/main.o 2>&1"}, options);
    std::string added;
    for (const std::string &l : lines(r.out)) {
        if (l.find("collect2") == std::string::npos && l.find("/ld ") == std::string::npos)
            continue;
        std::vector<std::string> w = words(l);
        for (std::string &x : w)
            x.erase(std::remove(x.begin(), x.end(), '"'), x.end());
        for (size_t i = 0; i + 1 < w.size(); ++i)
            if (w[i] == "-z" && (w[i + 1] == "relro" || w[i + 1] == "now"))
                added += (added.empty() ? "" : " ") + w[i] + " " + w[i + 1];
    }
    return added;
}

// Whether a command reads a program that the guide linked (not lab): its
// layout is the linker's, and the driver's defaults change it.
bool reads_a_linked_program(const Command &c, const std::string &dir)
{
    std::string text = c.text;
    for (char &ch : text)
        if (strchr("|;&<>()'\"", ch))
            ch = ' ';
    std::vector<std::string> w_all = words(text);
    for (size_t i = 0; i < w_all.size(); ++i) {
        const std::string &w = w_all[i];
        if (w.rfind("build/", 0) != 0 || w == "build/lab" || (i > 0 && w_all[i - 1] == "-o"))
            continue;   // not a program, or one the command writes
        std::ifstream in(dir + "/" + w, std::ios::binary);
        char header[18] = {};
        if (!in.read(header, sizeof header) || std::string(header, 4) != "\x7f" "ELF")
            continue;
        if (header[16] == 2 || header[16] == 3)   // e_type: ET_EXEC or ET_DYN
            return true;
    }
    return false;
}

// A learner's shell: the environment of the tests, less what make passes to
// its children and the compilers it was given, in the C locale.
RunOptions learner_shell(const std::string &dir)
{
    RunOptions options;
    options.inherit_env = false;
    options.cwd = dir;
    for (char **e = environ; *e; ++e) {
        std::string var = *e;
        std::string name = var.substr(0, var.find('='));
        // Neither what make passes its children nor the compilers and flags
        // make check was given: the guide's commands name their own.
        static const std::set<std::string> dropped = {"MAKEFLAGS", "MFLAGS", "MAKELEVEL", "LC_ALL",
                                                      "CC", "CXX", "CFLAGS", "CXXFLAGS", "LDFLAGS"};
        if (dropped.count(name) == 0)
            options.env.push_back(var);
    }
    options.env.push_back("LC_ALL=C");
    return options;
}

// Runs the guide once per run of the tests, in a folder laid out as a fresh
// checkout: the sources (read only, through symlinks), copies of the shipped
// objects and of the guide's example files (so no command can touch the real
// ones), and the lab tool from the build folder.
struct GuideRun {
    std::string dir;
    std::vector<Command> commands;
    std::string hardening;   // see driver_hardening()
};

const GuideRun &guide_run()
{
    static GuideRun run_once = [] {
        GuideRun g;
        // One folder per run, named after the process, so that two runs of
        // the tests at once do not share it; those of runs that have ended
        // are removed.
        fs::path all = fs::path(scratch_dir()) / "guide";
        fs::create_directories(all);
        for (const fs::directory_entry &e : fs::directory_iterator(all)) {
            std::string name = e.path().filename().string();
            bool a_pid = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
            if (!a_pid || (kill(std::stoi(name), 0) != 0 && errno == ESRCH))
                fs::remove_all(e.path());
        }
        g.dir = (all / std::to_string(getpid())).string();
        fs::remove_all(g.dir);
        fs::create_directories(g.dir + "/build");
        for (const char *part : {"main", "phases"})
            fs::create_directory_symlink(fs::path(source_dir()) / part, fs::path(g.dir) / part);
        fs::copy(objects_dir(), g.dir + "/objects", fs::copy_options::recursive);
        if (fs::exists(source_dir() + "/guide"))
            fs::copy(source_dir() + "/guide", g.dir + "/guide", fs::copy_options::recursive);
        if (fs::exists(build_dir() + "/lab"))
            fs::copy(build_dir() + "/lab", g.dir + "/build/lab", fs::copy_options::recursive);
        g.commands = read_guide();
        RunOptions options = learner_shell(g.dir);
        g.hardening = driver_hardening(options);
        for (Command &c : g.commands)
            c.result = run({"/bin/sh", "-c", c.text + (c.text.find(" 2>") == std::string::npos ? " 2>&1" : "")},
                           options);
        return g;
    }();
    return run_once;
}

// The guide explains the shipped objects; run against other objects (a
// learner's variant), its excerpts do not apply. Empty when they do.
std::string other_objects()
{
    std::error_code e1, e2;
    fs::path tested = fs::canonical(objects_dir(), e1), shipped = fs::canonical(source_dir() + "/objects", e2);
    if (!e1 && !e2 && tested == shipped)
        return "";
    return "skipped: the guide shows the objects in " + shipped.string() + ", and these tests run on " +
           objects_dir();
}

TEST(Guide, EveryExcerptMatchesWhatTheToolsPrint)
{
    if (!other_objects().empty())
        GTEST_SKIP() << other_objects();
    const GuideRun &g = guide_run();
    ASSERT_FALSE(g.commands.empty()) << "no ```console blocks in README.md or guide/";
    std::map<int, std::vector<const Command *>> blocks;
    for (const Command &c : g.commands)
        blocks[c.block].push_back(&c);
    // Under a driver that hardens by default, the excerpts of the programs'
    // insides show another link than the one made here; their output and
    // every object's excerpts are still compared.
    std::vector<const Command *> unchecked_programs;
    std::set<std::string> after_sandbox;   // files with a block left unchecked for the sandbox
    for (const auto &[number, block] : blocks) {
        std::string why = why_unchecked(block);
        // What follows such a block in its chapter may read what it made.
        if (why.empty() && after_sandbox.count(block.front()->file))
            why = "it follows a block that needs lab's sandbox, which cannot be made here";
        if (why.rfind("lab's sandbox", 0) == 0)
            after_sandbox.insert(block.front()->file);
        if (!why.empty()) {
            std::cout << "note: " << block.front()->file << ":" << block.front()->line
                      << ": console block not checked: " << why << "\n";
            continue;
        }
        std::string other_version = version_differs(*block.front(), g.dir);
        if (!other_version.empty())
            std::cout << "note: " << block.front()->file << ":" << block.front()->line
                      << ": console block's output not compared: " << other_version << "\n";
        for (const Command *c : block) {
            const Result &r = c->result;
            bool lab_reads = c->text.rfind("build/lab ", 0) == 0;
            if (!g.hardening.empty() && (!runs_a_program(*c) || lab_reads) && reads_a_linked_program(*c, g.dir)) {
                unchecked_programs.push_back(c);
                continue;
            }
            if (meant_to_fail(*c) && r.ok())
                ADD_FAILURE() << c->where() << "\nis shown failing but succeeded";
            if (!meant_to_fail(*c) && !r.ok())
                ADD_FAILURE() << c->where() << "\nfailed (" << (r.signal ? "signal " : "exit status ")
                              << (r.signal ? r.signal : r.status) << "); its first line: "
                              << printable(lines(r.out).empty() ? "" : lines(r.out)[0]);
            if (!other_version.empty())
                continue;
            std::string mismatch =
                runs_a_program(*c) ? output_mismatch(c->shown, r.out) : excerpt_mismatch(c->shown, lines(r.out));
            if (!mismatch.empty())
                ADD_FAILURE() << c->where() << "\nthe excerpt is not what the command prints:\n  " << mismatch;
        }
    }
    if (!unchecked_programs.empty())
        std::cout << "note: " << unchecked_programs.size() << " excerpts of linked programs not compared (the first: "
                  << unchecked_programs.front()->file << ":" << unchecked_programs.front()->line
                  << "): gcc here adds " << g.hardening << " to every link, and the guide shows a plain one\n";
}

TEST(Guide, ShowsEveryProgramRunning)
{
    std::vector<Command> commands = read_guide();
    for (const Program &p : programs()) {
        bool shown = false;
        for (const Command &c : commands)
            shown = shown || c.text == "build/" + p.name;
        EXPECT_TRUE(shown) << "the guide never runs " << p.name;
    }
}

// The hand commands are the Makefile's recipes: from the shipped objects they
// link the same bytes. Only comparable when make ran without flags of the
// user's.
TEST(Guide, HandCommandsLinkWhatMakeLinks)
{
    const char *from_make = getenv("EXERCISE_LINK");
    std::string link = from_make && *from_make ? from_make : EXERCISE_LINK;
    std::vector<std::string> w = words(link);
    auto program = [](const std::string &driver) {
        return run({"/bin/sh", "-c", "readlink -f \"$(command -v " + driver + ")\""}).out;
    };
    bool same = w.size() == 2 && w[1] == "-no-pie" &&
                (w[0] == "gcc" || (w[0] == "cc" && program("cc") == program("gcc")));
    if (!same)
        GTEST_SKIP() << "skipped: make links with `" << link << "`, the hand commands with `gcc -no-pie`";
    if (!other_objects().empty())
        GTEST_SKIP() << other_objects();
    const GuideRun &g = guide_run();
    for (const std::string &f : build_outputs()) {
        std::string by_hand = g.dir + "/build/" + f, by_make = built_program(f);
        ASSERT_TRUE(fs::exists(by_hand)) << f << " was not linked by the guide's commands";
        EXPECT_TRUE(file_bytes(by_hand) == file_bytes(by_make)) << f << " linked by hand differs from make's";
    }
}

// objects/objects.mk's EXERCISE_CXXFLAGS, as words, less the prefix map
// (which changes nothing but debug information, and names the checkout).
std::vector<std::string> exercise_cxxflags()
{
    std::string joined;
    bool in = false;
    for (std::string l : file_lines("objects/objects.mk")) {
        if (l.rfind("EXERCISE_CXXFLAGS", 0) == 0 && l.find(":=") != std::string::npos) {
            in = true;
            l = l.substr(l.find(":=") + 2);
        }
        if (!in)
            continue;
        bool more = !l.empty() && l.back() == '\\';
        joined += " " + (more ? l.substr(0, l.size() - 1) : l);
        if (!more)
            break;
    }
    std::vector<std::string> flags;
    for (const std::string &w : words(joined))
        if (w.rfind("-ffile-prefix-map=", 0) != 0)
            flags.push_back(w);
    return flags;
}

// The guide shows how the shipped objects were made: every g++ command in it
// that writes into build/made/, run or only shown, uses exactly the flags
// that `make objects` uses, and the ones that are run make all six modules
// (the console block compares what they make with objects/, on GCC 12 or
// newer). This part needs no compiler.
TEST(Guide, ShowsTheCompileCommandThatMadeTheObjects)
{
    std::vector<std::string> want = exercise_cxxflags();
    ASSERT_GT(want.size(), 5u) << "cannot read EXERCISE_CXXFLAGS in objects/objects.mk";
    std::set<std::string> made_in_console;
    int shown = 0;
    for (const std::string &file : guide_files()) {
        int number = 0;
        bool in_console = false;
        for (std::string l : file_lines(file)) {
            ++number;
            if (l.rfind("```", 0) == 0)
                in_console = !in_console && l == "```console";
            std::vector<std::string> w = words(l);
            if (!w.empty() && w[0] == "$")
                w.erase(w.begin());
            if (w.size() < 4 || w[0] != "g++" || l.find("build/made/") == std::string::npos)
                continue;
            ++shown;
            std::vector<std::string> flags;
            size_t i = 1;
            if (w[i] == "-c")
                ++i;
            for (; i < w.size() && w[i] != "-o"; ++i)
                flags.push_back(w[i]);
            EXPECT_EQ(flags, want) << file << ":" << number << ": " << l
                                   << "\nis not compiled with objects/objects.mk's EXERCISE_CXXFLAGS";
            if (in_console && i + 2 < w.size())
                made_in_console.insert(fs::path(w[i + 1]).stem().string());
        }
    }
    EXPECT_GT(shown, 0) << "the guide never shows how the objects are made";
    EXPECT_EQ(made_in_console, std::set<std::string>(kModules.begin(), kModules.end()))
        << "the guide's console blocks do not remake all six shipped objects";
}

// Chapter 10's task 2 asks what two copies of the string would have asked
// of the learner, and answers it: change only the copy do_phase passes and
// nothing is printed; change both alike and the new line is. The module it
// shows for the experiment, compiled as it says and changed both ways, does
// what the answer says.
TEST(Guide, TaskTwosTwoCopiesAnswerHolds)
{
    std::string source;
    bool in = false;
    for (const std::string &l : file_lines("guide/10-tasks.md")) {
        in = in || l == "      #include <stdio.h>";
        if (!in)
            continue;
        if (!l.empty() && l.rfind("      ", 0) != 0)
            break;   // the end of the indented block
        source += (l.empty() ? "" : l.substr(6)) + "\n";
    }
    ASSERT_NE(source.find("static const char expected[]"), std::string::npos)
        << "guide/10-tasks.md no longer shows the two-copies module";
    std::string dir = work_dir(), c = dir + "/two_copies.c", o = dir + "/two_copies.o";
    {
        std::ofstream out(c);
        out << source;
    }
    tool({"gcc", "-c", "-O0", "-fno-pie", "-o", o, c});
    // The copy do_phase passes: what its reference to .rodata names.
    uint64_t passed = 0, compared = 0;
    int references = 0;
    uint64_t do_phase = symbol(o, "do_phase").value;
    for (const Reloc &r : relocations(o, ".rela.text"))
        if (r.symbol == ".rodata") {
            ++references;
            (r.offset >= do_phase ? passed : compared) = static_cast<uint64_t>(r.addend);
        }
    ASSERT_EQ(references, 2) << "the module does not refer to two strings";
    ASSERT_NE(passed, compared) << "the compiler kept one copy";
    const std::string line = "2305049475", id = "7352086419";
    ASSERT_EQ(section_bytes(o, ".rodata").substr(passed, id.size()), id);

    std::string one = dir + "/one.o", both = dir + "/both.o";
    patch_copy(o, one, ".rodata", passed, line);
    patch_copy(o, both, ".rodata", passed, line);
    patch(both, ".rodata", compared, line);
    Result r1 = link_and_run(dir + "/one_prog", {object("main"), one});
    EXPECT_TRUE(r1.ok()) << r1.describe();
    EXPECT_EQ(r1.out, "") << "with only the passed copy changed, the program printed";
    Result r2 = link_and_run(dir + "/both_prog", {object("main"), both});
    EXPECT_EQ(r2.out, line + "\n") << "with both copies changed";
}

// README.md's table gives each program's objects in link order: the order
// the Makefile's recipes link them in (lab/exercise/exercise.h reads it from them).
TEST(Guide, ReadmeTableGivesTheRecipesLinkOrder)
{
    static const std::regex row("^\\| `([a-z0-9_]+)` +\\| ([^|]*)\\|");
    static const std::regex object("`([a-z0-9_]+)\\.o`");
    std::map<std::string, std::vector<std::string>> in_readme;
    for (const std::string &l : file_lines("README.md")) {
        std::smatch m;
        if (!std::regex_search(l, m, row))
            continue;
        std::vector<std::string> &modules = in_readme[m[1]];
        std::string objects = m[2];
        for (std::sregex_iterator o(objects.begin(), objects.end(), object), end; o != end; ++o)
            modules.push_back((*o)[1]);
    }
    for (const Program &p : programs()) {
        ASSERT_TRUE(in_readme.count(p.name)) << "README.md's table has no row for " << p.name;
        EXPECT_EQ(in_readme[p.name], p.modules) << "README.md's table gives " << p.name
                                                << " other objects, or another order, than its recipe";
    }
    EXPECT_EQ(in_readme.size(), programs().size()) << "README.md's table has a row for a program make does not link";
}

// Chapter 10 names the flags lab check compiles a learner's module with:
// objects/objects.mk's LEARNER_COMPILE_FLAGS, as lab has them.
TEST(Guide, NamesTheFlagsLabCheckCompilesWith)
{
    std::string text;
    for (const std::string &l : file_lines("guide/10-tasks.md"))
        text += " " + l;
    std::string flags = lab::exercise::joined(lab::exercise::learner_compile_flags());
    ASSERT_FALSE(flags.empty()) << "lab has no compile flags for a learner's module";
    std::string joined;
    for (const std::string &w : words(text))
        joined += (joined.empty() ? "" : " ") + w;
    EXPECT_NE(joined.find("`" + flags + "`"), std::string::npos)
        << "guide/10-tasks.md does not name the flags lab check compiles with, `" << flags << "`";
}

// A heading's anchor, as Markdown renderers make it: lower case, spaces to
// hyphens, punctuation other than hyphens and underscores dropped.
std::string anchor_of(const std::string &heading)
{
    std::string a;
    for (unsigned char ch : heading) {
        if (std::isalnum(ch) || ch == '-' || ch == '_')
            a += static_cast<char>(std::tolower(ch));
        else if (ch == ' ')
            a += '-';
    }
    return a;
}

std::set<std::string> anchors_in(const std::string &relative)
{
    std::set<std::string> anchors;
    bool in_code = false;
    for (const std::string &l : file_lines(relative)) {
        if (l.rfind("```", 0) == 0)
            in_code = !in_code;
        else if (!in_code && l.rfind("#", 0) == 0)
            anchors.insert(anchor_of(l.substr(l.find_first_not_of('#'))).substr(1));
    }
    return anchors;
}

// Every link between the guide's files leads to a file that exists and, when
// it names a heading, to a heading that exists; the README lists every
// chapter.
TEST(Guide, EveryLinkLeadsToAChapterAndHeadingThatExist)
{
    static const std::regex link("\\]\\(([^)#]*)(#([^)]*))?\\)");
    std::set<std::string> linked_from_readme;
    for (const std::string &file : guide_files()) {
        fs::path dir = fs::path(file).parent_path();
        int number = 0;
        bool in_code = false;
        for (const std::string &l : file_lines(file)) {
            ++number;
            if (l.rfind("```", 0) == 0)
                in_code = !in_code;
            if (in_code)
                continue;
            for (std::sregex_iterator m(l.begin(), l.end(), link), end; m != end; ++m) {
                std::string path = (*m)[1], anchor = (*m)[3];
                if (path.find("://") != std::string::npos)
                    continue;
                std::string target = path.empty() ? file : (dir / path).lexically_normal().string();
                std::string where = file + ":" + std::to_string(number) + ": link to " + (*m)[0].str();
                if (!fs::exists(fs::path(source_dir()) / target)) {
                    ADD_FAILURE() << where << ": there is no " << target;
                    continue;
                }
                if (file == "README.md")
                    linked_from_readme.insert(target);
                if (!anchor.empty() && fs::path(target).extension() == ".md" &&
                    anchors_in(target).count(anchor) == 0)
                    ADD_FAILURE() << where << ": " << target << " has no heading #" << anchor;
            }
        }
    }
    for (const std::string &file : guide_files()) {
        bool listed = file == "README.md" || linked_from_readme.count(file) == 1;
        EXPECT_TRUE(listed) << "README.md does not list " << file;
    }
}

// The matcher itself: a matcher that let everything through would make every
// excerpt look right.
TEST(GuideMatcher, ExcerptsMatchOnlyConsecutiveLinesWithEllipsesForGaps)
{
    const std::vector<std::string> out = {"", "Symbol table '.symtab' contains 3 entries:",
                                          "   0: 0000000000000000 0 NOTYPE LOCAL DEFAULT UND",
                                          "   1: 0000000000000010 8 OBJECT GLOBAL DEFAULT 3 phase",
                                          "   2: 0000000000000020 17 FUNC GLOBAL DEFAULT 1 do_phase", ""};
    struct Case {
        const char *what;
        std::vector<std::string> shown;
        bool matches;
    } cases[] = {
        {"the whole output", {"", "Symbol table '.symtab' contains 3 entries:",
                              "   0: 0000000000000000 0 NOTYPE LOCAL DEFAULT UND",
                              "   1: 0000000000000010 8 OBJECT GLOBAL DEFAULT 3 phase",
                              "   2: 0000000000000020 17 FUNC GLOBAL DEFAULT 1 do_phase"}, true},
        {"other addresses", {"", "Symbol table '.symtab' contains 3 entries:", "...",
                             "   1: 0000000000404028 8 OBJECT GLOBAL DEFAULT 3 phase", "..."}, true},
        {"a gap of one line", {"", "Symbol table '.symtab' contains 3 entries:", "...",
                               "   1: 0000000000000010 8 OBJECT GLOBAL DEFAULT 3 phase",
                               "   2: 0000000000000020 17 FUNC GLOBAL DEFAULT 1 do_phase"}, true},
        {"an ellipsis for no line at all", {"...", "", "Symbol table '.symtab' contains 3 entries:", "...",
                                            "   0: 0000000000000000 0 NOTYPE LOCAL DEFAULT UND", "..."}, true},
        {"only an ellipsis", {"..."}, true},
        {"a line left out without an ellipsis", {"", "Symbol table '.symtab' contains 3 entries:",
                                                 "   1: 0000000000000010 8 OBJECT GLOBAL DEFAULT 3 phase",
                                                 "   2: 0000000000000020 17 FUNC GLOBAL DEFAULT 1 do_phase"}, false},
        {"the first line left out", {"Symbol table '.symtab' contains 3 entries:", "..."}, false},
        {"the last line left out", {"", "Symbol table '.symtab' contains 3 entries:",
                                    "   0: 0000000000000000 0 NOTYPE LOCAL DEFAULT UND"}, false},
        {"lines out of order", {"...", "   2: 0000000000000020 17 FUNC GLOBAL DEFAULT 1 do_phase",
                                "   1: 0000000000000010 8 OBJECT GLOBAL DEFAULT 3 phase", "..."}, false},
        {"a line's start only", {"...", "   1: 0000000000000010 8 OBJECT GLOBAL", "..."}, false},
        {"another size", {"...", "   1: 0000000000000010 16 OBJECT GLOBAL DEFAULT 3 phase", "..."}, false},
        {"another binding", {"...", "   1: 0000000000000010 8 OBJECT LOCAL DEFAULT 3 phase", "..."}, false},
        {"a line the output lacks", {"...", "   3: 0000000000000000 0 NOTYPE GLOBAL DEFAULT UND puts", "..."},
         false},
        {"nothing, for output", {}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(excerpt_mismatch(c.shown, out).empty(), c.matches) << c.what;

    EXPECT_EQ(excerpt_mismatch({}, {}), "") << "no output, and none shown";
    EXPECT_NE(excerpt_mismatch({}, {"/usr/bin/ld: warning: something"}), "") << "a warning left out";
}

TEST(GuideMatcher, SaysWhichLineDiffersAndEscapesBytes)
{
    std::string m = excerpt_mismatch({"one", "two", "three"}, {"one", "too", "three"});
    EXPECT_NE(m.find("excerpt line 2: two"), std::string::npos) << m;
    EXPECT_NE(m.find("output line 2: too"), std::string::npos) << m;

    m = excerpt_mismatch({"one"}, {"one", "two"});
    EXPECT_NE(m.find("the end of the output"), std::string::npos) << m;
    EXPECT_NE(m.find("output line 2: two"), std::string::npos) << m;

    m = output_mismatch({"7352086419"}, std::string("7352\x01\xff", 6) + std::string(500, 'x') + "\n");
    EXPECT_NE(m.find("7352\\x01\\xff"), std::string::npos) << m;
    EXPECT_EQ(m.find('\x01'), std::string::npos) << "a raw byte in a failure message";
    EXPECT_LT(m.size(), 400u) << "a failure message should not dump a whole binary line";
    EXPECT_EQ(output_mismatch({"7352086419"}, "7352086419\n"), "");
    EXPECT_NE(output_mismatch({"7352086419"}, "7352086419"), "") << "a missing newline";
}

}  // namespace
