// What the platforms' files share: see platform_files.h.
#include "course/platform_files.h"

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/lab.h"
#include "exercise/tasks.h"

using json = nlohmann::json;

namespace lab::autograder {

json read_json(const std::string &path, const std::string &what)
{
    std::string text;
    // Any lab::Failure from reading, whatever its cause, is reported as the file not being there.
    try {
        text = lab::read_file(path);
    } catch (const lab::Failure &) {
        throw lab::Failure(path + " is not there: " + what);
    }
    // With exceptions off, bad JSON comes back discarded rather than throwing. Valid JSON that is
    // an array, a number or a string is refused as well.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        throw lab::Failure(path + " is not a JSON object: " + what);
    return j;
}

std::string name_in(const json &object, const char *key)
{
    if (!object.contains(key))
        return "";
    const json &value = object[key];
    // Integers come back as decimal text, so an id of 12345 reads "12345". Floats, booleans and
    // null give empty text, the same as a missing key.
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    return "";
}

std::string summary(const Outcome &o, double points, double max_points)
{
    // A problem replaces the counts altogether. Otherwise only tasks whose result is "pass" count
    // as met: "1 of 3 tasks met, 5 of 15 points."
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
    // A group member's tasks are prefixed with their id: "1234567890, Task 3: " and the task's
    // title.
    return (t.member.empty() ? "" : t.member + ", ") + "Task " + std::to_string(t.task) + ": " +
           lab::task_title(t.task);
}

std::pair<double, double> points_of(const Outcome &o)
{
    double points = 0, max_points = 0;
    // Missing and failed tasks still add their max points, so the total is every task's points.
    for (const TaskOutcome &t : o.tasks) {
        points += t.points;
        max_points += t.max_points;
    }
    return {points, max_points};
}

}  // namespace lab::autograder
