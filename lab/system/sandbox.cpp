// lab::Sandbox: see sandbox.h.
#include "system/sandbox.h"

#include <fcntl.h>
#include <pwd.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "base/lab.h"

namespace fs = std::filesystem;

namespace lab {

const Limits kToolLimits = {
    60,           // seconds
    1 << 20,      // bytes of messages
    1ull << 30,   // bytes of memory
    16 << 20,     // bytes a file
    0,            // processes: not limited (a thread per processor)
    256,          // open files
    60,           // CPU seconds
    false,
};

Limits program_limits(double seconds)
{
    return {
        seconds,
        64 << 10,     // it prints one line
        128 << 20,    // bytes of address space, each process
        1 << 20,      // bytes a file (it writes none)
        8,            // processes (bwrap's own first among them): at most 1 GiB in all
        32,           // open files: with the file size, at most 32 MiB in memory files
        static_cast<int>(seconds) + 2,
        true,
    };
}

namespace {

// What the sandboxed steps find along PATH: the system's toolchain.
const char kInsidePath[] = "PATH=/usr/local/bin:/usr/bin:/bin";
const char kWorkFolder[] = "/sandbox";

// Where PATH finds a program: only along its absolute folders, never in
// the folder lab runs in (lab grade runs its checks in the submissions).
std::string on_path(const std::string &program)
{
    const char *path = getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    for (size_t from = 0; from <= dirs.size();) {
        size_t to = dirs.find(':', from);
        if (to == std::string::npos)
            to = dirs.size();
        std::string dir = dirs.substr(from, to - from);
        std::string candidate = dir + "/" + program;
        if (dir.rfind('/', 0) == 0 && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = to + 1;
    }
    return "";
}

// The system folders every step sees, read-only: /usr, and the top-level
// folders or links into it that a Debian or an older layout has.
void add_system_folders(std::vector<std::string> &a)
{
    a.insert(a.end(), {"--ro-bind", "/usr", "/usr"});
    for (const char *dir : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        struct stat st;
        if (lstat(dir, &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(dir, target, sizeof target - 1);
            if (n > 0)
                a.insert(a.end(), {"--symlink", std::string(target, static_cast<size_t>(n)), dir});
        } else if (S_ISDIR(st.st_mode)) {
            a.insert(a.end(), {"--ro-bind", dir, dir});
        }
    }
    // Which compiler `cc` is, and where the dynamic linker finds libraries.
    for (const char *file : {"/etc/alternatives", "/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d"})
        a.insert(a.end(), {"--ro-bind-try", file, file});
}

// The words that make the sandbox around a step, up to its working folder.
std::vector<std::string> sandbox_words(const std::string &bwrap)
{
    std::vector<std::string> a = {bwrap,
                                  "--unshare-all",      // user, PID, network, IPC, UTS, cgroup
                                  "--unshare-user",
                                  "--disable-userns",   // and no more of them inside
                                  "--die-with-parent",
                                  "--new-session"};     // no controlling terminal
    add_system_folders(a);
    std::string size = std::to_string(kTmpfsBytes);
    a.insert(a.end(), {"--proc", "/proc", "--dev", "/dev", "--size", size, "--tmpfs", "/tmp", "--size", size,
                       "--tmpfs", kWorkFolder});
    return a;
}

// The end of the words: nothing more may be written outside the tmpfs
// folders, and the step starts in its working folder.
void close_words(std::vector<std::string> &a)
{
    a.insert(a.end(), {"--remount-ro", "/", "--remount-ro", "/dev", "--chdir", kWorkFolder, "--"});
}

// Whom the sandbox runs as when lab runs as root: nobody, so that its
// processes are counted (root's are not) and own nothing of the system's.
void sandbox_user(uid_t &uid, gid_t &gid)
{
    uid = 0;
    gid = 0;
    if (geteuid() != 0)
        return;
    uid = 65534;
    gid = 65534;
    if (const passwd *p = getpwnam("nobody")) {
        uid = p->pw_uid;
        gid = p->pw_gid;
    }
}

// A seccomp filter (compiled by libseccomp, read by bwrap from a memory
// file) that refuses the learner's program SysV shared memory, message
// queues and semaphores: their memory is the kernel's, counted by no limit
// of the process, and would outlive it until the sandbox ends.
int ipc_filter()
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx)
        throw Failure("cannot make the sandbox's seccomp filter (libseccomp)");
    int fd = -1;
    bool ok = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(shmget), 0) == 0 &&
              seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(msgget), 0) == 0 &&
              seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(semget), 0) == 0 &&
              (fd = memfd_create("lab-seccomp", MFD_CLOEXEC)) >= 0 && seccomp_export_bpf(ctx, fd) == 0 &&
              lseek(fd, 0, SEEK_SET) == 0;
    seccomp_release(ctx);
    if (!ok) {
        if (fd >= 0)
            close(fd);
        throw Failure("cannot make the sandbox's seccomp filter (libseccomp)");
    }
    return fd;
}

std::vector<std::pair<int, rlim_t>> rlimits(const Limits &l)
{
    return {{l.learners_code ? RLIMIT_AS : RLIMIT_DATA, l.memory},
            {RLIMIT_FSIZE, l.file_size},
            {RLIMIT_CPU, static_cast<rlim_t>(l.cpu_seconds)},
            {RLIMIT_NOFILE, static_cast<rlim_t>(l.files)},
            {RLIMIT_CORE, 0}};
}

}  // namespace

std::string Sandbox::unavailable()
{
    static std::once_flag once;
    static std::string why;
    std::call_once(once, [] {
        std::string bwrap = on_path("bwrap");
        if (bwrap.empty()) {
            why = "bwrap was not found";
            return;
        }
        std::vector<std::string> a = sandbox_words(bwrap);
        close_words(a);
        a.insert(a.end(), {"prlimit", "--nproc=16", "--", "true"});
        ProcOptions o;
        o.env = std::vector<std::string>{kInsidePath, "LANG=C"};
        o.timeout = 20;
        o.cap = 4096;
        o.contained = true;
        o.throw_if_not_started = false;
        sandbox_user(o.uid, o.gid);
        Proc r = lab::run(a, o);
        if (!r.ok()) {
            std::string said = r.err.substr(0, r.err.find('\n'));
            why = "bwrap cannot make a sandbox here" + (said.empty() ? std::string() : ": " + said);
        }
    });
    return why;
}

Sandbox::Sandbox(Mode mode, std::string command) : mode_(mode), command_(std::move(command))
{
    const char *t = getenv("TMPDIR");
    std::string base = t && *t ? t : "/tmp";
    std::string pattern = base + "/lab-check-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw Failure("cannot make a scratch folder in " + base + ": " + strerror(errno) +
                      " (set TMPDIR to a folder you can write to)");
    path_ = buf.data();
    sandbox_user(uid_, gid_);
    // bwrap, run as nobody, must reach out/ (its own) through it.
    if (uid_)
        chmod(path_.c_str(), 0711);
}

Sandbox::~Sandbox()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void Sandbox::put(const std::string &name, const std::string &bytes)
{
    fs::path to = fs::path(path_) / name;
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    int e = errno;
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    if (!ok)
        throw Failure("cannot write " + to.string() + ": " + strerror(e) + " (is " + path_ + "'s disk full?)");
}

bool Sandbox::sandboxed()
{
    decide();
    return sandboxed_;
}

void Sandbox::decide()
{
    if (decided_)
        return;
    decided_ = true;
    if (mode_ == Mode::Off) {
        why_not_ = "--no-sandbox";
        return;
    }
    // Required: bwrap was tried by the caller; a step that cannot be
    // sandboxed after all says so when it runs.
    if (mode_ == Mode::Required && !on_path("bwrap").empty()) {
        sandboxed_ = true;
        return;
    }
    why_not_ = mode_ == Mode::Required ? "bwrap was not found" : unavailable();
    sandboxed_ = why_not_.empty();
    if (sandboxed_)
        return;
    if (mode_ == Mode::Required)
        throw Failure(command_ + ": no sandbox for the learners' files (" + why_not_ +
                      "): install the package bubblewrap (apt-get install bubblewrap), or give --no-sandbox to "
                      "run them with your own rights");
    // bwrap there but refused (in a container, most often): installing it
    // again would not help.
    std::cerr << command_ << ": no sandbox here (" << why_not_
              << "), so your file is compiled and run with your own rights; "
              << (on_path("bwrap").empty() ? "install the package bubblewrap to check it in a sandbox\n"
                                           : "where user namespaces are allowed (not in a container) it is checked "
                                             "in a sandbox\n");
}

std::vector<std::string> Sandbox::bwrap_argv(const std::vector<std::string> &argv, const std::vector<Input> &inputs,
                                             const Limits &limits, bool writes_out, std::vector<int> &fds) const
{
    std::vector<std::string> a = sandbox_words(on_path("bwrap"));
    // A compiler named by its full path outside /usr (a wrapper of the
    // maintainers') is seen there: that one file, nothing beside it.
    if (!limits.learners_code && !argv.empty() && argv[0].rfind('/', 0) == 0 && argv[0].rfind("/usr/", 0) != 0)
        a.insert(a.end(), {"--ro-bind-try", argv[0], argv[0]});
    // Each input is copied in from a file lab opened itself: the step sees
    // neither the scratch folder nor where the file came from.
    for (const Input &in : inputs) {
        int fd = open((*this / in.name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            throw Failure("cannot read " + (*this / in.name) + ": " + strerror(errno));
        fds.push_back(fd);
        a.insert(a.end(), {"--perms", in.executable ? "0555" : "0444", "--ro-bind-data", std::to_string(fd),
                           std::string(kWorkFolder) + "/" + in.name});
    }
    if (limits.learners_code) {
        int fd = ipc_filter();
        fds.push_back(fd);
        a.insert(a.end(), {"--seccomp", std::to_string(fd)});
    }
    if (writes_out) {
        int fd = open((*this / "out").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            throw Failure("cannot open " + (*this / "out") + ": " + strerror(errno));
        fds.push_back(fd);
        a.insert(a.end(), {"--bind-fd", std::to_string(fd), std::string(kWorkFolder) + "/out"});
    }
    close_words(a);
    if (limits.processes > 0)
        a.insert(a.end(), {"prlimit", "--nproc=" + std::to_string(limits.processes), "--"});
    a.insert(a.end(), argv.begin(), argv.end());
    return a;
}

Proc Sandbox::run(const std::vector<std::string> &argv, const std::vector<Input> &inputs, const Limits &limits,
                  bool writes_out)
{
    decide();
    if (writes_out) {
        std::string out = *this / "out";
        if (mkdir(out.c_str(), 0700) != 0 && errno != EEXIST)
            throw Failure("cannot make " + out + ": " + strerror(errno));
        if (sandboxed_ && uid_ && chown(out.c_str(), uid_, gid_) != 0)
            throw Failure("cannot give " + out + " to the sandbox's user: " + strerror(errno));
    }
    ProcOptions o;
    o.timeout = limits.seconds;
    o.cap = limits.output_cap;
    o.contained = true;
    o.throw_if_not_started = false;
    o.limits = rlimits(limits);
    if (!sandboxed_) {
        // In the scratch folder, where the inputs are; temporary files too.
        o.cwd = path_;
        o.env = environment_with("TMPDIR", path_);
        return lab::run(argv, o);
    }
    std::vector<int> fds;
    Proc r;
    try {
        std::vector<std::string> a = bwrap_argv(argv, inputs, limits, writes_out, fds);
        o.env = std::vector<std::string>{kInsidePath, "LANG=C"};
        o.pass_fds = fds;
        o.uid = uid_;
        o.gid = gid_;
        r = lab::run(a, o);
    } catch (...) {
        for (int fd : fds)
            close(fd);
        throw;
    }
    for (int fd : fds)
        close(fd);
    if (!r.not_started.empty())
        throw Failure(command_ + ": cannot run bwrap, which makes the sandbox: " + r.not_started);
    // bwrap says so when it cannot make the sandbox or start the step's
    // program (a tool's messages never begin so; the learner's program's
    // might, and are its own), and exits with 128 + N when a signal N
    // ended the program.
    const std::string cannot = "bwrap: execvp ";
    if (r.status == 1 && r.err.rfind("bwrap: ", 0) == 0 && r.err.rfind(cannot, 0) != 0 && !limits.learners_code) {
        std::string said = r.err.substr(0, r.err.find('\n'));
        bool reach = uid_ && said.find("Permission denied") != std::string::npos;
        throw Failure(command_ + ": no sandbox for the learners' files (bwrap cannot make a sandbox here: " + said +
                      (reach ? "; run as root, lab runs the sandbox as nobody, who must be able to reach the "
                               "scratch folder: set TMPDIR=/tmp"
                             : "") +
                      "): give --no-sandbox to run them with your own rights");
    }
    if (r.status == 1 && r.err.rfind(cannot, 0) == 0) {
        std::string why = r.err.substr(cannot.size());
        size_t colon = why.find(": ");
        r.not_started = colon == std::string::npos ? why : why.substr(colon + 2);
        while (!r.not_started.empty() && r.not_started.back() == '\n')
            r.not_started.pop_back();
    } else if (r.status > 128 && r.status < 128 + 65) {
        r.signal = r.status - 128;
        r.status = -1;
    }
    return r;
}

}  // namespace lab
