// lab autograder on Gradescope's and PrairieLearn's layouts, made in
// scratch folders and run as each platform runs it (Gradescope's
// run_autograder from the zip; PrairieLearn's entrypoint from the
// question's info.json), for a class whose points, due date and late rule
// the teacher set, and whose list has a section column: right, wrong,
// missing, late, unknown and group submissions each give a results.json
// with the fields the platform documents, the scores the class's points
// say, the learner's feedback, and the note on copied work only where the
// teacher alone sees it. A learner is named by the column the teacher named
// and no other: a classmate's email or a section claimed on PrairieLearn
// names nobody and grades nobody. PrairieLearn's runs are made where bwrap
// cannot work, as in Docker's default container: the checks then run as an
// unprivileged user that cannot read the class.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "class_support.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const std::vector<double> kPoints = {1, 2, 0.5, 4, 5};
// The class's own due date and late rule; Gradescope's due date replaces
// the date (kDue), the rule stays.
const char kClassDue[] = "2025-03-10T23:59:00Z";
const char kLateRule[] = "3 days at 0.5";
const char kDue[] = "2025-03-01T23:59:00.000000-07:00";
const char kOnTime[] = "2025-03-01T14:22:32.365935-07:00";
const char kTwoDaysLate[] = "2025-03-03T10:00:00.000000-07:00";
const char kFiveDaysLate[] = "2025-03-06T10:00:00.000000-07:00";
const char kSection[] = "A1";   // every learner's, in the class list's section column

using Files = std::function<void(const std::string &dir)>;   // writes a submission's files into dir

// What a submission gives: per test, as lab grade words them (a learner's
// five tasks, or each group member's five in turn), what the points earned
// are multiplied by, words the results say, and whose work the teacher's
// note names; no results: not graded.
struct Expected {
    Expected(std::vector<std::string> results = {}, double factor = 1, std::string says = "", std::string copied = "")
        : results(std::move(results)), factor(factor), says(std::move(says)), copied(std::move(copied))
    {
    }
    std::vector<std::string> results;
    double factor;
    std::string says;
    std::string copied;
};

const std::vector<std::string> kRight = {"pass", "pass", "pass", "missing", "pass"};
const std::vector<std::string> kWrong = {"fail", "fail", "missing", "missing", "fail"};
const std::vector<std::string> kNothing = {"missing", "missing", "missing", "missing", "missing"};

std::vector<std::string> twice(const std::vector<std::string> &v)
{
    std::vector<std::string> both = v;
    both.insert(both.end(), v.begin(), v.end());
    return both;
}

// Rows as CSV, each field quoted.
std::string csv_text(const std::vector<std::vector<std::string>> &rows)
{
    std::string csv;
    for (const std::vector<std::string> &row : rows) {
        for (size_t k = 0; k < row.size(); ++k) {
            csv += k ? ",\"" : "\"";
            for (char c : row[k])
                csv += c == '"' ? std::string("\"\"") : std::string(1, c);
            csv += "\"";
        }
        csv += "\n";
    }
    return csv;
}

// Every key of `object` is one the platform documents.
void only_documented(const json &object, const std::set<std::string> &documented, const std::string &where)
{
    ASSERT_TRUE(object.is_object()) << where;
    for (const auto &item : object.items())
        EXPECT_TRUE(documented.count(item.key())) << where << " has \"" << item.key() << "\", which it does not document";
}

// Every string in j, joined.
std::string all_text(const json &j)
{
    if (j.is_string())
        return j.get<std::string>() + "\n";
    std::string text;
    if (j.is_structured())
        for (const auto &item : j.items())
            text += all_text(item.value());
    return text;
}

// A folder whose commands are /usr/bin's but bwrap: no sandbox can be made.
std::string path_without_bwrap(const std::string &dir)
{
    fs::create_directories(dir);
    for (const fs::directory_entry &e : fs::directory_iterator("/usr/bin"))
        if (e.path().filename() != "bwrap")
            fs::create_symlink(e.path(), dir + "/" + e.path().filename().string());
    return dir;
}

// The points test i of a submission with `tests` tests earns when passed.
double task_points(size_t i, size_t tests)
{
    return kPoints[i % 5] * 5 / tests;
}

class Autograder : public Class {
protected:
    void SetUp() override
    {
        Class::SetUp();
        if (IsSkipped())
            return;
        dir_ = work_dir();
        const Learner &a = kLearners[0], &b = kLearners[1];
        Solutions sa = solve(variant(a), dir_ + "/a"), sb = solve(variant(b), dir_ + "/b");
        std::string unchanged = variant(a) + "/phase1.o";
        auto solved = [](const Solutions &s, const std::string &d) {
            fs::create_directories(d);
            for (const std::string &f : {s.task1, s.task2, s.task3, s.task5})
                fs::copy_file(f, d + "/" + fs::path(f).filename().string());
        };
        right_ = [=](const std::string &d) { solved(sa, d); };
        wrong_ = [=](const std::string &d) {
            fs::create_directories(d + "/mine");
            fs::copy_file(unchanged, d + "/mine/task1.o");
            write(d + "/mine/task2.o", "not an object\n");
            fs::copy_file(sb.task5, d + "/mine/task5.c");
        };
        group_ = [=](const std::string &d) {
            solved(sa, d + "/" + a.id);
            solved(sb, d + "/" + b.id);
        };
        task1_ = [=](const std::string &d) { fs::copy_file(sa.task1, d + "/task1.o"); };
        make_teachers_class();
    }

    // The teacher's class: the one lab class made, its list with a section
    // column, its class.txt with points, a due date and a late rule.
    void make_teachers_class()
    {
        class_ = dir_ + "/class";
        fs::create_directories(class_);
        fs::copy(out_ + "/variants", class_ + "/variants", fs::copy_options::recursive);
        std::vector<std::vector<std::string>> list = read_csv(file_bytes(out_ + "/learners.csv"));
        for (size_t r = 0; r < list.size(); ++r)
            list[r].push_back(r == 0 ? "section" : kSection);
        write(class_ + "/learners.csv", csv_text(list));
        write(class_ + "/class.txt", "seed=" + kClassSeed + "\npoints=1,2,0.5,4,5\ndue=" + kClassDue +
                                         "\nlate=" + kLateRule + "\n");
    }

    std::string dir_, class_;
    Files right_, wrong_, group_, task1_;
    const Files nothing_ = [](const std::string &) {};
};

// Holds one platform's results to what the submission should give: the
// visible results per test, and a score that is their points.
void expect_results(const std::vector<std::string> &got, const std::vector<double> &max_points, double score,
                    const Expected &e)
{
    EXPECT_EQ(got, e.results);
    if (got != e.results)
        return;
    double points = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_DOUBLE_EQ(max_points[i], task_points(i, got.size())) << "test " << i;
        points += got[i] == "pass" ? task_points(i, got.size()) * e.factor : 0;
    }
    EXPECT_DOUBLE_EQ(score, points);
}

// Holds what goes to a platform to what grading needs: no file under dir
// holds the class's seed or a learner's (lab class's learners.csv has
// them), from which a variant's sources could be drawn again.
void expect_no_seeds(const std::string &dir, const std::string &class_list)
{
    std::vector<std::string> seeds = {kClassSeed};
    std::vector<std::vector<std::string>> list = read_csv(file_bytes(class_list));
    ASSERT_GE(list.size(), 2u);
    ASSERT_EQ(list[0][2], "seed");
    for (size_t r = 1; r < list.size(); ++r)
        seeds.push_back(list[r][2]);
    size_t files = 0;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file())
            continue;
        ++files;
        std::string bytes = file_bytes(e.path().string());
        for (const std::string &seed : seeds)
            EXPECT_EQ(bytes.find(seed), std::string::npos) << e.path() << " holds the seed " << seed;
    }
    EXPECT_GT(files, 10u) << "nothing was looked at in " << dir;
}

// ---- Gradescope ------------------------------------------------------------

struct GradescopeSubmission {
    const char *what;
    json users;
    const char *created_at;
    Files files;
    Expected expected;
    std::function<void(const std::string &root)> adjust;   // the teacher's changes to what was uploaded
};

json user(const std::string &email, const std::string &sid = "")
{
    return {{"email", email}, {"id", 1234}, {"name", "Someone"}, {"sid", sid}};
}

// /autograder as Gradescope lays it out, lab built where setup.sh builds it.
std::string gradescope_root(const std::string &root, const std::string &source, const GradescopeSubmission &s)
{
    fs::create_directories(root);
    fs::copy(source, root + "/source", fs::copy_options::recursive);
    fs::create_directories(root + "/source/build");
    fs::copy_file(lab(), root + "/source/build/lab");
    fs::copy_file(root + "/source/run_autograder", root + "/run_autograder");
    fs::create_directories(root + "/submission");
    fs::create_directories(root + "/results");
    s.files(root + "/submission");
    json metadata = {{"id", 123456},
                     {"created_at", s.created_at},
                     {"assignment",
                      {{"due_date", kDue}, {"late_due_date", nullptr}, {"title", "Linking"}, {"total_points", "12.5"},
                       {"group_submission", true}, {"group_size", 2}}},
                     {"submission_method", "upload"},
                     {"users", s.users},
                     {"previous_submissions", json::array()}};
    write(root + "/submission_metadata.json", metadata.dump());
    if (s.adjust)
        s.adjust(root);
    return root;
}

TEST_F(Autograder, GradescopeRunsTheZipsAutograder)
{
    const Learner &a = kLearners[0], &b = kLearners[1];
    Result made = run({lab(), "autograder", "--platform", "gradescope", "--class", class_, "--out", dir_ + "/out",
                       "--sid", "Student Number"});
    ASSERT_TRUE(made.ok()) << made.describe();
    std::string source = dir_ + "/zip";
    tool({"unzip", "-q", dir_ + "/out/autograder.zip", "-d", source});
    for (const char *script : {"setup.sh", "run_autograder"})
        EXPECT_TRUE(access((source + "/" + script).c_str(), X_OK) == 0) << script << " is not at the zip's top, executable";
    std::string settings = file_bytes(source + "/class/class.txt");
    EXPECT_EQ(settings.find("seed"), std::string::npos) << "the class's seed went to the platform";
    EXPECT_NE(settings.find("identity=email\nsid=student number\n"), std::string::npos) << settings;
    EXPECT_FALSE(fs::exists(source + "/class/variants/" + a.id + "/src")) << "the variants' sources went too";
    expect_no_seeds(source, out_ + "/learners.csv");

    auto no_sid = [](const std::string &root) {
        std::string path = root + "/source/class/class.txt", text = file_bytes(path);
        write(path, std::regex_replace(text, std::regex("sid=.*\n"), ""));
    };
    const std::vector<GradescopeSubmission> submissions = {
        {"right, on time, the email in another case", json::array({user("ADA@Example.org")}), kOnTime, right_,
         {kRight}, {}},
        {"wrong: an unchanged object, a text file, another learner's module (in a folder), by the account's "
         "student id",
         json::array({user("ada.elsewhere@example.org", a.number)}), kOnTime, wrong_, {kWrong, 1, "", b.id}, {}},
        {"missing: nothing handed in", json::array({user(a.email)}), kOnTime, nothing_, {kNothing}, {}},
        {"late: 2 days, within the late rule's 3", json::array({user(a.email)}), kTwoDaysLate, right_,
         {kRight, 0.5, "handed in 2 days late"}, {}},
        {"too late: 5 days", json::array({user(a.email)}), kFiveDaysLate, right_,
         {kRight, 0, "later than 3 days, so it earns no points"}, {}},
        {"unknown: an email not in the class list, a section as the student id",
         json::array({user("stranger@example.org", kSection)}), kOnTime, task1_,
         {{}, 1, "No learner of the class list is stranger@example.org"}, {}},
        {"unknown: a student id, where the teacher named no column for it",
         json::array({user("ada.elsewhere@example.org", a.number)}), kOnTime, task1_,
         {{}, 1, "No learner of the class list is ada.elsewhere@example.org"}, no_sid},
        {"a group, a folder for each member", json::array({user(a.email), user(b.email)}), kOnTime, group_,
         {twice(kRight)}, {}},
        {"a group, its files not in a folder for each member", json::array({user(a.email), user(b.email)}), kOnTime,
         right_, {{}, 1, "This is a group submission of 2 learners"}, {}},
    };

    for (const GradescopeSubmission &s : submissions) {
        SCOPED_TRACE(s.what);
        std::string root = gradescope_root(dir_ + "/" + std::to_string(&s - &submissions[0]), source, s);
        RunOptions as_gradescope;
        as_gradescope.cwd = root;
        as_gradescope.env = {"AUTOGRADER_ROOT=" + root};
        Result r = run({root + "/run_autograder"}, as_gradescope);
        ASSERT_TRUE(r.ok()) << r.describe();

        json results = json::parse(file_bytes(root + "/results/results.json"));
        only_documented(results, {"score", "execution_time", "output", "output_format", "test_output_format",
                                  "test_name_format", "visibility", "stdout_visibility", "extra_data", "tests",
                                  "leaderboard"},
                        "results.json");
        ASSERT_TRUE(results["score"].is_number());
        ASSERT_TRUE(results["output"].is_string());
        ASSERT_TRUE(results["tests"].is_array());
        // Plain text, read as such: the learner's bytes are never HTML.
        EXPECT_EQ(results["output_format"], "text");
        EXPECT_EQ(results["test_output_format"], "text");
        EXPECT_EQ(results["stdout_visibility"], "hidden");
        std::vector<std::string> got;
        std::vector<double> max_points;
        std::set<std::string> numbers;
        double sum = 0;
        for (const json &t : results["tests"]) {
            only_documented(t, {"score", "max_score", "status", "name", "name_format", "number", "output",
                                "output_format", "tags", "visibility", "extra_data"},
                            "a test");
            ASSERT_TRUE(t["number"].is_string()) << t;
            EXPECT_TRUE(numbers.insert(t["number"].get<std::string>()).second) << "two tests numbered " << t["number"];
            ASSERT_TRUE(t["name"].is_string() && t["output"].is_string() && t["score"].is_number() &&
                        t["max_score"].is_number());
            // A hidden test would hide the learner's total score from them.
            EXPECT_EQ(t["visibility"], "visible") << t;
            EXPECT_TRUE(t["status"] == "passed" || t["status"] == "failed") << t;
            got.push_back(t["status"] == "passed" ? "pass"
                          : t["output"].get<std::string>().rfind("no task", 0) == 0 ? "missing"
                                                                                     : "fail");
            max_points.push_back(t["max_score"].get<double>());
            sum += t["score"].get<double>();
        }
        EXPECT_DOUBLE_EQ(results["score"].get<double>(), sum);
        expect_results(got, max_points, results["score"].get<double>(), s.expected);
        EXPECT_NE(results["output"].get<std::string>().find(s.expected.says), std::string::npos) << results["output"];
        if (s.expected.results.empty()) {
            EXPECT_EQ(results["score"], 0);
            EXPECT_TRUE(results["tests"].empty()) << results["tests"];
        }
        // The copy note: in the extra data and the teacher's output, never
        // where the learner looks.
        std::string seen = all_text(results["output"]) + all_text(results["tests"]);
        EXPECT_EQ(seen.find("For the teacher"), std::string::npos) << seen;
        if (!s.expected.copied.empty()) {
            EXPECT_EQ(seen.find(s.expected.copied), std::string::npos) << seen;
            EXPECT_NE(all_text(results["extra_data"]).find("the program printed " + s.expected.copied + "'s line"),
                      std::string::npos) << results;
            EXPECT_NE(r.out.find(s.expected.copied + "'s line"), std::string::npos) << r.out;
        }
        // The feedback is lab check's, naming the file as handed in.
        if (s.expected.results == kWrong) {
            EXPECT_NE(seen.find("submission/mine/task2.o"), std::string::npos) << seen;
        }
    }
}

// ---- PrairieLearn -------------------------------------------------------------

struct PrairieLearnSubmission {
    const char *what;
    std::string claim;   // what the learner typed in the question's box
    Files files;
    Expected expected;
};

// /grade as PrairieLearn lays it out.
std::string prairielearn_root(const std::string &root, const std::string &out, const PrairieLearnSubmission &s)
{
    fs::create_directories(root);
    fs::copy(out + "/serverFilesCourse", root + "/serverFilesCourse", fs::copy_options::recursive);
    fs::create_directories(root + "/student");
    s.files(root + "/student");
    json data = {{"params", json::object()},
                 {"correct_answers", json::object()},
                 {"submitted_answers", {{"learner", s.claim}}},
                 {"format_errors", json::object()},
                 {"variant_seed", 1},
                 {"options", json::object()},
                 {"raw_submitted_answers", {{"learner", s.claim}}},
                 {"gradable", true}};
    write(root + "/data/data.json", data.dump());
    return root;
}

TEST_F(Autograder, PrairieLearnRunsTheQuestionsEntrypoint)
{
    const Learner &a = kLearners[0], &b = kLearners[1];
    Result made = run({lab(), "autograder", "--platform", "prairielearn", "--class", class_, "--out", dir_ + "/out",
                       "--image", "teacher/lab-grader", "--identity", "student number"});
    ASSERT_TRUE(made.ok()) << made.describe();
    expect_no_seeds(dir_ + "/out", out_ + "/learners.csv");
    std::string question = dir_ + "/out/questions/lab-tasks";
    json info = json::parse(file_bytes(question + "/info.json"));
    EXPECT_EQ(info["type"], "v3");
    EXPECT_EQ(info["gradingMethod"], "External");
    const json &options = info["externalGradingOptions"];
    only_documented(options, {"enabled", "image", "entrypoint", "serverFilesCourse", "timeout", "enableNetworking",
                              "environment"},
                    "externalGradingOptions");
    EXPECT_EQ(options["image"], "teacher/lab-grader");
    EXPECT_EQ(options["serverFilesCourse"], json::array({"lab-class/"}));
    EXPECT_LE(options["timeout"].get<int>(), 600);
    std::string html = file_bytes(question + "/question.html");
    for (const char *name : {"task1.o", "task2.o", "task3.c", "task3.cxx", "task4.o", "task5.cc", "task5.o"})
        EXPECT_NE(html.find(name), std::string::npos) << name;
    EXPECT_NE(html.find("label=\"Your student number, as your teacher's class list has it\""), std::string::npos)
        << html;
    EXPECT_NE(file_bytes(dir_ + "/out/image/Dockerfile").find("make -C /opt/lab -j\"$(nproc)\" build/lab"), std::string::npos);

    const std::string unknown = "No learner of the class list has the student number you gave";
    const std::vector<PrairieLearnSubmission> submissions = {
        {"right", a.number, right_, {kRight, 1, "the learner whose student number you gave"}},
        {"wrong, the student number in another case, with spaces", " s-001 ", wrong_, {kWrong, 1, "", b.id}},
        {"missing: nothing handed in", a.number, nothing_, {kNothing}},
        {"a classmate's email", b.email, task1_, {{}, 1, unknown}},
        {"the learner's own email, where the question asks for their student number", a.email, task1_,
         {{}, 1, unknown}},
        {"a section", kSection, task1_, {{}, 1, unknown}},
        {"nothing typed", "", task1_, {{}, 1, "This submission does not say whose it is"}},
    };
    // The checks as in Docker's default container: no bwrap, lab as root.
    bool container = geteuid() == 0;
    std::string path = container ? "PATH=" + path_without_bwrap(dir_ + "/no-bwrap") : "PATH=/usr/bin:/bin";
    for (const PrairieLearnSubmission &s : submissions) {
        SCOPED_TRACE(s.what);
        std::string root = prairielearn_root(dir_ + "/" + std::to_string(&s - &submissions[0]), dir_ + "/out", s);
        std::vector<std::string> entrypoint = words(options["entrypoint"].get<std::string>());
        ASSERT_FALSE(entrypoint.empty());
        ASSERT_EQ(entrypoint[0], "/opt/lab/build/lab");
        entrypoint[0] = lab();   // where the image built it
        entrypoint.insert(entrypoint.end(), {"--root", root});
        RunOptions in_container;
        in_container.cwd = root;
        in_container.env = {path};
        Result r = run(entrypoint, in_container);
        ASSERT_TRUE(r.ok()) << r.describe();

        json results = json::parse(file_bytes(root + "/results/results.json"));
        only_documented(results, {"gradable", "score", "message", "output", "images", "tests", "format_errors"},
                        "results.json");
        ASSERT_TRUE(results["gradable"].is_boolean());
        // The learner sees all of results.json: what it says of whom it
        // graded names nobody (the claim may be a classmate's), and the copy
        // note is in the job's output alone.
        std::string says = all_text(results["message"]) + all_text(results["format_errors"]);
        if (s.expected.results.empty())
            says = all_text(results);
        for (const Learner &l : kLearners)
            for (const std::string &who : {l.id, l.name, l.email, l.number})
                EXPECT_EQ(says.find(who), std::string::npos) << who << " in " << results;
        EXPECT_EQ(all_text(results).find("For the teacher"), std::string::npos);
        if (s.expected.results.empty()) {
            EXPECT_EQ(results["gradable"], false) << "a submission naming no learner is charged an attempt";
            EXPECT_NE(all_text(results["format_errors"]).find(s.expected.says), std::string::npos) << results;
            EXPECT_EQ(r.out.find("task 1:"), std::string::npos) << "graded against somebody: " << r.out;
            continue;
        }
        EXPECT_EQ(results["gradable"], true);
        EXPECT_NE(all_text(results["message"]).find(s.expected.says), std::string::npos) << results["message"];
        ASSERT_TRUE(results["score"].is_number());
        ASSERT_TRUE(results["tests"].is_array());
        std::vector<std::string> got;
        std::vector<double> max_points;
        double max_sum = 0;
        for (const json &t : results["tests"]) {
            only_documented(t, {"name", "description", "points", "max_points", "message", "output", "images"},
                            "a test");
            ASSERT_TRUE(t["name"].is_string() && t["output"].is_string() && t["points"].is_number() &&
                        t["max_points"].is_number() && t["message"].is_string());
            got.push_back(t["message"]);
            max_points.push_back(t["max_points"].get<double>());
            max_sum += t["max_points"].get<double>();
        }
        // PrairieLearn's score is a fraction of the points.
        expect_results(got, max_points, results["score"].get<double>() * max_sum, s.expected);
        if (!s.expected.copied.empty()) {
            EXPECT_NE(r.out.find("the program printed " + s.expected.copied + "'s line"), std::string::npos) << r.out;
        }
        if (container && s.expected.results == kWrong) {
            EXPECT_NE(r.out.find("task 1: fail"), std::string::npos) << r.out;
        }
    }
}

// The question is named by a uuid drawn from the class's seed: the class
// made again, a learner added, makes the same question; another class
// another.
TEST_F(Autograder, PrairieLearnQuestionIsTheSameForTheSameClass)
{
    auto uuid_of = [&](const std::string &class_dir, const std::string &out) {
        Result made = run({lab(), "autograder", "--platform", "prairielearn", "--class", class_dir, "--out", out,
                           "--identity", "email"});
        EXPECT_TRUE(made.ok()) << made.describe();
        json info = json::parse(file_bytes(out + "/questions/lab-tasks/info.json"), nullptr, false);
        return info.is_object() && info["uuid"].is_string() ? info["uuid"].get<std::string>() : "";
    };
    std::string first = uuid_of(class_, dir_ + "/first");
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << first;
    EXPECT_EQ(uuid_of(class_, dir_ + "/again"), first) << "made again";

    // One learner fewer: the class before a late learner came.
    std::string earlier = dir_ + "/earlier";
    fs::copy(class_, earlier, fs::copy_options::recursive);
    std::vector<std::vector<std::string>> list = read_csv(file_bytes(class_ + "/learners.csv"));
    ASSERT_EQ(list.size(), kLearners.size() + 1);
    list.pop_back();
    write(earlier + "/learners.csv", csv_text(list));
    EXPECT_EQ(uuid_of(earlier, dir_ + "/earlier-out"), first) << "a learner added";

    std::string other = dir_ + "/other";
    fs::copy(class_, other, fs::copy_options::recursive);
    write(other + "/class.txt", "seed=another-class-seed\npoints=1,1,1,1,1\n");
    std::string another = uuid_of(other, dir_ + "/other-out");
    EXPECT_FALSE(another.empty());
    EXPECT_NE(another, first) << "another class";
}

// Every platform lab autograder's help offers is taken by --platform, made
// as it says (each path it prints was made), and graded in an empty
// container as a container of that platform: results.json written, saying
// the class cannot be read. A platform offered but not taken, or a path
// printed and not made, fails here.
TEST_F(Autograder, EveryPlatformOfferedIsMadeAndGraded)
{
    Result help = run({lab(), "autograder", "--help"});
    std::vector<std::string> names;
    for (const std::string &line : lines(help.out))
        if (line.rfind("  --platform P  ", 0) == 0)
            for (const std::string &w : words(line.substr(16)))
                if (w != "or")
                    names.push_back(w.back() == ',' ? w.substr(0, w.size() - 1) : w);
    ASSERT_GE(names.size(), 2u) << help.out;
    Result unknown = run({lab(), "autograder", "--platform", "nowhere", "--class", class_, "--out", dir_ + "/none"});
    EXPECT_EQ(unknown.status, 2) << unknown.describe();
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        EXPECT_NE(help.out.find("--platform " + name + " --class DIR --out OUT "), std::string::npos) << help.out;
        EXPECT_NE(unknown.err.find(name), std::string::npos) << unknown.err;

        std::string out = dir_ + "/" + name;
        Result made = run({lab(), "autograder", "--platform", name, "--class", class_, "--out", out, "--identity",
                           "email"});
        ASSERT_TRUE(made.ok()) << made.describe();
        size_t printed = 0;
        for (const std::string &line : lines(made.out))
            if (line.rfind("  " + out + "/", 0) == 0) {
                ++printed;
                EXPECT_TRUE(fs::exists(words(line)[0])) << line;
            }
        EXPECT_GT(printed, 0u) << made.out;

        std::string root = dir_ + "/" + name + "-root";
        fs::create_directories(root);
        Result graded = run({lab(), "autograder", "--platform", name, "--grade", "--root", root});
        EXPECT_TRUE(graded.ok()) << graded.describe();
        EXPECT_TRUE(fs::exists(root + "/results/results.json"));
        EXPECT_NE(graded.out.find(root + "/"), std::string::npos) << graded.out;
        EXPECT_NE(graded.out.find("/learners.csv cannot be read"), std::string::npos) << graded.out;
    }
}

// What the teacher names must say who is who: a column the class list
// lacks, or one that two learners share, makes nothing, and says why.
TEST_F(Autograder, RefusesAColumnThatDoesNotNameALearner)
{
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--platform", "prairielearn", "--identity", "section"},
         "--identity section: 2 learners (" + kLearners[0].id + ", " + kLearners[1].id + ") have A1 in it"},
        {{"--platform", "gradescope", "--sid", "section"}, "--sid section: 2 learners"},
        {{"--platform", "prairielearn", "--identity", "phone"},
         "--identity phone: the class list has no such column; its columns are id, email, student number, section"},
        {{"--platform", "prairielearn"}, "--identity COLUMN is missing"},
        {{"--platform", "prairielearn", "--identity", "email", "--sid", "student number"}, "--sid is Gradescope's"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        std::string out = dir_ + "/out-" + std::to_string(&c - cases);
        std::vector<std::string> argv = {lab(), "autograder", "--class", class_, "--out", out};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Result r = run(argv);
        EXPECT_EQ(r.status, 2) << r.describe();
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out)) << "made something";
    }
}

}  // namespace
