// lab::parallel_for and --jobs: see jobs.h.
#include "system/jobs.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/lab.h"

namespace lab {

// The calling thread works as one of the workers, so at most jobs-1 threads are started, and never
// more than n-1. For example, n=3 and jobs=8 start 2 threads plus the caller. A jobs of 0 or less
// counts as 1.
void parallel_for(size_t n, int jobs, const std::function<void(size_t)> &fn)
{
    std::atomic<size_t> next{0};
    std::exception_ptr first;
    std::mutex lock;
    auto worker = [&] {
        // The atomic increment gives each index to one worker only. After a failure, next is set
        // to n, so workers stop at their next fetch, but items already taken still finish.
        for (size_t i; (i = next++) < n;) {
            try {
                fn(i);
            } catch (...) {
                std::lock_guard<std::mutex> g(lock);
                if (!first)
                    first = std::current_exception();
                next = n;   // start nothing more
            }
        }
    };
    std::vector<std::thread> threads;
    for (int j = 1; j < std::max(1, jobs) && static_cast<size_t>(j) < n; ++j)
        threads.emplace_back(worker);
    worker();
    for (std::thread &t : threads)
        t.join();
    // Only the first exception is rethrown, and only after every thread has been joined.
    if (first)
        std::rethrow_exception(first);
}

int default_jobs()
{
    // sysconf returns -1 when the count is unknown, and then 1 is used.
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

int parse_jobs(const std::string &value)
{
    // At most three digits keeps stoi from overflowing, and "0" or "000" fail the check for less
    // than 1.
    if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(value) < 1)
        throw UsageError("--jobs takes a number from 1 to 999, not '" + value + "'");
    return std::stoi(value);
}

}  // namespace lab
