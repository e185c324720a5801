// Reading a file a learner handed in. It may be anything: a link to a file
// of the teacher's, a FIFO that never answers, a device, a folder, or a
// gigabyte. It is read once, without following a link, and only when it is
// a regular file of at most kLearnerFileCap bytes; everything after works on
// that copy, never on the file again.
#pragma once

#include <cstddef>
#include <string>

namespace lab {

// Objects of the exercise are a few KiB, and so is a source of one module.
constexpr size_t kLearnerFileCap = 1 << 20;

// The file's bytes; lab::Failure ("PATH: why, and what to do") when it is
// not there, not a regular file, cannot be read or is too large.
std::string read_learner_file(const std::string &path);

// A learner's file as lab's steps take it: read once (read_learner_file),
// its bytes and the path it was handed in at. Only open_learner_file makes
// one, and a Sandbox takes nothing else of the learner's to compile, link
// or run (system/sandbox.h).
class LearnerFile {
public:
    LearnerFile() = default;   // none yet
    const std::string &path() const { return path_; }
    const std::string &bytes() const { return bytes_; }

private:
    friend LearnerFile open_learner_file(const std::string &path);
    std::string path_, bytes_;
};
// lab::Failure as read_learner_file.
LearnerFile open_learner_file(const std::string &path);

// Empty when path is a regular file (not a link to one), else why not, in
// the words read_learner_file would use; for listing what a folder holds.
std::string not_a_learner_file(const std::string &path);

}  // namespace lab
