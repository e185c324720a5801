// Work done on several threads at once: the teachers' subcommands make and
// grade a class learner by learner, --jobs at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace lab {

// Runs fn(0) ... fn(n-1) on `jobs` threads; rethrows the first exception
// (after which it starts nothing more).
void parallel_for(size_t n, int jobs, const std::function<void(size_t)> &fn);

// The number of processors: what --jobs is when not given.
int default_jobs();
// The value of --jobs; throws lab::UsageError when it is not 1 to 999.
int parse_jobs(const std::string &value);

}  // namespace lab
