// The five tasks as a teacher grades them: the file a learner hands in for
// each, the languages a module of the learner's may be written in, and the
// points each task is worth. Said once here, for lab check, lab grade, lab
// autograder and the handouts.
#pragma once

#include <string>
#include <vector>

namespace lab {

constexpr int kTasks = 5;

// A module the learner writes (tasks 3 and 5) is a source in C (.c) or C++
// (.cc .cpp .cxx), told apart by its file's extension, or an object: any
// other file is taken to be one.
enum class Language { None, C, Cxx };
Language source_language(const std::string &file);
// The sources' extensions: .c .cc .cpp .cxx.
const std::vector<std::string> &source_extensions();

// The extensions a task's file may have in a learner's folder: task1.o,
// task3.c ... (a copy of an object for tasks 1, 2 and 4; a source or an
// object for tasks 3 and 5).
const std::vector<std::string> &task_extensions(int task);
// The names of a task's file, as a learner is told them: "task3.c (or .cc
// .cpp .cxx .o)".
std::string task_file_names(int task);

// What a task asks, in a few words: "phase 1's data".
std::string task_title(int task);

// Points per task, tasks 1 to 5: 1 each unless the class says otherwise.
using Points = std::vector<double>;
Points default_points();
// "1,1,2,2,3" as lab class --points takes it and class.txt keeps it; throws
// lab::UsageError saying what is wrong.
Points parse_points(const std::string &text);
std::string points_text(const Points &points);
// A number of points as a spreadsheet reads it: 2, 0.5.
std::string points_number(double points);

}  // namespace lab
