// The README is the learner's guide: every ```console block in it is run, in
// order, in a scratch folder holding only the sources, and each excerpt is
// compared with what the commands print. Tool output is compared on what is
// meaningful (names, kinds, bindings, sizes, sections, relocation types,
// messages), not on addresses and offsets; a program's output is compared
// byte for byte.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "support.h"

namespace fs = std::filesystem;

namespace {

struct Command {
    int line = 0;                     // in README.md
    std::string text;                 // after "$ "
    std::vector<std::string> shown;   // the excerpt of its output
    Result result;
};

std::vector<Command> read_guide()
{
    std::ifstream in(source_dir() + "/README.md");
    if (!in)
        throw std::runtime_error("cannot read README.md");
    std::vector<Command> commands;
    bool in_console = false;
    int number = 0;
    for (std::string l; std::getline(in, l);) {
        ++number;
        if (!in_console) {
            in_console = l == "```console";
        } else if (l.rfind("```", 0) == 0) {
            in_console = false;
        } else if (l.rfind("$ ", 0) == 0) {
            commands.push_back({number, l.substr(2), {}, {}});
        } else if (!commands.empty()) {
            commands.back().shown.push_back(l);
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
    static const std::regex file_offset("at offset 0x[0-9a-f]+"), symbol_offset("\\+0x[0-9a-f]+"),
        address("0x[0-9a-f]{5,}"), leading_offset("^\\s*[0-9a-f]+:"), hex_number("[0-9a-f]{6,}"),
        short_hex("[0-9a-f]+"), digit("[0-9]");
    std::string s = std::regex_replace(line, file_offset, "at offset #");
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

bool starts_with(const std::vector<std::string> &all, const std::vector<std::string> &prefix)
{
    return prefix.size() <= all.size() && std::equal(prefix.begin(), prefix.end(), all.begin());
}

// Runs the guide once per run of the tests, from a folder with only the
// sources in it, as a learner with a fresh checkout would.
struct GuideRun {
    std::string dir;
    std::vector<Command> commands;
};

const GuideRun &guide_run()
{
    static GuideRun run_once = [] {
        GuideRun g;
        g.dir = build_dir() + "/tests/guide";
        fs::remove_all(g.dir);
        fs::create_directories(g.dir);
        for (const char *part : {"main", "phases", "objects"})
            fs::create_directory_symlink(fs::path(source_dir()) / part, fs::path(g.dir) / part);
        g.commands = read_guide();
        RunOptions options;
        options.cwd = g.dir;
        options.env = {"LC_ALL=C"};
        for (Command &c : g.commands)
            c.result = run({"/bin/sh", "-c", c.text + " 2>&1"}, options);
        return g;
    }();
    return run_once;
}

TEST(Guide, EveryExcerptMatchesWhatTheToolsPrint)
{
    const GuideRun &g = guide_run();
    ASSERT_FALSE(g.commands.empty()) << "no ```console blocks in README.md";
    for (const Command &c : g.commands) {
        std::string where = "README.md:" + std::to_string(c.line) + ": $ " + c.text;
        const Result &r = c.result;
        if (meant_to_fail(c))
            EXPECT_NE(r.status, 0) << where << "\nis shown failing but succeeded";
        else
            EXPECT_TRUE(r.ok()) << where << "\nfailed: " << r.describe() << r.out;

        if (runs_a_program(c)) {
            std::string shown;
            for (const std::string &l : c.shown)
                shown += l + "\n";
            EXPECT_EQ(r.out, shown) << where;
            continue;
        }
        // Each line shown must appear, in order, at the start of a line of
        // the real output; "..." and blank lines only space the excerpt.
        std::vector<std::string> out = lines(r.out);
        size_t next = 0;
        for (const std::string &l : c.shown) {
            std::vector<std::string> want = meaningful(l);
            if (want.empty() || want == std::vector<std::string>{"..."})
                continue;
            while (next < out.size() && !starts_with(meaningful(out[next]), want))
                ++next;
            if (next == out.size()) {
                ADD_FAILURE() << where << "\nshows a line the tools do not print (or not in this order):\n"
                              << l << "\nthey print:\n" << r.out;
                break;
            }
            ++next;
        }
    }
}

TEST(Guide, ShowsEveryProgramRunning)
{
    const GuideRun &g = guide_run();
    for (const Program &p : programs()) {
        bool shown = false;
        for (const Command &c : g.commands)
            shown = shown || c.text == "build/" + p.name;
        EXPECT_TRUE(shown) << "the guide never runs " << p.name;
    }
}

// The hand commands are the Makefile's recipes: they build the same bytes.
// Only comparable when make ran without flags of the user's.
TEST(Guide, HandCommandsBuildWhatMakeBuilds)
{
    for (const char *flags : {"CXXFLAGS", "LDFLAGS"})
        if (getenv(flags) && *getenv(flags))
            GTEST_SKIP() << "skipped: make ran with " << flags << "=" << getenv(flags)
                         << ", which the hand commands do not use";
    const GuideRun &g = guide_run();
    for (const std::string &f : build_outputs()) {
        std::string by_hand = g.dir + "/build/" + f, by_make = build_dir() + "/" + f;
        ASSERT_TRUE(fs::exists(by_hand)) << f << " was not built by the guide's commands";
        EXPECT_EQ(file_bytes(by_hand), file_bytes(by_make)) << f;
    }
}

}  // namespace
