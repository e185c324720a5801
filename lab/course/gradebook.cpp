// The platforms' gradebook files: see gradebook.h.
#include "course/gradebook.h"

#include <algorithm>
#include <map>

#include "course/csv.h"
#include "exercise/tasks.h"

namespace lab::grading {

namespace {

// Each learner with rows, in the class's order, and their points per task.
struct Points {
    const variant::Learner *learner;
    std::vector<double> tasks;
    double total = 0;
};
// Gathers each learner's points per task by matching rows to learners by id. Learners with no rows
// are left out, and the class list's order is kept. For example, a row for task 3 is stored in
// tasks[2] and added into total.
std::vector<Points> points_of(const variant::Class &c, const std::vector<Row> &rows, const late::Rule &deadline)
{
    // Holds pointers into `rows`, so `rows` must outlive this map.
    std::map<std::string, std::vector<const Row *>> of;
    for (const Row &r : rows)
        of[r.id].push_back(&r);
    std::vector<Points> all;
    for (const variant::Learner &l : c.learners) {
        if (!of.count(l.id))
            continue;
        Points p{&l, std::vector<double>(lab::kTasks, 0)};
        // If two rows share a task, the later row in `rows` overwrites the earlier one.
        for (const Row *r : of[l.id])
            p.tasks[r->task - 1] = earned(c, *r, deadline);
        for (double t : p.tasks)
            p.total += t;
        all.push_back(p);
    }
    return all;
}

std::string cell(const std::string &s) { return lab::csv_cell(s, std::string::npos); }

std::string task_column(int task) { return "Lab task " + std::to_string(task); }

std::string canvas(const variant::Class &c, const std::vector<Points> &learners)
{
    // The lambda takes each name by value, so lowering its case leaves c.columns unchanged;
    // "Section" and "SECTION" both match.
    auto section = std::find_if(c.columns.begin(), c.columns.end(), [](std::string name) {
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        return name == "section";
    });
    std::string text = "Student,ID,SIS User ID,SIS Login ID,Section";
    for (int task = 1; task <= lab::kTasks; ++task)
        text += "," + task_column(task);
    // The four empty cells after the label line the values up under the first task column, the
    // sixth header column.
    text += "\nPoints Possible,,,,";
    for (double p : c.points)
        text += "," + lab::points_number(p);
    text += "\n";
    for (const Points &p : learners) {
        std::string in_section =
            section == c.columns.end() ? "" : p.learner->more[section - c.columns.begin()];
        // The learner's id goes into the SIS User ID column; ID and SIS Login ID stay empty.
        text += cell(p.learner->name) + ",," + p.learner->id + ",," + cell(in_section);
        for (double t : p.tasks)
            text += "," + lab::points_number(t);
        text += "\n";
    }
    return text;
}

std::string moodle(const variant::Class &c, const std::vector<Points> &learners)
{
    std::string text = "ID number,Full name";
    for (const std::string &column : c.columns)
        text += "," + cell(column);
    for (int task = 1; task <= lab::kTasks; ++task)
        text += "," + task_column(task);
    text += ",Lab total\n";
    for (const Points &p : learners) {
        text += p.learner->id + "," + cell(p.learner->name);
        for (const std::string &value : p.learner->more)
            text += "," + cell(value);
        for (double t : p.tasks)
            text += "," + lab::points_number(t);
        text += "," + lab::points_number(p.total) + "\n";
    }
    return text;
}

}  // namespace

const std::vector<std::string> &gradebook_platforms()
{
    static const std::vector<std::string> platforms = {"canvas", "moodle"};
    return platforms;
}

std::string gradebook_csv(const std::string &platform, const variant::Class &c, const std::vector<Row> &rows,
                          const late::Rule &deadline)
{
    std::vector<Points> learners = points_of(c, rows, deadline);
    // Any platform other than "canvas" gets the Moodle layout.
    return platform == "canvas" ? canvas(c, learners) : moodle(c, learners);
}

}  // namespace lab::grading
