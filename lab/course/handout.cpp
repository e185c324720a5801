// lab handout: what a learner gets, as a folder and a tarball: the reference
// objects the guide explains (objects/), the learner's own six (mine/, with
// their README: their id, their line, how and when to hand in), the guide,
// what builds lab (its sources, lab.mk, the Makefile), and the learner's
// container (Dockerfile, .devcontainer/, and tests/setup.sh, which installs
// packages.txt's packages in it). Nothing that gives the answers: no
// sources of the modules (main/, phases/), no manifest, no tests; and the
// Makefile and README without the teacher's parts (learners_copy.h).
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "exercise/checkout.h"
#include "exercise/exercise.h"
#include "base/files.h"
#include "base/lab.h"
#include "system/process.h"
#include "exercise/tasks.h"
#include "base/text.h"
#include "course/class_settings.h"
#include "course/learners_copy.h"
#include "course/variant.h"

namespace exercise = lab::exercise;
namespace variant = lab::variant;

namespace fs = std::filesystem;

namespace lab::variant {

namespace {

// The teachers' chapter stays with the teacher, as the sources do; the
// handout keeps its place so that the guide's links lead somewhere.
const char kTeachersChapter[] =
    "# 12. For teachers and maintainers\n"
    "\n"
    "This chapter is in the teacher's copy of the exercise, beside the sources\n"
    "of the objects (`main/`, `phases/`), how they are compiled and tested, and\n"
    "how each learner's own objects are made. A learner's handout leaves it\n"
    "out, as it leaves out the sources: the objects are what you work from.\n"
    "\n"
    "Your own objects, and the line your tasks ask for, are in\n"
    "[`mine/`](../mine/README.md).\n";

// The other names a task's file may have: "(or task3.cc, .cpp, .cxx, or
// task3.o)"; empty when it has one.
std::string other_names(int task)
{
    const std::vector<std::string> &ext = lab::task_extensions(task);
    std::string stem = "task" + std::to_string(task), names;
    for (size_t i = 1; i < ext.size(); ++i)
        names += (i == 1 ? stem : i + 1 == ext.size() ? ", or " + stem : ", ") + ext[i];
    return names.empty() ? "" : " (or " + names + ")";
}

// How and when to hand in: the teacher's words, the due date, the files.
std::string handing_in_text(const HandingIn &h)
{
    std::string text = "## Handing in\n\n";
    if (!h.words.empty())
        text += h.words + "\n\n";
    else
        text += "Hand in your files as your teacher tells you.\n\n";
    if (!h.due.empty())
        text += "The work is due " + h.due + ". " + late::rule_text(h.rule) + "\n\n";
    return text + "A file for each task you did, named as here (the grader takes each by its\n"
                  "exact name, and looks in no subfolder):\n\n";
}

std::string learners_readme(const Values &v, const std::string &name, const HandingIn &h)
{
    // phase1_prog linked by hand, as chapter 1 links it.
    std::string link = exercise::joined(exercise::link_command({"gcc"})) + " -o build/mine/phase1_prog";
    for (const std::string &m : exercise::program("phase1_prog").modules)
        link += " mine/" + m + ".o";
    std::ostringstream r;
    r << "# Your own objects\n"
      << "\n"
      << "These six objects are yours" << (name.empty() ? "" : ", " + name) << " (id " << v.id << "). They\n"
      << "were made for you from the same sources as the ones in `objects/`, which the\n"
      << "guide explains, with other names, strings and tables: your phases print\n"
      << "your id, " << v.id << ", where the guide's print " << kShippedId << ". Everything the\n"
      << "guide shows works the same way on them, at other addresses and with other\n"
      << "values; find those with `readelf`, `objdump` and `nm`.\n"
      << "\n"
      << "Link and run your programs as chapter 1 does, from `mine/`:\n"
      << "\n"
      << "    mkdir -p build/mine\n"
      << "    " << link << "\n"
      << "    build/mine/phase1_prog\n"
      << "\n"
      << "## Your tasks\n"
      << "\n"
      << "Do the five tasks of [chapter 10](../guide/10-tasks.md) on these objects,\n"
      << "not on `objects/`. The line every task asks for is yours:\n"
      << "\n"
      << "    " << v.target << "\n"
      << "\n"
      << "Check a task against your objects with `--variant mine`, for example\n"
      << "(`make lab` builds `build/lab` first, once):\n"
      << "\n"
      << "    build/lab check 1 task1.o --line " << v.target << " --variant mine\n"
      << "\n"
      << "\n"
      << handing_in_text(h);
    for (int task = 1; task <= lab::kTasks; ++task) {
        std::string file = "task" + std::to_string(task) + lab::task_extensions(task)[0];
        r << "    " << file << std::string(10 - file.size(), ' ') << lab::task(task).handed_in << other_names(task)
          << "\n";
    }
    return r.str();
}

// The checkout's files under dir, relative to the checkout, but `except`.
void add_files_under(const std::string &checkout, const std::string &dir, const std::string &except,
                     std::vector<std::string> &files)
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it(checkout + "/" + dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        std::string rel = fs::relative(it->path(), checkout).string();
        if (rel != except)
            files.push_back(rel);
    }
    if (ec)
        throw lab::Failure("cannot read " + checkout + "/" + dir + ": " + ec.message());
}

// The files of the checkout a handout holds besides what builds lab,
// relative to it, sorted: the guide, and the learner's container.
std::vector<std::string> handout_files(const std::string &checkout)
{
    std::vector<std::string> files = {"Dockerfile", ".dockerignore", ".devcontainer/devcontainer.json",
                                      "tests/setup.sh"};
    add_files_under(checkout, "guide", "guide/12-teachers.md", files);
    std::sort(files.begin(), files.end());
    return files;
}

// The files of the checkout whose teacher's parts a learner's copy leaves out.
const char *const kLearnersCopies[] = {"Makefile", "objects/objects.mk"};

// The README, without the teacher's parts, and pointing to the learner's own.
std::string handout_readme(const std::string &checkout)
{
    std::string text = without_teachers_parts(lab::read_file(checkout + "/README.md"), checkout + "/README.md");
    size_t title = text.find('\n') + 1;
    return text.insert(title, "\n**Your handout.** Your own objects, the line your tasks ask for, and how and\n"
                              "when to hand in your work are in [mine/README.md](mine/README.md).\n");
}

}  // namespace

HandingIn handing_in(const std::map<std::string, std::string> &settings, const std::string &where)
{
    auto value = [&](const char *key) {
        auto it = settings.find(key);
        return it == settings.end() ? std::string() : it->second;
    };
    return {value("hand_in"), value("due"), late::read_rule(value("due"), value("late"), where)};
}

void copy_lab_build_files(const std::string &checkout, const std::string &to)
{
    for (const std::string &f : lab_build_files(checkout))
        lab::copy_file(checkout + "/" + f, to + "/" + f);
    for (const char *f : kLearnersCopies)
        lab::write_file(to + "/" + f, without_teachers_parts(lab::read_file(checkout + "/" + f), checkout + "/" + f));
}

void make_handout(const Values &v, const std::string &variant_dir, const std::string &name, const HandingIn &h,
                  const std::string &out, const std::string &checkout)
{
    copy_lab_build_files(checkout, out);
    for (const std::string &f : handout_files(checkout))
        lab::copy_file(checkout + "/" + f, out + "/" + f);
    lab::write_file(out + "/README.md", handout_readme(checkout));
    lab::write_file(out + "/guide/12-teachers.md", kTeachersChapter);
    for (const std::string &m : exercise::modules())
        lab::copy_file(variant_dir + "/" + m + ".o", out + "/mine/" + m + ".o");
    lab::write_file(out + "/mine/README.md", learners_readme(v, name, h));

    fs::path folder = fs::absolute(out).lexically_normal();
    if (folder.filename().empty())
        folder = folder.parent_path();
    // gzip -1: a tenth larger than gzip's default, in a third of the time.
    lab::Proc p = lab::run({"tar", "--sort=name", "--owner=0", "--group=0", "--numeric-owner", "-I", "gzip -1 -n", "-cf",
                  folder.string() + ".tar.gz", "-C", folder.parent_path().string(), folder.filename().string()});
    if (!p.ok())
        throw lab::Failure("cannot make " + folder.string() + ".tar.gz with tar: " + lab::first_line(p.err));
}

std::vector<std::string> lab_build_files(const std::string &checkout)
{
    std::vector<std::string> files = {"Makefile", "objects/objects.mk", "packages.txt"};
    for (const std::string &m : exercise::modules())
        files.push_back("objects/" + m + ".o");
    add_files_under(checkout, "lab", "", files);
    std::sort(files.begin(), files.end());
    return files;
}

std::string tarball_of(const std::string &out)
{
    std::string s = out;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s + ".tar.gz";
}

}  // namespace lab::variant

namespace {

const char kHandoutHelp[] =
    "usage: lab handout --variant DIR --out OUT [--name NAME] [--class CLASS]\n"
    "\n"
    "Makes a learner's handout from the variant lab variant made in DIR: the folder\n"
    "OUT and the tarball OUT.tar.gz, holding\n"
    "  mine/        the learner's own six objects, and mine/README.md: their id,\n"
    "               the line their tasks ask for, how to check and hand in\n"
    "  objects/     the reference objects the guide explains\n"
    "  README.md, guide/, Makefile, lab/, packages.txt   the guide, and what builds lab\n"
    "and nothing that gives the answers: no sources of the modules, no manifest,\n"
    "no tests. lab class makes the handouts of a whole class.\n"
    "\n"
    "  --variant DIR  a folder lab variant made (its objects and variant.txt)\n"
    "  --out OUT      a new (or empty) folder; OUT.tar.gz must not exist\n"
    "  --name NAME    the learner's name, for mine/README.md\n"
    "  --class CLASS  a class lab class made: how and when to hand in, from its\n"
    "                 class.txt (hand_in=, due=, late=), for mine/README.md\n";

}  // namespace

int lab_handout(const lab::Args &args)
{
    std::string dir, out, name, class_dir;
    bool read = lab::Options()
                    .value("--variant", dir)
                    .value("--class", class_dir)
                    .value("--out", out)
                    .value("--name",
                           [&](const std::string &v) {
                               if (v.find_first_of("\n\r") != std::string::npos)
                                   throw lab::UsageError("--name is one line");
                               name = v;
                           })
                    .read(args);
    if (!read) {
        std::cout << kHandoutHelp;
        return 0;
    }
    if (dir.empty())
        throw lab::UsageError("--variant DIR is missing: a folder lab variant made");
    if (out.empty())
        throw lab::UsageError("--out OUT is missing: the handout's folder (OUT.tar.gz is made beside it)");

    variant::Values v;
    try {
        v = variant::read_manifest(dir + "/variant.txt");
    } catch (const lab::Failure &e) {
        throw lab::Failure(std::string(e.what()) + " (--variant names a folder that lab variant made)");
    }
    for (const std::string &m : exercise::modules())
        if (!fs::exists(dir + "/" + m + ".o"))
            throw lab::Failure(dir + " has no " + m + ".o: make the variant again with lab variant");
    variant::HandingIn handing_in;
    if (!class_dir.empty()) {
        if (!fs::exists(class_dir + "/class.txt"))
            throw lab::Failure(class_dir + " has no class.txt: --class names a folder that lab class made");
        handing_in = variant::handing_in(variant::read_settings(class_dir), class_dir + "/class.txt");
    }
    std::string tarball = variant::tarball_of(out);
    if (fs::exists(tarball))
        throw lab::Failure(tarball + " exists: choose another --out, or remove it first (it was not changed)");
    lab::make_in_new_folder(
        out, "lab handout", [&] { variant::make_handout(v, dir, name, handing_in, out, lab::checkout()); }, tarball);
    std::cout << "made the handout of " << v.id << " in " << out << " and " << tarball << "\n";
    return 0;
}
