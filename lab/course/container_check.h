// Checking a learner's file where no sandbox can be made: inside an
// autograder platform's container, where Docker's defaults usually keep
// bwrap from making its namespaces. The container is itself the sandbox of
// one submission, thrown away after it; what must still be kept from the
// learner's code is the class (every other learner's variant), the
// platform's files and the verdict. So lab, and the lab check it runs, stay
// root, and lab check runs every step on the learner's file (the compiler,
// the linker, the program) as another, unprivileged user, a uid of its own
// that no account has (lab::own_steps_user, passed on in $LAB_STEPS_UID): that user's
// processes cannot signal or trace lab's (kill(-1, ...) reaches only their
// own), and cannot read the class, the platform's metadata or lab's folder,
// which lab makes root's alone. After each check every process of that
// user is killed, and what it left in the folders anyone may write in is
// removed, so that nothing of one check lingers into the next.
#pragma once

#include <sys/types.h>

#include <string>

#include "course/grading.h"

namespace lab::autograder {

class ContainerCheck {
public:
    // Throws lab::Failure when lab does not run as root (it could not then
    // keep the class from the learner's code) or cannot make its folder.
    ContainerCheck();
    ~ContainerCheck();
    ContainerCheck(const ContainerCheck &) = delete;
    ContainerCheck &operator=(const ContainerCheck &) = delete;

    // Checks base/name, the learner's file (submission/task1.o), against
    // their variant for their target line.
    grading::Verdict check(int task, const std::string &base, const std::string &name, const std::string &target,
                           const std::string &variant_dir);

private:
    void clear_users_leftovers() const;

    std::string work_;
    uid_t uid_ = 65534;
    gid_t gid_ = 65534;
};

}  // namespace lab::autograder
