// Checking without a sandbox, inside a platform's container: see
// container_check.h.
#include "course/container_check.h"

#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/lab.h"
#include "system/process.h"
#include "system/sandbox.h"

namespace fs = std::filesystem;

namespace lab::autograder {

namespace {

// The folders any user may write in, where the learner's program may have
// left files.
const char *const kOpenFolders[] = {"/tmp", "/var/tmp", "/dev/shm", "/run/lock", "/dev/mqueue"};

// Removes the SysV shared memory, message queues and semaphores that uid
// owns: their memory is the kernel's, and outlives every process.
void remove_ipc_of(uid_t uid)
{
    struct Kind {
        const char *file;
        size_t uid_column;   // of each row of /proc/sysvipc/FILE
        int (*remove)(int);
    };
    const Kind kinds[] = {
        {"/proc/sysvipc/shm", 7, [](int id) { return shmctl(id, IPC_RMID, nullptr); }},
        {"/proc/sysvipc/msg", 7, [](int id) { return msgctl(id, IPC_RMID, nullptr); }},
        {"/proc/sysvipc/sem", 4, [](int id) { return semctl(id, 0, IPC_RMID); }},
    };
    for (const Kind &k : kinds) {
        std::ifstream in(k.file);
        std::string line;
        std::getline(in, line);   // the header
        while (std::getline(in, line)) {
            std::istringstream row(line);
            std::vector<std::string> f;
            for (std::string w; row >> w;)
                f.push_back(w);
            if (f.size() > k.uid_column && f[k.uid_column] == std::to_string(uid))
                k.remove(std::stoi(f[1]));
        }
    }
}

}  // namespace

ContainerCheck::ContainerCheck()
{
    if (geteuid() != 0)
        throw lab::Failure("no sandbox can be made here (" + lab::Sandbox::unavailable() +
                           "), and lab does not run as root, so it cannot keep the learner's code from the "
                           "class's files: run the autograder as root (as the platforms do), or install bubblewrap "
                           "in its image");
    // A user of its own, which no process outside the checks has: killing
    // every process of that user, as a learner's kill(-1) or lab's cleaning
    // up does, reaches nothing else (nobody's processes may be the system's).
    lab::own_steps_user(uid_, gid_);
    std::string pattern = "/tmp/lab-autograder-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw lab::Failure("cannot make a folder in /tmp: " + std::string(strerror(errno)));
    work_ = pattern;
    // lab check's scratch folders go in here; the checking user passes
    // through it to the folders lab check gives them.
    chmod(work_.c_str(), 0711);
}

ContainerCheck::~ContainerCheck()
{
    clear_users_leftovers();
    std::error_code ignored;
    fs::remove_all(work_, ignored);
}

void ContainerCheck::clear_users_leftovers() const
{
    lab::kill_every_process_of(uid_, gid_);
    remove_ipc_of(uid_);
    for (const char *folder : kOpenFolders) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            struct stat st;
            if (lstat(it->path().c_str(), &st) == 0 && st.st_uid == uid_) {
                std::error_code ignored;
                fs::remove_all(it->path(), ignored);
            }
        }
    }
}

grading::Verdict ContainerCheck::check(int task, const std::string &base, const std::string &name,
                                       const std::string &target, const std::string &variant_dir)
{
    grading::Checker checker{lab::self(), false, {}};
    checker.options.cwd = base;
    checker.options.env = std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C", "HOME=" + work_,
                                                   "TMPDIR=" + work_,
                                                   std::string(lab::kStepsUid) + "=" + std::to_string(uid_)};
    grading::Verdict v = grading::check(checker, task, name, target, variant_dir);
    clear_users_leftovers();
    return v;
}

}  // namespace lab::autograder
