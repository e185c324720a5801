// How far a long run has got, on stderr: things done out of all, failures
// so far, the time taken and the time left. On a terminal one line, written
// over as it goes; elsewhere (a log, a pipe) a line for each thing done.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace lab {

class Progress {
public:
    // `what`: the things counted ("learners"); `prefix`: how each line begins.
    Progress(size_t total, std::string what, std::string prefix);
    // One more done; `detail` says what, on the lines written elsewhere than
    // on a terminal; `failures`, how many failures it adds. Safe on several
    // threads.
    void done(const std::string &detail, size_t failures);
    // Ends the terminal's line.
    void finish();

private:
    std::string line(const std::string &detail) const;
    void show(const std::string &detail);

    size_t total_, done_ = 0, failures_ = 0;
    std::string what_, prefix_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
    std::mutex lock_;
};

}  // namespace lab
