// The tasks' files and points: see tasks.h.
#include "exercise/tasks.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/lab.h"

namespace lab {

const std::vector<std::string> &source_extensions()
{
    static const std::vector<std::string> sources = {".c", ".cc", ".cpp", ".cxx"};
    return sources;
}

Language source_language(const std::string &file)
{
    std::string ext = std::filesystem::path(file).extension().string();
    for (const std::string &e : source_extensions())
        if (ext == e)
            return e == ".c" ? Language::C : Language::Cxx;
    return Language::None;
}

const std::vector<std::string> &task_extensions(int task)
{
    static const std::vector<std::string> object = {".o"};
    static const std::vector<std::string> module = [] {
        std::vector<std::string> v = source_extensions();
        v.push_back(".o");
        return v;
    }();
    return task == 3 || task == 5 ? module : object;
}

std::string task_file_names(int task)
{
    const std::vector<std::string> &ext = task_extensions(task);
    std::string names = "task" + std::to_string(task) + ext[0];
    if (ext.size() > 1) {
        names += " (or";
        for (size_t i = 1; i < ext.size(); ++i)
            names += " " + ext[i];
        names += ")";
    }
    return names;
}

std::string task_title(int task)
{
    static const char *const titles[kTasks] = {"phase 1's data", "phase 2's read-only data",
                                               "phase 3's patch module", "phase 4's jump table",
                                               "a phase module of your own"};
    return titles[task - 1];
}

Points default_points() { return Points(kTasks, 1.0); }

Points parse_points(const std::string &text)
{
    Points points;
    std::string why;
    for (size_t from = 0; from <= text.size() && why.empty();) {
        size_t comma = text.find(',', from);
        std::string word = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        char *end = nullptr;
        double p = strtod(word.c_str(), &end);
        if (word.empty() || *end || !std::isfinite(p) || p < 0 || p > 1000)
            why = "'" + word + "' is not a number of points from 0 to 1000";
        points.push_back(p);
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    if (why.empty() && points.size() != kTasks)
        why = std::to_string(points.size()) + " numbers, not " + std::to_string(kTasks) + ": one for each task";
    double total = 0;
    for (double p : points)
        total += p;
    if (why.empty() && total <= 0)
        why = "every task is worth 0 points";
    if (!why.empty())
        throw UsageError("points '" + text + "': " + why + " (give tasks 1 to " +
                         std::to_string(kTasks) + " their points, as in " +
                         points_text(default_points()) + ")");
    return points;
}

std::string points_text(const Points &points)
{
    std::string text;
    for (size_t i = 0; i < points.size(); ++i)
        text += (i ? "," : "") + points_number(points[i]);
    return text;
}

std::string points_number(double points)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%.10g", points);
    return buf;
}

}  // namespace lab
