// Files that look like a task's file but are not named as one: Task1.o (the
// name in another case), task5.txt (another extension), sub/task1.o (in a
// subfolder). The task is still graded as missing, since the grader takes
// a task's file by its name alone; the feedback names what is there, so
// that the learner sees why.
#pragma once

#include <string>

namespace lab::grading {

// What in base/folder looks like task's file, said for the feedback:
// "Task1.o (its name in another case), sub/task1.o (in a subfolder)"; empty
// when nothing does. Looks at most a few folders deep and a few hundred
// entries far, without following links.
std::string misnamed_files(const std::string &base, const std::string &folder, int task);

}  // namespace lab::grading
