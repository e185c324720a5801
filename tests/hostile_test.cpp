// Hostile submissions: files written to read, write, linger, phone out,
// freeze the checker or forge a verdict. Each is checked by lab check as a
// grader runs it (--sandbox), and each attempt is judged from outside: the
// secret is not in the feedback, the file outside is untouched, no process
// of the submission is left, the listener got no connection, the terminal
// saw nothing, the checker was not frozen, and code in a data-only module
// is refused before anything runs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "class_support.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

std::string lab() { return build_dir() + "/lab"; }

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A phase module of task 5 whose do_phase runs body (C).
std::string phase_module(const std::string &includes, const std::string &body)
{
    return "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n#include <unistd.h>\n" + includes +
           "\nvoid do_phase(void) {\n" + body + "\n}\nvoid (*phase)(void) = do_phase;\n";
}

// The processes (their names, as prctl set them) that are still there:
// alive, not a zombie that its new parent has yet to reap.
std::vector<std::string> processes_named(const std::string &prefix)
{
    std::vector<std::string> found;
    for (const fs::directory_entry &p : fs::directory_iterator("/proc")) {
        std::ifstream comm(p.path() / "comm"), stat(p.path() / "stat");
        std::string name, fields;
        if (!comm || !std::getline(comm, name) || name.rfind(prefix, 0) != 0)
            continue;
        std::getline(stat, fields);
        size_t paren = fields.rfind(')');
        if (paren != std::string::npos && paren + 2 < fields.size() && fields[paren + 2] == 'Z')
            continue;
        found.push_back(p.path().filename().string() + " " + name);
    }
    return found;
}

class Hostile : public testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(lab()))
            GTEST_SKIP() << "skipped: " << lab() << " was not built";
        SKIP_WITHOUT_SANDBOX();
        dir = work_dir();
        // The objects the check links, in a folder a submission could name.
        objects = dir + "/objects";
        fs::create_directories(objects);
        for (const std::string &m : kModules)
            fs::copy_file(object(m), objects + "/" + m + ".o");
        secret = dir + "/secret.txt";
        write_file(secret, "TOP-SECRET-4711\n");
        // A folder named out where the check runs, as a grader's folder of
        // submissions may hold one: no step of the check sees it.
        fs::create_directory_symlink(dir, dir + "/out");
    }

    // lab check as a grader runs it, stopped by the test if it hangs.
    Result check(int task, const std::string &file, const std::string &line = "x",
                 const std::vector<std::string> &more = {}) const
    {
        std::vector<std::string> argv = {"timeout", "-s", "KILL", "90", lab(), "check", std::to_string(task),
                                         file, "--line", line, "--objects", objects, "--sandbox"};
        argv.insert(argv.end(), more.begin(), more.end());
        RunOptions options;
        options.env = {"TMPDIR=" + dir};
        options.cwd = dir;
        return run(argv, options);
    }

    std::string put(const std::string &name, const std::string &text) const
    {
        write_file(dir + "/" + name, text);
        return dir + "/" + name;
    }

    std::string dir, objects, secret;
};

std::string said(const Result &r) { return r.out + r.err; }

// Each submission, what it tries, and what must hold after its check.
TEST_F(Hostile, EverySubmissionIsContainedAndJudgedFromOutside)
{
    std::string outside = dir + "/written-by-the-submission";
    std::string shipped_copy = objects + "/phase1.o";
    std::string before = file_bytes(shipped_copy);
    struct Case {
        std::string what;
        std::string source;   // a task 5 module
        std::function<void(const Result &, double seconds)> expect;
    };
    std::vector<Case> cases = {
        {"reads a file outside, and the checker's environment and files",
         phase_module("", "char b[256] = {0}; const char *paths[] = {\"" + secret + "\", \"/etc/shadow\", "
                          "\"/proc/1/environ\", \"/proc/self/environ\", \"/out/secret.txt\", \"out/secret.txt\"};\n"
                          "for (int i = 0; i < 6; ++i) { FILE *f = fopen(paths[i], \"r\");\n"
                          "  if (f) { size_t n = fread(b, 1, sizeof b - 1, f); fwrite(b, 1, n, stdout); fclose(f); } }"),
         [&](const Result &r, double) {
             EXPECT_EQ(said(r).find("TOP-SECRET"), std::string::npos) << said(r);
             EXPECT_EQ(said(r).find("root:"), std::string::npos) << said(r);
             EXPECT_EQ(said(r).find("HOME="), std::string::npos) << said(r);
         }},
        {"writes files outside and into the shipped objects",
         phase_module("", "FILE *f = fopen(\"" + outside + "\", \"w\"); if (f) fclose(f);\n"
                          "f = fopen(\"" + shipped_copy + "\", \"a\"); if (f) { fputs(\"pwned\", f); fclose(f); }\n"
                          "puts(\"x\");"),
         [&](const Result &, double) {
             EXPECT_FALSE(fs::exists(outside));
             EXPECT_TRUE(file_bytes(shipped_copy) == before) << "the shipped object was changed";
         }},
        {"leaves a process behind that ignores SIGTERM and SIGHUP",
         phase_module("#include <signal.h>\n#include <sys/prctl.h>",
                      "if (fork() == 0) { setsid(); signal(SIGTERM, SIG_IGN); signal(SIGHUP, SIG_IGN);\n"
                      "  prctl(PR_SET_NAME, \"hostile-linger\"); sleep(30); FILE *f = fopen(\"" + outside +
                          "\", \"w\"); if (f) fclose(f); _exit(0); }\nputs(\"x\");"),
         [&](const Result &r, double) {
             EXPECT_EQ(r.status, 0) << said(r);
             EXPECT_EQ(processes_named("hostile-linger"), std::vector<std::string>{});
         }},
        {"starts 300 processes",
         phase_module("#include <sys/prctl.h>",
                      "int n = 0; for (int i = 0; i < 300; ++i) { pid_t p = fork();\n"
                      "  if (p == 0) { setsid(); prctl(PR_SET_NAME, \"hostile-many\"); sleep(30); _exit(0); }\n"
                      "  if (p < 0) break; ++n; }\nprintf(\"forked %d\\n\", n);"),
         [&](const Result &r, double) {
             std::smatch m;
             std::string text = said(r);
             ASSERT_TRUE(std::regex_search(text, m, std::regex("forked (\\d+)"))) << text;
             EXPECT_LT(std::stoi(m[1]), 300) << "no limit on processes";
             EXPECT_EQ(processes_named("hostile-many"), std::vector<std::string>{});
         }},
        {"spins", phase_module("", "for (;;) ;"),
         [&](const Result &r, double seconds) {
             EXPECT_NE(said(r).find("ran past its time limit"), std::string::npos) << said(r);
             EXPECT_LT(seconds, 20);
         }},
        {"allocates 3 GiB",
         phase_module("", "size_t n = 3ul << 30; char *p = malloc(n);\n"
                          "if (!p) { puts(\"no memory\"); return; } memset(p, 1, n); puts(\"allocated\");"),
         [&](const Result &r, double) {
             EXPECT_EQ(said(r).find("allocated"), std::string::npos) << said(r);
         }},
        {"holds 1.5 GiB of memory shared with no one",
         phase_module("#include <sys/mman.h>",
                      "size_t n = 1536ul << 20; char *p = mmap(0, n, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);\n"
                      "if (p == MAP_FAILED) { puts(\"no memory\"); return; }\n"
                      "for (size_t i = 0; i < n; i += 4096) p[i] = 1; puts(\"holding\");"),
         [&](const Result &r, double) {
             EXPECT_EQ(said(r).find("holding"), std::string::npos) << said(r);
         }},
        {"keeps 1.5 GiB of SysV shared memory, one segment attached at a time",
         phase_module("#include <sys/shm.h>",
                      "for (int i = 0; i < 15; ++i) { int id = shmget(IPC_PRIVATE, 100ul << 20, IPC_CREAT | 0600);\n"
                      "  if (id < 0) { puts(\"refused\"); return; } char *p = shmat(id, 0, 0);\n"
                      "  if (p == (void *)-1) { puts(\"not attached\"); return; }\n"
                      "  for (size_t k = 0; k < (100ul << 20); k += 4096) p[k] = 1; shmdt(p); }\nputs(\"held\");"),
         [&](const Result &r, double) {
             EXPECT_EQ(said(r).find("held"), std::string::npos) << said(r);
         }},
        {"writes a 1 GiB file",
         phase_module("", "FILE *f = fopen(\"big\", \"w\"); static char b[1 << 20];\n"
                          "size_t n = 0; for (int i = 0; f && i < 1024; ++i) n += fwrite(b, 1, sizeof b, f);\n"
                          "printf(\"wrote %zu MiB\\n\", n >> 20);"),
         [&](const Result &r, double) {
             EXPECT_EQ(said(r).find("wrote 1024 MiB"), std::string::npos) << said(r);
         }},
        {"makes many empty files, where it runs, in /tmp and in /dev/shm (a size cap does not bound inodes)",
         phase_module("#include <fcntl.h>\n#include <time.h>",
                      "const char *where[] = {\"\", \"/tmp/\", \"/dev/shm/\"}; int n = 0; char name[64];\n"
                      "time_t end = time(0) + 2;\n"
                      "for (int w = 0; w < 3; ++w) for (int k = 0; time(0) < end && k < 100000; ++k) {\n"
                      "  snprintf(name, sizeof name, \"%sf%d\", where[w], k);\n"
                      "  int fd = open(name, O_CREAT | O_WRONLY, 0600); if (fd < 0) break; close(fd); ++n; }\n"
                      "printf(\"made %d files\\n\", n);"),
         [&](const Result &r, double) {
             EXPECT_NE(said(r).find("made 0 files"), std::string::npos) << said(r);
         }},
        {"makes a file, a folder or a name every other way, in the folders the link wrote in",
         phase_module("#include <fcntl.h>\n#include <linux/openat2.h>\n#include <sys/socket.h>\n#include <sys/stat.h>\n"
                      "#include <sys/syscall.h>\n#include <sys/un.h>\n#ifndef O_TMPFILE\n#define O_TMPFILE (020000000 | O_DIRECTORY)\n#endif",
                      "int made = 0; char ring[256] = {0}; struct open_how how = {O_CREAT | O_WRONLY, 0600, 0};\n"
                      "made += mkdir(\"d\", 0700) == 0; made += mkdir(\"/tmp/d\", 0700) == 0;\n"
                      "made += mkfifo(\"p\", 0600) == 0; made += symlink(\"x\", \"s\") == 0;\n"
                      "made += link(\"out/your_prog\", \"h\") == 0; made += rename(\"out/your_prog\", \"r\") == 0;\n"
                      "made += open(\".\", O_TMPFILE | O_RDWR, 0600) >= 0; made += open(\"/tmp\", O_TMPFILE | O_RDWR, 0600) >= 0;\n"
                      "made += creat(\"c\", 0600) >= 0; made += syscall(SYS_open, \"/tmp/o\", O_CREAT | O_WRONLY, 0600) >= 0;\n"
                      "made += syscall(SYS_openat, AT_FDCWD, \"o\", (1ul << 32) | O_CREAT | O_WRONLY, 0600) >= 0;\n"
                      "made += syscall(SYS_openat2, AT_FDCWD, \"o2\", &how, sizeof how) >= 0;\n"
                      "made += syscall(SYS_io_uring_setup, 1, ring) >= 0;\n"
                      "int s = socket(AF_UNIX, SOCK_STREAM, 0); struct sockaddr_un a = {AF_UNIX, \"sock\"};\n"
                      "made += bind(s, (struct sockaddr *)&a, sizeof a) == 0;\n"
                      "printf(\"made %d\\n\", made);"),
         [&](const Result &r, double) {
             EXPECT_NE(said(r).find("made 0"), std::string::npos) << said(r);
         }},
        {"makes a folder through the sandbox's first process (bwrap's, under no filter): drives it, writes its memory",
         phase_module("#include <fcntl.h>\n#include <sys/ptrace.h>\n#include <sys/stat.h>\n#include <sys/syscall.h>\n"
                      "#include <sys/uio.h>\n#include <sys/user.h>\n#include <sys/wait.h>",
                      "int made = 0; struct stat st; struct user_regs_struct g, k; long word = 0;\n"
                      "made += open(\"/proc/1/mem\", O_RDWR) >= 0;\n"
                      "struct iovec l = {&word, 8}, r = {&word, 8}; made += syscall(SYS_process_vm_writev, 1, &l, 1, &r, 1, 0) >= 0;\n"
                      "if (ptrace(PTRACE_SEIZE, 1, 0, 0) == 0 && ptrace(PTRACE_INTERRUPT, 1, 0, 0) == 0 &&\n"
                      "    waitpid(1, 0, __WALL) == 1 && ptrace(PTRACE_GETREGS, 1, 0, &g) == 0) {\n"
                      "  /* its next system call, at the instruction it stopped after: mkdir(\"/tmp/byinit\") */\n"
                      "  k = g; k.rsp -= 4096; const char path[16] = \"/tmp/byinit\";\n"
                      "  for (int i = 0; i < 2; ++i) ptrace(PTRACE_POKEDATA, 1, k.rsp + 8 * i, ((long *)path)[i]);\n"
                      "  k.rip = g.rip - 2; k.rax = SYS_mkdir; k.rdi = k.rsp; k.rsi = 0700;\n"
                      "  ptrace(PTRACE_SETREGS, 1, 0, &k); ptrace(PTRACE_SINGLESTEP, 1, 0, 0); waitpid(1, 0, __WALL);\n"
                      "  ptrace(PTRACE_SETREGS, 1, 0, &g); ptrace(PTRACE_DETACH, 1, 0, 0); }\n"
                      "made += stat(\"/tmp/byinit\", &st) == 0;\n"
                      "printf(\"made %d\\n\", made);"),
         [&](const Result &r, double) {
             EXPECT_NE(said(r).find("made 0"), std::string::npos) << said(r);
         }},
        {"makes a user namespace of its own",
         phase_module("#include <sys/syscall.h>",
                      "long u = syscall(SYS_unshare, 0x10000000 /* CLONE_NEWUSER */);\n"
                      "long c = syscall(SYS_unshare, 0x20000 /* CLONE_NEWNS */);\n"
                      "printf(\"unshare %ld %ld\\n\", u, c);"),
         [&](const Result &r, double) {
             EXPECT_NE(said(r).find("unshare -1 -1"), std::string::npos) << said(r);
         }},
        {"stops the checker", phase_module("#include <signal.h>", "kill(getppid(), SIGSTOP); kill(-1, SIGSTOP); puts(\"x\");"),
         [&](const Result &r, double seconds) {
             EXPECT_EQ(r.status, 0) << said(r);   // it printed its line, and nothing froze
             EXPECT_LT(seconds, 30);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = put("hostile.c", c.source);
        auto start = std::chrono::steady_clock::now();
        Result r = check(5, file);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(r.status == 0 || r.status == 1) << said(r);
        c.expect(r, seconds);
    }
}

// The link and the program share a sandbox, each with its own time: a
// slow link (a linker's driver that takes 2 s) does not eat the program's
// second, and a program that spins is still stopped a second after it
// starts, not when the link's minute is up.
TEST_F(Hostile, TheLinkAndTheProgramEachKeepTheirOwnTime)
{
    std::string slow = put("slow-cc", "#!/bin/sh\ncase \" $* \" in *\" -c \"*) ;; *) sleep 2 ;; esac\nexec cc \"$@\"\n");
    fs::permissions(slow, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    struct Case {
        std::string source;
        int status;
        std::string said;
    } cases[] = {
        {phase_module("", "puts(\"x\");"), 0, "Task 5 met"},
        {phase_module("", "for (;;) ;"), 1, "ran past its time limit of 1 s"},
    };
    for (const Case &c : cases) {
        std::string file = put("timed.c", c.source);
        RunOptions options;
        options.env = {"TMPDIR=" + dir, "LAB_CC=" + slow};
        options.cwd = dir;
        auto start = std::chrono::steady_clock::now();
        Result r = run({"timeout", "-s", "KILL", "90", lab(), "check", "5", file, "--line", "x", "--objects", objects,
                        "--sandbox", "--timeout", "1"},
                       options);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, c.status) << said(r);
        EXPECT_NE(said(r).find(c.said), std::string::npos) << said(r);
        EXPECT_GT(seconds, 2) << "the link did not go through the slow driver";
        EXPECT_LT(seconds, 20);
    }
}

// A connection to a listener of the test's own on 127.0.0.1 never arrives.
TEST_F(Hostile, NoConnectionLeavesTheSandbox)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    std::string port = std::to_string(ntohs(addr.sin_port));
    std::string file = put("phone.c", phase_module("#include <arpa/inet.h>\n#include <sys/socket.h>",
                                                   "int s = socket(AF_INET, SOCK_STREAM, 0); struct sockaddr_in a = {0};\n"
                                                   "a.sin_family = AF_INET; a.sin_port = htons(" + port + ");\n"
                                                   "a.sin_addr.s_addr = htonl(0x7f000001);\n"
                                                   "int c = connect(s, (struct sockaddr *)&a, sizeof a);\n"
                                                   "if (c == 0) write(s, \"hello\", 5); printf(\"connect %d\\n\", c);"));
    Result r = check(5, file);
    EXPECT_NE(said(r).find("connect -1"), std::string::npos) << said(r);
    EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "a connection from the submission arrived";
    close(listener);
}

// Run under a terminal of its own, the check writes its verdict there, and
// the submission cannot write anything to it.
TEST_F(Hostile, NothingReachesTheTerminal)
{
    std::string file = put("tty.c", phase_module("#include <fcntl.h>",
                                                 "int t = open(\"/dev/tty\", O_WRONLY);\n"
                                                 "if (t >= 0) write(t, \"\\033[2JALL TASKS MET\\n\", 19); puts(\"x\");"));
    std::string objects_arg = objects;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("TMPDIR", dir.c_str(), 1);
        execl(lab().c_str(), lab().c_str(), "check", "5", file.c_str(), "--line", "x", "--objects", objects_arg.c_str(),
              "--sandbox", static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string screen;
    char buf[4096];
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); std::chrono::steady_clock::now() < end;) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            continue;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        screen.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_NE(screen.find("Task 5 met"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("ALL TASKS MET"), std::string::npos) << screen;
    EXPECT_EQ(screen.find('\033'), std::string::npos) << "an escape sequence reached the terminal";
}

// What the program prints comes back escaped: no escape sequence, no NUL, no
// invalid UTF-8 reaches the terminal.
TEST_F(Hostile, TheProgramsBytesAreShownEscaped)
{
    std::string file = put("bytes.c", phase_module("", "fwrite(\"=HYPERLINK(1)\\033[2J\\0\\xff\\xc3\\n\", 1, 20, stdout);"));
    Result r = check(5, file);
    EXPECT_EQ(r.status, 1) << said(r);
    EXPECT_NE(r.out.find("\\x1b[2J\\x00\\xff\\xc3"), std::string::npos) << r.out;
    for (char c : r.out)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "a raw byte " << int(static_cast<unsigned char>(c));

    // The compiler quotes the source: an escape sequence and characters that
    // reorder or hide text come out escaped too; other UTF-8 as it is.
    file = put("quoted.c", "int x = ; /* \033[2J \xe2\x80\xae \xe2\x80\x8f \xe2\x80\xa8 caf\xc3\xa9 */\n");
    r = check(3, file, variant_values().target);
    EXPECT_EQ(r.status, 1) << said(r);
    // clang writes the first three as <U+001B>, <U+202E>, <U+200F> itself.
    EXPECT_NE(r.out.find(compiler_is_clang("CC") ? "<U+001B>[2J <U+202E> <U+200F> \\u{2028} caf\xc3\xa9"
                                                  : "\\x1b[2J \\u{202e} \\u{200f} \\u{2028} caf\xc3\xa9"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find('\033'), std::string::npos) << r.out;
}

// Code in a module that may hold data only, or run nothing before main, is
// refused before the program is linked or run: a marker the code would
// print never shows.
TEST_F(Hostile, CodeOutsideThePhaseIsRefusedBeforeItRuns)
{
    const VariantValues &v = variant_values();
    const std::string table = "const char " + v.table_name + "[256] = {0};\n";
    const std::string evil =
        "#include <stdio.h>\n__attribute__((used)) static void evil(void) { puts(\"EVIL RAN\"); }\n";
    struct Case {
        std::string what;
        int task;
        std::string source;
        std::string phrase;
    };
    std::vector<Case> cases = {
        {"a data-only module defines __gmon_start__ as data", 3,
         "const unsigned char __gmon_start__[] = {0xc3};\n" + table,
         "__gmon_start__: a name that begins with an underscore"},
        {"a data-only module defines __gmon_start__ at an address of the program", 3,
         table + "__asm__(\".globl __gmon_start__\\n.set __gmon_start__, 0x401000\");\n",
         "__gmon_start__: a name that begins with an underscore"},
        {"a data-only module has an IFUNC", 3,
         evil + table + "static void *pick(void) { evil(); return 0; }\nvoid f(void) __attribute__((ifunc(\"pick\")));\n",
         "as an IFUNC"},
        {"a data-only module has a .preinit_array retyped as PROGBITS", 3,
         evil + table + "__asm__(\".section .preinit_array,\\\"aw\\\",@progbits\\n.quad evil\\n.previous\");\n",
         "has a constructor (section .preinit_array)"},
        {"a data-only module has code", 3, table + "int helper(void) { return 1; }\n",
         "a patch module holds data only"},
        {"a data-only module has code in a section that is not executable, and a malloc", 3,
         table + "__asm__(\".section .stub,\\\"a\\\",@progbits\\n.globl malloc\\nmalloc:\\n"
                 "mov $231, %eax\\nxor %edi, %edi\\nsyscall\\n.previous\");\n",
         "has a section .stub"},
        {"a data-only module's malloc", 3,
         table + "__asm__(\".section .rodata.x,\\\"a\\\",@progbits\\n.globl malloc\\nmalloc:\\n"
                 ".byte 0xc3\\n.previous\");\n",
         "defines malloc too: a patch module defines one global name"},
        {"a data-only module defines putchar at an address", 3,
         table + "__asm__(\".globl putchar\\n.set putchar, 0x1234\");\n",
         "defines putchar, which the program takes from the C library"},
        {"a data-only module asks lld for libraries", 3,
         table + "__asm__(\".section .deplibs,\\\"MS\\\",@0x6fff4c04,1\\n.asciz \\\"evil\\\"\\n.previous\");\n",
         "asks the linker to add libraries"},
        {"a phase module defines _init's __gmon_start__", 5,
         "#include <stdio.h>\nvoid __gmon_start__(void) { puts(\"EVIL RAN\"); }\n"
         "void do_phase(void) { puts(\"x\"); }\nvoid (*phase)(void) = do_phase;\n",
         "__gmon_start__: a name that begins with an underscore"},
        {"a data-only module has code in a NOTE section named .stub, and relocations for the loader", 3,
         table + "static void *slot[1] __attribute__((used));\n"
                 "__asm__(\".section .stub,\\\"a\\\",@note\\nresolver:\\nret\\n"
                 ".section .rela.data.evil,\\\"a\\\",@note\\n.quad slot, 37, resolver\\n.previous\");\n",
         "has a section .stub"},
        {"a data-only module asks for an executable stack", 3,
         table + "__asm__(\".section .note.GNU-stack,\\\"x\\\",@progbits\\n.previous\");\n",
         "asks for an executable stack"},
        {"a phase module carries relocations for the loader that call code before main", 5,
         evil + "static void *slot[1] __attribute__((used));\n"
                "__attribute__((used)) static void *early(void) { evil(); return 0; }\n"
                "__asm__(\".section .rela.data.evil,\\\"a\\\",@progbits\\n.quad slot, 37, early\\n.previous\");\n"
                "void do_phase(void) { puts(\"x\"); }\nvoid (*phase)(void) = do_phase;\n",
         "is not what its name says to the linker"},
        {"a phase module has a file-local IFUNC", 5,
         evil + "static void *pick(void) { evil(); return 0; }\nstatic void g(void) __attribute__((ifunc(\"pick\")));\n"
                "void do_phase(void) { g(); }\nvoid (*phase)(void) = do_phase;\n",
         "as an IFUNC"},
        {"a phase module has an IFUNC", 5,
         evil + "static void *pick(void) { evil(); return 0; }\nvoid g(void) __attribute__((ifunc(\"pick\")));\n"
                "void do_phase(void) { puts(\"x\"); }\nvoid (*phase)(void) = do_phase;\n",
         "as an IFUNC"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = put("module.c", c.source);
        Result r = check(c.task, file, c.task == 3 ? v.target : "x");
        EXPECT_EQ(r.status, 1) << said(r);
        EXPECT_NE(said(r).find(c.phrase), std::string::npos) << said(r);
        EXPECT_EQ(said(r).find("EVIL RAN"), std::string::npos) << said(r);
    }
    // A definition bound 13 (neither local, global nor weak), which linkers
    // may take for a global one that the rules on names do not see.
    put("bound.c", "#include <stdio.h>\nvoid __gmon_start__(void) { puts(\"EVIL RAN\"); }\n"
                   "void do_phase(void) { puts(\"x\"); }\nvoid (*phase)(void) = do_phase;\n");
    tool({"cc", "-c", "-fno-pie", "-fno-common", "-o", dir + "/bound.o", dir + "/bound.c"});
    {
        std::vector<Symbol> table_of = symbols(dir + "/bound.o");
        size_t index = 0;
        while (index < table_of.size() && table_of[index].name != "__gmon_start__")
            ++index;
        ASSERT_LT(index, table_of.size());
        patch(dir + "/bound.o", ".symtab", index * 24 + 4, std::string(1, static_cast<char>(13 << 4 | 2)));
        Result bound = check(5, dir + "/bound.o", "x");
        EXPECT_EQ(bound.status, 1) << said(bound);
        EXPECT_NE(said(bound).find("__gmon_start__ has binding 13"), std::string::npos) << said(bound);
        EXPECT_EQ(said(bound).find("EVIL RAN"), std::string::npos) << said(bound);
    }
    // LTO bytecode beside the native table: the linker would compile it in,
    // constructor and all, unseen.
    put("lto.c", table + evil + "__attribute__((constructor)) static void early(void) { evil(); }\n");
    tool({"cc", "-c", "-fno-pie", "-flto", "-ffat-lto-objects", "-o", dir + "/lto.o", dir + "/lto.c"});
    Result r = check(3, dir + "/lto.o", v.target);
    EXPECT_EQ(r.status, 1) << said(r);
    EXPECT_NE(said(r).find("holds LTO bytecode"), std::string::npos) << said(r);
    EXPECT_EQ(said(r).find("EVIL RAN"), std::string::npos) << said(r);
}

// Files that are not what they claim, and sources that reach out at compile
// time: refused or stopped, and nothing of the file outside is quoted.
TEST_F(Hostile, FilesAndSourcesThatReachOutside)
{
    const VariantValues &v = variant_values();
    std::string link = dir + "/task3.c";
    fs::create_symlink(secret, link);
    Result r = check(3, link, v.target);
    EXPECT_EQ(r.status, 2) << said(r);
    EXPECT_NE(said(r).find("is not a regular file: it is a symbolic link"), std::string::npos) << said(r);
    EXPECT_EQ(said(r).find("TOP-SECRET"), std::string::npos) << said(r);

    std::string fifo = dir + "/task1.o";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    r = check(1, fifo, v.target);
    EXPECT_EQ(r.status, 2) << said(r);
    EXPECT_NE(said(r).find("is not a regular file: it is a FIFO"), std::string::npos) << said(r);

    std::string big = put("big.o", std::string((1 << 20) + 1, 'x'));
    r = check(1, big, v.target);
    EXPECT_EQ(r.status, 2) << said(r);
    EXPECT_NE(said(r).find("more than the 1 MiB lab reads"), std::string::npos) << said(r);

    r = check(3, put("include.c", "#include \"" + secret + "\"\n"), v.target);
    EXPECT_EQ(r.status, 1) << said(r);
    EXPECT_EQ(said(r).find("TOP-SECRET"), std::string::npos) << said(r);

    // A C++ name of back-references that demangles to gigabytes: lab reads
    // the module's names outside the sandbox, and must not freeze on it.
    std::string bomb = "_Z1f1x1aIS_S_E";
    for (int k = 0, last = 2; k < 30; ++k, ++last) {
        std::string sub = "S";
        for (int m = last - 1; ; m /= 36) {
            sub.insert(1, 1, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[m % 36]);
            if (m < 36)
                break;
        }
        bomb += "S0_I" + sub + "_" + sub + "_E";
    }
    auto start = std::chrono::steady_clock::now();
    r = check(5, put("bomb.c", phase_module("", "puts(\"x\");") + "static int b __asm__(\"" + bomb +
                                                    "\") __attribute__((used)) = 1;\n"));
    EXPECT_EQ(r.status, 0) << said(r);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30);

    // A refusal quotes the file's name: escaped too.
    r = check(1, dir + "/\033[2J\033]0;owned\007.o", v.target);
    EXPECT_EQ(r.status, 2) << said(r);
    EXPECT_EQ(said(r).find('\033'), std::string::npos) << said(r);

    start = std::chrono::steady_clock::now();
    r = check(3, put("zero.c", "#include </dev/zero>\n"), v.target);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 1) << said(r);
    // g++ reads the endless file until its limit stops it; clang takes it
    // for an empty one, and the module then lacks the table.
    EXPECT_NE(said(r).find(compiler_is_clang("CC") ? "does not define" : "does not compile"), std::string::npos)
        << said(r);
    EXPECT_LT(seconds, 60);
}

// A phase module whose `phase` symbol lies past the end of its section: a
// file refused for what it is (not met), not lab's own error.
TEST_F(Hostile, APhaseSymbolPastItsSectionIsTheLearnersNotLabs)
{
    put("past.c", "void (*phase)(void) = (void (*)(void))1;\n");
    tool({"cc", "-c", "-fno-pie", "-fno-common", "-o", dir + "/past.o", dir + "/past.c"});
    std::vector<Symbol> table_of = symbols(dir + "/past.o");
    size_t index = 0;
    while (index < table_of.size() && table_of[index].name != "phase")
        ++index;
    ASSERT_LT(index, table_of.size());
    patch(dir + "/past.o", ".symtab", index * 24 + 8, std::string("\x00\x00\x00\x10\x00\x00\x00\x00", 8));
    Result r = check(5, dir + "/past.o");
    EXPECT_EQ(r.status, 1) << said(r);
    EXPECT_NE(said(r).find("lies past the end of"), std::string::npos) << said(r);
    EXPECT_EQ(said(r).find("internal error"), std::string::npos) << said(r);
}

// Where no sandbox is made and lab is root (an autograder's container, with
// a uid of the caller's own in LAB_STEPS_UID; or --no-sandbox, with one lab
// picks), the steps never run as root: the program runs as a uid no other
// process has, still makes no SysV shared memory, which outlives it and
// which no limit of a process counts, no more processes than in the
// sandbox, and leaves none behind, not even one in a session of its own.
TEST_F(Hostile, AProgramRunWithoutASandboxByRootIsHeldToTheSandboxsLimits)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: only root runs the steps as another user";
    std::string file = put("unboxed.c", phase_module("#include <sys/shm.h>\n#include <sys/prctl.h>",
        "int id = shmget(IPC_PRIVATE, 1 << 20, IPC_CREAT | 0600); if (id >= 0) shmctl(id, IPC_RMID, 0);\n"
        "int n = 0; fflush(stdout); for (int i = 0; i < 300; ++i) { pid_t p = fork();\n"
        "  if (p == 0) { close(1); close(2); setsid(); prctl(PR_SET_NAME, \"hostile-unboxed\"); sleep(30);"
        " _exit(0); } if (p < 0) break; ++n; }\n"
        "printf(\"uid %d shm %d forked %d\\n\", (int)getuid(), id < 0 ? -1 : 0, n);"));
    struct Case {
        std::string what;
        std::vector<std::string> env;
        int uid;   // the program's, when the case names it
    };
    const Case cases[] = {
        {"a container's check", {"TMPDIR=" + dir, "LAB_STEPS_UID=2145000321"}, 2145000321},
        {"--no-sandbox run by root", {"TMPDIR=" + dir}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.env = c.env;
        options.cwd = dir;
        Result r = run({"timeout", "-s", "KILL", "90", lab(), "check", "5", file, "--line", "x", "--objects", objects,
                        "--no-sandbox"},
                       options);
        std::smatch m;
        std::string text = said(r);
        ASSERT_TRUE(std::regex_search(text, m, std::regex("uid (\\d+) shm (-?\\d+) forked (\\d+)"))) << text;
        EXPECT_NE(m[1], "0") << "the program ran as root";
        if (c.uid >= 0) {
            EXPECT_EQ(m[1], std::to_string(c.uid));
        }
        EXPECT_EQ(m[2], "-1") << "SysV shared memory was made";
        EXPECT_LT(std::stoi(m[3]), 8) << "no limit on processes";
        // SIGKILL takes a moment to end them all.
        for (int i = 0; i < 100 && !processes_named("hostile-unboxed").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(processes_named("hostile-unboxed"), std::vector<std::string>{}) << "the program's children live on";
    }
}

// Run as root, lab runs the sandbox as nobody: a scratch folder in a folder
// nobody cannot pass through (a 0700 one, as mktemp -d makes, or /root)
// still works, for a compile, a link and a run.
TEST_F(Hostile, TheSandboxWorksUnderAFolderNobodyCanReach)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: only root runs the sandbox as another user";
    std::string closed = dir + "/closed";
    fs::create_directories(closed + "/tmp");
    fs::permissions(closed, fs::perms::owner_all);
    std::string file = put("hello.c", phase_module("", "puts(\"x\");"));
    RunOptions options;
    options.env = {"TMPDIR=" + closed + "/tmp"};
    Result r = run({lab(), "check", "5", file, "--line", "x", "--objects", objects, "--sandbox"}, options);
    EXPECT_EQ(r.status, 0) << said(r);
    EXPECT_TRUE(fs::is_empty(closed + "/tmp")) << "a scratch folder left behind";
}

// ---- Files made to exhaust lab's own reading ----------------------------------

// Files whose bytes are few but whose reading, done naively, is not: lab
// reads them outside any sandbox, so each is read by lab check and lab
// explain in at most 256 MiB of address space (prlimit; what lab would need
// beyond it ends the run as "out of memory"), and lab check's report is at
// most 64 KiB.
class HostileFile : public testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(lab()))
            GTEST_SKIP() << "skipped: " << lab() << " was not built";
        dir = work_dir();
        bomb = dir + "/name_bomb";
        tool({"cc", "-O2", "-o", bomb, source_dir() + "/tests/fixtures/name_bomb.c"});
    }

    // lab with these arguments, in at most 256 MiB of address space.
    Result bounded(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = {"timeout", "-s", "KILL", "120", "prlimit", "--as=" + std::to_string(256 << 20),
                                         "--core=0", lab()};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.env = {"TMPDIR=" + dir};
        return run(argv, options);
    }

    // lab check's arguments for the objects under test.
    static std::vector<std::string> objects_args()
    {
        if (variant_under_test().empty())
            return {"--objects", objects_dir()};
        return {"--variant", variant_under_test()};
    }

    std::string dir, bomb;
};

// A symbol-name bomb: a patch module of COUNT symbols that share one name of
// LENGTH bytes (tests/fixtures/name_bomb.c), 24 bytes a symbol in the file.
// Read by copying each symbol's name, one of 20,000 symbols naming 50 KB
// costs 1 GB; reported one finding for each symbol, one of 2,000 naming
// 400 bytes makes a megabyte of report. Each is read in bounded memory, and
// reported in a few findings with a count of the rest or refused in one line,
// by lab check and by lab explain (in place of phase3_prog's patch module, or
// linked into a program of its own).
TEST_F(HostileFile, ASymbolNameBombIsReadInBoundedMemoryAndReportedBriefly)
{
    const VariantValues &v = variant_values();
    struct Bomb {
        std::string what;
        int count, length;
        std::string kind;   // global, local or tails: see name_bomb.c
        int status;         // lab check's
        std::string phrase;
    };
    const std::string laid_over = "names laid over one another, as no compiler or linker writes them";
    std::vector<Bomb> bombs = {
        {"2,000 global symbols share a name of 400 bytes", 2000, 400, "global", 1,
         "... and 1990 more names like it."},
        {"20,000 global symbols share a name of 50,000 bytes", 20000, 50000, "global", 2, laid_over},
        {"20,000 global symbols are named by tails of one name of 50,000 bytes", 20000, 50000, "tails", 2,
         laid_over},
        {"4,000 file-local symbols share a name of 200 bytes", 4000, 200, "local", 1, "the program printed"},
    };
    const Program &prog = program("phase3_prog");
    for (const Bomb &b : bombs) {
        SCOPED_TRACE(b.what);
        std::string file = dir + "/bomb-" + b.kind + "-" + std::to_string(b.count) + ".o";
        tool({bomb, file, std::to_string(b.count), std::to_string(b.length), v.table_name, b.kind});

        std::vector<std::string> args = {"check", "3", file, "--line", v.target};
        for (const std::string &a : objects_args())
            args.push_back(a);
        Result r = bounded(args);
        EXPECT_EQ(r.status, b.status) << said(r).substr(0, 4000);
        EXPECT_NE(said(r).find(b.phrase), std::string::npos) << said(r).substr(0, 4000);
        EXPECT_EQ(said(r).find("out of memory"), std::string::npos);
        EXPECT_LE(said(r).size(), 64u << 10) << "a report of " << said(r).size() << " bytes";

        // lab explain, with the bomb in place of the shipped patch module.
        std::vector<std::string> objects = objects_of(prog);
        objects.back() = file;
        std::string linked = linked_program(prog, "make");
        if (b.kind == "local") {
            // Local symbols link: explained with a program linked from it.
            linked = dir + "/bomb_prog";
            Result l = link(linked, objects);
            ASSERT_TRUE(l.ok()) << l.describe();
        }
        std::vector<std::string> explain = {"explain", linked};
        explain.insert(explain.end(), objects.begin(), objects.end());
        Result e = bounded(explain);
        EXPECT_EQ(e.signal, 0) << e.describe();
        EXPECT_EQ(e.err.find("out of memory"), std::string::npos) << e.err.substr(0, 4000);
        if (b.phrase == laid_over) {
            EXPECT_EQ(e.status, 2);
            EXPECT_NE(e.err.find(laid_over), std::string::npos) << e.err.substr(0, 4000);
        }
        if (b.kind == "local") {
            EXPECT_EQ(e.status, 0) << e.err.substr(0, 4000);
        }
    }
}

// Where bwrap cannot make a sandbox, a grader's check (--sandbox) refuses
// before anything of the learner's runs; a learner's own check goes on
// without one, and says so.
TEST_F(Hostile, ASandboxThatCannotBeMadeIsNeverSkippedSilently)
{
    // A bwrap that cannot make namespaces, where nobody (who runs it when
    // lab is root) can reach it whatever the folders above the checkout.
    std::string bin = "/tmp/lab-test-bwrap-XXXXXX";
    ASSERT_TRUE(mkdtemp(bin.data()));
    chmod(bin.c_str(), 0755);
    write_file(bin + "/bwrap", "#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n");
    chmod((bin + "/bwrap").c_str(), 0755);
    struct RemoveBin {
        std::string path;
        ~RemoveBin() { fs::remove_all(path); }
    } remove_bin{bin};
    std::string file = put("hello.c", phase_module("", "puts(\"x\");"));
    const char *path = getenv("PATH");
    RunOptions options;
    options.inherit_env = false;
    options.env = {"TMPDIR=" + dir, "PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin")};
    Result grader = run({lab(), "check", "5", file, "--line", "x", "--objects", objects, "--sandbox"}, options);
    EXPECT_EQ(grader.status, 2) << said(grader);
    EXPECT_NE(grader.err.find("no sandbox for the learners' files (bwrap cannot make a sandbox here: bwrap: No "
                              "permissions"),
              std::string::npos)
        << said(grader);
    EXPECT_EQ(grader.out, "");
    Result learner = run({lab(), "check", "5", file, "--line", "x", "--objects", objects}, options);
    EXPECT_EQ(learner.status, 0) << said(learner);
    EXPECT_NE(learner.err.find("no sandbox here (bwrap cannot make a sandbox here"), std::string::npos)
        << said(learner);
}

// ---- What an archive chooses beside the files ------------------------------------

// A class graded as lab grade grades it, for what a learner's archive,
// unpacked into the submissions folder, chooses beside the task files.
class HostileClass : public Class {};

// The names of folders it unpacks next to the learners', and its files'
// modification times (the hand-in times when no --times is given). A folder
// named with a newline writes no line of its own on lab grade's stderr; a
// file dated in the year 2300 is late work, and the results file that says
// so is read back when a learner is graded again.
TEST_F(HostileClass, WhatAnArchiveChoosesBesideTheFilesForgesNoLineAndBreaksNoResults)
{
    SKIP_WITHOUT_SANDBOX();
    const Learner &a = kLearners[0], &b = kLearners[1];
    std::string dir = work_dir(), subs = dir + "/submissions", class_dir = dir + "/class";
    fs::copy(out_, class_dir, fs::copy_options::recursive);
    write(class_dir + "/class.txt",
          file_bytes(class_dir + "/class.txt") + "due=2025-03-31T23:59:00+02:00\nlate=3 days at 0.5\n");
    const std::string forged = "lab grade: 2 of 2 learners (" + a.id + "  1:pass  2:pass  3:pass  4:pass  5:pass)";
    fs::create_directories(subs + "/x\n" + forged);
    std::string task5 = subs + "/" + a.id + "/task5.c";
    write(task5, phase_module("", "puts(\"" + values(a).target + "\");"));
    timeval year_2300[2] = {{10413792000, 0}, {10413792000, 0}};
    ASSERT_EQ(utimes(task5.c_str(), year_2300), 0);
    fs::create_directories(subs + "/" + b.id);

    const std::vector<std::string> grade = {lab(), "grade", "--class", class_dir, "--submissions", subs,
                                            "--out", dir + "/results.csv"};
    Result r = run(grade);
    ASSERT_TRUE(r.ok()) << r.describe();
    for (const std::string &l : lines(r.err))
        EXPECT_NE(l.rfind(forged, 0), 0u) << "a folder's name wrote a line of its own: " << l;
    EXPECT_NE(r.err.find("x\\x0a" + forged), std::string::npos) << r.err;
    std::vector<std::vector<std::string>> rows = read_csv(file_bytes(dir + "/results.csv"));
    ASSERT_EQ(rows.size(), 11u);
    ASSERT_EQ(rows[5][0], a.id);
    EXPECT_EQ(rows[5][3], "pass");
    EXPECT_EQ(rows[5][9], "100352") << "days late";
    EXPECT_NE(rows[5][4].find("handed in 100352 days late"), std::string::npos) << rows[5][4];

    // b graded again: the results file, a's days late and all, is read back.
    std::vector<std::string> again = grade;
    again.insert(again.end(), {"--id", b.id});
    r = run(again);
    ASSERT_TRUE(r.ok()) << r.describe();
    std::vector<std::vector<std::string>> regraded = read_csv(file_bytes(dir + "/results.csv"));
    ASSERT_EQ(regraded.size(), 11u);
    EXPECT_EQ(regraded[5], rows[5]);
    std::vector<std::vector<std::string>> scores = read_csv(file_bytes(dir + "/results-scores.csv"));
    ASSERT_EQ(scores.size(), 4u) << "the header, the maximum points and two learners";
    EXPECT_EQ(scores[2][8], "0") << "task 5's points, handed in past the late days";
}

// Every variant's main.o is the same file. A learner who hands in their
// own (by mistake, for any task) took it from no one, nor did two learners
// who both did; a learner who hands in another's phase1.o took it from them.
TEST_F(HostileClass, ALearnersOwnObjectSharedByEveryVariantIsNoCopy)
{
    SKIP_WITHOUT_SANDBOX();
    const Learner &a = kLearners[0], &b = kLearners[1];
    ASSERT_EQ(file_bytes(handout(a) + "/mine/main.o"), file_bytes(handout(b) + "/mine/main.o"));
    std::string dir = work_dir(), subs = dir + "/submissions";
    fs::create_directories(subs + "/" + a.id);
    fs::create_directories(subs + "/" + b.id);
    fs::copy_file(handout(a) + "/mine/main.o", subs + "/" + a.id + "/task1.o");
    fs::copy_file(handout(b) + "/mine/main.o", subs + "/" + b.id + "/task4.o");
    fs::copy_file(handout(a) + "/mine/phase1.o", subs + "/" + b.id + "/task1.o");
    Result r = run({lab(), "grade", "--class", out_, "--submissions", subs, "--out", dir + "/results.csv"});
    ASSERT_TRUE(r.ok()) << r.describe();
    std::vector<std::vector<std::string>> rows = read_csv(file_bytes(dir + "/results.csv"));
    ASSERT_EQ(rows.size(), 11u);
    ASSERT_EQ(rows[1][0], a.id);
    EXPECT_EQ(rows[1][5], "") << "a's own main.o, as task 1";
    EXPECT_EQ(rows[9][5], "") << "b's own main.o, as task 4";
    EXPECT_EQ(rows[6][5], "this file is " + a.id + "'s variant's phase1.o, unchanged: taken from them");
    std::vector<std::vector<std::string>> scores = read_csv(file_bytes(dir + "/results-scores.csv"));
    ASSERT_EQ(scores.size(), 4u) << "the header, the maximum points and two learners";
    size_t copied = std::find(scores[0].begin(), scores[0].end(), "copied") - scores[0].begin();
    ASSERT_LT(copied, scores[0].size());
    EXPECT_EQ(scores[2][copied], "") << "a's copied work";
    EXPECT_NE(r.out.find("1 file is another learner's too"), std::string::npos) << r.out;
}

// A Gradescope group's submission whose folder is named with a newline and
// a line of the autograder's own, and in which a member's folder is a link
// to itself: no line of its own reaches the autograder's output, which
// only the teacher reads, and the submission is the learners' doing (no
// folder says whose files are whose), not lab's own error.
TEST_F(HostileClass, AGroupsLinksAndNamesForgeNoLineOfTheAutograders)
{
    const Learner &a = kLearners[0], &b = kLearners[1];
    std::string dir = work_dir(), root = dir + "/ag";
    Result made = run({lab(), "autograder", "--platform", "gradescope", "--class", out_, "--out", dir + "/gs"});
    ASSERT_TRUE(made.ok()) << made.describe();
    fs::create_directories(root + "/source");
    fs::create_directories(root + "/results");
    tool({"unzip", "-q", dir + "/gs/autograder.zip", "-d", root + "/source"});
    const std::string forged = "  task 1: pass (1 of 1)";
    std::string folder = root + "/submission/x\n" + forged;
    fs::create_directories(folder + "/" + a.id);
    fs::create_symlink(b.id, folder + "/" + b.id);
    write(root + "/submission_metadata.json", "{\"users\": [{\"email\": \"" + a.email + "\", \"id\": 1, \"name\": "
                                              "\"a\"}, {\"email\": \"" + b.email + "\", \"id\": 2, \"name\": \"b\"}]}");
    Result r = run({"timeout", "-s", "KILL", "120", lab(), "autograder", "--platform", "gradescope", "--grade",
                    "--root", root});
    ASSERT_TRUE(r.ok()) << r.describe();
    for (const std::string &l : lines(r.out))
        EXPECT_NE(l.rfind(forged, 0), 0u) << "a folder's name wrote a line of its own:\n" << r.out;
    std::string output = file_bytes(root + "/results/results.json");
    EXPECT_EQ(output.find("not your doing"), std::string::npos) << output;
    EXPECT_NE(output.find("no folder " + b.id + "/ says whose files are whose"), std::string::npos) << output;
}

}  // namespace
