// Checking a learner's file where no sandbox can be made: inside an
// autograder platform's container, where Docker's defaults usually keep
// bwrap from making its namespaces. The container is itself the sandbox of
// one submission, thrown away after it; what must still be kept from the
// learner's code is the class (every other learner's variant) and the
// verdict. So the check runs as an unprivileged user (labcheck, which the
// image's setup makes, or nobody) in a folder of its own that holds copies
// of the learner's file and of their own variant's objects alone, while the
// class's folder stays root's; it runs a copy of lab that root keeps beside
// that folder, so that it reaches lab wherever the platform's folders are; lab check makes itself untraceable, so that
// the learner's program, running as the same user, cannot reach into it;
// and every process of that user is killed after each check, so that
// nothing of one check lingers into the next.
#pragma once

#include <sys/types.h>

#include <string>

#include "course/grading.h"

namespace autograder {

class ContainerCheck {
public:
    // Throws lab::Failure when lab does not run as root (it could not then
    // keep the class from the learner's code) or cannot make its folder.
    explicit ContainerCheck(const std::string &variant_dir);
    ~ContainerCheck();
    ContainerCheck(const ContainerCheck &) = delete;
    ContainerCheck &operator=(const ContainerCheck &) = delete;

    // Checks bytes, the learner's file known as `name` (submission/task1.o),
    // for their target line; what the program printed into *printed.
    grading::Verdict check(int task, const std::string &name, const std::string &bytes, const std::string &target,
                           std::string *printed);

private:
    void give_to_user(const std::string &path) const;
    void kill_users_processes() const;

    std::string base_;   // root's: lab_ and work_
    std::string lab_;    // a copy of lab the checking user can run
    std::string work_;   // the checking user's
    uid_t uid_ = 65534;
    gid_t gid_ = 65534;
};

}  // namespace autograder
