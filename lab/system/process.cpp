// lab::run: see process.h.
#include "system/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "base/lab.h"

extern char **environ;

namespace lab {

namespace {

const int kStopSignals[3] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_signal = 0;   // what StopOnSignals caught

// The children running, on every thread, as what stops them: -PID (their
// process group) for a contained program, which gets SIGKILL; PID for one of
// lab's own tools, which gets SIGTERM and cleans up after itself (a compiler
// its temporary files, lab check its scratch folder). 0: a free slot.
constexpr size_t kSlots = 1024;
std::atomic<pid_t> g_children[kSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads the slots");

void on_signal(int sig)
{
    g_signal = sig;
    for (std::atomic<pid_t> &slot : g_children) {
        pid_t target = slot.load();
        if (target != 0)
            kill(target, target < 0 ? SIGKILL : SIGTERM);
    }
}

// Holds a child's slot while it runs (none when all are taken: then the
// signal still stops it, once its thread sees the signal).
class Registered {
public:
    explicit Registered(pid_t target)
    {
        for (std::atomic<pid_t> &s : g_children) {
            pid_t free = 0;
            if (s.compare_exchange_strong(free, target)) {
                slot_ = &s;
                return;
            }
        }
    }
    ~Registered() { release(); }
    // Once the child is reaped: its PID may be another's soon.
    void release()
    {
        if (slot_)
            slot_->store(0);
        slot_ = nullptr;
    }
    Registered(const Registered &) = delete;
    Registered &operator=(const Registered &) = delete;

private:
    std::atomic<pid_t> *slot_ = nullptr;
};

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

std::vector<std::string> environment(const ProcOptions &options)
{
    if (options.env)
        return *options.env;
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string var = *e, name = var.substr(0, var.find('='));
        if (options.clean_make_env &&
            (name == "MAKEFLAGS" || name == "MFLAGS" || name == "MAKELEVEL" || name == "MAKEOVERRIDES"))
            continue;
        env.push_back(var);
    }
    return env;
}

}  // namespace

int caught_signal() { return g_signal; }

StopOnSignals::StopOnSignals()
{
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int k = 0; k < 3; ++k)
        sigaction(kStopSignals[k], &sa, &old_[k]);
}

StopOnSignals::~StopOnSignals()
{
    for (int k = 0; k < 3; ++k)
        sigaction(kStopSignals[k], &old_[k], nullptr);
}

namespace {

// What the child needs, made before the fork: after it, in a program with
// threads, the child may only call what is safe in a signal handler.
struct Exec {
    std::vector<std::string> env;
    std::vector<char *> argv, envp;
    const char *cwd;
    pid_t parent;
    Exec(const std::vector<std::string> &args, const ProcOptions &options)
        : env(environment(options)), cwd(options.cwd.empty() ? nullptr : options.cwd.c_str()), parent(getpid())
    {
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
    }
};

// The child's pipes: stdout, stderr, and one on which it says why it could
// not exec (closed by a successful exec).
struct Pipes {
    int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
    Pipes()
    {
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
            int e = errno;
            close_all();
            throw Failure(std::string("cannot make a pipe: ") + strerror(e));
        }
    }
    void close_all()
    {
        for (int *fd : {&out[0], &out[1], &err[0], &err[1], &report[0], &report[1]})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
    }
};

// A contained program's process: a group of its own, no core, signals at
// their defaults, its limits, and none of lab's files but those it is given.
void contain_child(const ProcOptions &options)
{
    setpgid(0, 0);
    rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const auto &[resource, value] : options.limits) {
        rlimit l = {value, value};
        setrlimit(resource, &l);
    }
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 3; fd < 4096; ++fd)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    for (int fd : options.pass_fds)
        fcntl(fd, F_SETFD, 0);
}

// The child, after the fork: becomes what options say and execs, or says
// on the report pipe why it could not.
[[noreturn]] void in_child(const Exec &x, const Pipes &p, const ProcOptions &options)
{
    if (options.contained)
        contain_child(options);
    int in = open("/dev/null", O_RDONLY);
    // Raw calls: they change this process alone, as a child may.
    bool become = (!options.gid || (syscall(SYS_setgroups, 0, nullptr) == 0 &&
                                    syscall(SYS_setresgid, options.gid, options.gid, options.gid) == 0)) &&
                  (!options.uid || syscall(SYS_setresuid, options.uid, options.uid, options.uid) == 0);
    // A contained program dies with lab (even by SIGKILL): set after the
    // change of user, which clears it, and checked against a lab that died
    // before it was set.
    if (become && options.contained && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != x.parent))
        _exit(127);
    // The filter last: it may refuse calls lab makes above.
    if (become && !options.seccomp_bpf.empty()) {
        sock_fprog prog = {static_cast<unsigned short>(options.seccomp_bpf.size() / sizeof(sock_filter)),
                           reinterpret_cast<sock_filter *>(const_cast<char *>(options.seccomp_bpf.data()))};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0)
            _exit(127);
    }
    int e = 0;
    if (!become || (x.cwd && chdir(x.cwd) != 0) || in < 0 || dup2(in, 0) < 0 || dup2(p.out[1], 1) < 0 ||
        dup2(p.err[1], 2) < 0) {
        e = errno;
    } else {
        if (in > 2)
            close(in);
        execvpe(x.argv[0], x.argv.data(), x.envp.data());
        e = errno;
    }
    ssize_t ignored = write(p.report[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
}

// Why the exec failed, or empty when it succeeded (the report pipe closed).
std::string exec_error(int report)
{
    int e = 0;
    ssize_t got;
    do
        got = read(report, &e, sizeof e);
    while (got < 0 && errno == EINTR && !g_signal);
    return got == static_cast<ssize_t>(sizeof e) ? strerror(e) : "";
}

// Reads stdout and stderr until both close, the deadline passes (timed_out),
// either passes the cap (too_much) or a signal comes; and the stage pipe,
// whose end moves the deadline. Closes what it closed.
void collect(Proc &r, pollfd (&fds)[3], double &deadline, const ProcOptions &options)
{
    std::string *into[3] = {&r.out, &r.err, &r.stage};
    int open_fds = 2;
    size_t cap = options.cap > 0 ? options.cap : std::numeric_limits<size_t>::max();
    // A stage's report holds a tool's output, a few MiB at most.
    const size_t stage_cap = 8 << 20;
    char buf[65536];
    while (open_fds > 0 && !g_signal) {
        double left = deadline - now();
        if (left <= 0) {
            r.timed_out = true;
            return;
        }
        int n = poll(fds, 3, std::isfinite(deadline) ? static_cast<int>(left * 1000) + 1 : -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 3; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t k = read(fds[i].fd, buf, sizeof buf);
            if (k > 0 && i == 2) {
                r.stage.append(buf, std::min(static_cast<size_t>(k), stage_cap - std::min(stage_cap, r.stage.size())));
                if (!r.past_stage && options.stage_done && options.stage_done(r.stage)) {
                    r.past_stage = true;
                    deadline = now() + options.after_stage;
                }
            } else if (k > 0) {
                into[i]->append(buf, static_cast<size_t>(k));
                if (into[i]->size() > cap) {
                    into[i]->resize(cap);
                    r.too_much = true;
                    return;
                }
            } else if (k == 0 || errno != EINTR) {
                if (i < 2) {
                    close(fds[i].fd);
                    --open_fds;
                }
                fds[i].fd = -1;
            }
        }
    }
}

// What is left on the stage pipe once the program has ended, without
// waiting for writers that outlive it.
void drain_stage(Proc &r, int stage)
{
    int flags = fcntl(stage, F_GETFL);
    fcntl(stage, F_SETFL, flags | O_NONBLOCK);
    char buf[4096];
    for (ssize_t k; r.stage.size() < (8 << 20) && (k = read(stage, buf, sizeof buf)) > 0;)
        r.stage.append(buf, static_cast<size_t>(k));
}

// Waits for the child. A process stopped for its time or its output is
// killed (with all its group, when contained); one that closed its pipes is
// waited for, under the same deadline (it may have closed them, or left
// them to a child). On a signal a contained program is killed, and one of
// lab's tools is asked to end (SIGTERM) and given a few seconds to clean up.
void reap(Proc &r, pid_t pid, pid_t target, double deadline, bool contained, Registered &registered)
{
    bool interrupted = false;
    double grace = 0;
    auto stop_it = [&] {
        interrupted = true;
        grace = now() + 10;
        kill(target, contained ? SIGKILL : SIGTERM);
    };
    if (r.timed_out || r.too_much)
        kill(target, SIGKILL);
    else if (g_signal)
        stop_it();
    // Most processes have ended by the time their pipes close, or end
    // within microseconds: the first pauses are short, then up to 2 ms.
    long pause_ns = 20 * 1000;
    for (;;) {
        int wstatus;
        pid_t w = waitpid(pid, &wstatus, WNOHANG);
        if (w == pid) {
            registered.release();
            if (WIFEXITED(wstatus))
                r.status = WEXITSTATUS(wstatus);
            else if (WIFSIGNALED(wstatus))
                r.signal = WTERMSIG(wstatus);
            return;
        }
        if (w < 0 && errno != EINTR)
            return;
        if (w == 0 && !r.timed_out && !r.too_much && !interrupted) {
            if (g_signal) {
                stop_it();
            } else if (now() >= deadline) {
                r.timed_out = true;
                kill(target, SIGKILL);
            }
        }
        if (w == 0 && interrupted && now() >= grace)
            kill(target, SIGKILL);
        struct timespec pause = {0, pause_ns};
        nanosleep(&pause, nullptr);
        pause_ns = std::min(pause_ns * 2, 2L * 1000 * 1000);
    }
}

}  // namespace

Proc run(const std::vector<std::string> &argv, const ProcOptions &options)
{
    Proc r;
    const Exec x(argv, options);
    Pipes p;
    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        p.close_all();
        throw Failure(std::string("cannot start a process: ") + strerror(e));
    }
    if (pid == 0)
        in_child(x, p, options);
    if (options.contained)
        setpgid(pid, pid);
    pid_t target = options.contained ? -pid : pid;
    Registered registered(target);
    for (int *fd : {&p.out[1], &p.err[1], &p.report[1]}) {
        close(*fd);
        *fd = -1;
    }
    r.not_started = exec_error(p.report[0]);
    close(p.report[0]);
    p.report[0] = -1;

    pollfd fds[3] = {{p.out[0], POLLIN, 0}, {p.err[0], POLLIN, 0}, {options.stage, POLLIN, 0}};
    p.out[0] = p.err[0] = -1;   // fds closes them now
    double deadline = options.timeout > 0 ? now() + options.timeout : std::numeric_limits<double>::infinity();
    collect(r, fds, deadline, options);
    reap(r, pid, target, deadline, options.contained, registered);
    if (options.contained)
        kill(-pid, SIGKILL);   // anything it left behind in its group
    if (options.stage >= 0)
        drain_stage(r, options.stage);
    for (int i = 0; i < 2; ++i)
        if (fds[i].fd >= 0)
            close(fds[i].fd);
    if (r.timed_out || r.too_much)
        r.signal = 0;   // that was our SIGKILL, not the program's doing
    if (g_signal)
        throw Interrupted{g_signal};
    if (!r.not_started.empty() && options.throw_if_not_started)
        throw Failure("cannot run " + argv[0] + ": " + r.not_started);
    return r;
}

std::vector<std::string> environment_with(const std::string &name, const std::string &value)
{
    std::vector<std::string> env;
    std::string prefix = name + "=";
    for (char **e = environ; *e; ++e)
        if (strncmp(*e, prefix.c_str(), prefix.size()) != 0)
            env.push_back(*e);
    env.push_back(prefix + value);
    return env;
}

std::string self()
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw Failure("cannot find this program's own path (/proc/self/exe): " + ec.message());
    return p.string();
}

}  // namespace lab
