// What a teacher takes from lab grade after grading: each learner's report
// to hand back (text and page, rendered in a real browser, with a hostile
// learner's bytes), the class summary, and the gradebook files as a
// spreadsheet and the learning platforms import them (opened in LibreOffice;
// the spreadsheet file's own edge, whatever its cells hold: xlsx_test.cpp).
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "class_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kChromium = "/usr/bin/chromium";

// The page as Chromium builds it, scripts and all: its DOM once loaded.
Result rendered(const std::string &page, const std::string &dir)
{
    return run({kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--user-data-dir=" + dir + "/profile",
                "--virtual-time-budget=2000", "--dump-dom", "file://" + fs::absolute(page).string()});
}

}  // namespace

// a hands in tasks 1 to 3 right, and a task 5 whose program prints markup,
// script and terminal escapes; b hands in a's task3.c. Each report holds
// the learner's results, points and feedback, and nothing for the teacher:
// not the copy note that the results file holds for b. The page shows a's
// bytes as text: Chromium runs no script of theirs and makes no element.
TEST_F(Class, ReportsHandBackTheFeedbackAlone)
{
    SKIP_WITHOUT_SANDBOX();
    if (access(kChromium.c_str(), X_OK) != 0)
        GTEST_SKIP() << "skipped: " << kChromium << " is not installed (Debian: apt-get install chromium)";
    const Learner &a = kLearners[0], &b = kLearners[1];
    std::string dir = work_dir(), subs = dir + "/submissions";
    Solutions sa = solve(variant(a), subs + "/" + a.id);
    const std::string hostile = "</pre><script>document.title='owned'</script><img src=x>";
    std::string c_string;
    for (char ch : hostile)
        c_string += ch == '"' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
    write(sa.task5, "#include <stdio.h>\nvoid do_phase(void) { puts(\"" + c_string +
                        "\\x1b]0;owned\\x07\\x1b[2J\"); }\nvoid (*phase)(void) = do_phase;\n");
    fs::create_directories(subs + "/" + b.id);
    fs::copy_file(sa.task3, subs + "/" + b.id + "/task3.c");

    Result r = run({lab(), "grade", "--class", out_, "--submissions", subs, "--out", dir + "/results.csv",
                    "--reports", dir + "/reports", "--jobs", "2"});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_NE(r.out.find("each learner's report, to hand back, is in " + dir + "/reports (ID.txt and ID.html)"),
              std::string::npos) << r.out;
    std::vector<std::vector<std::string>> results = read_csv(file_bytes(dir + "/results.csv"));
    ASSERT_EQ(results.size(), 11u);
    ASSERT_NE(results[8][5], "") << "b's task 3 has a copy note, for the teacher";

    std::string text_a = file_bytes(dir + "/reports/" + a.id + ".txt");
    std::string text_b = file_bytes(dir + "/reports/" + b.id + ".txt");
    EXPECT_EQ(text_a.find("Lab results for Ada Lovelace (1234567890)\n\nTask 1, "), 0u) << text_a;
    EXPECT_NE(text_a.find(": met, 1 of 1 point\n"), std::string::npos) << text_a;
    EXPECT_NE(text_a.find("Task 4, "), std::string::npos) << text_a;
    EXPECT_NE(text_a.find(": missing, 0 of 1 point\n"), std::string::npos) << text_a;
    EXPECT_NE(text_a.find("\nTotal: 3 of 5 points\n"), std::string::npos) << text_a;
    EXPECT_NE(text_a.find(hostile), std::string::npos) << "the learner's own output is theirs to see";
    EXPECT_EQ(text_a.find('\x1b'), std::string::npos) << "a raw escape reaches the terminal that shows it";
    EXPECT_NE(text_a.find("\\x1b]0;owned"), std::string::npos) << text_a;
    EXPECT_NE(text_b.find("\nTotal: 0 of 5 points\n"), std::string::npos) << text_b;
    for (const std::string &teacher_only : {results[8][5], std::string("byte for byte"), a.id})
        EXPECT_EQ(text_b.find(teacher_only), std::string::npos) << teacher_only << " in\n" << text_b;

    std::string page_a = dir + "/reports/" + a.id + ".html", page_b = dir + "/reports/" + b.id + ".html";
    EXPECT_NE(file_bytes(page_a).find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';"),
              std::string::npos);
    EXPECT_EQ(file_bytes(page_b).find("byte for byte"), std::string::npos);
    Result dom = rendered(page_a, dir);
    ASSERT_TRUE(dom.ok()) << dom.describe();
    EXPECT_EQ(dom.out.find("<script"), std::string::npos) << "a learner's script is an element:\n" << dom.out;
    EXPECT_EQ(dom.out.find("<img"), std::string::npos) << "a learner's markup is an element:\n" << dom.out;
    EXPECT_NE(dom.out.find("<title>Lab results for Ada Lovelace (1234567890)</title>"), std::string::npos)
        << "a learner's script ran:\n" << dom.out;
    EXPECT_NE(dom.out.find("&lt;/pre&gt;&lt;script&gt;document.title='owned'&lt;/script&gt;&lt;img src=x&gt;"),
              std::string::npos) << "the learner's bytes, shown as text:\n" << dom.out;
    EXPECT_NE(dom.out.find("<h2>Task 5, "), std::string::npos) << dom.out;
}

// A class graded end to end, with something of everything: met, not met (a
// wrong line, an object left as it was, a copy), missing, refused (no
// object at all), late, and partial credit for a wrong line. The summary
// beside the results counts what the results file holds: each task's
// results, each fault's kind from the faults column, the late and the
// copied files; and lab grade prints its table.
TEST_F(Class, TheSummaryCountsWhatTheResultsHold)
{
    SKIP_WITHOUT_SANDBOX();
    const Learner &a = kLearners[0], &b = kLearners[1];
    std::string dir = work_dir(), subs = dir + "/submissions", class_dir = dir + "/class";
    fs::copy(out_, class_dir, fs::copy_options::recursive);
    const std::string settings = file_bytes(class_dir + "/class.txt") + "due=2025-03-31T23:59:00Z\nlate=3 days at 0.5\n";
    write(class_dir + "/class.txt", settings + "partial=wrong-line:0.5\n");
    Solutions sa = solve(variant(a), subs + "/" + a.id);
    std::string bs = subs + "/" + b.id;
    fs::create_directories(bs);
    fs::copy_file(variant(b) + "/phase1.o", bs + "/task1.o");
    write(bs + "/task2.o", "not an object\n");
    fs::copy_file(sa.task3, bs + "/task3.c");
    write(bs + "/task5.c", "#include <stdio.h>\nvoid do_phase(void) { puts(\"hello\"); }\nvoid (*phase)(void) = do_phase;\n");
    write(dir + "/times.csv", a.id + ",2025-03-30T10:00:00Z\n" + b.id + ",2025-03-30T10:00:00Z\n" + b.id +
                                  "/task5.c,2025-04-02T10:00:00Z\n");

    Result r = run({lab(), "grade", "--class", class_dir, "--submissions", subs, "--out", dir + "/results.csv",
                    "--times", dir + "/times.csv", "--jobs", "2"});
    ASSERT_TRUE(r.ok()) << r.describe();
    std::vector<std::vector<std::string>> rows = read_csv(file_bytes(dir + "/results.csv"));
    ASSERT_EQ(rows.size(), 11u);
    ASSERT_EQ(rows[0][10], "verdict");
    ASSERT_EQ(rows[0][11], "faults");

    // What the results hold, counted here.
    const std::vector<std::string> words = {"met", "not met", "missing", "refused", "error"};
    std::map<int, std::vector<int>> results;
    std::map<int, std::map<std::string, int>> faults;
    for (size_t i = 1; i < rows.size(); ++i) {
        int task = std::stoi(rows[i][2]);
        results[task].resize(words.size());
        size_t k = std::find(words.begin(), words.end(), rows[i][10]) - words.begin();
        ASSERT_LT(k, words.size()) << rows[i][10];
        ++results[task][k];
        std::istringstream kinds(rows[i][11]);
        for (std::string kind; kinds >> kind;)
            ++faults[task][kind];
    }
    EXPECT_EQ(results[2], (std::vector<int>{1, 0, 0, 1, 0})) << "b's task2.o is refused";
    EXPECT_EQ(results[4], (std::vector<int>{0, 0, 2, 0, 0}));
    EXPECT_EQ(faults[5]["wrong-line"], 1) << rows[10][11];

    // What the summary says.
    std::string summary = file_bytes(dir + "/results-summary.txt");
    std::vector<std::string> said = lines(summary);
    auto table = std::find(said.begin(), said.end(), "  task  met  not met  missing  refused  not checked");
    ASSERT_NE(table, said.end()) << summary;
    for (int task = 1; task <= 5; ++task) {
        std::istringstream line(*(table + task));
        int t;
        std::vector<int> counts(words.size());
        line >> t;
        for (int &n : counts)
            line >> n;
        EXPECT_EQ(t, task);
        EXPECT_EQ(counts, results[task]) << *(table + task);
        std::string kinds;
        for (const auto &[kind, n] : faults[task])
            EXPECT_NE(summary.find(kind + " " + std::to_string(n)), std::string::npos) << kind << "\n" << summary;
    }
    EXPECT_NE(summary.find("  task 4: none\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Late work: 1 file of 1 learner, the latest 2 days late"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Copied work: 2 files of 2 learners"), std::string::npos) << summary;
    EXPECT_NE(summary.find("2 of 2 learners graded"), std::string::npos) << summary;
    // The terminal has the table, and where the rest is.
    std::string table_text;
    for (auto line = table; line != table + 6; ++line)
        table_text += *line + "\n";
    EXPECT_NE(r.out.find(table_text), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(dir + "/results-summary.txt"), std::string::npos) << r.out;

    // Partial credit: b's task 5, a module that links and prints a wrong
    // line, two days late, earns half of half its point; b's task 1, an
    // object left as it was (which prints a wrong line too), nothing.
    ASSERT_EQ(rows[10][11], "wrong-line");
    ASSERT_EQ(rows[6][11], "wrong-line");
    std::vector<std::vector<std::string>> scores = read_csv(file_bytes(dir + "/results-scores.csv"));
    ASSERT_EQ(scores.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(scores[3].begin() + 4, scores[3].begin() + 9),
              (std::vector<std::string>{"0", "0", "0", "0", "0.25"}));
    for (std::string wrong : {"wrong-line", "wrong-line:1", "wrong line:0.5", "wrong-line:half"}) {
        write(class_dir + "/class.txt", settings + "partial=" + wrong + "\n");
        r = run({lab(), "grade", "--class", class_dir, "--submissions", subs, "--out", dir + "/again.csv"});
        EXPECT_EQ(r.status, 2) << wrong;
        EXPECT_NE(r.err.find("class.txt: partial=" + wrong + ": '" + wrong + "' is not KIND:SHARE"), std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(dir + "/again.csv"));
    }
}

namespace {

// A file as LibreOffice reads it (support.h), in cells.
std::vector<std::vector<std::string>> as_libreoffice_reads(const std::string &file, const std::string &dir,
                                                           const std::string &import_options = "")
{
    return read_csv(libreoffice_csv(file, dir, import_options));
}

}  // namespace

// The gradebook files of a class whose names have accents, commas and
// apostrophes, and whose ids begin with zeros. The scores file, for a
// spreadsheet, opened with LibreOffice's default import: ids as text with
// their zeros, names whole, the maximum points in its second row, numbers
// as numbers. The platforms' files hold the same in their layouts.
TEST(Gradebook, ASpreadsheetAndThePlatformsReadIdsAndNamesAsTheyAre)
{
    SKIP_UNDER_VARIANT();
    if (run({"sh", "-c", "command -v soffice"}).status != 0)
        GTEST_SKIP() << "skipped: soffice is not installed (Debian: apt-get install libreoffice-calc-nogui)";
    std::string dir = work_dir();
    const std::vector<std::pair<std::string, std::string>> learners = {
        {"0412345678", "Zoë O'Brien, Jr."}, {"0000012345", "Núñez, José-María"}, {"1234567890", "D'Arcy Ng"}};
    std::string csv = "id,name,email,section\n";
    for (const auto &[id, name] : learners)
        csv += id + ",\"" + name + "\"," + id + "@example.org,A1\n";
    write(dir + "/class.csv", csv);
    Result r = run({lab(), "class", "--csv", dir + "/class.csv", "--seed", "gradebook-test-seed", "--points",
                    "1,2,3,4,5.5", "--out", dir + "/class"});
    if (r.status == 2 && r.err.find("which cannot make the exercise's objects") != std::string::npos)
        GTEST_SKIP() << "skipped: " << lines(r.err)[0];
    ASSERT_TRUE(r.ok()) << r.describe();
    fs::create_directories(dir + "/submissions");
    r = run({lab(), "grade", "--class", dir + "/class", "--submissions", dir + "/submissions", "--out",
             dir + "/results.csv", "--gradebook", "canvas", "--gradebook", "moodle", "--no-sandbox"});
    ASSERT_TRUE(r.ok()) << r.describe();

    std::string scores = file_bytes(dir + "/results-scores.csv");
    EXPECT_EQ(scores.substr(0, 6), "\xef\xbb\xbfid,") << "UTF-8, marked as such for a spreadsheet";
    std::vector<std::vector<std::string>> cells = as_libreoffice_reads(dir + "/results-scores.csv", dir);
    ASSERT_EQ(cells.size(), 5u);
    EXPECT_EQ(cells[1], (std::vector<std::string>{"", "maximum points", "", "", "1", "2", "3", "4", "5.5", "15.5", "",
                                                  "", ""}));
    for (size_t i = 0; i < learners.size(); ++i) {
        ASSERT_GE(cells[i + 2].size(), 4u);
        EXPECT_EQ(cells[i + 2][0], learners[i].first) << "the id, as text";
        EXPECT_EQ(cells[i + 2][2], learners[i].first + "@example.org");
        EXPECT_EQ(cells[i + 2][9], "0");
    }
    // LibreOffice 7.4's default import takes every CSV for Windows-1252,
    // byte-order mark or not: its names are whole but for the accents.
    EXPECT_EQ(cells[4][1], learners[2].second);
    EXPECT_NE(cells[2][1].find(" O'Brien, Jr."), std::string::npos) << cells[2][1];
    // With Unicode (UTF-8) chosen in the import, as its dialog offers, the
    // accents are whole too.
    cells = as_libreoffice_reads(dir + "/results-scores.csv", dir, "44,34,76");
    ASSERT_EQ(cells.size(), 5u);
    EXPECT_EQ(cells[0][0], "id");
    for (size_t i = 0; i < learners.size(); ++i) {
        EXPECT_EQ(cells[i + 2][0], learners[i].first);
        EXPECT_EQ(cells[i + 2][1], learners[i].second);
    }

    // The spreadsheet file beside it needs no import dialog: opened as it
    // is, it holds what the CSV holds read as UTF-8, cell for cell, each a
    // text or a number alike; its ids and names are texts, its points
    // numbers.
    std::string sheet = libreoffice_csv(dir + "/results-scores.xlsx", dir);
    EXPECT_EQ(sheet, libreoffice_csv(dir + "/results-scores.csv", dir, "44,34,76"));
    std::vector<std::string> sheet_lines = lines(sheet);
    ASSERT_EQ(sheet_lines.size(), 5u) << sheet;
    EXPECT_EQ(sheet_lines[0], "\"id\",\"name\",\"email\",\"section\",\"task1\",\"task2\",\"task3\",\"task4\",\"task5\","
                              "\"total\",\"late_days\",\"copied\",\"teacher\"");
    EXPECT_EQ(sheet_lines[1], ",\"maximum points\",,,1,2,3,4,5.5,15.5,,,");
    for (size_t i = 0; i < learners.size(); ++i)
        EXPECT_EQ(sheet_lines[i + 2], "\"" + learners[i].first + "\",\"" + learners[i].second + "\",\"" +
                                          learners[i].first + "@example.org\",\"A1\",0,0,0,0,0,0,0,,");

    // The platforms read text where a spreadsheet reads numbers: their ids
    // are plain, and no mark comes first.
    std::vector<std::vector<std::string>> canvas = read_csv(file_bytes(dir + "/results-canvas.csv"));
    ASSERT_EQ(canvas.size(), 5u);
    EXPECT_EQ(canvas[0], (std::vector<std::string>{"Student", "ID", "SIS User ID", "SIS Login ID", "Section",
                                                   "Lab task 1", "Lab task 2", "Lab task 3", "Lab task 4",
                                                   "Lab task 5"}));
    EXPECT_EQ(canvas[1], (std::vector<std::string>{"Points Possible", "", "", "", "", "1", "2", "3", "4", "5.5"}));
    std::vector<std::vector<std::string>> moodle = read_csv(file_bytes(dir + "/results-moodle.csv"));
    ASSERT_EQ(moodle.size(), 4u);
    EXPECT_EQ(moodle[0], (std::vector<std::string>{"ID number", "Full name", "email", "section", "Lab task 1",
                                                   "Lab task 2", "Lab task 3", "Lab task 4", "Lab task 5",
                                                   "Lab total"}));
    for (size_t i = 0; i < learners.size(); ++i) {
        EXPECT_EQ(canvas[i + 2][0], learners[i].second);
        EXPECT_EQ(canvas[i + 2][2], learners[i].first);
        EXPECT_EQ(canvas[i + 2][4], "A1");
        EXPECT_EQ(moodle[i + 1][0], learners[i].first);
        EXPECT_EQ(moodle[i + 1][1], learners[i].second);
        EXPECT_EQ(moodle[i + 1].back(), "0");
    }
    // Opened in LibreOffice with UTF-8 chosen, the platforms' files hold the
    // names whole.
    cells = as_libreoffice_reads(dir + "/results-moodle.csv", dir, "44,34,76");
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[2][1], learners[1].second);
}
