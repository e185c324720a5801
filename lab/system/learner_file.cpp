// lab::read_learner_file: see learner_file.h.
#include "system/learner_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/lab.h"

namespace lab {

namespace {

// This is only reached for modes that are not regular files, and its text follows "it is".
std::string kind_of(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link (lab does not follow links in what learners hand in: give the file itself)";
    if (S_ISDIR(mode))
        return "a folder, not a source or an object";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a file";
}

std::string too_large(const std::string &path, off_t size)
{
    // With kLearnerFileCap at 1 << 20, the shift gives 1, so the message says "1 MiB".
    return path + ": is " + std::to_string(size) + " bytes, more than the " + std::to_string(kLearnerFileCap >> 20) +
           " MiB lab reads of a learner's file (the exercise's objects and sources are a few KiB)";
}

}  // namespace

std::string not_a_learner_file(const std::string &path)
{
    struct stat st;
    // lstat does not follow a link, so a link is reported as a link and not as the file it points
    // to.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? path + ": no such file" : path + ": cannot read it: " + strerror(errno);
    if (!S_ISREG(st.st_mode))
        return path + ": is not a regular file: it is " + kind_of(st.st_mode);
    return "";
}

std::string read_learner_file(const std::string &path)
{
    std::string why = not_a_learner_file(path);
    if (!why.empty())
        throw Failure(why);
    // Opened without following a link, and not waiting on a FIFO, should
    // the file have been swapped since it was looked at.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw Failure(path + ": cannot read it: " + strerror(errno));
    struct stat st;
    // The file is checked again on the open descriptor, because it may have been replaced after
    // the lstat; O_NOFOLLOW has already made open fail on a link.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw Failure(path + ": is not a regular file");
    }
    // The size at open is only a first check: the loop below checks again, because the file can
    // grow while it is read, and it can pass the cap by at most one 64 KiB read.
    if (static_cast<size_t>(st.st_size) > kLearnerFileCap) {
        close(fd);
        throw Failure(too_large(path, st.st_size));
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // errno is saved first, because close may change it before strerror reads it.
            int e = errno;
            close(fd);
            throw Failure(path + ": cannot read it: " + strerror(e));
        }
        if (n == 0)
            break;
        bytes.append(buf, static_cast<size_t>(n));
        if (bytes.size() > kLearnerFileCap) {   // it grew while read
            close(fd);
            throw Failure(too_large(path, static_cast<off_t>(bytes.size())));
        }
    }
    close(fd);
    return bytes;
}

LearnerFile open_learner_file(const std::string &path)
{
    LearnerFile f;
    // The file is read before anything is set, so a Failure leaves no half-made LearnerFile.
    f.bytes_ = read_learner_file(path);
    f.path_ = path;
    return f;
}

}  // namespace lab
