// PrairieLearn, as lab autograder meets it: an externally graded question
// (info.json, question.html) whose grader is a Docker image the teacher
// builds (a Dockerfile, and what builds lab) and which finds the class in
// the course's serverFilesCourse/lab-class/; its data.json, which tells the
// grader nothing of who submitted but what the learner typed in the
// question's box, a claim; and the results.json it reads back. The question
// is named by a uuid drawn from the class's seed, so that the class made
// again (a late learner added) makes the same question. Its row is in
// platforms.cpp.
#include <nlohmann/json.hpp>

#include "base/lab.h"
#include "base/safe_text.h"
#include "course/platforms.h"
#include "course/to_platform.h"
#include "exercise/tasks.h"

using json = nlohmann::json;

namespace lab::autograder::prairielearn {

namespace {

// Where the image keeps lab.
const char kImageLab[] = "/opt/lab";
// The name of the question's answer box that names the learner.
const char kLearnerAnswer[] = "learner";

// Text within an HTML attribute's quotes.
std::string attribute_text(const std::string &s) { return lab::html_text(s, 200); }

// The question: the learner's files, and the identifier of the class
// list's column the teacher named (the name is the teacher's, still shown
// as text).
std::string question_html(const std::string &column)
{
    std::string names, list;
    for (int task = 1; task <= lab::kTasks; ++task) {
        list += "    <li>Task " + std::to_string(task) + ", " + lab::task_title(task) + ": <code>" +
                lab::task_file_names(task) + "</code></li>\n";
        for (const std::string &ext : lab::task_extensions(task))
            names += (names.empty() ? "" : ", ") + std::string("task") + std::to_string(task) + ext;
    }
    return "<pl-question-panel>\n"
           "  <p>Hand in a file for each task you did, as chapter 10 of the guide and your\n"
           "  handout's <code>mine/README.md</code> say:</p>\n"
           "  <ul>\n" + list + "  </ul>\n"
           "  <p>Each is checked against your own objects, as <code>lab check</code> checks it.</p>\n"
           "</pl-question-panel>\n"
           "<pl-string-input answers-name=\"" + kLearnerAnswer + "\" label=\"Your " + attribute_text(column) +
           ", as your teacher's class list has it\" remove-spaces=\"true\"></pl-string-input>\n"
           "<pl-file-upload optional-file-names=\"" + names + "\"></pl-file-upload>\n"
           "<pl-submission-panel>\n"
           "  <pl-external-grader-results></pl-external-grader-results>\n"
           "  <pl-file-preview></pl-file-preview>\n"
           "</pl-submission-panel>\n";
}

// The question's info.json: its uuid, the grader's image, and the command
// the grader runs in it.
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

}  // namespace

std::vector<MadeFile> make(const Made &m, const std::string &image)
{
    const std::string &out = m.out;
    copy_lab_sources(out + "/image");
    lab::write_file(out + "/image/Dockerfile",
                        std::string("# The image PrairieLearn grades the lab's submissions in: lab, built from\n"
                                    "# its sources, and the user checks run as where no sandbox can be made.\n"
                                    "# The class is not in it: it comes with each grading job, from the\n"
                                    "# course's serverFilesCourse/lab-class/.\n"
                                    "# BASE: any Debian or Ubuntu image (docker build --build-arg BASE=...).\n"
                                    "ARG BASE=ubuntu:24.04\n"
                                    "FROM ${BASE}\n"
                                    "RUN apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "
                                    "--no-install-recommends ") +
                            platform_packages() + " && rm -rf /var/lib/apt/lists/*\nCOPY . " + kImageLab + "\nRUN make -C " +
                            kImageLab + " -j\"$(nproc)\" build/lab && " + kMakeCheckUser + "\n");
    copy_class(m, out + "/serverFilesCourse/lab-class");
    lab::write_file(out + "/questions/lab-tasks/info.json",
                    question_info_json(variant::class_uuid(m.seed, "prairielearn question lab-tasks"), image,
                                       std::string(kImageLab) + "/build/lab autograder --platform prairielearn --grade"));
    lab::write_file(out + "/questions/lab-tasks/question.html", question_html(m.identity.column));
    return {{"/image/", "docker build -t " + image + " " + out + "/image, and push it"},
            {"/serverFilesCourse/lab-class/", "into the course's serverFilesCourse/"},
            {"/questions/lab-tasks/", "into the course's questions/"}};
}

Submission read_submission(const std::string &metadata)
{
    Submission sub;
    json j = read_json(metadata, "PrairieLearn writes it for every submission");
    if (j.contains("submitted_answers") && j["submitted_answers"].is_object())
        sub.users.push_back({name_in(j["submitted_answers"], kLearnerAnswer), ""});
    return sub;
}

// The learner whose identifier the learner typed; nobody, and no one named,
// when no learner of the class list has it.
std::vector<const variant::Learner *> members(const variant::Class &c, const Identity &id, const Submission &sub,
                                              Outcome &o)
{
    std::string claim = sub.users.empty() ? "" : sub.users[0].email;
    std::vector<const variant::Learner *> found = learners_with(c, id.column, claim);
    std::string column = lab::printable(id.column, 60);
    if (claim.empty())
        o.problem = "This submission does not say whose it is, so it was not graded: give your " + column +
                    ", as your teacher's class list has it, and hand in again.";
    else if (found.size() != 1)
        o.problem = "No learner of the class list has the " + column + " you gave, so this submission was not "
                    "graded: give your own " + column + ", as your teacher's class list has it, and hand in again.";
    if (!o.problem.empty())
        found.clear();
    return found;
}

std::string results_json(const Outcome &o)
{
    // A score from 0 to 1 and the tests; a submission that names no learner
    // is not gradable, so that it costs the learner no attempt.
    // PrairieLearn shows the learner all of it: the copy note goes only to
    // the grading job's output, which the course's staff see.
    auto [points, max_points] = points_of(o);
    json j;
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
    return j.dump(2) + "\n";
}

}  // namespace lab::autograder::prairielearn
