// The sources of a variant and its objects: the checkout's sources with
// the variant's values put in place of the shipped ones, then compiled with
// the compile command of `make objects` and linked by the recipes' link
// command, each program run to see that it prints what the variant says.
#include "course/variant.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "exercise/exercise.h"
#include "system/jobs.h"
#include "base/lab.h"
#include "system/process.h"
#include "base/text.h"

namespace fs = std::filesystem;


namespace lab::variant {

// ---- The sources ------------------------------------------------------------------

namespace {

// The encoded string as the source writes it: runs of printable characters in
// one literal, every other byte a literal "\xNN" of its own (so that no
// character after it is read as one more hex digit).
std::string string_literals(const std::string &bytes)
{
    std::string s, run;
    auto flush = [&] {
        if (!run.empty())
            s += (s.empty() ? "\"" : " \"") + run + "\"";
        run.clear();
    };
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            if (c == '"' || c == '\\')
                run += '\\';
            run += static_cast<char>(c);
        } else {
            flush();
            char piece[8];
            snprintf(piece, sizeof piece, "\"\\x%02x\"", c);
            s += (s.empty() ? "" : " ") + std::string(piece);
        }
    }
    flush();
    return s;
}

std::string char_literal(unsigned char c)
{
    if (c == '\'' || c == '\\')
        return std::string("'\\") + static_cast<char>(c) + "'";
    if (c >= 0x20 && c < 0x7f)
        return std::string("'") + static_cast<char>(c) + "'";
    char piece[8];
    snprintf(piece, sizeof piece, "'\\x%02x'", c);
    return piece;
}

std::string filler_literal(const std::string &filler)
{
    std::string s = "\"";
    for (char c : filler)
        s += c == '\t' ? std::string("\\t") : std::string(1, c);
    return s + "\"";
}

std::string table_rows(const std::string &table)
{
    std::string s;
    for (int row = 0; row < 16; ++row) {
        char head[32];
        snprintf(head, sizeof head, "    /* 0x%02x */ ", row * 16);
        s += head;
        for (int i = 0; i < 16; ++i)
            s += char_literal(static_cast<unsigned char>(table[row * 16 + i])) + (i < 15 ? ", " : ",\n");
    }
    return s;
}

std::string switch_cases(const std::string &key)
{
    std::string s;
    for (int i = 0; i < 26; ++i)
        s += std::string("        case '") + static_cast<char>('A' + i) + "': c = '" + key[i] + "'; break;\n";
    return s;
}

struct Substitution {
    std::string what, from, to;
};

// Replaces, in one pass, every occurrence of each `from`; each must occur.
std::string substitute(const std::string &text, const std::vector<Substitution> &subs, const std::string &file)
{
    std::vector<int> count(subs.size(), 0);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (size_t k = 0; k < subs.size() && !replaced; ++k) {
            if (text.compare(i, subs[k].from.size(), subs[k].from) == 0) {
                out += subs[k].to;
                i += subs[k].from.size();
                ++count[k];
                replaced = true;
            }
        }
        if (!replaced)
            out += text[i++];
    }
    for (size_t k = 0; k < subs.size(); ++k)
        if (count[k] == 0)
            throw lab::Failure(file + " no longer holds " + subs[k].what +
                          " as lab variant writes it, so it cannot be made into a variant: "
                          "bring lab/variant_values.cpp's shipped() up to date with it");
    return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> sources(const Values &v, const std::string &checkout)
{
    Values s = shipped();
    std::map<std::string, std::vector<Substitution>> subs = {
        {"main", {}},
        {"phase1",
         {{"the array's name", s.array_name, v.array_name},
          {"the line", "\"" + s.id + "\\0\"", "\"" + v.id + "\\0\""},
          {"the filler", filler_literal(s.filler), filler_literal(v.filler)}}},
        {"phase2",
         {{"the function's name", s.function_name, v.function_name},
          {"the line", "\"" + s.id + "\"", "\"" + v.id + "\""}}},
        {"phase3",
         {{"the table's name", s.table_name, v.table_name},
          {"the encoded string", string_literals(s.encoded3), string_literals(v.encoded3)}}},
        {"phase3_patch",
         {{"the table's name", s.table_name, v.table_name},
          {"the table's rows", table_rows(s.table3), table_rows(v.table3)}}},
        {"phase4",
         {{"the encoded string", "\"" + s.encoded4 + "\"", "\"" + v.encoded4 + "\""},
          {"the switch's cases", switch_cases(s.key4), switch_cases(v.key4)}}},
    };
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string &m : exercise::modules()) {
        const std::string &path = exercise::source_path(m);
        out.emplace_back(path, substitute(lab::read_file(checkout + "/" + path), subs[m], path));
    }
    return out;
}

// ---- Making the objects -------------------------------------------------------------

namespace {

// When make found the compiler unable to make the exercise's objects, it
// wrote why to FAULT as KEY=VALUE lines (fault=no-compiler or
// wrong-compiler, compiler=$CXX, found=its --version line): said here.
void refuse_compiler(const std::string &fault, const std::string &command)
{
    std::error_code ec;
    if (!fs::is_regular_file(fault, ec))
        return;
    std::map<std::string, std::string> said;
    std::istringstream in(lab::read_file(fault));
    for (std::string l; std::getline(in, l);)
        if (size_t eq = l.find('='); eq != std::string::npos)
            said[l.substr(0, eq)] = l.substr(eq + 1);
    if (said["fault"] == "no-compiler")
        throw lab::Failure(command + ": no C++ compiler '" + said["compiler"] +
                           "' here: install g++ 12 or newer (Debian, Ubuntu: apt-get install g++)");
    if (said["fault"] == "wrong-compiler")
        throw lab::Failure(command + ": " + said["compiler"] + " is " + said["found"] +
                           ", which cannot make the exercise's objects: use g++ 12 or newer (CXX=g++-12 " + command +
                           " ...)");
}

}  // namespace

Toolchain Toolchain::ask(const std::string &checkout, const std::string &scratch, const std::string &command)
{
    // The compile command is asked of make, each time: its target first makes
    // sure that the compiler of the moment ($CXX, which may name another than
    // lab was built with) can make the exercise's objects at all, and the
    // command is the one `make objects` runs in the checkout, byte for byte
    // (its -ffile-prefix-map names the checkout), so that a variant's objects
    // are what `make objects` would make of its sources.
    lab::ProcOptions options;
    options.clean_make_env = true;
    // CXXFLAGS of the user's would change the objects' bytes: variants are
    // made with the exercise's flags alone.
    // make -C works in the checkout: the scratch folder is named absolutely.
    std::string build = fs::absolute(scratch).string();
    lab::Proc p = lab::run({"make", "-s", "--no-print-directory", "-C", checkout, "BUILD=" + build, "CXXFLAGS=",
                  "compile-command"},
                 options);
    if (!p.ok()) {
        refuse_compiler(build + "/objects/compiler-fault", command);
        size_t said = p.err.find("make objects: ");
        if (said != std::string::npos)
            throw lab::Failure(command + ": " + lab::first_line(p.err.substr(said + 14)));
        throw lab::Failure(command + ": cannot ask make in " + checkout + " for the compile command: " +
                      (p.err.empty() ? "exit status " + std::to_string(p.status) : lab::first_line(p.err)));
    }
    std::vector<std::string> said;
    std::istringstream in(p.out);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            said.push_back(l);
    if (said.size() != 1 || said[0].find('\'') != std::string::npos || said[0].find('"') != std::string::npos)
        throw lab::Failure(command + ": make in " + checkout + " did not give one plain compile command: " + p.out);
    Toolchain t;
    t.compile = lab::split_words(said[0]);
    // The link needs no asking: the recipes' command, with the exercise's
    // own flags and no LDFLAGS of the user's, and $CC as make would take it.
    const char *cc = getenv("CC");
    t.link = exercise::link_command(lab::split_words(cc && *cc ? cc : exercise::default_cc()));
    return t;
}


void make_variant(const Values &v, const std::string &dir, const std::string &checkout, const Toolchain &tools,
                  int jobs)
{
    std::vector<std::pair<std::string, std::string>> files = sources(v, checkout);
    for (const auto &[path, text] : files)
        lab::write_file(dir + "/src/" + path, text);
    lab::write_file(dir + "/variant.txt", manifest(v));

    const std::vector<std::string> &modules = exercise::modules();
    lab::parallel_for(modules.size(), jobs, [&](size_t i) {
        const std::string source = dir + "/src/" + exercise::source_path(modules[i]);
        std::vector<std::string> argv = tools.compile;
        argv.insert(argv.end(), {"-o", dir + "/" + modules[i] + ".o", source});
        lab::Proc p = lab::run(argv);
        if (!p.ok())
            throw lab::Failure("compiling " + source + " failed: " +
                          lab::first_line(p.err + p.out));
    });

    // The proof: every program links and prints what it must.
    std::string build = dir + "/build";
    fs::create_directories(build);
    lab::parallel_for(exercise::programs().size(), jobs, [&](size_t i) {
        const exercise::Program &c = exercise::programs()[i];
        std::vector<std::string> argv = tools.link;
        argv.insert(argv.end(), {"-o", build + "/" + c.name});
        for (const std::string &m : c.modules)
            argv.push_back(dir + "/" + m + ".o");
        lab::Proc linked = lab::run(argv);
        if (!linked.ok())
            throw lab::Failure("linking " + c.name + " of the variant in " + dir + " failed: " +
                          lab::first_line(linked.err + linked.out));
        lab::ProcOptions limited;
        limited.timeout = 10;
        lab::Proc ran = lab::run({build + "/" + c.name}, limited);
        std::string want = c.name == "main_prog" ? exercise::welcome() : v.id + "\n";
        if (!ran.ok() || ran.out != want)
            throw lab::Failure(c.name + " of the variant in " + dir + " printed " + lab::escaped(ran.out, 200) +
                          ", not " + lab::escaped(want, 200) + (ran.ok() ? "" : " and failed") +
                          ": the variant is unsound; please report it with its id and seed");
    });
    fs::remove_all(build);
}

}  // namespace lab::variant
