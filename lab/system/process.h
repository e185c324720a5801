// Running another program and collecting what it prints: the compilers,
// linkers and make that lab drives, and the learner's programs lab check runs.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lab {

struct Proc {
    std::string out, err;
    int status = -1;             // when it exited
    int signal = 0;              // when a signal ended it (not lab's own SIGKILL)
    bool timed_out = false;      // stopped: it ran past the timeout
    bool too_much = false;       // stopped: it printed more than the cap
    std::string not_started;     // why it could not be run
    std::string stage;           // what it said on ProcOptions::stage
    bool past_stage = false;     // and whether that was whole (stage_done)
    bool ok() const { return not_started.empty() && !timed_out && !too_much && signal == 0 && status == 0; }
};

struct ProcOptions {
    std::string cwd;                               // where it runs; empty: here
    std::optional<std::vector<std::string>> env;   // its environment; none: lab's own
    bool clean_make_env = false;   // drop what a make running lab passes its children
    double timeout = 0;            // seconds; 0: none
    size_t cap = 0;                // bytes on stdout or on stderr; 0: no limit
    // A program that is not lab's (or a lab check a grader does not trust):
    // it runs in a process group of its own, killed whole when it is stopped
    // (and when it ends, whatever it left running), killed when lab dies
    // (PR_SET_PDEATHSIG), with SIGINT, SIGTERM, SIGHUP and SIGPIPE at their
    // defaults and none blocked, and makes no core file.
    bool contained = false;
    // For a contained program: limits set before it starts (resource,
    // value: both soft and hard), file descriptors it keeps (every other one
    // of lab's is closed), and the user and group it runs as (when lab is
    // root; 0: lab's own).
    std::vector<std::pair<int, rlim_t>> limits;
    std::vector<int> pass_fds;
    uid_t uid = 0;
    gid_t gid = 0;
    // A seccomp filter (BPF, as libseccomp exports it) the program runs
    // under, set after the change of user with no_new_privs; empty: none.
    std::string seccomp_bpf;
    // A pipe's read end on which the program says that the first stage of
    // its work is over (the sandbox's link, before the learner's program
    // runs in the same sandbox), read into Proc::stage. Once stage_done says
    // what came is whole, the timeout starts again at after_stage seconds:
    // each stage keeps a time limit of its own. -1: none. The caller closes it.
    int stage = -1;
    std::function<bool(const std::string &)> stage_done;
    double after_stage = 0;
    // When argv[0] cannot be run: throw lab::Failure ("cannot run X: why"),
    // or else say why in not_started.
    bool throw_if_not_started = true;
};

// Runs argv[0] (found along PATH), its stdin /dev/null, and collects its
// output. Safe to call from several threads at once. Throws lab::Failure when
// no process can be made, and Interrupted when a signal StopOnSignals catches
// came while it ran (after stopping it).
Proc run(const std::vector<std::string> &argv, const ProcOptions &options = {});

// This program, to run its own subcommands (lab check, for lab grade).
std::string self();

// lab's own environment with NAME set to value (TMPDIR for what lab runs).
std::vector<std::string> environment_with(const std::string &name, const std::string &value);

// Ctrl-C (SIGINT, SIGTERM, SIGHUP) while one lives stops every program being
// run, on every thread: a contained one is killed, any other is sent SIGTERM
// and waited for a few seconds while it cleans up (a compiler, lab check).
// run() then throws Interrupted, so that lab can remove what it half made,
// or keep what it finished, before it ends as the signal would have ended it.
struct Interrupted {
    int signal;
};
// The signal a StopOnSignals caught, or 0.
int caught_signal();
class StopOnSignals {
public:
    StopOnSignals();
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals &) = delete;
    StopOnSignals &operator=(const StopOnSignals &) = delete;

private:
    struct sigaction old_[3];
};

}  // namespace lab
