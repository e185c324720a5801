// lab class and lab handout: a class's variants and handouts from a CSV of
// its learners. A handout holds the learner's own objects, the reference
// objects, the guide and what builds lab, and nothing that gives the
// answers; its guide reads right without the sources (the guide check runs
// in it); its Makefile links the learner's programs and offers none of the
// maintainers' targets; its README says how and when to hand in, in the
// teacher's words; and it carries the learner's container, whole.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "class_support.h"

namespace fs = std::filesystem;

namespace {


// Every regular file under dir, relative to it.
std::set<std::string> files_under(const std::string &dir)
{
    std::set<std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files.insert(fs::relative(e.path(), dir).string());
    return files;
}

// The class list was a spreadsheet's (a byte-order mark, CRLF, a quoted
// name with a comma, quotes and a line break, columns of the teacher's own):
// learners.csv keeps every field as it was, and each learner's seed.
TEST_F(Class, EachLearnerHasAVariantPrintingTheirIdDrawnFromTheClassSeed)
{
    std::vector<std::vector<std::string>> list = read_csv(file_bytes(out_ + "/learners.csv"));
    ASSERT_EQ(list.size(), kLearners.size() + 1);
    EXPECT_EQ(list[0], (std::vector<std::string>{"id", "name", "seed", "email", "student number"}));
    std::set<std::string> seeds;
    for (size_t i = 0; i < kLearners.size(); ++i) {
        const Learner &l = kLearners[i];
        SCOPED_TRACE(l.id);
        const std::vector<std::string> &row = list[i + 1];
        ASSERT_EQ(row.size(), 5u);
        EXPECT_EQ(row[0], l.id);
        EXPECT_EQ(row[1], l.name);
        EXPECT_EQ(row[3], l.email);
        EXPECT_EQ(row[4], l.number);
        std::string seed = row[2];
        EXPECT_EQ(seed.size(), 16u);
        seeds.insert(seed);

        // The variant is the one lab variant draws from the id and that seed.
        EXPECT_EQ(file_bytes(variant(l) + "/variant.txt"),
                  tool({lab(), "variant", "--id", l.id, "--seed", seed, "--manifest"}));
        std::string dir = work_dir();
        Result r = link_and_run(dir + "/phase3_prog", {variant(l) + "/main.o", variant(l) + "/phase3.o",
                                                       variant(l) + "/phase3_patch.o"});
        EXPECT_EQ(r.out, l.id + "\n");
    }
    EXPECT_EQ(seeds.size(), kLearners.size()) << "two learners got the same seed";
    EXPECT_NE(file_bytes(out_ + "/class.txt").find("seed=" + kClassSeed + "\n"), std::string::npos);
}

TEST_F(Class, AHandoutHoldsTheLearnersObjectsAndNoAnswers)
{
    for (const Learner &l : kLearners) {
        SCOPED_TRACE(l.id);
        std::string h = handout(l);
        std::set<std::string> top;
        for (const auto &e : fs::directory_iterator(h))
            top.insert(e.path().filename().string());
        EXPECT_EQ(top, (std::set<std::string>{".devcontainer", ".dockerignore", "Dockerfile", "Makefile", "README.md",
                                              "guide", "lab", "mine", "objects", "packages.txt", "tests"}));

        for (const std::string &m : kModules) {
            EXPECT_TRUE(file_bytes(h + "/objects/" + m + ".o") == file_bytes(source_dir() + "/objects/" + m + ".o"))
                << "objects/" << m << ".o is not the reference object";
            EXPECT_TRUE(file_bytes(h + "/mine/" + m + ".o") == file_bytes(variant(l) + "/" + m + ".o"))
                << "mine/" << m << ".o is not the learner's";
        }
        // What builds lab is the checkout's, so it builds as the checkout's does.
        for (const std::string &f : files_under(source_dir() + "/lab"))
            EXPECT_TRUE(file_bytes(h + "/lab/" + f) == file_bytes(source_dir() + "/lab/" + f)) << "lab/" << f;

        // No sources of the modules, no manifest, no tests (but the script the
        // container installs its packages with); and the learner's drawn
        // values appear nowhere but in their own objects.
        VariantValues v = read_manifest(variant(l) + "/variant.txt");
        for (const std::string &f : files_under(h)) {
            EXPECT_NE(f.rfind("main/", 0), 0u) << f;
            EXPECT_NE(f.rfind("phases/", 0), 0u) << f;
            EXPECT_TRUE(f.rfind("tests/", 0) != 0 || f == "tests/setup.sh") << f;
            EXPECT_NE(fs::path(f).filename(), "variant.txt") << f;
            if (f.rfind("mine/", 0) == 0 && fs::path(f).extension() == ".o")
                continue;
            std::string bytes = file_bytes(h + "/" + f);
            for (const std::string &secret : {v.array_name, v.function_name, v.table_name, v.encoded3, v.encoded4,
                                              v.key4, v.filler})
                EXPECT_EQ(bytes.find(secret), std::string::npos) << f << " holds a value of the learner's variant";
        }
        // Their name (on one line), id and target line are told them.
        std::string readme = file_bytes(h + "/mine/README.md"), name = l.name;
        std::replace(name.begin(), name.end(), '\n', ' ');
        EXPECT_NE(readme.find("yours, " + name + " (id " + l.id + ")"), std::string::npos) << readme;
        EXPECT_NE(readme.find(l.id), std::string::npos);
        EXPECT_NE(readme.find("--line " + v.target + " --variant mine"), std::string::npos) << readme;

        // The tarball holds the folder, file for file.
        std::string dir = work_dir();
        tool({"tar", "-xzf", h + ".tar.gz", "-C", dir});
        std::string unpacked = dir + "/lab-" + l.id;
        ASSERT_EQ(files_under(unpacked), files_under(h));
        for (const std::string &f : files_under(h))
            EXPECT_TRUE(file_bytes(unpacked + "/" + f) == file_bytes(h + "/" + f)) << f;
    }
}

// The guide check, run inside a handout: every console block of its guide
// gives what the guide shows, without main/ and phases/; and every link in
// it leads to a file the handout holds.
TEST_F(Class, AHandoutsGuideReadsRightWithoutTheSources)
{
    std::string h = handout(kLearners[0]), build = work_dir();
    fs::copy_file(lab(), build + "/lab");
    RunOptions options;
    options.env = {"EXERCISE_SOURCE=" + h, "EXERCISE_BUILD=" + build, "EXERCISE_OBJECTS=" + h + "/objects",
                   "EXERCISE_SCRATCH=" + build + "/tests"};
    Result r = run({build_dir() + "/tests/run_tests",
                    "--gtest_filter=Guide.EveryExcerptMatchesWhatTheToolsPrint:Guide.ShowsEveryProgramRunning"},
                   options);
    EXPECT_TRUE(r.ok()) << "the guide check fails in a handout:\n"
                        << r.out.substr(r.out.size() > 6000 ? r.out.size() - 6000 : 0);
    EXPECT_NE(r.out.find("[  PASSED  ] 2 tests"), std::string::npos) << r.out;

    static const std::regex link("\\]\\(([^)#:]+)(#[^)]*)?\\)");
    int links = 0;
    for (const std::string &f : files_under(h)) {
        if (fs::path(f).extension() != ".md")
            continue;
        std::string text = file_bytes(h + "/" + f);
        for (std::sregex_iterator m(text.begin(), text.end(), link), end; m != end; ++m, ++links)
            EXPECT_TRUE(fs::exists(fs::path(h + "/" + f).parent_path() / (*m)[1].str()))
                << f << " links to " << (*m)[1] << ", which the handout does not hold";
    }
    EXPECT_GT(links, 20);
}

// In a handout, make links the reference programs and, from mine/, the
// learner's; the maintainers' targets are not offered (make says it has no
// rule, and the Makefile names none of them), and what a learner uses is.
TEST_F(Class, AHandoutsMakefileLinksAndOffersNoMaintainersTargets)
{
    const Learner &l = kLearners[1];
    std::string dir = work_dir() + "/handout";
    fs::copy(handout(l), dir, fs::copy_options::recursive);

    Result r = make_in(dir, {"build/phase1_prog", "build/phase4_prog"});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(run({dir + "/build/phase4_prog"}).out, kIdentifier + "\n");
    r = make_in(dir, {"OBJECTS=mine", "BUILD=build/mine", "build/mine/phase2_prog"});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(run({dir + "/build/mine/phase2_prog"}).out, l.id + "\n");

    std::string before = file_bytes(dir + "/objects/phase1.o");
    for (const char *target : {"check", "images", "bench", "compile-command"}) {
        r = make_in(dir, {"-n", target});
        EXPECT_EQ(r.status, 2) << target;
        EXPECT_NE(r.err.find("No rule to make target '" + std::string(target) + "'"), std::string::npos)
            << target << ": " << r.err;
    }
    // objects/ is a folder there, and nothing remakes it.
    r = make_in(dir, {"-n", "objects"});
    EXPECT_TRUE(r.ok() && r.out.empty()) << r.describe();
    for (const char *target : {"run", "lab", "clean", "explain"}) {
        r = make_in(dir, {"-n", target});
        EXPECT_TRUE(r.ok()) << target << ": " << r.describe();
    }
    EXPECT_EQ(file_bytes(dir + "/objects/phase1.o"), before);
    for (const char *f : {"Makefile", "objects/objects.mk", "README.md"}) {
        std::string text = file_bytes(dir + "/" + f);
        for (const char *said : {"make check", "make objects", "make images", "make bench", "teacher's copy only"})
            EXPECT_EQ(text.find(said), std::string::npos) << f << " says " << said;
    }
    EXPECT_NE(file_bytes(dir + "/README.md").find("[mine/README.md](mine/README.md)"), std::string::npos);
    // The checkout's own Makefile still offers them.
    EXPECT_NE(file_bytes(source_dir() + "/Makefile").find("make objects"), std::string::npos);
}

// The learner's container, from a handout: every file its Dockerfile copies
// in and its devcontainer.json names is in the handout. (make images builds
// the image from a handout, and runs a task's check inside it.)
TEST_F(Class, AHandoutCarriesTheLearnersContainerWhole)
{
    std::string h = handout(kLearners[0]);
    static const std::regex copy("^COPY +([^ ]+) ");
    std::istringstream dockerfile(file_bytes(h + "/Dockerfile"));
    int copies = 0;
    for (std::string line; std::getline(dockerfile, line);) {
        std::smatch m;
        if (std::regex_search(line, m, copy) && m[1] != ".") {
            ++copies;
            EXPECT_TRUE(fs::exists(h + "/" + m[1].str())) << "the Dockerfile copies " << m[1] << ", not in the handout";
        }
    }
    EXPECT_GE(copies, 2);
    EXPECT_EQ(file_bytes(h + "/Dockerfile"), file_bytes(source_dir() + "/Dockerfile"));
    EXPECT_EQ(file_bytes(h + "/.devcontainer/devcontainer.json"),
              file_bytes(source_dir() + "/.devcontainer/devcontainer.json"));
    EXPECT_NE(file_bytes(h + "/.devcontainer/devcontainer.json").find("\"dockerfile\": \"../Dockerfile\""),
              std::string::npos);
}

// How and when to hand in, in the teacher's words from class.txt, in the
// learner's README; without them, nothing is made up but a neutral line.
TEST_F(Class, AHandoutSaysHowAndWhenToHandIn)
{
    std::string dir = work_dir(), class_dir = dir + "/class";
    fs::create_directories(class_dir);
    const std::string words = "Upload your files to the assignment \"Linking\" on Gradescope, all at once.";
    write(class_dir + "/class.txt", "seed=tests-class-seed\npoints=1,1,1,1,1\nhand_in=" + words +
                                        "\ndue=2025-03-31T23:59:00+02:00\nlate=3 days at 0.5\n");
    Result r = run({lab(), "handout", "--variant", variant(kLearners[0]), "--out", dir + "/h", "--class", class_dir});
    ASSERT_TRUE(r.ok()) << r.describe();
    std::string readme = file_bytes(dir + "/h/mine/README.md");
    EXPECT_NE(readme.find("## Handing in\n\n" + words + "\n\nThe work is due 2025-03-31T23:59:00+02:00. Late work up "
                          "to 3 days after it (a day begun counts whole) earns 0.5 of its points; later work earns none."),
              std::string::npos) << readme;
    EXPECT_NE(readme.find("    task5.c   your phase module (or task5.cc, .cpp, .cxx, or task5.o)"), std::string::npos)
        << readme;
    EXPECT_EQ(readme.find("one folder named"), std::string::npos) << readme;

    r = run({lab(), "handout", "--variant", variant(kLearners[0]), "--out", dir + "/plain"});
    ASSERT_TRUE(r.ok()) << r.describe();
    readme = file_bytes(dir + "/plain/mine/README.md");
    EXPECT_NE(readme.find("## Handing in\n\nHand in your files as your teacher tells you.\n\nA file for each task"),
              std::string::npos) << readme;
    EXPECT_EQ(readme.find("is due"), std::string::npos) << readme;

    // A due date written wrong makes nothing, and says how to write it.
    write(class_dir + "/class.txt", "seed=tests-class-seed\ndue=31/03/2025\n");
    r = run({lab(), "handout", "--variant", variant(kLearners[0]), "--out", dir + "/wrong", "--class", class_dir});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("class.txt: due=31/03/2025 is not a time: write it as 2025-03-31T23:59:00+02:00"),
              std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/wrong"));
    r = run({lab(), "class", "--csv", dir + "/none.csv", "--out", dir + "/c", "--late", "3 days at 0.5"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("late=3 days at 0.5 without a due date"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/c"));
}

TEST_F(Class, AHandoutForOneVariantRefusesToOverwrite)
{
    std::string dir = work_dir();
    write(dir + "/taken.tar.gz", "mine");
    fs::create_directories(dir + "/taken");
    Result r = run({lab(), "handout", "--variant", variant(kLearners[0]), "--out", dir + "/taken"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("taken.tar.gz exists"), std::string::npos) << r.err;
    EXPECT_EQ(file_bytes(dir + "/taken.tar.gz"), "mine");
    EXPECT_TRUE(fs::is_empty(dir + "/taken"));

    r = run({lab(), "handout", "--variant", dir, "--out", dir + "/other"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("variant.txt"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lab variant made"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/other"));

    r = run({lab(), "handout", "--variant", variant(kLearners[0]), "--out", dir + "/one", "--name", "Ada"});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_NE(file_bytes(dir + "/one/mine/README.md").find("yours, Ada (id " + kLearners[0].id + ")"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(dir + "/one.tar.gz"));
}

// ---- Checking and grading against the learners' own variants -----------------

// A learner's work passes against their own variant and fails against
// another's, even asked for the other's line.
TEST_F(Class, ASolutionForOneVariantFailsForAnother)
{
    const Learner &a = kLearners[0], &b = kLearners[1];
    Solutions s = solve(variant(a), work_dir());
    VariantValues va = read_manifest(variant(a) + "/variant.txt"), vb = read_manifest(variant(b) + "/variant.txt");
    const std::vector<std::pair<int, std::string>> tasks = {{1, s.task1}, {2, s.task2}, {3, s.task3}, {5, s.task5}};
    for (const auto &[task, file] : tasks) {
        Result mine = lab_check(task, file, va.target, variant(a));
        EXPECT_EQ(mine.status, 0) << "task " << task << " against its own variant:\n" << mine.out << mine.err;
        if (task == 5)
            continue;   // a phase module of one's own prints its line with any main.o
        for (const std::string &line : {va.target, vb.target}) {
            Result other = lab_check(task, file, line, variant(b));
            EXPECT_EQ(other.status, 1) << "task " << task << " against another variant, line " << line << ":\n"
                                       << other.out << other.err;
        }
    }
}

TEST_F(Class, GradingWritesEveryLearnersResultsAndFeedback)
{
    SKIP_WITHOUT_SANDBOX();
    const Learner &a = kLearners[0], &b = kLearners[1];
    std::string dir = work_dir(), submissions = dir + "/submissions";
    solve(variant(a), submissions + "/" + a.id);
    // b hands in a's work for tasks 1 and 3, and two files for task 5.
    Solutions copied = solve(variant(a), dir + "/copied");
    fs::create_directories(submissions + "/" + b.id);
    fs::copy_file(copied.task1, submissions + "/" + b.id + "/task1.o");
    fs::copy_file(copied.task3, submissions + "/" + b.id + "/task3.c");
    fs::copy_file(copied.task5, submissions + "/" + b.id + "/task5.c");
    fs::copy_file(copied.task1, submissions + "/" + b.id + "/task5.o");
    fs::create_directories(submissions + "/5555555555");

    Result r = run({lab(), "grade", "--class", out_, "--submissions", submissions, "--out", dir + "/results.csv"});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_NE(r.err.find("5555555555 is not the folder of a learner of the class"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("graded 2 learners, 10 files: 4 pass, 3 fail, 3 missing"), std::string::npos) << r.out;

    std::vector<std::vector<std::string>> rows = read_csv(file_bytes(dir + "/results.csv"));
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"id", "name", "task", "result", "feedback", "copied", "teacher",
                                                 "printed", "sandbox", "late_days", "verdict", "faults"}));
    const std::vector<std::string> want = {"pass", "pass", "pass", "missing", "pass",
                                           "fail", "missing", "fail", "missing", "fail"};
    for (size_t i = 0; i < 10; ++i) {
        const std::vector<std::string> &row = rows[i + 1];
        ASSERT_EQ(row.size(), 12u);
        const Learner &l = i < 5 ? a : b;
        SCOPED_TRACE(l.id + " task " + row[2]);
        EXPECT_EQ(row[0], l.id);
        EXPECT_EQ(row[1], l.name);
        EXPECT_EQ(row[2], std::to_string(i % 5 + 1));
        EXPECT_EQ(row[3], want[i]);
        EXPECT_FALSE(row[4].empty()) << "no feedback";
        EXPECT_EQ(row[8], "bwrap");
        EXPECT_EQ(row[6], "") << "lab's own error";
        // The feedback is lab check's own, as the learner would have seen it,
        // naming the file within the submissions folder; where the two
        // learners handed in the same file (tasks 1 and 3), a note for the
        // teacher names the other, in a column of its own.
        if (row[3] != "missing" && row[4].find("more than one file") == std::string::npos) {
            std::string ext = row[2] == "3" || row[2] == "5" ? ".c" : ".o";
            Result check = lab_check(std::stoi(row[2]), l.id + "/task" + row[2] + ext,
                                     read_manifest(variant(l) + "/variant.txt").target, variant(l), submissions);
            std::string said = check.out + check.err;
            while (!said.empty() && said.back() == '\n')
                said.pop_back();
            EXPECT_EQ(row[4], said);
            EXPECT_EQ(row[5], row[2] == "1" || row[2] == "3"
                                  ? "this file is byte for byte " + (l.id == a.id ? b.id : a.id) + "'s task" + row[2] +
                                        ext + " (the same file: which of them copied cannot be told from the files)"
                                  : "");
        }
    }
    EXPECT_NE(rows[10][4].find("more than one file for task 5 (task5.c, task5.o)"), std::string::npos) << rows[10][4];
    EXPECT_NE(rows[4][4].find("no task4.o in"), std::string::npos) << rows[4][4];

    // The results are not written over.
    Result again = run({lab(), "grade", "--class", out_, "--submissions", submissions, "--out", dir + "/results.csv"});
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("results.csv exists"), std::string::npos) << again.err;
}

// Grading what learners hand in, trusting none of it: links (to a file, or
// a learner's folder to another's), a FIFO, a folder, raw bytes and a
// formula in a program's output, a formula as a name. Every row fails with
// its reason, and the CSV a spreadsheet opens holds no formula, no control
// character, no invalid UTF-8 and none of the teacher's paths.
TEST_F(Class, GradingTrustsNothingHandedIn)
{
    SKIP_WITHOUT_SANDBOX();
    const Learner &a = kLearners[0], &b = kLearners[1];
    std::string dir = work_dir(), submissions = dir + "/submissions", class_dir = dir + "/class";
    fs::copy(out_, class_dir, fs::copy_options::recursive);
    std::string list = file_bytes(class_dir + "/learners.csv");
    list.replace(list.find("Ada Lovelace"), 12, "\"=HYPERLINK(\"\"http://evil\"\",\"\"Ada\"\")\"");
    write(class_dir + "/learners.csv", list);

    Solutions good = solve(variant(a), dir + "/elsewhere");
    std::string mine = submissions + "/" + a.id;
    fs::create_directories(mine + "/task3.c");
    fs::create_symlink(good.task1, mine + "/task1.o");
    ASSERT_EQ(mkfifo((mine + "/task2.o").c_str(), 0600), 0);
    write(mine + "/task5.c", "#include <stdio.h>\nvoid do_phase(void) { fwrite(\"=HYPERLINK(2)\\033[2J\\0\\xff\\n\", 1, "
                             "20, stdout); }\nvoid (*phase)(void) = do_phase;\n");
    fs::create_directory_symlink(mine, submissions + "/" + b.id);

    RunOptions in_tmp;
    in_tmp.env = {"TMPDIR=" + dir + "/tmp"};
    fs::create_directories(dir + "/tmp");
    Result r = run({"timeout", "-s", "KILL", "300", lab(), "grade", "--class", class_dir, "--submissions",
                    submissions, "--out", dir + "/results.csv"},
                   in_tmp);
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(fs::is_empty(dir + "/tmp")) << "lab grade left its scratch folders behind";
    std::string csv = file_bytes(dir + "/results.csv");
    std::vector<std::vector<std::string>> rows = read_csv(csv);
    ASSERT_EQ(rows.size(), 11u) << csv;
    const std::vector<std::pair<std::string, std::string>> want = {
        {"fail", a.id + "/task1.o: is not a regular file: it is a symbolic link"},
        {"fail", a.id + "/task2.o: is not a regular file: it is a FIFO"},
        {"fail", a.id + "/task3.c: is not a regular file: it is a folder"},
        {"missing", "no task4.o in " + a.id},
        {"fail", "the program printed \"=HYPERLINK(2)\\x1b[2J\\x00\\xff\\n\""},
    };
    for (size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(rows[i + 1][0] + " task " + rows[i + 1][2]);
        ASSERT_EQ(rows[i + 1].size(), 12u);
        if (i < 5) {
            EXPECT_EQ(rows[i + 1][1], "'=HYPERLINK(\"http://evil\",\"Ada\")");
            EXPECT_EQ(rows[i + 1][3], want[i].first);
            EXPECT_NE(rows[i + 1][4].find(want[i].second), std::string::npos) << rows[i + 1][4];
        } else {
            EXPECT_EQ(rows[i + 1][3], "fail");
            EXPECT_NE(rows[i + 1][4].find(b.id + ": is not a regular file: it is a symbolic link"), std::string::npos)
                << rows[i + 1][4];
        }
        for (const std::string &field : rows[i + 1])
            EXPECT_TRUE(field.empty() || std::string("=+-@\t\r").find(field[0]) == std::string::npos) << field;
    }
    EXPECT_EQ(csv.find(dir), std::string::npos) << "the teacher's paths are in the results";
    for (char c : csv)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "a control character in the CSV: "
                                                                            << int(static_cast<unsigned char>(c));
    EXPECT_EQ(csv.find('\xff'), std::string::npos) << "invalid UTF-8 in the CSV";

    // Without bwrap, grading stops at once, naming the package; with
    // --no-sandbox it goes on, and every row and the summary say so.
    RunOptions no_bwrap;
    no_bwrap.inherit_env = false;
    no_bwrap.env = {"PATH=" + dir + "/no-such-folder"};
    Result refused = run({lab(), "grade", "--class", class_dir, "--submissions", submissions, "--out",
                          dir + "/refused.csv"},
                         no_bwrap);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("bwrap was not found): install the package bubblewrap"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(dir + "/refused.csv"));
    Result unsandboxed = run({lab(), "grade", "--class", class_dir, "--submissions", submissions, "--out",
                              dir + "/unsandboxed.csv", "--no-sandbox"});
    ASSERT_TRUE(unsandboxed.ok()) << unsandboxed.describe();
    EXPECT_NE(unsandboxed.out.find("checked without a sandbox (--no-sandbox)"), std::string::npos) << unsandboxed.out;
    std::vector<std::vector<std::string>> plain = read_csv(file_bytes(dir + "/unsandboxed.csv"));
    for (size_t i = 1; i < plain.size(); ++i) {
        ASSERT_GE(plain[i].size(), 6u);
        EXPECT_EQ(plain[i][8], "none (--no-sandbox)");
    }
}

// A Ctrl-C while lab class compiles: the compilers end, and no half-made
// folder is left for the next run to refuse.
TEST_F(Class, ACtrlCLeavesNoHalfMadeClass)
{
    std::string dir = work_dir();
    write(dir + "/class.csv", "id,name\n1111111111,One\n2222222222,Two\n3333333333,Three\n");
    int status = stop_when({lab(), "class", "--csv", "class.csv", "--seed", kClassSeed, "--out", "out", "--jobs", "1"},
                           dir, dir + "/class.err",
                           [&] { return fs::exists(dir + "/out/variants/1111111111/main.o"); }, SIGINT);
    std::string said = file_bytes(dir + "/class.err");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status << "\n" << said;
    EXPECT_NE(said.find("stopped by SIGINT; nothing was made (out was removed)"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(dir + "/out"));
    EXPECT_EQ(processes_naming(dir), std::vector<std::string>()) << "compilers left running";
}

// A CSV with mistakes: every bad row is named by its number, and nothing is made.
TEST(ClassCsv, EveryBadRowIsNamedAndNothingIsMade)
{
    SKIP_UNDER_VARIANT();
    std::string dir = work_dir(), out = dir + "/out";
    struct Case {
        const char *what;
        std::string csv;
        std::vector<std::string> said;
    } cases[] = {
        {"a short id and a duplicate",
         "id,name\n1234567890,Ada\n123456789,Bob\n\n1234567890,Ada again\n",
         {"class.csv:3: '123456789' is not an id", "class.csv:5: the id 1234567890 is on line 2 already"}},
        {"letters, three fields, a quote left open (to the end of the file)",
         "1234567890,Ada\nabcdefghij,Bob\n3456789012,Di,extra\n2345678901,\"Cy\n4567890123,Ed\n",
         {"class.csv:2: 'abcdefghij' is not an id", "class.csv:3: 3 fields: a row is id,name",
          "class.csv:4: a quote is not closed"}},
        {"a header's column without a name, a row longer than the header, a quote inside a field",
         "id,name,email,\n1234567890,Ada,a@example.org,x,y\n2345678901,Bo\"b,b@example.org\n",
         {"class.csv:1: column 4 is not named", "class.csv:2: 5 fields: the header names 4",
          "class.csv:3: a quote where none may be"}},
        {"no learners", "id,name\n\n", {"class.csv: no learners in it"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write(dir + "/class.csv", c.csv);
        Result r = run({lab(), "class", "--csv", dir + "/class.csv", "--seed", kClassSeed, "--out", out});
        EXPECT_EQ(r.status, 2);
        std::vector<std::string> said = lines(r.err);
        ASSERT_EQ(said.size(), c.said.size() + 1) << r.err;
        for (size_t i = 0; i < c.said.size(); ++i)
            EXPECT_NE(said[i].find(c.said[i]), std::string::npos) << said[i];
        EXPECT_NE(said.back().find("nothing was made"), std::string::npos) << said.back();
        EXPECT_FALSE(fs::exists(out));
    }

    // Usage: a guessable seed, a missing argument, a file that is not there.
    write(dir + "/class.csv", "1234567890,Ada\n");
    for (const auto &[args, says] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--csv", dir + "/class.csv", "--seed", "2025", "--out", out}, "8 characters or more"},
             {{"--seed", kClassSeed, "--out", out}, "--csv FILE is missing"},
             {{"--csv", dir + "/none.csv", "--seed", kClassSeed, "--out", out}, "none.csv: cannot read it"}}) {
        std::vector<std::string> argv = {lab(), "class"};
        argv.insert(argv.end(), args.begin(), args.end());
        Result r = run(argv);
        EXPECT_EQ(r.status, 2) << says;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// Without --seed, lab class draws a seed no learner can guess, keeps it in
// class.txt, and says where; each class gets its own.
TEST(ClassSeed, WithoutASeedOneIsDrawnAndKeptInClassTxt)
{
    SKIP_UNDER_VARIANT();
    std::string dir = work_dir();
    write(dir + "/class.csv", "1234567890,Ada\n");
    std::set<std::string> seeds;
    for (const char *out : {"one", "two"}) {
        Result r = run({lab(), "class", "--csv", dir + "/class.csv", "--out", dir + "/" + out});
        if (r.status == 2 && r.err.find("which cannot make the exercise's objects") != std::string::npos)
            GTEST_SKIP() << lines(r.err)[0];
        ASSERT_TRUE(r.ok()) << r.describe();
        EXPECT_NE(r.out.find("drawn at random and is kept in " + dir + "/" + out + "/class.txt"), std::string::npos)
            << r.out;
        std::smatch m;
        std::string info = file_bytes(dir + "/" + out + "/class.txt");
        ASSERT_TRUE(std::regex_search(info, m, std::regex("\nseed=([^\n]*)\n"))) << info;
        EXPECT_TRUE(std::regex_match(m[1].str(), std::regex("[A-Za-z0-9]{24}"))) << m[1];
        seeds.insert(m[1]);
    }
    EXPECT_EQ(seeds.size(), 2u) << "two classes drew the same seed";
}

}  // namespace
