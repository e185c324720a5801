// A scratch folder of lab's own: made in a folder (scratch_base(), sandbox.h) as
// PREFIX-XXXXXX, held by a lock (flock on PREFIX-XXXXXX/.lock) while its
// owner lives, and removed with everything in it when the owner ends. An
// owner killed with SIGKILL cannot remove it, but its lock is then free:
// the next scratch folder made with the same prefix removes every such
// folder of the same user first.
#pragma once

#include <string>

namespace lab {

class ScratchFolder {
public:
    // In base, or scratch_base() when none is given. Throws lab::Failure
    // (what to do included) when it cannot be made.
    explicit ScratchFolder(const std::string &prefix, const std::string &base = "");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::string &path() const { return path_; }

private:
    std::string path_;
    int lock_ = -1;
};

}  // namespace lab
