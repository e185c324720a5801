// A task's file handed in under a name that is not quite its own: the
// grader still counts the task as missing (it takes a file by its exact
// name), but the feedback names what is there that looks like it, so that
// the learner sees why. Every learner's folder here holds look-alikes only,
// so lab grade checks nothing and reads only the folders.
#include <filesystem>

#include <gtest/gtest.h>

#include "class_support.h"

namespace fs = std::filesystem;

namespace {

struct Misnamed {
    const char *what;
    std::vector<std::string> files;   // in the learner's folder
    int task;
    std::string said;                 // in that task's feedback; empty: nothing named
};

TEST_F(Class, MisnamedFilesAreNamedAndStillMissing)
{
    const Learner &a = kLearners[0];
    const std::vector<Misnamed> cases = {
        {"another case", {"Task1.o"}, 1, "but there is Task1.o (its name in another case)"},
        {"another extension", {"task5.txt"}, 5, "but there is task5.txt (another extension)"},
        {"a subfolder", {"sub/task1.o"}, 1, "but there is sub/task1.o (in a subfolder)"},
        {"a folder of the archive's name", {"lab-0412/mine/task3.c"}, 3, "lab-0412/mine/task3.c (in a subfolder)"},
        {"another spelling", {"Task_2.O"}, 2, "but there is Task_2.O (another name)"},
        {"several, in order", {"b/task4.o", "TASK4.O", "a/task4.o"}, 4,
         "but there is TASK4.O (its name in another case), a/task4.o (in a subfolder), b/task4.o (in a subfolder)"},
        {"a hostile name, escaped", {"task1.\x1b[2J"}, 1, "but there is task1.\\x1b[2J (another extension)"},
        {"another task's file is not this one's", {"task10.o", "task1o", "atask1.o"}, 1, ""},
        {"too deep to look", {"a/b/c/d/task1.o"}, 1, ""},
    };
    std::string dir = work_dir();
    for (size_t k = 0; k < cases.size(); ++k) {
        const Misnamed &c = cases[k];
        SCOPED_TRACE(c.what);
        std::string subs = dir + "/subs" + std::to_string(k), folder = subs + "/" + a.id;
        for (const std::string &f : c.files) {
            fs::create_directories(fs::path(folder + "/" + f).parent_path());
            write(folder + "/" + f, "not the task's file\n");
        }
        std::string results = dir + "/results" + std::to_string(k) + ".csv";
        Result r = run({lab(), "grade", "--class", out_, "--submissions", subs, "--out", results, "--id", a.id,
                        "--no-sandbox"});
        ASSERT_TRUE(r.ok()) << r.describe();
        std::vector<std::vector<std::string>> rows = read_csv(file_bytes(results));
        ASSERT_EQ(rows.size(), 1u + 5) << "a row per task of the one learner graded";
        const std::vector<std::string> &row = rows[c.task];
        ASSERT_EQ(row[0], a.id);
        EXPECT_EQ(row[3], "missing") << "a look-alike is not the task's file";
        std::string feedback = row[4];
        EXPECT_EQ(feedback.find("no task" + std::to_string(c.task)), 0u) << feedback;
        if (c.said.empty()) {
            EXPECT_EQ(feedback.find("but there is"), std::string::npos) << feedback;
        } else {
            EXPECT_NE(feedback.find(c.said), std::string::npos) << feedback;
            EXPECT_NE(feedback.find("so this task counts as missing"), std::string::npos) << feedback;
        }
    }
}

}  // namespace
