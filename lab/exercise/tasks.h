// The five tasks: one table of them, which lab check, lab class, lab grade,
// lab autograder, the handouts and the help texts read. A task's row says
// what it asks, what the learner hands in and in which files, what it is
// worth, which of lab check's checks holds the file to its rules, and
// whether that file is a module of the learner's own (compiled when it is a
// source) or a changed copy of a shipped object.
#pragma once

#include <string>
#include <vector>

namespace lab {

constexpr int kTasks = 5;

// Which of lab check's checks a task's file is held to (check/task_checks.h).
enum class Check {
    PhaseData,       // a copy of phase1.o, bytes of its data changed
    ReadOnlyData,    // a copy of phase2.o, its read-only data changed
    PatchModule,     // a data-only module of the learner's, for phase3.o
    JumpTable,       // a copy of phase4.o, its jump table's relocations changed
    PhaseModule,     // a phase module of the learner's, linked with main.o
};

struct Task {
    int number;
    std::string title;      // what it asks, in a few words: "phase 1's data"
    std::string help;       // what FILE is, for lab check's help
    std::string handed_in;  // the same, for a learner's handout: "your copy of mine/phase1.o"
    Check check;
    bool builds_module;     // a module of the learner's: a source, or an object
    double points;          // unless the class says otherwise
    // The extensions its file may have in a learner's folder, the first
    // the one a handout names: .o for a copy, .c .cc .cpp .cxx .o for a module.
    std::vector<std::string> extensions;
};

// Tasks 1 to kTasks, in order; and one of them (1 to kTasks).
const std::vector<Task> &tasks();
const Task &task(int number);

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
