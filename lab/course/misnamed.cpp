// Files that look like a task's file: see misnamed.h.
#include "course/misnamed.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "exercise/tasks.h"

namespace fs = std::filesystem;

namespace lab::grading {

namespace {

constexpr int kDepth = 3;          // folder/a/b/c/task1.o and no deeper
constexpr int kEntries = 500;      // entries looked at, at most
constexpr size_t kNamed = 5;       // look-alikes named, at most

std::string lowered(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// "task1" of "Task_1.o.txt", "task 1.c", "TASK-1": the name up to its first
// dot, in lower case, with only its letters and digits.
std::string stem(const std::string &name)
{
    std::string s;
    for (char c : name.substr(0, name.find('.')))
        if (isalnum(static_cast<unsigned char>(c)))
            s += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Why `rel` (a path in the learner's folder) is not the task's file.
std::string why_not(const std::string &rel, int task)
{
    if (rel.find('/') != std::string::npos)
        return "in a subfolder";
    for (const std::string &ext : lab::task_extensions(task))
        if (lowered(rel) == "task" + std::to_string(task) + ext)
            return "its name in another case";
    std::string want = "task" + std::to_string(task);
    return rel.substr(0, rel.find('.')) == want ? "another extension" : "another name";
}

}  // namespace

std::string misnamed_files(const std::string &base, const std::string &folder, int task)
{
    std::string root = base + "/" + folder, want = "task" + std::to_string(task);
    std::vector<std::string> found;
    std::error_code ec;
    int entries = 0;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
         !ec && it != end && ++entries <= kEntries; it.increment(ec)) {
        if (it.depth() >= kDepth)
            it.disable_recursion_pending();
        std::string name = it->path().filename().string();
        std::error_code not_read;
        if (stem(name) != want || it->is_directory(not_read))
            continue;
        found.push_back(it->path().lexically_relative(root).string());
    }
    std::sort(found.begin(), found.end());
    std::string said;
    for (size_t k = 0; k < found.size() && k < kNamed; ++k)
        said += (k ? ", " : "") + found[k] + " (" + why_not(found[k], task) + ")";
    if (found.size() > kNamed)
        said += " and " + std::to_string(found.size() - kNamed) + " more";
    return said;
}

}  // namespace lab::grading
