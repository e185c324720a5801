// lab::Progress: see progress.h.
#include "system/progress.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace lab {

namespace {

// Rounds to whole seconds before splitting into minutes and seconds: 59.6 becomes 60, shown as
// "1:00"; 125 becomes "2:05".
std::string minutes(double seconds)
{
    long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

// isatty(2) chooses the mode for good; on a terminal a "0 of N" line appears at once.
Progress::Progress(size_t total, std::string what, std::string prefix)
    : total_(total), what_(std::move(what)), prefix_(std::move(prefix)), terminal_(isatty(2)),
      start_(std::chrono::steady_clock::now())
{
    if (terminal_)
        show("");
}

std::string Progress::line(const std::string &detail) const
{
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string text = prefix_ + std::to_string(done_) + " of " + std::to_string(total_) + " " + what_ +
                       (detail.empty() ? "" : " (" + detail + ")") + ", " + std::to_string(failures_) +
                       " failing so far, " + minutes(elapsed) + " elapsed";
    // Time left is elapsed time divided by things done, times things left: 30 s for 3 of 10 gives
    // 70 s, "1:10". The guard avoids dividing by zero.
    if (done_ > 0 && done_ < total_)
        text += ", about " + minutes(elapsed / done_ * (total_ - done_)) + " left";
    return text;
}

// On a terminal, "\r\033[K" overwrites the last line and detail is dropped; elsewhere each call
// appends a line with detail.
void Progress::show(const std::string &detail)
{
    // One write, so that lines of several threads or processes do not mix.
    std::string text = terminal_ ? "\r\033[K" + line("") : line(detail) + "\n";
    std::cerr << text << std::flush;
}

void Progress::done(const std::string &detail, size_t failures)
{
    // The lock covers both the counters and the write, so lines appear in count order.
    std::lock_guard<std::mutex> g(lock_);
    ++done_;
    failures_ += failures;
    show(detail);
}

void Progress::finish()
{
    std::lock_guard<std::mutex> g(lock_);
    // Only the terminal's line lacks its newline.
    if (terminal_)
        std::cerr << "\n" << std::flush;
}

}  // namespace lab
