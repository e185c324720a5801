// Deadlines in lab grade: class.txt's due date and late rule applied to
// each file's hand-in time, from a times file or the file's modification
// time; the results and scores say the late days and the points earned;
// a deadline or a time written wrong is refused, naming its file and line.
// (lab autograder's use of the same rule, with Gradescope's dates, is held
// by autograder_test.cpp.)
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>

#include "class_support.h"

namespace fs = std::filesystem;

namespace {

const char kDue[] = "due=2025-03-31T23:59:00+02:00\nlate=3 days at 0.5\n";

class Deadlines : public Class {
protected:
    void SetUp() override
    {
        Class::SetUp();
        if (IsSkipped())
            return;
        dir_ = work_dir();
        class_ = dir_ + "/class";
        fs::create_directories(class_);
        fs::copy(out_ + "/variants", class_ + "/variants", fs::copy_options::recursive);
        fs::copy_file(out_ + "/learners.csv", class_ + "/learners.csv");
        write(class_ + "/class.txt", std::string("points=1,1,1,1,2\n") + kDue);
        // Each learner hands in a right task 5 (2 points).
        for (const Learner &l : kLearners) {
            Solutions s = solve(variant(l), dir_ + "/solved-" + l.id);
            fs::create_directories(dir_ + "/submissions/" + l.id);
            fs::copy_file(s.task5, dir_ + "/submissions/" + l.id + "/task5.c");
        }
    }
    Result grade(const std::string &out, const std::vector<std::string> &more = {})
    {
        std::vector<std::string> argv = {lab(), "grade", "--class", class_, "--submissions", dir_ + "/submissions",
                                         "--out", dir_ + "/" + out, "--jobs", "1"};
        argv.insert(argv.end(), more.begin(), more.end());
        return run(argv);
    }
    std::string dir_, class_;
};

TEST_F(Deadlines, LateWorkEarnsWhatTheLateRuleSays)
{
    const Learner &a = kLearners[0], &b = kLearners[1];
    // b's file's own time: a day after the due date; a's, by the times file.
    struct utimbuf day_late = {1743544740, 1743544740};   // 2025-04-01T21:59:00Z
    ASSERT_EQ(utime((dir_ + "/submissions/" + b.id + "/task5.c").c_str(), &day_late), 0);
    struct Case {
        const char *what;
        std::string times;         // the times file; empty: none given
        std::string a_days, b_days;
        std::string a_points, b_points;
    } cases[] = {
        {"on time, by the times file (a folder's line, and a file's own before it)",
         "path,time\n" + a.id + ",2025-04-09T10:00:00Z\n" + a.id + "/task5.c,2025-03-31T21:00:00Z\n", "0", "1", "2",
         "1"},
        {"two days late, within the rule's three", a.id + ",2025-04-02T09:30:00+02:00\n", "2", "1", "1", "1"},
        {"five days late, past them", a.id + "/task5.c,2025-04-05T09:30:00+02:00\n", "5", "1", "0", "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = "results-" + std::to_string(&c - cases) + ".csv";
        write(dir_ + "/times.csv", c.times);
        Result r = grade(out, {"--times", dir_ + "/times.csv"});
        ASSERT_TRUE(r.ok()) << r.describe();
        std::vector<std::vector<std::string>> rows = read_csv(file_bytes(dir_ + "/" + out));
        ASSERT_EQ(rows.size(), 11u);
        const size_t late = 9;
        EXPECT_EQ(rows[0][late], "late_days");
        for (size_t i = 1; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].size(), rows[0].size());
            bool task5 = rows[i][2] == "5";
            EXPECT_EQ(rows[i][late], !task5 ? "0" : rows[i][0] == a.id ? c.a_days : c.b_days) << rows[i][0];
            if (task5 && rows[i][late] != "0") {
                EXPECT_EQ(rows[i][3], "pass") << "late work is graded all the same";
                EXPECT_NE(rows[i][4].find("This work was handed in " + rows[i][late] + " day"), std::string::npos)
                    << rows[i][4];
            }
        }
        std::vector<std::vector<std::string>> scores = read_csv(file_bytes(dir_ + "/" + out.substr(0, out.size() - 4) +
                                                                           "-scores.csv"));
        ASSERT_EQ(scores.size(), 4u);   // and the maximum points
        auto column = [&](const std::string &name) {
            return size_t(std::find(scores[0].begin(), scores[0].end(), name) - scores[0].begin());
        };
        size_t total = column("total"), days = column("late_days");
        ASSERT_LT(days, scores[0].size());
        for (size_t i = 2; i < scores.size(); ++i) {
            ASSERT_EQ(scores[i].size(), scores[0].size());
            bool is_a = scores[i][0] == "=\"" + a.id + "\"";
            EXPECT_EQ(scores[i][total], is_a ? c.a_points : c.b_points) << scores[i][0];
            EXPECT_EQ(scores[i][days], is_a ? c.a_days : c.b_days) << scores[i][0];
        }
    }
}

TEST_F(Deadlines, ADeadlineOrATimeWrittenWrongIsRefused)
{
    struct Case {
        std::string class_txt, times, says;
    } cases[] = {
        {"due=31/03/2025\n", "", "class.txt: due=31/03/2025 is not a time: write it as 2025-03-31T23:59:00+02:00"},
        {"due=2025-03-31T23:59:00Z\nlate=3 days\n", "", "class.txt: late=3 days is not a late rule: write late=N days at F"},
        {"late=3 days at 0.5\n", "", "class.txt: late=3 days at 0.5 without a due date: add due=TIME"},
        {kDue, "path,time\n1234567890,yesterday\n", "times.csv:2: yesterday is not a time"},
        {kDue, "1234567890\n", "times.csv:1: a line is PATH,TIME"},
        // An id mistyped: that learner's files would be timed by their modification times, unseen.
        {kDue, "1234567809,2025-03-30T12:00:00Z\n", "times.csv:1: 1234567809 is not in "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        write(class_ + "/class.txt", "points=1,1,1,1,1\n" + c.class_txt);
        write(dir_ + "/times.csv", c.times);
        std::string out = "refused-" + std::to_string(&c - cases) + ".csv";
        Result r = grade(out, {"--times", dir_ + "/times.csv"});
        EXPECT_EQ(r.status, 2) << r.describe();
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ + "/" + out)) << "graded anyway";
    }
}

}  // namespace
