// The line a learner asks for, and what the program printed: the line's
// own rules (one line, no zero byte, not what the program prints already),
// and what printed otherwise is said position by position, in the task's
// terms when the task can name what decides a position.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "check/model.h"

namespace lab::checking {

// Refuses a line no program of the exercise can print: empty, more than one
// line, or with a zero byte in it.
void check_line_basics(const Context &c);

// Refuses a line that program prints already (`now`): the task would be met
// by changing nothing.
void same_as_now(const Context &c, const std::string &now, const std::string &program);

// Which table entry or slot a position goes through is the puzzle of tasks
// 3 and 4: named only once most of the line is right, to mend a slip, not
// to hand a first attempt the answer.
// Only the positions `counts` says go through the puzzle are counted (task
// 4's digits pass through, and are always right).
bool mostly_right(const std::string &out, const std::string &line,
                  const std::function<bool(size_t)> &counts = nullptr);

// Compares what the program printed with the line asked for; `position`
// explains one differing position in the task's terms (or says nothing).
void compare_output(const std::string &out, const std::string &line, Report &report,
                    const std::function<std::string(size_t)> &position = nullptr);

}  // namespace lab::checking
