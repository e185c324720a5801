// What lab's subcommands share: how they are called and how they fail.
//
// A subcommand is a function `int lab_<name>(const lab::Args &)` taking the
// words after its name; it returns the exit status, throws lab::UsageError
// for a mistake in how it was called (exit 2, with a hint to its --help) and
// elf::Error for a file it cannot read (exit 2), lab::Failure for anything
// else that stops it (exit 2).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace lab {

using Args = std::vector<std::string>;

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A one-line message for the user: what went wrong and what to do. main
// prints it as "lab NAME: MESSAGE" (not twice, when it says "lab NAME: "
// already) and exits with status 2.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace lab
