// lab autograder on Gradescope's and PrairieLearn's layouts, made in
// scratch folders and run as each platform runs it (Gradescope's
// run_autograder from the zip; PrairieLearn's entrypoint from the
// question's info.json): a right, a wrong, a missing and an unknown
// submission each give a results.json with the fields the platform
// documents, the learner's feedback in it, and the note on copied work only
// where the teacher alone sees it. PrairieLearn's runs are made where bwrap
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

// A submission: who hands it in, and the files they hand in.
struct Submission {
    const char *what;
    std::string who;                                     // an email or a student number
    std::function<void(const std::string &dir)> files;   // writes them into dir
    std::vector<std::string> results;                    // per task, as lab grade words them
    std::string copied;                                  // the teacher's note names this learner, if any
};

class Autograder : public Class {
protected:
    void SetUp() override
    {
        Class::SetUp();
        if (IsSkipped())
            return;
        const Learner &a = kLearners[0], &b = kLearners[1];
        dir_ = work_dir();
        Solutions sa = solve(variant(a), dir_ + "/a"), sb = solve(variant(b), dir_ + "/b");
        std::string unchanged = variant(a) + "/phase1.o";
        submissions_ = {
            {"right", a.email,
             [=](const std::string &d) {
                 for (const std::string &f : {sa.task1, sa.task2, sa.task3, sa.task5})
                     fs::copy_file(f, d + "/" + fs::path(f).filename().string());
             },
             {"pass", "pass", "pass", "missing", "pass"}, ""},
            {"wrong: an unchanged object, a text file, another learner's module (in a folder)", a.number,
             [=](const std::string &d) {
                 fs::create_directories(d + "/mine");
                 fs::copy_file(unchanged, d + "/mine/task1.o");
                 write(d + "/mine/task2.o", "not an object\n");
                 fs::copy_file(sb.task5, d + "/mine/task5.c");
             },
             {"fail", "fail", "missing", "missing", "fail"}, b.id},
            {"missing: nothing handed in", a.email, [](const std::string &) {},
             {"missing", "missing", "missing", "missing", "missing"}, ""},
            {"unknown: nobody of the class", "stranger@example.org",
             [=](const std::string &d) { fs::copy_file(sa.task1, d + "/task1.o"); }, {}, ""},
        };
    }
    std::vector<Submission> submissions_;
    std::string dir_;
};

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

TEST_F(Autograder, GradescopeRunsTheZipsAutograder)
{
    const std::string &dir = dir_;
    Result made = run({lab(), "autograder", "--platform", "gradescope", "--class", out_, "--out", dir + "/out"});
    ASSERT_TRUE(made.ok()) << made.describe();
    std::string source = dir + "/zip";
    tool({"unzip", "-q", dir + "/out/autograder.zip", "-d", source});
    for (const char *script : {"setup.sh", "run_autograder"})
        EXPECT_TRUE(access((source + "/" + script).c_str(), X_OK) == 0) << script << " is not at the zip's top, executable";
    EXPECT_EQ(file_bytes(source + "/class/class.txt").find("seed"), std::string::npos) << "the class's seed went to the platform";
    EXPECT_FALSE(fs::exists(source + "/class/variants/" + kLearners[0].id + "/src")) << "the variants' sources went too";

    for (const Submission &s : submissions_) {
        SCOPED_TRACE(s.what);
        // /autograder as Gradescope lays it out, lab built where setup.sh builds it.
        std::string root = dir + "/" + std::to_string(&s - &submissions_[0]);
        fs::create_directories(root);
        fs::copy(source, root + "/source", fs::copy_options::recursive);
        fs::create_directories(root + "/source/build");
        fs::copy_file(lab(), root + "/source/build/lab");
        fs::copy_file(root + "/source/run_autograder", root + "/run_autograder");
        fs::create_directories(root + "/submission");
        fs::create_directories(root + "/results");
        s.files(root + "/submission");
        json metadata = {{"id", 123456},
                         {"created_at", "2025-03-01T14:22:32.365935-07:00"},
                         {"assignment", {{"title", "Linking"}, {"total_points", "5.0"}}},
                         {"users", {{{"email", s.who.find('@') != std::string::npos ? s.who : "x@example.org"},
                                     {"id", 1234},
                                     {"name", "Someone"},
                                     {"sid", s.who.find('@') == std::string::npos ? s.who : ""}}}}};
        write(root + "/submission_metadata.json", metadata.dump());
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
        double sum = 0;
        std::string seen;
        std::vector<std::string> got;
        for (const json &t : results["tests"]) {
            only_documented(t, {"score", "max_score", "status", "name", "name_format", "number", "output",
                                "output_format", "tags", "visibility", "extra_data"},
                            "a test");
            ASSERT_TRUE(t["name"].is_string() && t["output"].is_string() && t["score"].is_number() &&
                        t["max_score"].is_number());
            EXPECT_TRUE(t["status"] == "passed" || t["status"] == "failed") << t;
            EXPECT_TRUE(t["visibility"] == "visible" || t["visibility"] == "hidden") << t;
            sum += t["score"].get<double>();
            if (t["visibility"] == "visible") {
                got.push_back(t["status"] == "passed" ? "pass"
                              : t["output"].get<std::string>().rfind("no task", 0) == 0 ? "missing"
                                                                                         : "fail");
                seen += all_text(t);
            }
        }
        EXPECT_EQ(results["score"].get<double>(), sum);
        EXPECT_EQ(got, s.results);
        if (s.results.empty()) {
            EXPECT_EQ(results["score"], 0);
            EXPECT_NE(results["output"].get<std::string>().find("No learner of the class list is stranger@example.org"),
                      std::string::npos) << results["output"];
        }
        // The copy note: in a hidden test and the teacher's output, never
        // where the learner looks.
        EXPECT_EQ((seen + all_text(results["output"])).find("For the teacher"), std::string::npos);
        if (!s.copied.empty()) {
            EXPECT_EQ(results["stdout_visibility"], "hidden");
            ASSERT_FALSE(results["tests"].empty()) << "no test carries the note on copied work: " << results;
            EXPECT_NE(results["tests"].back().dump().find("the program printed " + s.copied + "'s line"),
                      std::string::npos) << results["tests"].back();
            EXPECT_EQ(results["tests"].back()["visibility"], "hidden");
            EXPECT_NE(r.out.find(s.copied + "'s line"), std::string::npos) << r.out;
        }
        // The feedback is lab check's, naming the file as handed in.
        if (s.results == submissions_[1].results) {
            EXPECT_NE(seen.find("submission/mine/task2.o"), std::string::npos) << seen;
        }
    }
}

TEST_F(Autograder, PrairieLearnRunsTheQuestionsEntrypoint)
{
    const std::string &dir = dir_;
    Result made = run({lab(), "autograder", "--platform", "prairielearn", "--class", out_, "--out", dir + "/out",
                       "--image", "teacher/lab-grader"});
    ASSERT_TRUE(made.ok()) << made.describe();
    std::string question = dir + "/out/questions/lab-tasks";
    json info = json::parse(file_bytes(question + "/info.json"));
    EXPECT_TRUE(std::regex_match(info["uuid"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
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
    EXPECT_NE(file_bytes(dir + "/out/image/Dockerfile").find("make -C /opt/lab -j\"$(nproc)\" build/lab"), std::string::npos);

    // The checks as in Docker's default container: no bwrap, lab as root.
    bool container = geteuid() == 0;
    std::string path = container ? "PATH=" + path_without_bwrap(dir + "/no-bwrap") : "PATH=/usr/bin:/bin";
    for (const Submission &s : submissions_) {
        SCOPED_TRACE(s.what);
        // /grade as PrairieLearn lays it out.
        std::string root = dir + "/" + std::to_string(&s - &submissions_[0]);
        fs::create_directories(root);
        fs::copy(dir + "/out/serverFilesCourse", root + "/serverFilesCourse", fs::copy_options::recursive);
        fs::create_directories(root + "/student");
        s.files(root + "/student");
        json data = {{"params", json::object()},
                     {"correct_answers", json::object()},
                     {"submitted_answers", {{"learner", s.who}}},
                     {"format_errors", json::object()},
                     {"variant_seed", 1},
                     {"options", json::object()},
                     {"raw_submitted_answers", {{"learner", s.who}}},
                     {"gradable", true}};
        write(root + "/data/data.json", data.dump());
        std::vector<std::string> entrypoint = words(options["entrypoint"].get<std::string>());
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
        if (s.results.empty()) {
            EXPECT_EQ(results["gradable"], false) << "an unknown learner is charged an attempt";
            EXPECT_NE(all_text(results["format_errors"]).find("stranger@example.org"), std::string::npos) << results;
            continue;
        }
        EXPECT_EQ(results["gradable"], true);
        ASSERT_TRUE(results["score"].is_number());
        double points = 0, max_points = 0;
        std::vector<std::string> got;
        for (const json &t : results["tests"]) {
            only_documented(t, {"name", "description", "points", "max_points", "message", "output", "images"},
                            "a test");
            ASSERT_TRUE(t["name"].is_string() && t["output"].is_string() && t["points"].is_number() &&
                        t["max_points"].is_number());
            points += t["points"].get<double>();
            max_points += t["max_points"].get<double>();
            got.push_back(t["message"]);
        }
        EXPECT_EQ(got, s.results);
        EXPECT_DOUBLE_EQ(results["score"].get<double>(), points / max_points);
        // The learner sees all of results.json: the note is in the job's
        // output alone.
        EXPECT_EQ(all_text(results).find("For the teacher"), std::string::npos);
        if (!s.copied.empty()) {
            EXPECT_EQ(all_text(results).find(s.copied), std::string::npos) << results;
            EXPECT_NE(r.out.find("the program printed " + s.copied + "'s line"), std::string::npos) << r.out;
        }
        if (container && s.results == submissions_[1].results) {
            EXPECT_NE(r.out.find("task 1: fail"), std::string::npos) << r.out;
        }
    }
}

}  // namespace
