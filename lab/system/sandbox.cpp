// lab::Sandbox: see sandbox.h.
#include "system/sandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <seccomp.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "base/lab.h"
#include "system/link_then_run_image.h"
#include "system/scratch.h"

namespace fs = std::filesystem;

#ifndef CLONE_NEWTIME
#define CLONE_NEWTIME 0x00000080
#endif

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
// A tool writes its temporary files in a size-capped tmpfs (/tmp) and its
// working folder; a learner's program run alone gets no folder it can write
// in at all (they are made in bwrap's root, read-only once made), and one
// run after its link, in the linker's sandbox, may make no file (its
// seccomp filter), so that it can make neither large files nor many small
// ones: a tmpfs caps bytes, not inodes.
std::vector<std::string> sandbox_words(const std::string &bwrap, bool learners_code)
{
    std::vector<std::string> a = {bwrap,
                                  "--unshare-all",      // user, PID, network, IPC, UTS, cgroup
                                  "--unshare-user",
                                  "--disable-userns",   // and no more of them inside
                                  "--die-with-parent",
                                  "--new-session"};     // no controlling terminal
    add_system_folders(a);
    a.insert(a.end(), {"--proc", "/proc", "--dev", "/dev"});
    std::string size = std::to_string(kTmpfsBytes);
    if (learners_code)
        a.insert(a.end(), {"--dir", "/tmp", "--dir", kWorkFolder});
    else
        a.insert(a.end(), {"--size", size, "--tmpfs", "/tmp", "--size", size, "--tmpfs", kWorkFolder});
    return a;
}

// The end of the words: nothing more may be written outside the tmpfs
// folders (for the learner's program, nowhere), nor in /proc (where
// /proc/1/mem would let a program write the memory of bwrap's first
// process, which no seccomp filter holds), and the step starts in its
// working folder.
void close_words(std::vector<std::string> &a)
{
    a.insert(a.end(), {"--remount-ro", "/", "--remount-ro", "/dev", "--remount-ro", "/proc", "--chdir", kWorkFolder,
                       "--"});
}

// Whether `uid`, `gid` may pass through every folder of an absolute path.
bool reachable(const std::string &path, uid_t uid, gid_t gid)
{
    if (uid == 0)
        return true;
    std::string at;
    for (size_t from = 1; from <= path.size();) {
        size_t to = path.find('/', from);
        if (to == std::string::npos)
            to = path.size();
        at += "/" + path.substr(from, to - from);
        struct stat st;
        if (stat(at.c_str(), &st) != 0)
            return false;
        mode_t x = st.st_uid == uid ? S_IXUSR : st.st_gid == gid ? S_IXGRP : S_IXOTH;
        if (!(st.st_mode & x))
            return false;
        from = to + 1;
    }
    return true;
}

// The uid $LAB_STEPS_UID gives, when it gives one: a number above 0.
std::optional<uid_t> steps_uid_given()
{
    const char *own = getenv(kStepsUid);
    if (!own)
        return std::nullopt;
    char *end = nullptr;
    unsigned long n = strtoul(own, &end, 10);
    if (*own && !*end && n > 0 && n < 0xfffffffful)
        return static_cast<uid_t>(n);
    return std::nullopt;
}

}  // namespace

void sandbox_user(uid_t &uid, gid_t &gid)
{
    uid = 0;
    gid = 0;
    if (geteuid() != 0)
        return;
    // A user of the caller's choosing (a container's check: see
    // course/container_check.h), which no other process has.
    if (std::optional<uid_t> own = steps_uid_given()) {
        uid = gid = *own;
        return;
    }
    uid = 65534;
    gid = 65534;
    for (const char *user : {"labcheck", "nobody"})
        if (const passwd *p = getpwnam(user)) {
            uid = p->pw_uid;
            gid = p->pw_gid;
            return;
        }
}

void own_steps_user(uid_t &uid, gid_t &gid)
{
    uid = gid = 0;
    if (std::optional<uid_t> own = steps_uid_given()) {
        uid = gid = *own;
        return;
    }
    if (const char *own = getenv(kStepsUid)) {
        throw Failure(std::string("$") + kStepsUid + "=" + own +
                      " is not a uid lab can run the checks' steps as: give a number above 0 that no account has");
    }
    for (uid_t u = 0x7ff00000u + static_cast<uid_t>(getpid() & 0xfffff); u > 0x7fe00000u; --u)
        if (!getpwuid(u) && !getgrgid(u)) {
            uid = gid = u;
            return;
        }
    throw Failure(std::string("no uid is free for the checks' steps to run as: set $") + kStepsUid +
                  " to a uid no account has");
}

void kill_every_process_of(uid_t uid, gid_t gid)
{
    // kill(-1) as that user reaches every process of that user but itself.
    pid_t pid = fork();
    if (pid == 0) {
        if (syscall(SYS_setgroups, 0, nullptr) == 0 && syscall(SYS_setresgid, gid, gid, gid) == 0 &&
            syscall(SYS_setresuid, uid, uid, uid) == 0)
            kill(-1, SIGKILL);
        _exit(0);
    }
    if (pid > 0)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
}

namespace {

// A seccomp filter (compiled by libseccomp, read by bwrap or link_then_run
// from a memory file) that refuses the learner's program SysV shared memory, message
// queues and semaphores (their memory is the kernel's, counted by no limit
// of the process, and would outlive it until the sandbox ends), and any
// namespace of its own (unshare, setns, clone with a CLONE_NEW* flag; clone3,
// whose flags a filter cannot read, says it does not exist, and the C
// library falls back to clone): bwrap's --disable-userns refuses them too.
bool refuse_new_namespaces(scmp_filter_ctx ctx)
{
    for (scmp_datum_t flag : {CLONE_NEWNS, CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC, CLONE_NEWUSER, CLONE_NEWPID,
                              CLONE_NEWNET, CLONE_NEWTIME})
        if (seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)) != 0)
            return false;
    return true;
}

// The learner's program makes no file, nor folder, nor name of any kind
// (it shares the sandbox of the link, whose folders a tool may write in: a
// tmpfs caps bytes, not inodes): open and openat with O_CREAT or O_TMPFILE,
// creat, mkdir, mknod, link, symlink and rename in all their forms, bind
// (a Unix socket's name is a file), a POSIX message queue made anew, and
// the calls whose flags a filter cannot read (openat2) or that would make
// files out of its sight (io_uring) say they do not exist. A memory file
// (memfd_create) is not a name, and counts against its limits.
bool refuse_making_files(scmp_filter_ctx ctx)
{
    const scmp_datum_t tmpfile = O_TMPFILE & ~O_DIRECTORY;
    for (scmp_datum_t flag : {scmp_datum_t(O_CREAT), tmpfile})
        if (seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(open), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag)) != 0 ||
            seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(openat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag)) != 0)
            return false;
    if (seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(mq_open), 1,
                         SCMP_A1(SCMP_CMP_MASKED_EQ, scmp_datum_t(O_CREAT), scmp_datum_t(O_CREAT))) != 0)
        return false;
    for (int call : {SCMP_SYS(creat), SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(mknod), SCMP_SYS(mknodat),
                     SCMP_SYS(link), SCMP_SYS(linkat), SCMP_SYS(symlink), SCMP_SYS(symlinkat), SCMP_SYS(rename),
                     SCMP_SYS(renameat), SCMP_SYS(renameat2), SCMP_SYS(bind)})
        if (seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), call, 0) != 0)
            return false;
    for (int call : {SCMP_SYS(openat2), SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register)})
        if (seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), call, 0) != 0)
            return false;
    return true;
}

// The learner's program reaches into no other process: bwrap's first
// process in the sandbox (its pid 1, the same user's) runs under no
// filter, and a program that could drive it (ptrace), write its memory
// (process_vm_writev; /proc/1/mem, which a read-only /proc refuses) or take
// its descriptors (pidfd_getfd) would make through it the files its own
// filter refuses.
bool refuse_reaching_other_processes(scmp_filter_ctx ctx)
{
    for (int call : {SCMP_SYS(ptrace), SCMP_SYS(process_vm_writev), SCMP_SYS(pidfd_getfd)})
        if (seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), call, 0) != 0)
            return false;
    return true;
}

int learners_filter()
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx)
        throw Failure("cannot make the sandbox's seccomp filter (libseccomp)");
    int fd = -1;
    bool ok = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(shmget), 0) == 0 &&
              seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(msgget), 0) == 0 &&
              seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(semget), 0) == 0 &&
              seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(unshare), 0) == 0 &&
              seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(setns), 0) == 0 &&
              seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0 &&
              refuse_new_namespaces(ctx) && refuse_making_files(ctx) && refuse_reaching_other_processes(ctx) &&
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
        std::vector<std::string> a = sandbox_words(bwrap, false);
        close_words(a);
        a.insert(a.end(), {"prlimit", "--nproc=16", "--", "true"});
        ProcOptions o;
        o.env = std::vector<std::string>{kInsidePath, "LANG=C"};
        o.timeout = 20;
        o.cap = 4096;
        o.contained = true;
        o.throw_if_not_started = false;
        o.cwd = "/";
        sandbox_user(o.uid, o.gid);
        Proc r = lab::run(a, o);
        if (!r.ok()) {
            std::string said = r.err.substr(0, r.err.find('\n'));
            why = "bwrap cannot make a sandbox here" + (said.empty() ? std::string() : ": " + said);
        }
    });
    return why;
}

std::string scratch_base(bool steps_run_in_it)
{
    const char *t = getenv("TMPDIR");
    std::string base = t && *t ? t : "/tmp";
    if (!steps_run_in_it)
        return base;
    uid_t uid;
    gid_t gid;
    sandbox_user(uid, gid);
    return scratch_base_for(uid, gid);
}

std::string scratch_base_for(uid_t uid, gid_t gid)
{
    std::string base = scratch_base(false);
    std::error_code ec;
    base = fs::absolute(base, ec).lexically_normal().string();
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (reachable(base, uid, gid) || !reachable("/tmp", uid, gid))
        return base;
    return "/tmp";
}

Sandbox::Sandbox(Mode mode, std::string command) : mode_(mode), command_(std::move(command))
{
    // Sandboxed, the steps need no path into the scratch folder, which is
    // made in $TMPDIR whoever may reach it; unsandboxed, they run in it.
    decide();
    // Sandboxed, the steps run as sandbox_user, in namespaces of their own;
    // unsandboxed as root, never as root: as a uid of lab's own, whose
    // processes RLIMIT_NPROC counts.
    if (sandboxed_ || geteuid() != 0) {
        sandbox_user(uid_, gid_);
        scratch_.emplace("lab-check", scratch_base(!sandboxed_));
    } else {
        own_steps_user(uid_, gid_);
        own_uid_ = true;
        scratch_.emplace("lab-check", scratch_base_for(uid_, gid_));
    }
    path_ = scratch_->path();
    // The steps, run as nobody, must reach out/ (their own) through it, and
    // (unsandboxed) read their inputs in it.
    if (uid_)
        chmod(path_.c_str(), 0711);
}

Sandbox::~Sandbox() = default;

void Sandbox::write(const std::string &name, std::string_view bytes)
{
    fs::path to = fs::path(path_) / name;
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, uid_ ? 0644 : 0600);
    bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    int e = errno;
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    if (!ok)
        throw Failure("cannot write " + to.string() + ": " + strerror(e) + " (is " + path_ + "'s disk full?)");
}

Staged Sandbox::put(const std::string &name, const LearnerFile &file)
{
    write(name, file.bytes());
    return Staged(name);
}

Staged Sandbox::put_own(const std::string &name, std::string_view bytes)
{
    write(name, bytes);
    return Staged(name);
}

Sandbox::Made Sandbox::compile(const std::vector<std::string> &compiler, const Staged &source,
                               const std::string &object)
{
    std::vector<std::string> argv = compiler;
    std::string out = "out/" + object;
    argv.insert(argv.end(), {"-o", out, source.name()});
    Made m{run(argv, {{source.name()}}, kToolLimits, out), std::nullopt};
    if (m.proc.ok())
        m.made = Staged(out);
    return m;
}

Sandbox::Made Sandbox::link(const std::vector<std::string> &linker, const std::vector<Staged> &objects,
                            const std::string &program)
{
    std::vector<std::string> argv = linker;
    std::string out = "out/" + program;
    argv.insert(argv.end(), {"-o", out});
    std::vector<Input> inputs;
    for (const Staged &o : objects) {
        argv.push_back(o.name());
        inputs.push_back({o.name()});
    }
    Made m{run(argv, inputs, kToolLimits, out), std::nullopt};
    if (m.proc.ok())
        m.made = Staged(out);
    return m;
}

Proc Sandbox::run_program(const Staged &program, double seconds)
{
    return run({program.name()}, {{program.name(), true}}, program_limits(seconds));
}

Sandbox::Linked Sandbox::link_and_run(const std::vector<std::string> &linker, const std::vector<Staged> &objects,
                                      const std::string &program, double seconds)
{
    decide();
    if (sandboxed_) {
        std::vector<Input> inputs;
        for (const Staged &o : objects)
            inputs.push_back({o.name()});
        std::vector<std::string> argv = linker;
        argv.insert(argv.end(), {"-o", "out/" + program});
        for (const Staged &o : objects)
            argv.push_back(o.name());
        return link_and_run_in_bwrap(argv, inputs, program, seconds);
    }
    Made m = link(linker, objects, program);
    Linked l{m.proc, std::nullopt};
    if (m.made)
        l.program = run_program(*m.made, seconds);
    return l;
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

void Sandbox::give_folders(bool writes_out, bool learners_code) const
{
    // Unsandboxed, out/ is the steps' to write in when they do, lab's while
    // the learner's program runs, and tmp/ a tool's for its temporary files,
    // never the program's. Sandboxed, both are lab's (a step's output comes
    // back by descriptor).
    struct Folder {
        std::string path;
        bool theirs;
    };
    for (const Folder &f : {Folder{*this / "out", writes_out}, Folder{*this / "tmp", !learners_code}}) {
        if (f.path == *this / "tmp" && sandboxed_)
            continue;
        if (mkdir(f.path.c_str(), 0755) != 0 && errno != EEXIST)
            throw Failure("cannot make " + f.path + ": " + strerror(errno));
        if (uid_ && !sandboxed_ && (chown(f.path.c_str(), f.theirs ? uid_ : 0, f.theirs ? gid_ : 0) != 0 ||
                     chmod(f.path.c_str(), f.theirs ? 0700 : 0755) != 0))
            throw Failure("cannot give " + f.path + " to the sandbox's user: " + strerror(errno));
    }
}

namespace {

// The file a step's output is copied into, open for writing on a
// descriptor below 10: the shell that copies it names the descriptor in a
// redirection, and Debian's sh (dash) reads only one digit there (">&12"
// is "Bad fd number"). A process that inherited more open files than that
// would leave none below 10 free.
int output_descriptor(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Failure("cannot write " + path + ": " + strerror(errno));
    if (fd < 10)
        return fd;
    int low = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    if (low >= 0 && low < 10)
        return low;
    if (low >= 0)
        close(low);
    throw Failure("cannot hand a step its output: descriptors 3 to 9 are all in use (lab was started with "
                  "files open that it does not use; start it from a shell)");
}

}  // namespace

void Sandbox::add_files(std::vector<std::string> &a, const std::string &tool, const std::vector<Input> &inputs,
                        std::vector<int> &fds) const
{
    // A compiler named by its full path outside /usr (a wrapper of the
    // maintainers') is seen there: a copy of that one file, nothing beside
    // it, read from a descriptor lab opened (bwrap, as nobody, may not reach
    // where it is).
    if (tool.rfind('/', 0) == 0 && tool.rfind("/usr/", 0) != 0) {
        int fd = open(tool.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            fds.push_back(fd);
            a.insert(a.end(), {"--perms", "0555", "--ro-bind-data", std::to_string(fd), tool});
        }
    }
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
}

std::vector<std::string> Sandbox::bwrap_argv(const std::vector<std::string> &argv, const std::vector<Input> &inputs,
                                             const Limits &limits, const std::string &output,
                                             std::vector<int> &fds) const
{
    std::vector<std::string> a = sandbox_words(on_path("bwrap"), limits.learners_code);
    // The output's descriptor first, while one below 10 is likeliest free.
    int output_fd = -1;
    if (!output.empty()) {
        output_fd = output_descriptor(*this / output);
        fds.push_back(output_fd);
    }
    add_files(a, limits.learners_code ? "" : argv.empty() ? "" : argv[0], inputs, fds);
    if (limits.learners_code) {
        int fd = learners_filter();
        fds.push_back(fd);
        a.insert(a.end(), {"--seccomp", std::to_string(fd)});
    }
    // A step's output comes back by descriptor: it writes it into out/ of
    // its own working folder, and a shell copies it into the file lab opened
    // in its scratch folder (bwrap, as nobody, needs no path to it). A
    // program that cannot be found exits 127, as a shell's does.
    std::vector<std::string> step = argv;
    if (!output.empty()) {
        a.insert(a.end(), {"--dir", std::string(kWorkFolder) + "/out"});
        step = {"/bin/sh", "-c",
                "command -v -- \"$1\" >/dev/null || exit 127; \"$@\" || exit; exec cat -- \"$0\" >&" +
                    std::to_string(output_fd),
                output};
        step.insert(step.end(), argv.begin(), argv.end());
    }
    close_words(a);
    if (limits.processes > 0)
        a.insert(a.end(), {"prlimit", "--nproc=" + std::to_string(limits.processes), "--"});
    a.insert(a.end(), step.begin(), step.end());
    return a;
}

Proc Sandbox::run(const std::vector<std::string> &argv, const std::vector<Input> &inputs, const Limits &limits,
                  const std::string &output)
{
    decide();
    give_folders(!output.empty(), limits.learners_code);
    ProcOptions o;
    o.timeout = limits.seconds;
    o.cap = limits.output_cap;
    o.contained = true;
    o.throw_if_not_started = false;
    o.limits = rlimits(limits);
    return sandboxed_ ? run_in_bwrap(argv, inputs, limits, output, o) : run_unsandboxed(argv, limits, o);
}

// Unsandboxed: in the scratch folder, where the inputs are, as a uid of
// lab's own when lab is root; temporary files in tmp/.
Proc Sandbox::run_unsandboxed(const std::vector<std::string> &argv, const Limits &limits, ProcOptions &o)
{
    o.cwd = path_;
    o.env = environment_with("TMPDIR", *this / "tmp");
    // RLIMIT_NPROC only for a uid of lab's own: it counts every process
    // of the user, and would refuse a user's program its start where the
    // user runs more (lab not root, with --no-sandbox).
    o.uid = uid_;
    o.gid = gid_;
    if (limits.learners_code && own_uid_ && limits.processes > 0)
        o.limits.push_back({RLIMIT_NPROC, static_cast<rlim_t>(limits.processes)});
    // The learner's program under the sandbox's seccomp filter all the
    // same: no SysV IPC, whose memory outlives it, and no namespaces.
    if (limits.learners_code) {
        int fd = learners_filter();
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            o.seccomp_bpf.append(buf, static_cast<size_t>(n));
        close(fd);
    }
    Proc r = lab::run(argv, o);
    // What the program left running outside its process group (a child
    // that made a session of its own) is its uid's, and that uid lab's.
    if (limits.learners_code && own_uid_)
        kill_every_process_of(uid_, gid_);
    return r;
}

Proc Sandbox::run_in_bwrap(const std::vector<std::string> &argv, const std::vector<Input> &inputs,
                           const Limits &limits, const std::string &output, ProcOptions &o)
{
    std::vector<int> fds;
    Proc r;
    try {
        std::vector<std::string> a = bwrap_argv(argv, inputs, limits, output, fds);
        o.env = std::vector<std::string>{kInsidePath, "LANG=C"};
        o.cwd = "/";   // bwrap, as nobody, may not reach lab's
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
        throw Failure(command_ + ": no sandbox for the learners' files (bwrap cannot make a sandbox here: " + said +
                      "): give --no-sandbox to run them with your own rights");
    }
    if (!output.empty() && r.status == 127) {
        r.not_started = "not found, or not a program";
    } else if (r.status == 1 && r.err.rfind(cannot, 0) == 0) {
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

namespace {

// link_then_run's record of the link (system/inside/link_then_run.cpp):
// whole, or not yet; and after it, when the program could not be started,
// "exec ERRNO".
bool read_link_record(const std::string &s, Proc *link = nullptr, std::string *after = nullptr)
{
    size_t head = s.find('\n');
    if (head == std::string::npos || head > 200)
        return false;
    int status, signal, timed_out, too_much, exec_errno;
    unsigned long long out_bytes, err_bytes;
    std::string h = s.substr(0, head);
    if (sscanf(h.c_str(), "%d %d %d %d %d %llu %llu", &status, &signal, &timed_out, &too_much, &exec_errno,
               &out_bytes, &err_bytes) != 7 ||
        out_bytes > s.size() || err_bytes > s.size() || s.size() - head - 1 < out_bytes + err_bytes)
        return false;
    if (link) {
        link->status = status;
        link->signal = signal;
        link->timed_out = timed_out;
        link->too_much = too_much;
        link->not_started = exec_errno ? strerror(exec_errno) : "";
        link->out = s.substr(head + 1, out_bytes);
        link->err = s.substr(head + 1 + out_bytes, err_bytes);
    }
    if (after)
        *after = s.substr(head + 1 + out_bytes + err_bytes);
    return true;
}

// The program's limits as link_then_run takes them: "RESOURCE=VALUE,...".
std::string limits_word(const Limits &l)
{
    std::vector<std::pair<int, rlim_t>> all = rlimits(l);
    if (l.processes > 0)
        all.push_back({RLIMIT_NPROC, static_cast<rlim_t>(l.processes)});
    std::string word;
    for (const auto &[resource, value] : all)
        word += (word.empty() ? "" : ",") + std::to_string(resource) + "=" + std::to_string(value);
    return word;
}

// link_then_run's bytes in a memory file, for bwrap to copy in.
int link_then_run_file()
{
    std::string_view bytes = link_then_run_image();
    int fd = memfd_create("lab-link-then-run", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        int e = errno;
        if (fd >= 0)
            close(fd);
        throw Failure(std::string("cannot make a memory file for the sandbox's step: ") + strerror(e));
    }
    return fd;
}

}  // namespace

Sandbox::Linked Sandbox::link_and_run_in_bwrap(const std::vector<std::string> &argv, const std::vector<Input> &inputs,
                                               const std::string &program, double seconds)
{
    const Limits tool = kToolLimits, prog = program_limits(seconds);
    const std::string runner = "/lab/link_then_run";
    std::vector<int> fds;
    int stage[2] = {-1, -1};
    Proc r;
    try {
        std::vector<std::string> a = sandbox_words(on_path("bwrap"), false);
        add_files(a, argv[0], inputs, fds);
        int image = link_then_run_file();
        fds.push_back(image);
        a.insert(a.end(), {"--perms", "0555", "--ro-bind-data", std::to_string(image), runner});
        a.insert(a.end(), {"--dir", std::string(kWorkFolder) + "/out"});
        close_words(a);
        int filter = learners_filter();
        fds.push_back(filter);
        if (pipe2(stage, O_CLOEXEC) != 0)
            throw Failure(std::string("cannot make a pipe: ") + strerror(errno));
        fds.push_back(stage[1]);
        a.insert(a.end(), {runner, std::to_string(stage[1]), std::to_string(filter), std::to_string(tool.seconds),
                           std::to_string(tool.output_cap), limits_word(prog), "--"});
        a.insert(a.end(), argv.begin(), argv.end());
        a.insert(a.end(), {"--", "out/" + program});

        ProcOptions o;
        o.timeout = tool.seconds + 5;   // link_then_run stops the link at tool.seconds
        o.cap = prog.output_cap;        // the linker's output comes on the stage pipe
        o.contained = true;
        o.throw_if_not_started = false;
        // The tool's limits, raised where the program's are higher (a long
        // --timeout's CPU time), since link_then_run may only lower them.
        o.limits = rlimits(tool);
        for (auto &[resource, value] : o.limits)
            for (const auto &[its, program_value] : rlimits(prog))
                if (its == resource)
                    value = std::max(value, program_value);
        o.env = std::vector<std::string>{kInsidePath, "LANG=C"};
        o.cwd = "/";
        o.pass_fds = fds;
        o.uid = uid_;
        o.gid = gid_;
        o.stage = stage[0];
        o.stage_done = [](const std::string &said) { return read_link_record(said); };
        o.after_stage = prog.seconds;
        r = lab::run(a, o);
    } catch (...) {
        for (int fd : fds)
            close(fd);
        if (stage[0] >= 0)
            close(stage[0]);
        throw;
    }
    for (int fd : fds)
        close(fd);
    close(stage[0]);
    return linked(std::move(r));
}

Sandbox::Linked Sandbox::linked(Proc r) const
{
    if (!r.not_started.empty())
        throw Failure(command_ + ": cannot run bwrap, which makes the sandbox: " + r.not_started);
    // The link's record says how it went; what follows it is the program's.
    Linked l;
    std::string after;
    if (!read_link_record(r.stage, &l.link, &after)) {
        if (r.timed_out) {   // the linker, and link_then_run with it
            l.link.timed_out = true;
            return l;
        }
        std::string said = r.err.substr(0, r.err.find('\n'));
        if (r.err.rfind("bwrap: ", 0) == 0)
            throw Failure(command_ + ": no sandbox for the learners' files (bwrap cannot make a sandbox here: " +
                          said + "): give --no-sandbox to run them with your own rights");
        throw Failure(command_ + ": the sandbox's link step ended without a word on the link" +
                      (said.empty() ? std::string() : ": " + said));
    }
    if (!l.link.ok())
        return l;
    Proc &p = l.program.emplace(std::move(r));
    p.stage.clear();
    if (after.rfind("fault ", 0) == 0)   // link_then_run's own, not the program's
        throw Failure(command_ + ": the sandbox's link step failed after the link: " +
                      after.substr(6, after.find('\n') - 6));
    int e = 0;
    if (sscanf(after.c_str(), "exec %d", &e) == 1 && e > 0) {
        p.not_started = strerror(e);
        p.status = -1;
    } else if (p.status > 128 && p.status < 128 + 65) {   // bwrap's word for a signal
        p.signal = p.status - 128;
        p.status = -1;
    }
    return l;
}

}  // namespace lab
