// What lab's subcommands share: how they are called and how they fail.
//
// A subcommand is a function `int lab_<name>(const lab::Args &)` taking the
// words after its name; it returns the exit status, throws lab::UsageError
// for a mistake in how it was called (exit 2, with a hint to its --help) and
// elf::Error for a file it cannot read (exit 2), lab::Failure for anything
// else that stops it (exit 2).
#pragma once

#include <functional>
#include <map>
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

// How a subcommand reads its words, in the order given: options followed by
// a value (`--out DIR`: "--out needs a value" when it is the last word),
// flags (`--manifest`), and the other words. --help or -h stops the reading
// there: read() returns false, and the subcommand prints its help. Anything
// else is a lab::UsageError.
class Options {
public:
    using Take = std::function<void(const std::string &)>;
    // `NAME VALUE`; when joined, `NAME=VALUE` as well.
    Options &value(const std::string &name, Take take, bool joined = false);
    Options &value(const std::string &name, std::string &into);
    Options &flag(const std::string &name, std::function<void()> take);
    // The words that are not options ("-" is one); without words(), every
    // word is an unknown argument. With end_marker, "--" ends the options.
    Options &words(Take take, bool end_marker = false);
    // The message for an unknown option (default: "unknown argument 'WORD'").
    Options &unknown(std::function<std::string(const std::string &)> message);
    bool read(const Args &args) const;

private:
    struct Value {
        Take take;
        bool joined = false;
    };
    std::map<std::string, Value> values_;
    std::map<std::string, std::function<void()>> flags_;
    Take words_;
    bool end_marker_ = false;
    std::function<std::string(const std::string &)> unknown_;
};

}  // namespace lab
