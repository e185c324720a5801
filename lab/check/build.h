// Building the learner's work in a scratch folder: their file and the
// shipped objects copied in, a source compiled with the learners' compile
// flags, the program linked the way the Makefile's recipes link and run,
// each step through the door of lab's sandbox (system/sandbox.h), which a learner's file never
// leaves. What goes wrong is reported in the learner's terms: the compiler's
// and the linker's messages with the scratch folder left out, and what they
// mean for the task.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "check/model.h"
#include "elf/elf.h"
#include "system/process.h"
#include "system/sandbox.h"

namespace lab::checking {

// The learner's file, copied into the scratch folder.
Part yours(const Context &c, lab::Sandbox &box);

// A shipped object, copied into the scratch folder.
Part shipped_part(const Context &c, lab::Sandbox &box, const std::string &module);

// The learner's module of tasks 3 and 5, as an object (compiled in the
// scratch folder when it is a source) and as read. Empty, with the report
// saying why, when the source does not compile.
struct Module {
    Part object;
    elf::File file;
};
std::optional<Module> learners_module(const Context &c, lab::Sandbox &box, Report &report);

// Links the parts (in order) into `program` and runs it; reports what goes
// wrong. What the program did, when it ran.
std::optional<lab::Proc> link_and_run(const Context &c, const std::vector<Part> &parts, const Part &mine,
                                      const std::string &program, lab::Sandbox &box, Report &report);

// Tasks 1, 2 and 4: the learner's copy of a phase's object linked after
// main.o into `program` (as its recipe links it) in a sandbox of its own,
// and run.
std::optional<lab::Proc> link_copy_and_run(const Context &c, const std::string &program, Report &report);

}  // namespace lab::checking
