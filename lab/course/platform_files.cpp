// The platforms' files: see platform_files.h.
#include "course/platform_files.h"

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/lab.h"
#include "base/safe_text.h"
#include "exercise/tasks.h"

using json = nlohmann::json;

namespace lab::autograder {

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
std::string name_in(const json &object, const char *key)
{
    if (!object.contains(key))
        return "";
    const json &value = object[key];
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    return "";
}

// A time of Gradescope's metadata: none when it is not there or null.
std::optional<late::Time> time_in(const json &object, const char *key, const std::string &path)
{
    if (!object.is_object() || !object.contains(key) || object[key].is_null())
        return std::nullopt;
    std::optional<late::Time> t;
    if (object[key].is_string())
        t = late::parse_time(object[key].get<std::string>());
    if (!t)
        throw lab::Failure(path + ": its " + key + " is not a time as Gradescope writes it (" +
                           lab::printable(object[key].dump(), 80) + ")");
    return t;
}

std::string summary(const Outcome &o, double points, double max_points)
{
    if (!o.problem.empty())
        return o.problem;
    size_t met = 0;
    for (const TaskOutcome &t : o.tasks)
        met += t.result == "pass";
    return "Graded against the objects of " + o.whose + ": " + std::to_string(met) + " of " +
           std::to_string(o.tasks.size()) + " tasks met, " + lab::points_number(points) + " of " +
           lab::points_number(max_points) + " points." + (o.late.empty() ? "" : "\nThis work was " + o.late + ".");
}

std::string test_name(const TaskOutcome &t)
{
    return (t.member.empty() ? "" : t.member + ", ") + "Task " + std::to_string(t.task) + ": " +
           lab::task_title(t.task);
}

}  // namespace

Submission read_submission(const Layout &l)
{
    Submission sub;
    if (l.platform == Platform::Gradescope) {
        json j = read_json(l.metadata, "Gradescope writes it for every submission");
        if (!j.contains("users") || !j["users"].is_array())
            throw lab::Failure(l.metadata + " has no list of users: not Gradescope's submission metadata");
        for (const json &user : j["users"])
            if (user.is_object())
                sub.users.push_back({name_in(user, "email"), name_in(user, "sid")});
        sub.created_at = time_in(j, "created_at", l.metadata);
        if (j.contains("assignment")) {
            sub.due_date = time_in(j["assignment"], "due_date", l.metadata);
            sub.late_due_date = time_in(j["assignment"], "late_due_date", l.metadata);
        }
    } else {
        json j = read_json(l.metadata, "PrairieLearn writes it for every submission");
        if (j.contains("submitted_answers") && j["submitted_answers"].is_object())
            sub.users.push_back({name_in(j["submitted_answers"], kLearnerAnswer), ""});
    }
    return sub;
}

std::string question_info_json(const std::string &uuid, const std::string &image, const std::string &entrypoint)
{
    json info = {{"uuid", uuid},
                 {"title", "The lab's tasks, checked against your own objects"},
                 {"topic", "Linking"},
                 {"type", "v3"},
                 {"singleVariant", true},
                 {"gradingMethod", "External"},
                 {"externalGradingOptions",
                  {{"enabled", true},
                   {"image", image},
                   {"serverFilesCourse", {"lab-class/"}},
                   {"entrypoint", entrypoint},
                   {"timeout", 300}}}};
    return info.dump(2) + "\n";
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
        // whole submission, all plain text (the learner's bytes are never
        // read as HTML), every test visible: a hidden test would hide the
        // learner's total score from them. The copy note goes where the
        // teacher alone looks: the autograder's own output (its stdout) and
        // the results' extra data, which Gradescope stores and shows no one.
        j["score"] = points;
        j["output"] = summary(o, points, max_points);
        j["output_format"] = "text";
        j["test_output_format"] = "text";
        j["test_name_format"] = "text";
        j["stdout_visibility"] = "hidden";
        if (!o.teacher_note.empty())
            j["extra_data"] = {{"copied_work", o.teacher_note}};
        j["tests"] = json::array();
        for (size_t i = 0; i < o.tasks.size(); ++i) {
            // A group's tests numbered by member: 1.1 ... 1.5, 2.1 ...
            const TaskOutcome &t = o.tasks[i];
            std::string number = std::to_string(t.task);
            if (!t.member.empty())
                number = std::to_string(i / lab::kTasks + 1) + "." + number;
            j["tests"].push_back({{"name", test_name(t)},
                                  {"number", number},
                                  {"score", t.points},
                                  {"max_score", t.max_points},
                                  {"status", t.result == "pass" ? "passed" : "failed"},
                                  {"output", t.feedback},
                                  {"visibility", "visible"}});
        }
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

}  // namespace lab::autograder
