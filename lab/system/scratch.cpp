// Scratch folders that outlive no owner for long: see scratch.h.
#include "system/scratch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/lab.h"
#include "system/sandbox.h"

namespace fs = std::filesystem;

namespace lab {

namespace {

const char kLock[] = ".lock";

// Removes base's folders PREFIX-* of this user whose lock nobody holds.
void sweep(const std::string &base, const std::string &prefix)
{
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st;
        if (it->path().filename().string().rfind(prefix + "-", 0) != 0 || lstat(it->path().c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            continue;
        int fd = open((it->path() / kLock).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;   // not one of these, or one being made
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
        close(fd);
    }
}

}  // namespace

ScratchFolder::ScratchFolder(const std::string &prefix, const std::string &in)
{
    std::string base = in.empty() ? scratch_base() : in;
    sweep(base, prefix);
    std::string pattern = base + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw Failure("cannot make a scratch folder in " + base + ": " + strerror(errno) +
                      " (set TMPDIR to a folder you can write to)");
    path_ = pattern;
    // Locked before it has its name, so that no sweep finds it free.
    std::string lock = path_ + "/" + kLock, made = lock + ".new";
    lock_ = open(made.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (lock_ < 0 || flock(lock_, LOCK_EX) != 0 || rename(made.c_str(), lock.c_str()) != 0) {
        int e = errno;
        std::error_code ignored;
        fs::remove_all(path_, ignored);
        if (lock_ >= 0)
            close(lock_);
        throw Failure("cannot lock the scratch folder " + path_ + ": " + strerror(e));
    }
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    close(lock_);
}

}  // namespace lab
