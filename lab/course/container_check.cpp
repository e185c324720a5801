// Checking without a sandbox, inside a platform's container: see
// container_check.h.
#include "course/container_check.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "exercise/exercise.h"
#include "base/files.h"
#include "base/lab.h"
#include "system/learner_file.h"
#include "system/process.h"
#include "system/sandbox.h"
#include "course/variant.h"

namespace fs = std::filesystem;

namespace autograder {

namespace {

const char kCheckUser[] = "labcheck";

}  // namespace

ContainerCheck::ContainerCheck(const std::string &variant_dir)
{
    if (geteuid() != 0)
        throw lab::Failure("no sandbox can be made here (" + lab::Sandbox::unavailable() +
                           "), and lab does not run as root, so it cannot keep the learner's code from the "
                           "class's files: run the autograder as root (as the platforms do), or install bubblewrap "
                           "in its image");
    for (const char *user : {kCheckUser, "nobody"})
        if (const passwd *p = getpwnam(user)) {
            uid_ = p->pw_uid;
            gid_ = p->pw_gid;
            break;
        }
    std::string pattern = "/tmp/lab-autograder-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw lab::Failure("cannot make a folder in /tmp: " + std::string(strerror(errno)));
    base_ = pattern;
    // lab itself, where the checking user reaches it wherever the checkout or
    // the platform's folder is (under /root, in a folder only root reads),
    // and cannot change it: root's, in a root's folder the user may pass.
    lab_ = base_ + "/lab";
    try {
        fs::copy_file(lab::self(), lab_);
    } catch (const fs::filesystem_error &e) {
        throw lab::Failure("cannot copy lab (" + lab::self() + ") to " + lab_ + ", where the checking user can run it: " +
                           e.code().message());
    }
    if (chmod(base_.c_str(), 0711) != 0 || chmod(lab_.c_str(), 0755) != 0)
        throw lab::Failure("cannot let the checking user run " + lab_ + ": " + strerror(errno));
    work_ = base_ + "/work";
    for (const std::string &m : exercise::modules())
        lab::write_file(work_ + "/variant/" + m + ".o", lab::read_file(variant_dir + "/" + m + ".o"));
    fs::create_directories(work_ + "/tmp");
    give_to_user(work_);
}

ContainerCheck::~ContainerCheck()
{
    kill_users_processes();
    std::error_code ignored;
    fs::remove_all(base_, ignored);
}

void ContainerCheck::give_to_user(const std::string &path) const
{
    if (chown(path.c_str(), uid_, gid_) != 0 || chmod(path.c_str(), 0700) != 0)
        throw lab::Failure("cannot give " + path + " to the checking user: " + strerror(errno));
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(path))
        if (lchown(e.path().c_str(), uid_, gid_) != 0)
            throw lab::Failure("cannot give " + e.path().string() + " to the checking user: " + strerror(errno));
}

void ContainerCheck::kill_users_processes() const
{
    // kill(-1) as that user reaches every process of that user but itself.
    pid_t pid = fork();
    if (pid == 0) {
        if (syscall(SYS_setresgid, gid_, gid_, gid_) == 0 && syscall(SYS_setresuid, uid_, uid_, uid_) == 0)
            kill(-1, SIGKILL);
        _exit(0);
    }
    if (pid > 0)
        waitpid(pid, nullptr, 0);
}

grading::Verdict ContainerCheck::check(int task, const std::string &name, const std::string &bytes,
                                       const std::string &target, std::string *printed)
{
    std::string file = work_ + "/" + name, printed_to = work_ + "/printed-" + std::to_string(task);
    lab::write_file(file, bytes);
    give_to_user(work_);
    grading::Checker checker{lab_, false, {}};
    checker.options.cwd = work_;
    checker.options.uid = uid_;
    checker.options.gid = gid_;
    checker.options.env = std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C", "HOME=" + work_,
                                                   "TMPDIR=" + work_ + "/tmp"};
    grading::Verdict v = grading::check(checker, task, name, target, work_ + "/variant", printed_to);
    kill_users_processes();
    // Written where the learner's program could write too: read as theirs.
    try {
        *printed = lab::read_learner_file(printed_to);
    } catch (const lab::Failure &) {
        printed->clear();
    }
    std::error_code ignored;
    fs::remove(file, ignored);
    fs::remove(printed_to, ignored);
    return v;
}

}  // namespace autograder
