// What the tests of a class share: one class, made once by lab class from a
// class list that a spreadsheet could have written (a byte-order mark, CRLF
// line ends, quoted fields with a comma and a line break, columns of the
// teacher's own), and the learners' solutions, made as a learner makes them.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support.h"

struct Learner {
    std::string id, name, email, number;
};
extern const std::vector<Learner> kLearners;
extern const std::string kClassSeed;

std::string lab();
void write(const std::string &path, const std::string &text);

// The class's folder, made once; empty when made, else why the tests that
// need it are skipped.
const std::string &the_class(std::string *dir);

// The tests of a class: skipped where no class can be made.
class Class : public testing::Test {
protected:
    void SetUp() override;
    std::string handout(const Learner &l) const { return out_ + "/handouts/lab-" + l.id; }
    std::string variant(const Learner &l) const { return out_ + "/variants/" + l.id; }
    VariantValues values(const Learner &l) const { return read_manifest(variant(l) + "/variant.txt"); }
    std::string out_;
};

// Solutions of one learner, made the way a learner makes them: task 1 and 2
// by rewriting bytes of a copy of their object, tasks 3 and 5 in C.
struct Solutions {
    std::string task1, task2, task3, task5;
};
Solutions solve(const std::string &variant_dir, const std::string &dir);

Result lab_check(int task, const std::string &file, const std::string &line, const std::string &variant,
                 const std::string &cwd = "");

// Runs argv in cwd, its stderr into err_file, sends it `signal` once
// `ready` says so (or after a minute), and returns its wait status.
int stop_when(const std::vector<std::string> &argv, const std::string &cwd, const std::string &err_file,
              const std::function<bool()> &ready, int signal);
// The processes whose command line names `text`, as "PID command".
std::vector<std::string> processes_naming(const std::string &text);

// A CSV's fields, quoted fields holding commas, quotes and newlines.
std::vector<std::vector<std::string>> read_csv(const std::string &text);
