// The five tasks, one in each of check/task1.cpp ... check/task5.cpp: each
// holds the learner's work to the task's rules, builds and runs it, and
// returns what it found; check.cpp says the verdict. A task refuses (see
// refuse()) a line or a file it cannot check at all.
//   1  a copy of phase1.o with other bytes in its file-local data array
//   2  a copy of phase2.o with other read-only data, the code unchanged
//   3  a patch module of the learner's own for phase3.o: data only, the table
//   4  a copy of phase4.o whose jump table's relocations point elsewhere
//   5  a phase module of the learner's own, its `phase` set by the linker
#pragma once

#include "check/model.h"

namespace lab::checking {

Report task1(const Context &c);
Report task2(const Context &c);
Report task3(const Context &c);
Report task4(const Context &c);
Report task5(const Context &c);

}  // namespace lab::checking
