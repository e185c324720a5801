// Gradescope, as lab autograder meets it: the zip it takes as an
// assignment's autograder (setup.sh, run once as root when it builds its
// image; run_autograder, run for every submission), its
// submission_metadata.json (the users who handed in, each by their
// account's email and, where the course has them, a student id; when; the
// assignment's due dates), and the results.json it reads back. Its row is in
// platforms.cpp.
#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/lab.h"
#include "base/safe_text.h"
#include "base/text.h"
#include "course/platforms.h"
#include "course/to_platform.h"
#include "exercise/tasks.h"
#include "system/process.h"

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace lab::autograder::gradescope {

namespace {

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

}  // namespace

std::vector<MadeFile> make(const Made &m, const std::string &)
{
    const std::string &out = m.out;
    std::string dir = out + "/gradescope";
    copy_lab_sources(dir);
    copy_class(m, dir + "/class");
    write_script(dir + "/setup.sh",
                 std::string("#!/usr/bin/env bash\n"
                             "# Gradescope runs this once, as root, when it builds the autograder's image:\n"
                             "# what lab needs, lab built from its sources, the user checks run as where no\n"
                             "# sandbox can be made, and the class kept from that user.\n"
                             "set -euo pipefail\n"
                             "apt-get update -q\n"
                             "DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends ") +
                     platform_packages() + "\n" + "make -C /autograder/source -j\"$(nproc)\" build/lab\n" + kMakeCheckUser +
                     " || true\nchmod 700 /autograder/source/class\n");
    write_script(dir + "/run_autograder",
                 "#!/bin/sh\n"
                 "# Gradescope runs this for every submission, with the learner's files in\n"
                 "# /autograder/submission; lab writes /autograder/results/results.json.\n"
                 "# AUTOGRADER_ROOT tries it in a folder laid out as /autograder is.\n"
                 "root=\"${AUTOGRADER_ROOT:-/autograder}\"\n"
                 "exec \"$root/source/build/lab\" autograder --platform gradescope --grade --root \"$root\"\n");
    // The zip holds the folder's files at its top, as Gradescope wants.
    lab::ProcOptions in_dir;
    in_dir.cwd = dir;
    lab::Proc p = lab::run({"zip", "-q", "-r", "-X", fs::absolute(out + "/autograder.zip").string(), "."}, in_dir);
    if (!p.ok())
        throw lab::Failure("cannot make " + out + "/autograder.zip with zip: " + lab::first_line(p.err + p.out) +
                           " (Debian, Ubuntu: apt-get install zip)");
    return {{"/autograder.zip", "upload it as the assignment's autograder"}};
}

Submission read_submission(const std::string &metadata)
{
    Submission sub;
    json j = read_json(metadata, "Gradescope writes it for every submission");
    if (!j.contains("users") || !j["users"].is_array())
        throw lab::Failure(metadata + " has no list of users: not Gradescope's submission metadata");
    for (const json &user : j["users"])
        if (user.is_object())
            sub.users.push_back({name_in(user, "email"), name_in(user, "sid")});
    sub.created_at = time_in(j, "created_at", metadata);
    if (j.contains("assignment")) {
        sub.due_date = time_in(j["assignment"], "due_date", metadata);
        sub.late_due_date = time_in(j["assignment"], "late_due_date", metadata);
    }
    return sub;
}

// The learners Gradescope's users are: each by their account's email in the
// identity column, or their student id in the sid column where the teacher
// named one. Empty, with the problem said, when any user is not found.
std::vector<const variant::Learner *> members(const variant::Class &c, const Identity &id, const Submission &sub,
                                              Outcome &o)
{
    std::vector<const variant::Learner *> members;
    std::string unknown;
    for (const Submitter &user : sub.users) {
        std::vector<const variant::Learner *> found = learners_with(c, id.column, user.email);
        if (found.empty() && !id.sid_column.empty())
            found = learners_with(c, id.sid_column, user.sid);
        if (found.size() == 1 && std::find(members.begin(), members.end(), found[0]) == members.end())
            members.push_back(found[0]);
        else if (found.size() != 1)
            unknown += (unknown.empty() ? "" : ", ") + lab::printable(user.email.empty() ? user.sid : user.email, 200);
    }
    if (sub.users.empty())
        o.problem = "This submission does not say whose it is, so it was not graded: hand it in from your own "
                    "Gradescope account.";
    else if (!unknown.empty())
        o.problem = "No learner of the class list is " + unknown + ", so this submission was not graded: ask "
                    "your teacher to add the email you hand in with to the class list.";
    if (!o.problem.empty())
        members.clear();
    return members;
}

std::string results_json(const Outcome &o)
{
    // A score (the sum of the tests'), the tests, and output for the whole
    // submission, all plain text (the learner's bytes are never read as
    // HTML), every test visible: a hidden test would hide the learner's
    // total score from them. The copy note goes where the teacher alone
    // looks: the autograder's own output (its stdout) and the results' extra
    // data, which Gradescope stores and shows no one.
    auto [points, max_points] = points_of(o);
    json j;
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
    return j.dump(2) + "\n";
}

}  // namespace lab::autograder::gradescope
