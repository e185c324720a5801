// The one program of lab's that runs inside the sandbox: it links the
// learner's program, and then runs it, in the same sandbox, so that a check
// pays for one sandbox rather than two. lab compiles it apart and carries
// its bytes (system/link_then_run_image.cpp); the Sandbox decides every
// limit and hands them over on the command line:
//
//   link_then_run STAGE FILTER SECONDS CAP LIMITS -- LINKER... -- PROGRAM
//
// The linker runs first, in a process group of its own, for at most SECONDS,
// its stdout and stderr each kept up to CAP bytes. What it did goes to lab
// as one record on the descriptor STAGE:
//
//   "STATUS SIGNAL TIMED_OUT TOO_MUCH EXEC_ERRNO OUT_BYTES ERR_BYTES\n" OUT ERR
//
// When the link succeeded, this process becomes the program: it takes the
// program's limits (LIMITS: "RESOURCE=VALUE,..." in RLIMIT_ numbers), then
// the seccomp filter read from the descriptor FILTER (which, among other
// things, refuses to make any file: the linker's folders stay writable, the
// program may write in none), and execs PROGRAM. When that exec fails, it
// says "exec ERRNO\n" on STAGE, and "fault WHAT\n" when it cannot take the
// program's limits or filter (lab's fault, not the learner's). Nothing of this program's reaches the
// learner's: STAGE and FILTER close on the exec.
//
// It uses nothing but the C library, so that its bytes are small.
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

// Where a fault of this program's is said once the link's record is sent:
// on STAGE too, so that lab does not take it for the program's.
int g_stage_after_record = -1;

[[noreturn]] void fail(const char *what)
{
    if (g_stage_after_record >= 0)
        dprintf(g_stage_after_record, "fault %s: %s\n", what, strerror(errno));
    dprintf(2, "link_then_run: %s: %s\n", what, strerror(errno));
    _exit(2);
}

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// A growing buffer of bytes, up to a cap.
struct Bytes {
    char *data = nullptr;
    size_t size = 0, room = 0;
    bool append(const char *from, size_t n, size_t cap)
    {
        if (size + n > cap)
            n = cap - size;
        if (size + n > room) {
            room = (size + n) * 2;
            data = static_cast<char *>(realloc(data, room));
            if (!data)
                fail("out of memory");
        }
        memcpy(data + size, from, n);
        size += n;
        return size < cap;
    }
};

struct Linked {
    int status = -1, signal = 0, timed_out = 0, too_much = 0, exec_errno = 0;
    Bytes out, err;
};

void write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            fail("cannot report to lab");
        p += k;
        n -= static_cast<size_t>(k);
    }
}

// Runs the linker: its output collected, its time bounded.
Linked link(char **argv, double seconds, size_t cap)
{
    int out[2], err[2], report[2];
    if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC) || pipe2(report, O_CLOEXEC))
        fail("cannot make a pipe");
    pid_t pid = fork();
    if (pid < 0)
        fail("cannot start the linker");
    if (pid == 0) {
        setpgid(0, 0);
        if (dup2(out[1], 1) >= 0 && dup2(err[1], 2) >= 0)
            execvp(argv[0], argv);
        int e = errno;
        ssize_t ignored = write(report[1], &e, sizeof e);
        (void)ignored;
        _exit(127);
    }
    setpgid(pid, pid);
    close(out[1]);
    close(err[1]);
    close(report[1]);
    Linked l;
    if (read(report[0], &l.exec_errno, sizeof l.exec_errno) != sizeof l.exec_errno)
        l.exec_errno = 0;
    close(report[0]);

    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    Bytes *into[2] = {&l.out, &l.err};
    double deadline = now() + seconds;
    char buf[65536];
    for (int open_fds = 2; open_fds > 0 && !l.timed_out && !l.too_much;) {
        double left = deadline - now();
        if (left <= 0) {
            l.timed_out = 1;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left * 1000) + 1) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t k = read(fds[i].fd, buf, sizeof buf);
            if (k > 0) {
                l.too_much = !into[i]->append(buf, static_cast<size_t>(k), cap) || l.too_much;
            } else if (k == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    if (l.timed_out || l.too_much)
        kill(-pid, SIGKILL);
    int wstatus;
    while (waitpid(pid, &wstatus, 0) < 0)
        if (errno != EINTR)
            fail("cannot wait for the linker");
    kill(-pid, SIGKILL);   // whatever it left in its group
    if (WIFEXITED(wstatus))
        l.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus) && !l.timed_out && !l.too_much)
        l.signal = WTERMSIG(wstatus);
    return l;
}

void report(int stage, const Linked &l)
{
    char head[160];
    int n = snprintf(head, sizeof head, "%d %d %d %d %d %zu %zu\n", l.status, l.signal, l.timed_out, l.too_much,
                     l.exec_errno, l.out.size, l.err.size);
    write_all(stage, head, static_cast<size_t>(n));
    write_all(stage, l.out.data, l.out.size);
    write_all(stage, l.err.data, l.err.size);
}

// The program's limits, "RESOURCE=VALUE,...".
void take_limits(char *limits)
{
    for (char *item = strtok(limits, ","); item; item = strtok(nullptr, ",")) {
        int resource;
        unsigned long long value;
        if (sscanf(item, "%d=%llu", &resource, &value) != 2)
            fail("a limit is not RESOURCE=VALUE");
        rlimit r = {value, value};
        if (setrlimit(resource, &r) != 0)
            fail("cannot set a limit");
    }
}

// The seccomp filter, as BPF, from a descriptor; installed last.
void take_filter(int fd)
{
    static char bpf[1 << 16];
    size_t size = 0;
    for (ssize_t k; (k = read(fd, bpf + size, sizeof bpf - size)) != 0;) {
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0 || size + static_cast<size_t>(k) == sizeof bpf)
            fail("cannot read the seccomp filter");
        size += static_cast<size_t>(k);
    }
    close(fd);
    sock_fprog prog = {static_cast<unsigned short>(size / sizeof(sock_filter)), reinterpret_cast<sock_filter *>(bpf)};
    if (size == 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0)
        fail("cannot take the seccomp filter");
}

}  // namespace

int main(int argc, char **argv)
{
    // argv: 1 STAGE, 2 FILTER, 3 SECONDS, 4 CAP, 5 LIMITS, 6 "--", then the
    // linker's words, "--" and the program.
    int sep = 0;
    for (int i = 8; i < argc; ++i)
        if (strcmp(argv[i], "--") == 0)
            sep = i;
    if (argc < 10 || strcmp(argv[6], "--") != 0 || sep + 2 != argc) {
        errno = EINVAL;
        fail("usage: link_then_run STAGE FILTER SECONDS CAP LIMITS -- LINKER... -- PROGRAM");
    }
    int stage = atoi(argv[1]), filter = atoi(argv[2]);
    if (fcntl(stage, F_SETFD, FD_CLOEXEC) != 0 || fcntl(filter, F_SETFD, FD_CLOEXEC) != 0)
        fail("no STAGE or FILTER descriptor");
    argv[sep] = nullptr;
    Linked l = link(argv + 7, atof(argv[3]), strtoull(argv[4], nullptr, 10));
    report(stage, l);
    g_stage_after_record = stage;
    if (l.exec_errno || l.timed_out || l.too_much || l.signal || l.status != 0)
        return 0;
    take_limits(argv[5]);
    take_filter(filter);
    char *program[] = {argv[sep + 1], nullptr};
    execve(program[0], program, environ);
    char said[32];
    int n = snprintf(said, sizeof said, "exec %d\n", errno);
    write_all(stage, said, static_cast<size_t>(n));
    return 127;
}
