// The program that links and then runs a learner's program inside one
// sandbox (system/inside/link_then_run.cpp), as bytes: the Sandbox hands
// them to bwrap as a file of the sandbox's.
#pragma once

#include <string_view>

namespace lab {

std::string_view link_then_run_image();

}  // namespace lab
