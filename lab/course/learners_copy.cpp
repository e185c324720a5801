// The checkout's files as a learner's handout holds them: see learners_copy.h.
#include "course/learners_copy.h"

#include <sstream>

#include "base/lab.h"

namespace lab::variant {

std::string without_teachers_parts(const std::string &text, const std::string &path)
{
    static const char kOpen[] = "[teacher's copy only]", kClose[] = "[end of teacher's copy only]";
    // One line of the teacher's alone, within a block that must stay whole
    // (the README's two commands): it ends with these words.
    static const std::string kLine = "in the teacher's copy only";
    std::istringstream lines(text);
    std::string kept;
    int number = 0, opened = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.find(kClose) != std::string::npos) {
            if (!opened)
                throw lab::Failure(path + ":" + std::to_string(number) + ": " + kClose +
                                   " closes no part: mark the part's first line with " + kOpen);
            opened = 0;
        } else if (line.find(kOpen) != std::string::npos) {
            if (opened)
                throw lab::Failure(path + ":" + std::to_string(opened) + ": the teacher's part is not closed before line " +
                                   std::to_string(number) + ": end it with a line holding " + kClose);
            opened = number;
        } else if (!opened && !(line.size() >= kLine.size() &&
                                line.compare(line.size() - kLine.size(), kLine.size(), kLine) == 0)) {
            kept += line + (lines.eof() ? "" : "\n");
        }
    }
    if (opened)
        throw lab::Failure(path + ":" + std::to_string(opened) + ": the teacher's part is not closed: end it with a "
                                                                   "line holding " + kClose);
    return kept;
}

}  // namespace lab::variant
