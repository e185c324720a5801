// The platforms' files: see platform_files.h.
#include "course/platform_files.h"

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/lab.h"
#include "exercise/tasks.h"

using json = nlohmann::json;

namespace autograder {

const char kLearnerAnswer[] = "learner";

namespace {

json read_json(const std::string &path, const std::string &what)
{
    std::string text;
    try {
        text = lab::read_file(path);
    } catch (const lab::Failure &) {
        throw lab::Failure(path + " is not there: " + what);
    }
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        throw lab::Failure(path + " is not a JSON object: " + what);
    return j;
}

// A JSON value that names someone, as text: "ada@example.org", 12345.
void add_name(const json &value, std::vector<std::string> &names)
{
    if (value.is_string() && !value.get<std::string>().empty())
        names.push_back(value.get<std::string>());
    else if (value.is_number_integer())
        names.push_back(std::to_string(value.get<long long>()));
}

std::string summary(const Outcome &o, double points, double max_points)
{
    if (!o.problem.empty())
        return o.problem;
    size_t met = 0;
    for (const TaskOutcome &t : o.tasks)
        met += t.result == "pass";
    return "Graded against the objects of " + o.learner + ": " + std::to_string(met) + " of " +
           std::to_string(o.tasks.size()) + " tasks met, " + lab::points_number(points) + " of " +
           lab::points_number(max_points) + " points.";
}

std::string test_name(const TaskOutcome &t)
{
    return "Task " + std::to_string(t.task) + ": " + lab::task_title(t.task);
}

}  // namespace

std::vector<std::string> submitters(const Layout &l)
{
    std::vector<std::string> names;
    if (l.platform == Platform::Gradescope) {
        json j = read_json(l.metadata, "Gradescope writes it for every submission");
        if (!j.contains("users") || !j["users"].is_array())
            throw lab::Failure(l.metadata + " has no list of users: not Gradescope's submission metadata");
        for (const json &user : j["users"]) {
            if (!user.is_object())
                continue;
            for (const char *key : {"email", "sid"})
                if (user.contains(key))
                    add_name(user[key], names);
        }
    } else {
        json j = read_json(l.metadata, "PrairieLearn writes it for every submission");
        if (j.contains("submitted_answers") && j["submitted_answers"].is_object() &&
            j["submitted_answers"].contains(kLearnerAnswer))
            add_name(j["submitted_answers"][kLearnerAnswer], names);
    }
    return names;
}

std::string results_json(const Layout &l, const Outcome &o)
{
    double points = 0, max_points = 0;
    for (const TaskOutcome &t : o.tasks) {
        points += t.points;
        max_points += t.max_points;
    }
    json j;
    if (l.platform == Platform::Gradescope) {
        // A score (the sum of the tests'), the tests, and output for the
        // whole submission; the copy note in a test hidden from the learner,
        // and the autograder's own output (its stdout) for the teacher alone.
        j["score"] = points;
        j["output"] = summary(o, points, max_points);
        j["stdout_visibility"] = "hidden";
        j["tests"] = json::array();
        for (const TaskOutcome &t : o.tasks)
            j["tests"].push_back({{"name", test_name(t)},
                                  {"number", std::to_string(t.task)},
                                  {"score", t.points},
                                  {"max_score", t.max_points},
                                  {"status", t.result == "pass" ? "passed" : "failed"},
                                  {"output", t.feedback},
                                  {"visibility", "visible"}});
        if (!o.teacher_note.empty())
            j["tests"].push_back({{"name", "Copied work (for the teacher; hidden from the learner)"},
                                  {"score", 0},
                                  {"max_score", 0},
                                  {"status", "failed"},
                                  {"output", o.teacher_note},
                                  {"visibility", "hidden"}});
    } else {
        // A score from 0 to 1 and the tests; a submission that names no
        // learner is not gradable, so that it costs the learner no attempt.
        // PrairieLearn shows the learner all of it: the copy note goes only
        // to the grading job's output, which the course's staff see.
        j["gradable"] = !o.learners_doing;
        if (o.learners_doing) {
            j["format_errors"] = json::array({o.problem});
            j["message"] = o.problem;
        } else {
            j["score"] = max_points > 0 ? points / max_points : 0.0;
            j["message"] = summary(o, points, max_points);
            j["tests"] = json::array();
            for (const TaskOutcome &t : o.tasks)
                j["tests"].push_back({{"name", test_name(t)},
                                      {"points", t.points},
                                      {"max_points", t.max_points},
                                      {"message", t.result},
                                      {"output", t.feedback}});
        }
    }
    return j.dump(2) + "\n";
}

}  // namespace autograder
