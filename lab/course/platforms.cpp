// The table of platforms: see platforms.h. A new platform is a row here and
// a file of its own functions, declared below with the others'.
#include "course/platforms.h"

namespace lab::autograder {

// Each platform's own functions, in a file of its own: its formats.
#define LAB_PLATFORM_FUNCTIONS(platform)                                                                          \
    namespace platform {                                                                                          \
    std::vector<MadeFile> make(const Made &m, const std::string &image);                                          \
    Submission read_submission(const std::string &metadata);                                                      \
    std::vector<const variant::Learner *> members(const variant::Class &c, const Identity &id,                    \
                                                  const Submission &sub, Outcome &o);                             \
    std::string results_json(const Outcome &o);                                                                   \
    }
LAB_PLATFORM_FUNCTIONS(gradescope)     // gradescope.cpp
LAB_PLATFORM_FUNCTIONS(prairielearn)   // prairielearn.cpp
#undef LAB_PLATFORM_FUNCTIONS

const std::vector<Platform> &platforms()
{
    static const std::vector<Platform> table = {
        // Its names; its container's root and the folders and files under it
        // (the submission, who handed it in, the class, the results); its
        // usage; its default --identity, or why one is needed; why it takes
        // no --sid; whether the submitter is claimed; its help's words; its
        // functions.
        {"gradescope", "Gradescope",
         "/autograder", "submission", "submission_metadata.json", "source/class", "results/results.json",
         "[--identity COLUMN] [--sid COLUMN]",
         "email", nullptr,   // the email of each learner's Gradescope account
         nullptr,
         false,
         "OUT/autograder.zip, to upload as the assignment's autograder",
         "on Gradescope the one holding\n"
         "each learner's account email (default: email)",
         "--sid COLUMN  Gradescope: the column holding the student id of each\n"
         "learner's account, tried when their email is not in the list",
         gradescope::make, gradescope::read_submission, gradescope::members, gradescope::results_json},
        {"prairielearn", "PrairieLearn",
         "/grade", "student", "data/data.json", "serverFilesCourse/lab-class", "results/results.json",
         "--identity COLUMN [--image NAME]",
         nullptr,
         "--identity COLUMN is missing: the column of the class list whose value the question asks each "
         "learner for (a student number, an email ...)",
         "PrairieLearn's question asks for the --identity column alone",
         true,
         "OUT/image/ (docker build it, and push it as NAME),\n"
         "OUT/serverFilesCourse/lab-class/ and OUT/questions/lab-tasks/,\n"
         "to copy into the course's folders of the same names",
         "on PrairieLearn\n"
         "the one whose value the question asks the learner for (id, or\n"
         "a column of yours, such as a student number)",
         "--image NAME  the grader's Docker image, as PrairieLearn pulls it\n"
         "(default: lab-grader; push it to Docker Hub as YOU/lab-grader)",
         prairielearn::make, prairielearn::read_submission, prairielearn::members, prairielearn::results_json},
    };
    return table;
}

const Platform *find_platform(const std::string &name)
{
    for (const Platform &p : platforms())
        if (name == p.name)
            return &p;
    return nullptr;
}

std::string platform_names(const std::string &separator, const std::string &last, const char *Platform::*which)
{
    std::string names;
    const std::vector<Platform> &all = platforms();
    for (size_t k = 0; k < all.size(); ++k)
        names += (k == 0 ? "" : k + 1 == all.size() ? last : separator) + all[k].*which;
    return names;
}

Layout layout(const Platform &platform, const std::string &root)
{
    Layout l;
    l.platform = &platform;
    l.root = root.empty() ? platform.root : root;
    l.submission = l.root + "/" + platform.submission;
    l.metadata = l.root + "/" + platform.metadata;
    l.class_dir = l.root + "/" + platform.class_dir;
    l.results = l.root + "/" + platform.results;
    return l;
}

}  // namespace lab::autograder
