// Where lab finds the exercise: the checkout it was built in, whose sources,
// Makefile, guide and objects the teachers' subcommands make variants,
// handouts and autograders from.
#pragma once

#include <string>

namespace lab {

// The checkout lab was built in, or $LAB_CHECKOUT.
std::string checkout();
// Throws lab::Failure when the checkout has no sources of the modules (a
// learner's handout has none), saying that `command` needs them.
void require_sources(const std::string &checkout, const std::string &command);

}  // namespace lab
