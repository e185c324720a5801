// The exercise's facts, said once for all of lab: its six modules and where
// each one's source is, its five programs and the objects each one links in
// order, the line main_prog prints, how the programs are linked, and how a
// learner's own module is compiled.
//
// The Makefile is where they are written (its recipes, objects/objects.mk's
// MODULE_SOURCES and LEARNER_COMPILE_FLAGS, EXERCISE_LDFLAGS): lab/lab.mk
// hands them to exercise.cpp when lab is built, the programs' link order
// read from the recipes themselves (make -n), and lab is rebuilt when they
// change. Only the welcome line is written here, as main/main.cpp prints it.
#pragma once

#include <string>
#include <vector>

namespace lab::exercise {

// main phase1 phase2 phase3 phase3_patch phase4, in the order the guide
// meets them.
const std::vector<std::string> &modules();
// Where a module's source is, relative to the checkout: phases/phase1.cpp.
// Throws std::out_of_range for a name that is not a module's.
const std::string &source_path(const std::string &module);

struct Program {
    std::string name;                   // phase3_prog
    std::vector<std::string> modules;   // in link order: main phase3 phase3_patch
};
// main_prog, then phase1_prog to phase4_prog.
const std::vector<Program> &programs();
// Throws std::out_of_range for a name that is not a program's.
const Program &program(const std::string &name);

// What main_prog prints, newline and all: main finds `phase` null.
const std::string &welcome();

// Where the shipped objects were when lab was built (the checkout's objects/).
const std::string &objects_dir();

// The C compiler driver and the C++ compiler lab was built with ($(CC) and
// $(CXX)): what links and compiles when no setting names another.
const std::string &default_cc();
const std::string &default_cxx();

// The exercise's own link flags (EXERCISE_LDFLAGS: -no-pie), as words.
const std::vector<std::string> &link_flags();
// The recipes' link command: the driver's words, then `before` (flags of
// the user's, which may add but not undo), then the exercise's own flags;
// -o PROGRAM and the objects follow it.
std::vector<std::string> link_command(const std::vector<std::string> &driver,
                                      const std::vector<std::string> &before = {});

// How a learner's own module (tasks 3 and 5) is compiled, as words
// (LEARNER_COMPILE_FLAGS: -c -O0 -fno-pie -fno-common); -o OBJECT and the
// source follow them.
const std::vector<std::string> &learner_compile_flags();

// Words joined with one blank between each: "-c -O0 -fno-pie".
std::string joined(const std::vector<std::string> &words);

}  // namespace lab::exercise
