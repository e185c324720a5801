// Grading one task: see grading.h.
#include "course/grading.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "system/learner_file.h"
#include "exercise/tasks.h"

namespace fs = std::filesystem;

namespace grading {

namespace {

// The check's words, as one field: its output without the trailing newline.
std::string feedback_of(const lab::Proc &p)
{
    std::string text = p.out + p.err;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (p.timed_out)
        text += (text.empty() ? "" : "\n") + std::string("lab check did not finish within three minutes");
    return text;
}

}  // namespace

Found find_task_file(const std::string &base, const std::string &folder, int task)
{
    Found f;
    std::string b = base + "/";
    struct stat st;
    if (lstat((b + folder).c_str(), &st) != 0) {
        f.verdict = Verdict{"missing", "nothing handed in: there is no folder " + folder};
        return f;
    }
    if (!S_ISDIR(st.st_mode)) {
        f.verdict = Verdict{"fail", S_ISREG(st.st_mode) ? folder + ": is a file, not a folder of the learner's files"
                                                        : lab::not_a_learner_file(b + folder).substr(b.size())};
        return f;
    }
    std::vector<std::string> found;
    for (const std::string &ext : lab::task_extensions(task)) {
        std::string name = folder + "/task" + std::to_string(task) + ext;
        if (lstat((b + name).c_str(), &st) == 0)
            found.push_back(name);
    }
    if (found.empty()) {
        f.verdict = Verdict{"missing", "no " + lab::task_file_names(task) + " in " + folder};
    } else if (found.size() > 1) {
        std::string names;
        for (size_t k = 0; k < found.size(); ++k)
            names += (k ? ", " : "") + fs::path(found[k]).filename().string();
        f.verdict = Verdict{"fail", "more than one file for task " + std::to_string(task) + " (" + names + "): hand in one"};
    } else if (std::string why = lab::not_a_learner_file(b + found[0]); !why.empty()) {
        f.verdict = Verdict{"fail", why.substr(b.size())};
    } else {
        f.file = found[0];
    }
    return f;
}

Verdict check(const Checker &checker, int task, const std::string &file, const std::string &target,
              const std::string &variant_dir, const std::string &printed_to)
{
    lab::ProcOptions options = checker.options;
    options.timeout = 180;   // more than a compile, a link and a run may take together
    lab::Proc p = lab::run({checker.lab, "check", std::to_string(task), file, "--line", target, "--variant",
                            fs::absolute(variant_dir).string(), checker.sandbox ? "--sandbox" : "--no-sandbox",
                            "--save-output", printed_to},
                           options);
    return {p.ok() ? "pass" : "fail", feedback_of(p)};
}

}  // namespace grading
