// A teacher's day with lab grade: a class's submissions, right, wrong,
// missing and copied; a grading stopped half way (SIGTERM) that keeps the
// rows it finished and leaves no check running, then goes on; a results
// file and a file of scores per learner that a spreadsheet reads; and one
// learner graded again after handing in anew.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "class_support.h"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The rows of one learner (their task's result, feedback).
Rows rows_of(const Rows &rows, const std::string &id)
{
    Rows mine;
    for (const auto &r : rows)
        if (r[0] == id)
            mine.push_back(r);
    return mine;
}

TEST_F(Class, ATeachersDayOfGrading)
{
    SKIP_WITHOUT_SANDBOX();
    const Learner &a = kLearners[0], &b = kLearners[1];
    const std::string note = "For the teacher, not the learner: ";
    std::string dir = work_dir(), subs = dir + "/submissions", class_dir = dir + "/class";
    fs::copy(out_, class_dir, fs::copy_options::recursive);
    std::string info = file_bytes(class_dir + "/class.txt");
    ASSERT_NE(info.find("\npoints=1,1,1,1,1\n"), std::string::npos) << info;
    write(class_dir + "/class.txt", info.replace(info.find("points=1,1,1,1,1"), 16, "points=1,2,3,4,5"));

    // a: tasks 1, 2, 3 and 5 right, task 4 missing. b: their own phase1.o
    // unchanged (wrong), a's task3.c (copied), and a task 5 of their own
    // that waits, then prints a's line.
    Solutions sa = solve(variant(a), subs + "/" + a.id);
    fs::create_directories(subs + "/" + b.id);
    fs::copy_file(variant(b) + "/phase1.o", subs + "/" + b.id + "/task1.o");
    fs::copy_file(sa.task3, subs + "/" + b.id + "/task3.c");
    write(subs + "/" + b.id + "/task5.c", "#include <stdio.h>\n#include <unistd.h>\nvoid do_phase(void) { sleep(3); "
                                          "puts(\"" + values(a).target + "\"); }\nvoid (*phase)(void) = do_phase;\n");

    // One check at a time, a's first; stopped with SIGTERM once a's rows are
    // in the partial file. --out names a file in the folder it runs in.
    const std::vector<std::string> grade = {lab(), "grade", "--class", class_dir, "--submissions", "submissions",
                                            "--out", "results.csv", "--jobs", "1"};
    std::string partial = dir + "/results.csv.partial";
    int status = stop_when(grade, dir, dir + "/stopped.err",
                           [&] { return read_csv(fs::exists(partial) ? file_bytes(partial) : "").size() >= 6; },
                           SIGTERM);
    std::string said = file_bytes(dir + "/stopped.err");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status << "\n" << said;
    EXPECT_NE(said.find("lab grade: 1 of 2 learners (" + a.id + "  1:pass  2:pass  3:pass  4:missing  5:pass), "
                        "0 failing so far"),
              std::string::npos) << said;
    EXPECT_NE(said.find("stopped by SIGTERM; the learners graded so far are in results.csv.partial: run the same "
                        "command again"),
              std::string::npos) << said;
    EXPECT_EQ(processes_naming(dir), std::vector<std::string>()) << "checks left running";
    EXPECT_FALSE(fs::exists(dir + "/results.csv"));
    Rows kept = read_csv(file_bytes(dir + "/results.csv.partial"));
    ASSERT_EQ(kept.size(), 6u);
    EXPECT_EQ(rows_of(kept, a.id).size(), 5u);

    // The same command goes on with b alone.
    RunOptions in_dir;
    in_dir.cwd = dir;
    Result r = run(grade, in_dir);
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_NE(r.err.find("1 of 2 learners graded already, 1 to grade"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(a.id), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("graded 1 learner: 0 pass, 3 fail, 2 missing"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir + "/results.csv.partial"));
    Rows results = read_csv(file_bytes(dir + "/results.csv"));
    ASSERT_EQ(results.size(), 11u);
    EXPECT_EQ(rows_of(results, a.id), rows_of(kept, a.id)) << "a's rows changed";
    Rows rb = rows_of(results, b.id);
    ASSERT_EQ(rb.size(), 5u);
    const std::vector<std::string> want = {"fail", "missing", "fail", "missing", "fail"};
    for (size_t t = 0; t < 5; ++t)
        EXPECT_EQ(rb[t][3], want[t]) << "task " << t + 1;
    // Copied work, named for the teacher on both sides of a copy.
    EXPECT_NE(rb[2][4].find(note + "this file is byte for byte " + a.id + "'s task3.c"), std::string::npos) << rb[2][4];
    EXPECT_NE(results[3][4].find(note + "this file is byte for byte " + b.id + "'s task3.c"), std::string::npos)
        << results[3][4];
    EXPECT_NE(rb[4][4].find(note + "the program printed " + a.id + "'s line, " + values(a).target), std::string::npos)
        << rb[4][4];
    EXPECT_EQ(rb[0][4].find(note), std::string::npos) << "a learner's own object is no copy: " << rb[0][4];

    // The scores: a row per learner, the class list's columns, points as
    // class.txt gives them.
    Rows scores = read_csv(file_bytes(dir + "/results-scores.csv"));
    ASSERT_EQ(scores.size(), 3u);
    EXPECT_EQ(scores[0], (std::vector<std::string>{"id", "name", "email", "student number", "task1", "task2", "task3",
                                                   "task4", "task5", "total", "late_days", "copied"}));
    EXPECT_EQ(std::vector<std::string>(scores[1].begin(), scores[1].end() - 1),
              (std::vector<std::string>{a.id, a.name, a.email, a.number, "1", "2", "3", "0", "5", "11", "0"}));
    EXPECT_EQ(std::vector<std::string>(scores[2].begin(), scores[2].end() - 1),
              (std::vector<std::string>{b.id, b.name, b.email, b.number, "0", "0", "0", "0", "0", "0", "0"}));
    EXPECT_EQ(scores[2].back(), "task 3: this file is byte for byte " + a.id + "'s task3.c; task 5: the program "
                                "printed " + a.id + "'s line, " + values(a).target);

    // b hands in task 1 anew and is graded again: their rows change, a's do not.
    fs::copy_file(solve(variant(b), dir + "/b").task1, subs + "/" + b.id + "/task1.o",
                  fs::copy_options::overwrite_existing);
    std::vector<std::string> again = grade;
    again.insert(again.end(), {"--id", b.id});
    r = run(again, in_dir);
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_NE(r.out.find(b.id + "  1:pass  2:missing  3:fail  4:missing  5:fail"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(a.id + "  "), std::string::npos) << r.out;
    Rows regraded = read_csv(file_bytes(dir + "/results.csv"));
    ASSERT_EQ(regraded.size(), 11u);
    EXPECT_EQ(rows_of(regraded, a.id), rows_of(results, a.id));
    EXPECT_EQ(rows_of(regraded, b.id)[0][3], "pass");
    scores = read_csv(file_bytes(dir + "/results-scores.csv"));
    ASSERT_EQ(scores.size(), 3u);
    EXPECT_EQ(scores[2][4], "1");
    EXPECT_EQ(scores[2][9], "1");

    // An --id that is no learner's changes nothing.
    std::string before = file_bytes(dir + "/results.csv");
    std::vector<std::string> stranger = grade;
    stranger.insert(stranger.end(), {"--id", "5555555555"});
    r = run(stranger, in_dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--id 5555555555: no learner of the class has it"), std::string::npos) << r.err;
    EXPECT_EQ(file_bytes(dir + "/results.csv"), before);
}

}  // namespace
