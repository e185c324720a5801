// Where a learner's file is compiled, linked and run: a scratch folder of
// lab's own, and for each step a throwaway sandbox that bubblewrap (bwrap)
// makes around it: one to compile, one to link and then run the program.
//
// A learner's file is hostile until proven otherwise. Each step (compiling
// it, linking it, running the program) sees only a fresh working folder,
// holding read-only copies of the files the step needs, and the system's
// toolchain folders (/usr), read-only. It has no network, no terminal, no
// view of other processes, of the scratch folder, of the learner's folders
// or of lab; its environment is PATH and LANG=C; it runs under limits of
// memory, processes, file size and CPU time, and everything it started is
// killed when the step ends or runs out of time. The compiler and the
// linker may write in their working folder and /tmp (size-capped tmpfs)
// and write their output into out/, the one folder of the scratch folder a
// step may write in; the program may make no file (a seccomp filter
// refuses every way to make one, since it shares the linker's sandbox, and
// every way to make bwrap's own process in it, which no filter holds, make
// one for it) and no namespace of its own; its output comes back through
// pipes. Run as root,
// lab runs the steps as another user (sandbox_user), who must pass through
// the folders down to the scratch folder (scratch_base).
//
// Without bwrap (or where it cannot make its namespaces) the same steps run
// in the scratch folder with the same limits, but with the rights of the
// user, or (lab being root) of a uid of lab's own (own_steps_user), never
// root's, who may write only in out/ and tmp/ while a tool runs, and in
// neither while the program runs: Sandbox::Mode says whether that is
// allowed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/learner_file.h"
#include "system/process.h"
#include "system/scratch.h"

namespace lab {

// What one step may use.
struct Limits {
    double seconds;        // on the clock
    size_t output_cap;     // bytes on stdout, and on stderr
    uint64_t memory;       // bytes: of data for a tool (heap, stacks, private
                           // mappings), of address space for the program
                           // (shared mappings too), each process
    uint64_t file_size;    // bytes of any one file it writes
    int processes;         // processes and threads at once (in the sandbox only)
    int files;             // open at once, each process
    int cpu_seconds;       // of CPU time
    bool learners_code;    // what runs is the learner's program, not a tool
};
// The compiler and the linker: generous, since they are not the learner's
// code, but bounded (an `#include </dev/zero>` or an `.incbin` of a huge file
// stops here). lld and mold start a thread per processor.
extern const Limits kToolLimits;
// The learner's program, which prints one line: `seconds` is set per check.
Limits program_limits(double seconds);
// The size of the working folder's tmpfs, and of /tmp's.
constexpr uint64_t kTmpfsBytes = 64 << 20;

// Whom the steps run as when lab runs as root (0 when it does not): the uid
// (and gid) that $LAB_STEPS_UID names, else the user labcheck (which an
// autograder's image makes), else nobody, so that their processes are
// counted (root's are not), own nothing of the system's, and cannot signal
// or read lab, which stays root.
constexpr char kStepsUid[] = "LAB_STEPS_UID";
void sandbox_user(uid_t &uid, gid_t &gid);

// A uid (and the gid of the same number) that no account has and that no
// process outside lab's steps runs as, for steps that run as root's without
// a sandbox: their processes are then all that RLIMIT_NPROC counts (it
// never binds root, and counts every process of nobody's), and killing every
// process of that uid reaches nothing else. $LAB_STEPS_UID when set; else
// one near the top of the uids, chosen by lab's process id, so that checks
// that run at once each have their own. Throws lab::Failure when none is
// free.
void own_steps_user(uid_t &uid, gid_t &gid);
// Kills every process that runs as uid (a uid of lab's own), whoever's
// child it is.
void kill_every_process_of(uid_t uid, gid_t gid);

// The folder scratch folders are made in: $TMPDIR (else /tmp); or, when
// steps run in it unsandboxed, /tmp if the sandbox's user (nobody, when lab
// is root) cannot pass through $TMPDIR, as in a folder of mode 0700 that
// mktemp -d made, or under /root. (Sandboxed, a step needs no path into the
// scratch folder: bwrap is handed what it needs by descriptor.)
std::string scratch_base(bool steps_run_in_it = true);
// The same, for steps that run as uid, gid.
std::string scratch_base_for(uid_t uid, gid_t gid);

// A file in the scratch folder that a step may take: only a Sandbox makes
// one, of a learner's file (LearnerFile), of lab's own bytes (a shipped
// object) or of what a step made. Its name is relative to the scratch
// folder, and the same in a step's working folder.
class Staged {
public:
    const std::string &name() const { return name_; }

private:
    friend class Sandbox;
    explicit Staged(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

class Sandbox {
public:
    enum class Mode {
        Auto,       // sandboxed where bwrap works, else not (and said once on stderr)
        Required,   // sandboxed, or lab::Failure naming the package (not tried
                    // first: the caller knows bwrap works, as lab grade does)
        Off,        // never (lab check --no-sandbox)
    };
    // Decides whether to sandbox (bwrap is tried once; Required without it
    // throws lab::Failure), and makes the scratch folder, a ScratchFolder:
    // in $TMPDIR when sandboxed, else under scratch_base() (throws
    // lab::Failure when it cannot).
    explicit Sandbox(Mode mode, std::string command = "lab check");
    ~Sandbox();   // removes the scratch folder, whatever it holds
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    // The scratch folder, and a path in it. Steps find their inputs at the
    // same relative names, and write into out/.
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

    // The door to the steps. Files go in as copies, at a name of lab's (a
    // relative path): the learner's file, or lab's own bytes.
    Staged put(const std::string &name, const LearnerFile &file);
    Staged put_own(const std::string &name, std::string_view bytes);

    // The steps, each of which chooses its own limits (kToolLimits for the
    // compiler and the linker, program_limits() for the program), and
    // whether it runs sandboxed, as root's, or with the user's rights, as
    // the Sandbox decided. A step that makes a file writes it at out/NAME;
    // `made` holds it when the step succeeded. A program that cannot be run
    // is said in Proc::not_started. Interrupted and lab::Failure as lab::run.
    struct Made {
        Proc proc;
        std::optional<Staged> made;
    };
    // compiler... -o out/OBJECT SOURCE
    Made compile(const std::vector<std::string> &compiler, const Staged &source, const std::string &object);
    // linker... -o out/PROGRAM OBJECTS..., and then, when that succeeded, the
    // program, for `seconds`, each under its own limits and time. Sandboxed,
    // both run in one sandbox (it costs one bwrap, not two): lab's own
    // link_then_run links, then becomes the program under the program's
    // limits and a seccomp filter that lets it make no file, so that the
    // linker's writable folders are no use to it. Unsandboxed, one after the
    // other, the program with nothing but its own file.
    struct Linked {
        Proc link;
        std::optional<Proc> program;   // when the link succeeded
    };
    Linked link_and_run(const std::vector<std::string> &linker, const std::vector<Staged> &objects,
                        const std::string &program, double seconds);

    // Whether the steps run sandboxed (after the first), and why not.
    bool sandboxed();
    const std::string &why_not() const { return why_not_; }

    // Empty when bwrap can sandbox a step here, else why not (one line).
    static std::string unavailable();

private:
    // A file a step reads: put at `name` in its working folder.
    struct Input {
        std::string name;
        bool executable = false;
    };
    // Runs argv (argv[0] found along PATH; paths relative to the working
    // folder) with the inputs, read-only, under the limits; a step that
    // writes a file (output, "out/NAME") finds out/ there.
    Proc run(const std::vector<std::string> &argv, const std::vector<Input> &inputs, const Limits &limits,
             const std::string &output = "");
    Made link(const std::vector<std::string> &linker, const std::vector<Staged> &objects, const std::string &program);
    Proc run_program(const Staged &program, double seconds);
    Linked link_and_run_in_bwrap(const std::vector<std::string> &argv, const std::vector<Input> &inputs,
                                 const std::string &program, double seconds);
    Linked linked(Proc r) const;
    void add_files(std::vector<std::string> &a, const std::string &tool, const std::vector<Input> &inputs,
                   std::vector<int> &fds) const;
    Proc run_unsandboxed(const std::vector<std::string> &argv, const Limits &limits, ProcOptions &o);
    Proc run_in_bwrap(const std::vector<std::string> &argv, const std::vector<Input> &inputs, const Limits &limits,
                      const std::string &output, ProcOptions &o);
    void write(const std::string &name, std::string_view bytes);
    void decide();
    void give_folders(bool writes_out, bool learners_code) const;
    std::vector<std::string> bwrap_argv(const std::vector<std::string> &argv, const std::vector<Input> &inputs,
                                        const Limits &limits, const std::string &output, std::vector<int> &fds) const;

    Mode mode_;
    std::string command_;
    std::optional<ScratchFolder> scratch_;
    std::string path_;
    bool decided_ = false, sandboxed_ = false;
    std::string why_not_;
    uid_t uid_ = 0;   // whom the steps run as, when lab is root
    gid_t gid_ = 0;
    bool own_uid_ = false;   // a uid no other process has: RLIMIT_NPROC binds it
};

}  // namespace lab
