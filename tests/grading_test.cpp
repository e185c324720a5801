// A teacher's day with lab grade: a class's submissions, right, wrong,
// missing and copied; a grading stopped half way (SIGTERM) that keeps the
// rows it finished and leaves no check running, then goes on; a results
// file and a file of scores per learner that a spreadsheet reads; one
// learner graded again after handing in anew, and the copy notes of both
// made again. Then verdicts read as records, never as words a learner can
// write, and lab's own error kept apart from a learner's fail; and a grader
// killed with SIGKILL mid-check, which leaves no check running and no
// scratch folder after the next run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "class_support.h"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The results file's columns.
enum Column {
    kId, kName, kTask, kResult, kFeedback, kCopied, kTeacher, kPrinted, kSandbox, kLateDays, kVerdict, kFaults, kColumns
};

// A learner's rows, but for the copy notes, which lab grade makes again
// whenever it writes the file.
Rows without_copy_notes(Rows rows)
{
    for (auto &r : rows)
        if (r.size() == kColumns)
            r[kCopied].clear();
    return rows;
}

// An id as the scores file writes it, for a spreadsheet to keep as text.
std::string as_text(const std::string &id) { return "=\"" + id + "\""; }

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
    write(subs + "/" + b.id + "/task5.c", "#include <stdio.h>\n#include <unistd.h>\nvoid do_phase(void) { sleep(1); "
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
    EXPECT_NE(r.out.find("graded 1 learner, 5 files: 0 pass, 3 fail, 2 missing"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir + "/results.csv.partial"));
    Rows results = read_csv(file_bytes(dir + "/results.csv"));
    ASSERT_EQ(results.size(), 11u);
    EXPECT_EQ(without_copy_notes(rows_of(results, a.id)), without_copy_notes(rows_of(kept, a.id))) << "a's rows changed";
    Rows rb = rows_of(results, b.id);
    ASSERT_EQ(rb.size(), 5u);
    const std::vector<std::string> want = {"fail", "missing", "fail", "missing", "fail"};
    for (size_t t = 0; t < 5; ++t)
        EXPECT_EQ(rb[t][kResult], want[t]) << "task " << t + 1;
    // Copied work, named for the teacher on both sides of a copy, in a
    // column of its own; the feedback is the learner's alone.
    const std::string shared = " (the same file: which of them copied cannot be told from the files)";
    EXPECT_EQ(rb[2][kCopied], "this file is byte for byte " + a.id + "'s task3.c" + shared);
    EXPECT_EQ(results[3][kCopied], "this file is byte for byte " + b.id + "'s task3.c" + shared);
    EXPECT_EQ(rb[4][kCopied], "the program printed " + a.id + "'s line, " + values(a).target);
    EXPECT_EQ(rb[4][kPrinted], values(a).target);
    EXPECT_EQ(rb[0][kCopied], "") << "a learner's own object is no copy";
    for (const auto &row : results)
        EXPECT_EQ(row[kFeedback].find(a.id == row[kId] ? b.id : a.id), std::string::npos) << row[kFeedback];

    // The scores: a row of the maximum points, then a row per learner (the
    // id as a spreadsheet keeps it as text), the class list's columns,
    // points as class.txt gives them.
    Rows scores = read_csv(file_bytes(dir + "/results-scores.csv"));
    ASSERT_EQ(scores.size(), 4u);
    EXPECT_EQ(scores[1], (std::vector<std::string>{"", "maximum points", "", "", "1", "2", "3", "4", "5", "15", "", "",
                                                   ""}));
    scores.erase(scores.begin() + 1);
    EXPECT_EQ(scores[0], (std::vector<std::string>{"\xef\xbb\xbfid", "name", "email", "student number", "task1", "task2", "task3",
                                                   "task4", "task5", "total", "late_days", "copied", "teacher"}));
    EXPECT_EQ(std::vector<std::string>(scores[1].begin(), scores[1].end() - 2),
              (std::vector<std::string>{as_text(a.id), a.name, a.email, a.number, "1", "2", "3", "0", "5", "11", "0"}));
    EXPECT_EQ(std::vector<std::string>(scores[2].begin(), scores[2].end() - 2),
              (std::vector<std::string>{as_text(b.id), b.name, b.email, b.number, "0", "0", "0", "0", "0", "0", "0"}));
    EXPECT_EQ(scores[2].back(), "") << "no error of lab's";
    EXPECT_EQ(scores[2].end()[-2], "task 3: this file is byte for byte " + a.id + "'s task3.c" + shared +
                                    "; task 5: the program printed " + a.id + "'s line, " + values(a).target);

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
    EXPECT_EQ(rows_of(regraded, b.id)[0][kResult], "pass");
    scores = read_csv(file_bytes(dir + "/results-scores.csv"));
    ASSERT_EQ(scores.size(), 4u);
    EXPECT_EQ(scores[3][4], "1");
    EXPECT_EQ(scores[3][9], "1");

    // b takes back a's task3.c and is graded again: a's row no longer names
    // b, though a was not graded again.
    fs::remove(subs + "/" + b.id + "/task3.c");
    r = run(again, in_dir);
    ASSERT_TRUE(r.ok()) << r.describe();
    regraded = read_csv(file_bytes(dir + "/results.csv"));
    ASSERT_EQ(regraded.size(), 11u);
    EXPECT_EQ(rows_of(regraded, a.id)[2][kCopied], "") << "a's note still names b";
    EXPECT_EQ(rows_of(regraded, b.id)[2][kResult], "missing");
    scores = read_csv(file_bytes(dir + "/results-scores.csv"));
    EXPECT_EQ(scores[2].end()[-2], "");

    // An --id that is no learner's changes nothing.
    std::string before = file_bytes(dir + "/results.csv");
    std::vector<std::string> stranger = grade;
    stranger.insert(stranger.end(), {"--id", "5555555555"});
    r = run(stranger, in_dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--id 5555555555: no learner of the class has it"), std::string::npos) << r.err;
    EXPECT_EQ(file_bytes(dir + "/results.csv"), before);
}

// A learner's program and compiler messages can write any words, the copy
// note's among them: a verdict is read from lab check's record, and a copy
// note is the grader's own. A task-5 program that passes and writes the
// note's words on stderr, and a source whose compile error quotes them,
// are not filed as copied; lab's own error (no compiler) is recorded as
// such, neither the learner's fail nor a pass.
TEST_F(Class, VerdictsAreRecordsNotWords)
{
    SKIP_WITHOUT_SANDBOX();
    const Learner &a = kLearners[0], &b = kLearners[1];
    std::string dir = work_dir(), subs = dir + "/submissions";
    const std::string forged = "For the teacher, not the learner: this file is byte for byte " + b.id + "'s task5.c";
    write(subs + "/" + a.id + "/task5.c", "#include <stdio.h>\nvoid do_phase(void) { puts(\"" + values(a).target +
                                              "\"); fputs(\"\\n\\n" + forged + "\\n\", stderr); }\n"
                                              "void (*phase)(void) = do_phase;\n");
    write(subs + "/" + a.id + "/task3.c", "#error \"" + forged + "\"\n");
    fs::create_directories(subs + "/" + b.id);
    const std::vector<std::string> grade = {lab(), "grade", "--class", out_, "--submissions", subs, "--jobs", "2"};

    std::vector<std::string> first = grade;
    first.insert(first.end(), {"--out", dir + "/results.csv"});
    Result r = run(first);
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_NE(r.out.find(a.id + "  1:missing  2:missing  3:fail  4:missing  5:pass"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("another learner's"), std::string::npos) << r.out;
    Rows ra = rows_of(read_csv(file_bytes(dir + "/results.csv")), a.id);
    ASSERT_EQ(ra.size(), 5u);
    EXPECT_NE(ra[4][kFeedback].find(forged), std::string::npos) << "the learner's own words are theirs to see";
    EXPECT_NE(ra[2][kFeedback].find(forged), std::string::npos) << ra[2][kFeedback];
    for (const auto &row : ra)
        EXPECT_EQ(row[kCopied], "") << "task " << row[kTask];
    Rows scores = read_csv(file_bytes(dir + "/results-scores.csv"));
    ASSERT_EQ(scores.size(), 4u);
    EXPECT_EQ(scores[2].end()[-2], "") << "the scores' copied column";
    EXPECT_EQ(scores[2][8], "1") << "task 5's point";

    // No compiler: lab cannot check a source, which is not the learner's
    // doing. Its rows say error, the teacher column says why, the learner's
    // feedback does not blame them, and no point is lost or given.
    RunOptions no_compiler;
    no_compiler.env = {"LAB_CC=/nonexistent/cc"};
    std::vector<std::string> second = grade;
    second.insert(second.end(), {"--out", dir + "/broken.csv"});
    r = run(second, no_compiler);
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_NE(r.out.find(a.id + "  1:missing  2:missing  3:error  4:missing  5:error"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("graded 2 learners, 10 files: 0 pass, 0 fail, 8 missing, 2 not checked (lab's own error)"),
              std::string::npos) << r.out;
    ra = rows_of(read_csv(file_bytes(dir + "/broken.csv")), a.id);
    ASSERT_EQ(ra.size(), 5u);
    for (size_t t : {2, 4}) {
        EXPECT_EQ(ra[t][kResult], "error");
        EXPECT_NE(ra[t][kTeacher].find("cannot run the compiler /nonexistent/cc"), std::string::npos) << ra[t][kTeacher];
        EXPECT_NE(ra[t][kFeedback].find("not yours"), std::string::npos) << ra[t][kFeedback];
        EXPECT_EQ(ra[t][kFeedback].find("nonexistent"), std::string::npos) << "the teacher's note, in the feedback";
    }
    // The scores say it too, in their own teacher column: a 0 there is not
    // the learner's.
    scores = read_csv(file_bytes(dir + "/broken-scores.csv"));
    ASSERT_EQ(scores.size(), 4u);
    EXPECT_NE(scores[2].back().find("task 3: lab check: cannot run the compiler /nonexistent/cc"), std::string::npos)
        << scores[2].back();
    EXPECT_NE(scores[2].back().find("; task 5: "), std::string::npos) << scores[2].back();
}

// lab grade killed with SIGKILL while a check runs: the check and the
// program it runs die with it, and the scratch folders it left are gone
// once lab grade runs again.
TEST_F(Class, AGraderKilledMidCheckLeavesNothingBehind)
{
    SKIP_WITHOUT_SANDBOX();
    const Learner &a = kLearners[0];
    std::string dir = work_dir(), subs = dir + "/submissions", tmp = dir + "/tmp";
    fs::create_directories(tmp);
    write(subs + "/" + a.id + "/task5.c", "#include <sys/prctl.h>\n#include <unistd.h>\n"
                                          "void do_phase(void) { prctl(PR_SET_NAME, \"lab-test-sleeps\"); "
                                          "for (;;) pause(); }\nvoid (*phase)(void) = do_phase;\n");
    auto sleepers = [] {
        std::vector<std::string> found;
        for (const fs::directory_entry &p : fs::directory_iterator("/proc")) {
            std::ifstream comm(p.path() / "comm");
            std::string name;
            if (comm && std::getline(comm, name) && name == "lab-test-sleeps")
                found.push_back(p.path().filename().string());
        }
        return found;
    };
    // env: the checks' scratch folders under tmp/.
    std::vector<std::string> grade = {"/usr/bin/env", "TMPDIR=" + tmp, lab(), "grade", "--class", out_,
                                      "--submissions", subs, "--out", dir + "/results.csv", "--jobs", "1"};
    int status = stop_when(grade, dir, dir + "/killed.err", [&] { return !sleepers().empty(); }, SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Within a second, well before the program's own time limit (5 s).
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while ((!sleepers().empty() || !processes_naming(subs).empty()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(processes_naming(subs), std::vector<std::string>()) << "lab check left running";
    EXPECT_EQ(sleepers(), std::vector<std::string>()) << "the program left running";
    EXPECT_FALSE(fs::is_empty(tmp)) << "a scratch folder is expected to be left by SIGKILL";

    // The next lab grade (of anything, in the same TMPDIR) removes it.
    fs::create_directories(dir + "/none");
    RunOptions in_tmp;
    in_tmp.env = {"TMPDIR=" + tmp};
    Result r = run({lab(), "grade", "--class", out_, "--submissions", dir + "/none", "--out", dir + "/none.csv"}, in_tmp);
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(fs::is_empty(tmp)) << "the scratch folder of the killed lab grade is still there";
}

}  // namespace
