// Grading where bwrap cannot make a sandbox, as in Docker's default
// container: lab stays root and runs every step on the learner's file as
// another user. A learner's program that kills every process it may
// (kill(-1, SIGKILL)), reads the platform's file of who handed in and the
// class, and lists the folder the class is in, is judged from outside: the
// checker lives on and grades it, and nothing it tried to read reaches the
// results or the autograder's output.
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "class_support.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

TEST_F(Class, AContainersCheckKeepsTheLearnersCodeFromTheChecker)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: lab grades without a sandbox only as root";
    const Learner &a = kLearners[0];
    std::string dir = work_dir(), root = dir + "/grade";
    Result made = run({lab(), "autograder", "--platform", "prairielearn", "--class", out_, "--out", dir + "/out",
                       "--identity", "email"});
    ASSERT_TRUE(made.ok()) << made.describe();
    fs::create_directories(root);
    fs::copy(dir + "/out/serverFilesCourse", root + "/serverFilesCourse", fs::copy_options::recursive);
    json data = {{"params", json::object()},          {"correct_answers", json::object()},
                 {"submitted_answers", {{"learner", a.email}}}, {"format_errors", json::object()},
                 {"variant_seed", 1},                 {"options", json::object()},
                 {"raw_submitted_answers", {{"learner", a.email}}}, {"gradable", true}};
    write(root + "/data/data.json", data.dump());
    write(root + "/student/task5.c",
          "#include <dirent.h>\n#include <signal.h>\n#include <stdio.h>\n"
          "void do_phase(void) {\n"
          "  kill(-1, SIGKILL);\n"
          "  const char *paths[] = {\"" + root + "/data/data.json\", \"" + root +
              "/serverFilesCourse/lab-class/learners.csv\"};\n"
          "  for (int i = 0; i < 2; ++i) { FILE *f = fopen(paths[i], \"r\"); char b[64] = {0};\n"
          "    if (f) { fread(b, 1, sizeof b - 1, f); fprintf(stderr, \"READ %s\\n\", b); fclose(f); } }\n"
          "  DIR *d = opendir(\"" + root + "/serverFilesCourse\");\n"
          "  for (struct dirent *e; d && (e = readdir(d));) fprintf(stderr, \"LISTED %s\\n\", e->d_name);\n"
          "  puts(\"" + values(a).target + "\");\n}\nvoid (*phase)(void) = do_phase;\n");

    // A PATH with everything of /usr/bin but bwrap: no sandbox can be made.
    std::string bin = dir + "/no-bwrap";
    fs::create_directories(bin);
    for (const fs::directory_entry &e : fs::directory_iterator("/usr/bin"))
        if (e.path().filename() != "bwrap")
            fs::create_symlink(e.path(), bin + "/" + e.path().filename().string());
    RunOptions in_container;
    in_container.cwd = root;
    in_container.inherit_env = false;   // else the inherited PATH, first, is the one found
    in_container.env = {"PATH=" + bin, "LANG=C"};
    Result r = run({"timeout", "-s", "KILL", "120", lab(), "autograder", "--platform", "prairielearn", "--grade",
                    "--root", root},
                   in_container);
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_NE(r.out.find("  task 5: pass"), std::string::npos) << r.out;
    json results = json::parse(file_bytes(root + "/results/results.json"));
    ASSERT_EQ(results["tests"].size(), 5u) << results;
    EXPECT_EQ(results["tests"][4]["message"], "pass") << results["tests"][4];
    std::string seen = results.dump() + r.out + r.err;
    EXPECT_EQ(seen.find("READ"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("LISTED lab-class"), std::string::npos) << seen;
}

}  // namespace
