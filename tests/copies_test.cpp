// Copy notes that say who had a shared file first, where the hand-in times
// say it (the teacher's times file), and name both as sharing it where they
// do not: the files' own times say when they were last copied, not when
// they were handed in. Both learners hand in the same bytes for task 1 (no
// object, so each check is quick); the stale case (a copier's file removed
// and graded again with --id) is held by grading_test.cpp.
#include <filesystem>

#include "class_support.h"

namespace fs = std::filesystem;

namespace {

TEST_F(Class, CopyNotesSayWhoHadTheFileFirstWhereTheTimesSay)
{
    const Learner &a = kLearners[0], &b = kLearners[1];
    std::string dir = work_dir(), subs = dir + "/submissions";
    for (const Learner &l : kLearners) {
        fs::create_directories(subs + "/" + l.id);
        write(subs + "/" + l.id + "/task1.o", "the same bytes, handed in twice\n");
    }
    const std::string unknown = " (the same file: which of them copied cannot be told from the files)";
    struct Case {
        const char *what;
        std::string times;              // the times file; empty: none
        std::string a_note, b_note;     // each one's task 1 note
    } cases[] = {
        {"no times file: the files' own times are not hand-in times", "", "byte for byte " + b.id + "'s task1.o" + unknown,
         "byte for byte " + a.id + "'s task1.o" + unknown},
        {"a first, by a folder's line and a file's own",
         a.id + ",2025-03-30T12:00:00Z\n" + b.id + "/task1.o,2025-03-31T08:00:00+02:00\n",
         "byte for byte " + b.id + "'s task1.o, handed in after this one (this learner had it first)",
         "byte for byte " + a.id + "'s task1.o, handed in before this one (" + a.id + " had it first)"},
        {"b first", a.id + ",2025-04-02T09:30:00+02:00\n" + b.id + ",2025-04-01T09:30:00+02:00\n",
         "byte for byte " + b.id + "'s task1.o, handed in before this one (" + b.id + " had it first)",
         "byte for byte " + a.id + "'s task1.o, handed in after this one (this learner had it first)"},
        {"the same time", a.id + ",2025-04-02T09:30:00+02:00\n" + b.id + ",2025-04-02T07:30:00Z\n",
         "byte for byte " + b.id + "'s task1.o" + unknown, "byte for byte " + a.id + "'s task1.o" + unknown},
        {"only one of them listed", a.id + ",2025-03-30T12:00:00Z\n", "byte for byte " + b.id + "'s task1.o" + unknown,
         "byte for byte " + a.id + "'s task1.o" + unknown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = dir + "/results-" + std::to_string(&c - cases) + ".csv";
        std::vector<std::string> argv = {lab(), "grade", "--class", out_, "--submissions", subs, "--out", out,
                                         "--no-sandbox"};
        if (!c.times.empty()) {
            write(dir + "/times.csv", c.times);
            argv.insert(argv.end(), {"--times", dir + "/times.csv"});
        }
        Result r = run(argv);
        ASSERT_TRUE(r.ok()) << r.describe();
        std::vector<std::vector<std::string>> rows = read_csv(file_bytes(out));
        ASSERT_EQ(rows.size(), 11u);
        ASSERT_EQ(rows[0][5], "copied");
        ASSERT_EQ(rows[1][0] + rows[1][2] + rows[6][0] + rows[6][2], a.id + "1" + b.id + "1");
        EXPECT_EQ(rows[1][5], "this file is " + c.a_note);
        EXPECT_EQ(rows[6][5], "this file is " + c.b_note);
        EXPECT_EQ(rows[1][4].find(b.id), std::string::npos) << "the feedback names the other learner";
    }
}

}  // namespace
