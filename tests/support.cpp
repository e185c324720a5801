// Helpers shared by the tests; see support.h.
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "exercise/exercise.h"
#include "course/variant.h"

namespace fs = std::filesystem;

// The process's own environment, which run copies into each child unless told not to.
extern char **environ;

// ---- Where things are ---------------------------------------------------

// `make check` says where things are through the environment; the defaults
// are those of the build that compiled the tests.
namespace {
// An unset variable and one set to the empty string both give the fallback, so EXERCISE_BUILD=
// leaves the build's default in place.
std::string setting(const char *name, const char *fallback)
{
    const char *v = getenv(name);
    return v && *v ? v : fallback;
}
}  // namespace

std::string source_dir() { return setting("EXERCISE_SOURCE", SOURCE_DIR); }
std::string build_dir() { return setting("EXERCISE_BUILD", BUILD_DIR); }
std::string objects_dir() { return setting("EXERCISE_OBJECTS", OBJECTS_DIR); }
std::string object(const std::string &module) { return objects_dir() + "/" + module + ".o"; }
std::string built_program(const std::string &name)
{
    // Programs come from EXERCISE_PROGRAMS when it is set, otherwise straight from the build
    // directory.
    return setting("EXERCISE_PROGRAMS", BUILD_DIR) + "/" + name;
}
std::string scratch_dir() { return setting("EXERCISE_SCRATCH", (build_dir() + "/tests").c_str()); }

// Gives the current test a fresh directory under scratch_dir()/work named Suite.Test;
// parameterised test names contain '/', which becomes '_' so the name stays one path component. It
// must be called while a test runs, since current_test_info() is null outside one.
std::string work_dir()
{
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name)
        if (c == '/')
            c = '_';
    fs::path dir = fs::path(scratch_dir()) / "work" / name;
    // Removing the directory first keeps an earlier run's leftovers out of this one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

// ---- Running processes --------------------------------------------------

std::string Result::describe() const
{
    // A signal takes the place of the exit status, since a killed process has none; stderr follows
    // when there is any.
    std::ostringstream s;
    if (signal)
        s << "killed by signal " << signal;
    else
        s << "exit status " << status;
    if (!err.empty())
        s << ", stderr:\n" << err;
    return s.str();
}

namespace {

// In the child, fd 2 is already the err pipe, so the message reaches r.err; _exit with 127, the
// shell's status for a command that could not be run, skips the atexit handlers and stdio buffers
// copied from the parent.
void fail_in_child(const char *what)
{
    dprintf(2, "cannot %s: %s\n", what, strerror(errno));
    _exit(127);
}

}  // namespace

// Runs argv with stdin from /dev/null and stdout as options.stdout_to says, reads stdout (only
// with Output::Pipe) and stderr until both close, then waits and records the exit status or the
// killing signal.
Result run(const std::vector<std::string> &argv, const RunOptions &options)
{
    int out[2], err[2];
    // Close-on-exec keeps these pipe ends out of the executed program and out of anything else
    // forked meanwhile; the dup2 copies on fds 1 and 2 lose the flag and stay open in the program.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(strerror(errno)));

    // A pipe whose only reader is gone before the program runs.
    int broken[2] = {-1, -1};
    // With the read end closed before fork, the program's first write to stdout fails with EPIPE,
    // or SIGPIPE kills it now that the child restores that signal's default.
    if (options.stdout_to == Output::BrokenPipe) {
        if (pipe2(broken, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe: " + std::string(strerror(errno)));
        close(broken[0]);
    }

    std::vector<std::string> env;
    // Not GoogleTest's own settings (GTEST_FILTER, the shard this run is):
    // a test that runs the suite inside itself chooses its tests itself. A
    // variable options.env sets is its value alone, not a second one after
    // the inherited (which a program's getenv would find first).
    auto set_by_options = [&](const char *e) {
        // The name is compared with its '=': for "PATH=/bin" n is 5, so options entries "PATH="
        // and "PATH=x" replace it but "PATHX=y" does not; an entry with no '=' compares its whole
        // length.
        const char *eq = std::strchr(e, '=');
        size_t n = eq ? eq - e + 1 : std::strlen(e);
        for (const std::string &o : options.env)
            if (o.compare(0, n, e, n) == 0)
                return true;
        return false;
    };
    // Inherited variables come first, minus GTEST_* and any that options.env sets (MAKEFLAGS=
    // drops the inherited MAKEFLAGS); options.env's entries follow.
    if (options.inherit_env)
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "GTEST_", 6) != 0 && !set_by_options(*e))
                env.push_back(*e);
    env.insert(env.end(), options.env.begin(), options.env.end());

    // The char pointers point into argv and env, which live until execve; execve needs both arrays
    // to end in a null pointer.
    std::vector<char *> cargv, cenv;
    for (const std::string &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (const std::string &e : env)
        cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork: " + std::string(strerror(errno)));
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);   // as a shell would leave it
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            fail_in_child("chdir");
        // Reading stdin gives end of file at once, instead of waiting on whatever the suite's own
        // stdin is.
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull < 0 || dup2(devnull, 0) < 0)
            fail_in_child("open /dev/null");
        // Only Output::Pipe fills r.out; Closed, DevFull and BrokenPipe leave it empty and let a
        // test watch a program whose writes fail (every write to /dev/full fails with ENOSPC).
        switch (options.stdout_to) {
        case Output::Pipe:
            dup2(out[1], 1);
            break;
        case Output::Closed:
            close(1);
            break;
        case Output::DevFull: {
            int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, 1) < 0)
                fail_in_child("open /dev/full");
            break;
        }
        case Output::BrokenPipe:
            dup2(broken[1], 1);
            break;
        }
        dup2(err[1], 2);
        // Nothing else open, as a shell would start it: a file another
        // thread of the suite had open (not close-on-exec) would otherwise
        // reach the command.
        if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
            for (int fd = 3; fd < 4096; ++fd)
                close(fd);
        // execve takes argv[0] as a path; only when that is not found and the name has no '/' is
        // it looked up along PATH with execvpe.
        execve(cargv[0], cargv.data(), cenv.data());
        if (errno == ENOENT && argv[0].find('/') == std::string::npos)
            execvpe(cargv[0], cargv.data(), cenv.data());
        // Reached only when every exec failed, so errno still says why.
        fail_in_child(("run " + argv[0]).c_str());
    }
    // The parent drops its write ends, or reads would never return end of file and the loop below
    // would never end.
    close(out[1]);
    close(err[1]);
    if (broken[1] >= 0)
        close(broken[1]);

    Result r;
    // Both pipes are read in one loop: reading one to its end first could leave the child blocked
    // on a full other pipe, and neither side would move.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *into[2] = {&r.out, &r.err};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("poll: " + std::string(strerror(errno)));
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are read too, so the last read returns 0 or an error and the
            // stream is retired; a closed stream's fd is -1, which poll ignores.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, n);
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int wstatus;
    // waitpid interrupted by a signal is retried; any other failure throws.
    while (waitpid(pid, &wstatus, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid: " + std::string(strerror(errno)));
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    return r;
}

// Callers parse only the output of a command that succeeded: any failure throws with the command
// line and its stderr.
std::string tool(const std::vector<std::string> &argv)
{
    Result r = run(argv);
    if (!r.ok()) {
        std::string cmd;
        for (const std::string &a : argv)
            cmd += a + " ";
        throw std::runtime_error(cmd + "failed: " + r.describe());
    }
    return r.out;
}

// Splits at '\n' and drops the newlines: "a\n\nb\n" gives "a", "" and "b", with no empty line
// after the final newline.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

// Splits at any run of whitespace; an empty or blank line gives no words.
std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> v;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        v.push_back(w);
    return v;
}

// ---- Objects and programs -----------------------------------------------

namespace {

// Base 16, so readelf's addresses parse with or without a leading 0x.
uint64_t hex(const std::string &s) { return std::stoull(s, nullptr, 16); }

// readelf prints sizes in decimal, or in hex with 0x when they are large.
uint64_t number(const std::string &s) { return std::stoull(s, nullptr, 0); }

}  // namespace

// Keeps only the rows under a "Symbol table '.symtab'" heading, so a linked program's .dynsym rows
// are not read; rows must have a "N:" first word and at least seven columns.
std::vector<Symbol> symbols(const std::string &file)
{
    std::vector<Symbol> v;
    bool in_symtab = false;
    for (const std::string &l : lines(tool({"readelf", "-sW", file}))) {
        if (l.rfind("Symbol table", 0) == 0) {
            in_symtab = l.find("'.symtab'") != std::string::npos;
            continue;
        }
        std::vector<std::string> w = words(l);
        // Num: Value Size Type Bind Vis Ndx [Name]
        if (!in_symtab || w.size() < 7 || w[0].back() != ':' || w[0] == "Num:")
            continue;
        Symbol s;
        s.value = hex(w[1]);
        s.size = number(w[2]);
        s.type = w[3];
        s.bind = w[4];
        s.ndx = w[6];
        // A row with only seven words is a symbol readelf prints without a name.
        s.name = w.size() > 7 ? w[7] : "";
        v.push_back(s);
    }
    return v;
}

// Exactly one match is required: no symbol of that name, or two (say a local and a global), throws
// with the count found.
Symbol symbol(const std::string &file, const std::string &name)
{
    std::vector<Symbol> found;
    for (const Symbol &s : symbols(file))
        if (s.name == name)
            found.push_back(s);
    if (found.size() != 1)
        throw std::runtime_error(file + " has " + std::to_string(found.size()) +
                                 " symbols named " + name);
    return found[0];
}

// Gives type, binding and section, e.g. "FUNC GLOBAL .text"; a section number is turned into its
// name, while UND, ABS and COM pass through as words.
std::string kind(const std::string &file, const std::string &name)
{
    Symbol s = symbol(file, name);
    return s.type + " " + s.bind + " " + section_name(file, s.ndx);
}

// Symbol 0 is UND with an empty name, so the empty-name test keeps it out.
std::set<std::string> undefined_symbols(const std::string &file)
{
    std::set<std::string> names;
    for (const Symbol &s : symbols(file))
        if (s.ndx == "UND" && !s.name.empty())
            names.insert(s.name);
    return names;
}

// Every OBJECT symbol counts, whatever its binding or section, undefined ones included.
std::set<std::string> data_symbols(const std::string &file)
{
    std::set<std::string> names;
    for (const Symbol &s : symbols(file))
        if (s.type == "OBJECT")
            names.insert(s.name);
    return names;
}

// The bracketed field must be digits and spaces (readelf right-aligns it, "[ 1]"), which skips the
// column header and any other bracketed line.
std::vector<Section> sections(const std::string &file)
{
    std::vector<Section> v;
    for (const std::string &l : lines(tool({"readelf", "-SW", file}))) {
        // [Nr] Name Type Address Off Size ES Flg Lk Inf Al
        size_t open = l.find('['), close = l.find(']');
        if (open == std::string::npos || close == std::string::npos || l.find("[Nr]") != std::string::npos)
            continue;
        std::string nr = l.substr(open + 1, close - open - 1);
        if (nr.empty() || nr.find_first_not_of(" 0123456789") != std::string::npos)
            continue;
        std::vector<std::string> w = words(l.substr(close + 1));
        // A row has ten words with flags and nine without; fewer than eight is not a section row.
        if (w.size() < 8 || w[0] == "NULL")   // section 0 has no name
            continue;
        Section s;
        s.index = std::stoi(nr);
        s.name = w[0];
        s.type = w[1];
        s.addr = hex(w[2]);
        s.offset = hex(w[3]);
        s.size = hex(w[4]);
        // The Flg column is blank for sections without flags.
        s.flags = w.size() == 10 ? w[6] : "";
        // Al is the last column in both layouts.
        s.align = std::stoull(w.back());
        v.push_back(s);
    }
    return v;
}

// The first section of that name; none throws.
Section section(const std::string &file, const std::string &name)
{
    for (const Section &s : sections(file))
        if (s.name == name)
            return s;
    throw std::runtime_error(file + " has no section " + name);
}

bool has_section(const std::string &file, const std::string &name)
{
    for (const Section &s : sections(file))
        if (s.name == name)
            return true;
    return false;
}

// Only sections with the A flag have run-time addresses, so only they are searched; all n bytes
// from addr must lie inside one, so a 208-byte table starting 8 bytes before a section's end is
// not held.
Section section_holding(const std::string &file, uint64_t addr, size_t n)
{
    for (const Section &s : sections(file))
        if (s.flags.find('A') != std::string::npos && addr >= s.addr && addr + n <= s.addr + s.size)
            return s;
    throw std::runtime_error(file + " has no section holding address " + std::to_string(addr));
}

// readelf's Ndx column holds a section number or a word such as UND, COM or ABS; a word is
// returned as it is.
std::string section_name(const std::string &file, const std::string &ndx)
{
    if (ndx.find_first_not_of("0123456789") != std::string::npos)
        return ndx;   // UND, COM, ABS
    for (const Section &s : sections(file))
        if (s.index == std::stoi(ndx))
            return s.name;
    throw std::runtime_error(file + " has no section number " + ndx);
}

// Entries of the one named relocation section, in offset order; the stable sort keeps readelf's
// order among equal offsets.
std::vector<Reloc> relocations(const std::string &file, const std::string &section)
{
    std::vector<Reloc> v;
    std::string current;
    for (const std::string &l : lines(tool({"readelf", "-rW", file}))) {
        if (l.rfind("Relocation section '", 0) == 0) {
            // The name starts after the 20-character "Relocation section '" and ends at the next
            // quote.
            current = l.substr(20, l.find('\'', 20) - 20);
            continue;
        }
        std::vector<std::string> w = words(l);
        // Offset Info Type Sym.Value Sym.Name + Addend
        if (current != section || w.size() < 3 || w[2].rfind("R_", 0) != 0)
            continue;
        Reloc r;
        r.section = current;
        r.offset = hex(w[0]);
        r.type = w[2];
        // With a symbol a row reads Offset Info Type Value Name sign Addend, so ".text + 1a" gives
        // symbol .text, addend 0x1a, and "- 4" gives -4; a four-word row has no symbol and its
        // addend is word 3.
        if (w.size() >= 7) {
            r.symbol = w[4];
            r.addend = static_cast<int64_t>(hex(w[6]));
            if (w[5] == "-")
                r.addend = -r.addend;
        } else if (w.size() == 4) {
            r.addend = static_cast<int64_t>(hex(w[3]));
        }
        v.push_back(r);
    }
    std::stable_sort(v.begin(), v.end(), [](const Reloc &a, const Reloc &b) { return a.offset < b.offset; });
    return v;
}

// The addend is printed in decimal, so 0x1a appears as 26.
std::string Reloc::describe() const
{
    return type + " " + symbol + " " + std::to_string(addend);
}

namespace {

// Exactly n bytes or an exception: a file that ends early never gives shorter or zero-padded
// bytes.
std::string read_file(const std::string &file, uint64_t offset, size_t n)
{
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    if (static_cast<size_t>(in.gcount()) != n)
        throw std::runtime_error("cannot read " + std::to_string(n) + " bytes of " + file);
    return bytes;
}

}  // namespace

// A NOBITS section such as .bss has no bytes in the file, so it gives "" rather than s.size bytes
// read from its offset.
std::string section_bytes(const std::string &file, const std::string &name)
{
    Section s = section(file, name);
    if (s.type == "NOBITS")
        return "";
    return read_file(file, s.offset, s.size);
}

// An address becomes a file offset through the section holding it, s.offset + (addr - s.addr); in
// a NOBITS section every byte reads as zero, as it is at run time.
std::string bytes_at(const std::string &file, uint64_t addr, size_t n)
{
    Section s = section_holding(file, addr, n);
    if (s.type == "NOBITS")
        return std::string(n, '\0');
    return read_file(file, s.offset + (addr - s.addr), n);
}

// Little-endian: byte 7 goes in first and each lower byte is shifted in under it, so 01 00 00 00
// 00 00 00 00 gives 1.
uint64_t u64_at(const std::string &file, uint64_t addr)
{
    std::string b = bytes_at(file, addr, 8);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[i]);
    return v;
}

// A file that cannot be opened throws rather than reading as "".
std::string file_bytes(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string libreoffice_csv(const std::string &file, const std::string &dir, const std::string &import_options)
{
    // Each file and import options pair gets its own output folder, named by their hash, so
    // converting one file with other options does not overwrite an earlier result; the profile
    // under dir is private to these runs.
    std::string out = dir + "/calc" + std::to_string(std::hash<std::string>()(file + import_options));
    std::vector<std::string> argv = {"soffice", "-env:UserInstallation=file://" + dir + "/profile", "--headless"};
    if (!import_options.empty())
        argv.push_back("--infilter=Text - txt - csv (StarCalc):" + import_options);
    argv.insert(argv.end(), {"--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true", "--outdir", out,
                             file});
    Result r = run(argv);
    // The converter names its output after the input's stem, so notes.txt becomes notes.csv; a
    // zero exit without that file is a failure too.
    std::string converted = out + "/" + fs::path(file).stem().string() + ".csv";
    if (!r.ok() || !fs::exists(converted))
        throw std::runtime_error("LibreOffice did not convert " + file + ": " + r.describe());
    return file_bytes(converted);
}

// The copy goes into dir under the object's name, so callers pass different dirs to compare
// objects that share a name.
std::string without_comment(const std::string &object, const std::string &dir)
{
    std::string out = dir + "/" + fs::path(object).filename().string() + ".nocomment";
    tool({"objcopy", "--remove-section=.comment", object, out});
    return file_bytes(out);
}

// The offset is within the section, not the file; the bytes must fit before the section's end, so
// 3 bytes at offset 7 need a section of at least 10.
void patch(const std::string &file, const std::string &section_name, uint64_t offset,
           const std::string &bytes)
{
    Section s = section(file, section_name);
    if (offset + bytes.size() > s.size)
        throw std::runtime_error("patch runs past the end of " + section_name);
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(s.offset + offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open, seek or write all leave the stream failed and throw here.
    if (!f)
        throw std::runtime_error("cannot patch " + file);
}

void patch_copy(const std::string &from, const std::string &to, const std::string &section_name,
                uint64_t offset, const std::string &bytes)
{
    // Overwriting lets one work directory be patched again and again from the same original.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    patch(to, section_name, offset, bytes);
}

// ---- Make, in a copy of the checkout ----------------------------------

std::string copy_checkout(const std::string &dir)
{
    fs::create_directories(dir);
    for (const char *part : {"Makefile", "main", "phases", "objects", "lab", "tests"})
        fs::copy(fs::path(source_dir()) / part, fs::path(dir) / part, fs::copy_options::recursive);
    return dir;
}

Result make_in(const std::string &dir, const std::vector<std::string> &args)
{
    // Empty values, not absent ones: run lets options.env replace the inherited variables, so the
    // outer make's flags never reach this make.
    RunOptions options;
    // No flags or jobserver from the make running us.
    for (const char *name : {"MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES"})
        options.env.push_back(std::string(name) + "=");
    options.cwd = dir;
    std::vector<std::string> argv = {"make", "-s", "-j2", "BUILD=build"};
    // The caller's CXX and CC go to make as command-line settings, so the copy builds with the
    // same compilers; unset or empty ones are left to the Makefile.
    for (const char *name : {"CXX", "CC"})
        if (getenv(name) && *getenv(name))
            argv.push_back(std::string(name) + "=" + getenv(name));
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, options);
}

// ---- Linking ------------------------------------------------------------

const std::vector<std::string> kLinkers = {"make", "bfd", "gold", "lld", "mold"};

namespace {

// EXERCISE_LINK is split at whitespace, so no word of it can contain a space.
std::vector<std::string> link_command()
{
    std::vector<std::string> cmd = words(setting("EXERCISE_LINK", EXERCISE_LINK));
    if (cmd.empty())
        throw std::runtime_error("EXERCISE_LINK is empty");
    return cmd;
}

}  // namespace

// The last -fuse-ld= in the link command wins; with none, bfd is assumed.
std::string make_linker()
{
    std::string linker = "bfd";   // the compiler driver's default on Debian
    for (const std::string &w : link_command())
        if (w.rfind("-fuse-ld=", 0) == 0)
            linker = w.substr(9);
    return linker;
}

// "" when the linker can be used, otherwise the reason to skip; "make" means the Makefile's own
// programs, which need no linker here.
std::string linker_unavailable(const std::string &linker)
{
    if (linker == "make")
        return "";
    // The compiler driver looks for ld.<name> among its own programs, then
    // along PATH; -print-prog-name answers with the bare name when the first
    // search fails.
    std::string name = "ld." + linker;
    // The answer ends in a newline, trimmed below before it is used as a path.
    std::string path = tool({link_command()[0], "-print-prog-name=" + name});
    while (!path.empty() && isspace(static_cast<unsigned char>(path.back())))
        path.pop_back();
    // A bare name means the driver's own search failed, so PATH is searched; an unset PATH leaves
    // the name bare and the linker counts as missing.
    if (path.find('/') == std::string::npos) {
        std::istringstream dirs(getenv("PATH") ? getenv("PATH") : "");
        for (std::string dir; std::getline(dirs, dir, ':');)
            if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) {
                path = dir + "/" + name;
                break;
            }
    }
    if (path.find('/') == std::string::npos || access(path.c_str(), X_OK) != 0)
        return "skipped with " + linker + ": " + name + " is not installed: neither " +
               link_command()[0] + " -print-prog-name=" + name + " nor PATH finds it";
    return "";
}

// For "make" the link command runs as it stands; any other linker adds -fuse-ld=<linker>, then -o
// out and the objects in the order given.
Result link(const std::string &out, const std::vector<std::string> &objects, const std::string &linker)
{
    std::vector<std::string> cmd = link_command();
    if (linker != "make")
        cmd.push_back("-fuse-ld=" + linker);
    cmd.push_back("-o");
    cmd.push_back(out);
    cmd.insert(cmd.end(), objects.begin(), objects.end());
    return run(cmd);
}

// A failed link throws, but the program's own failure comes back in the Result for the caller to
// judge.
Result link_and_run(const std::string &out, const std::vector<std::string> &objects)
{
    Result linked = link(out, objects);
    if (!linked.ok())
        throw std::runtime_error("linking " + out + ": " + linked.describe());
    return run({out});
}

// ---- The programs of the exercise ---------------------------------------

// What lab knows of the exercise (lab/exercise/exercise.h, from the Makefile), linked
// in: the tests hold the programs to it.
const std::vector<std::string> kModules = lab::exercise::modules();

const std::string kWelcome = lab::exercise::welcome();
const std::string kIdentifier = variant_values().id;

// ---- The variant under test -----------------------------------------------

std::string variant_under_test() { return setting("EXERCISE_VARIANT", ""); }

// Copies the manifest's values into the tests' own VariantValues, in the order the braces list
// them.
VariantValues read_manifest(const std::string &path)
{
    lab::variant::Values v = lab::variant::read_manifest(path);
    return {v.id,       v.seed,   v.array_name, v.function_name, v.table_name, v.filler,
            v.encoded3, v.table3, v.encoded4,   v.key4,          v.target};
}

// Read once, before any test runs: without it no test can say what to expect.
const VariantValues &variant_values()
{
    // The lambda runs on the first call only; a manifest that cannot be read ends the whole run
    // with status 2 and a hint, instead of failing every test in turn.
    static const VariantValues values = [] {
        std::string path = setting("EXERCISE_MANIFEST", MANIFEST_FILE);
        try {
            return read_manifest(path);
        } catch (const std::exception &e) {
            fprintf(stderr, "tests: %s: make check writes it (lab variant --manifest), or VARIANT=DIR names "
                            "a folder lab variant made\n", e.what());
            exit(2);
        }
    }();
    return values;
}

const std::vector<Program> &programs()
{
    // main_prog must print the welcome text; every other program prints the identifier and a
    // newline.
    static const std::vector<Program> all = [] {
        std::vector<Program> v;
        for (const lab::exercise::Program &p : lab::exercise::programs())
            v.push_back({p.name, p.modules, p.name == "main_prog" ? kWelcome : kIdentifier + "\n"});
        return v;
    }();
    return all;
}

// The reference points into the list built once above, so it stays valid for the whole run.
const Program &program(const std::string &name)
{
    for (const Program &p : programs())
        if (p.name == name)
            return p;
    throw std::runtime_error("no program " + name);
}

std::vector<std::string> objects_of(const Program &p)
{
    std::vector<std::string> v;
    for (const std::string &m : p.modules)
        v.push_back(object(m));
    return v;
}

// One name per program, the files a Makefile build leaves at the top of its build directory.
std::set<std::string> build_outputs()
{
    std::set<std::string> names;
    for (const Program &p : programs())
        names.insert(p.name);
    return names;
}

// "make" gives the Makefile's program; any other linker links into
// scratch_dir()/linked/<linker>/<name> the first time it is asked for in a run, and done makes
// later calls reuse that file.
std::string linked_program(const Program &p, const std::string &linker)
{
    if (linker == "make")
        return built_program(p.name);
    std::string dir = scratch_dir() + "/linked/" + linker;
    std::string out = dir + "/" + p.name;
    static std::set<std::string> done;
    if (done.count(out) == 0) {
        fs::create_directories(dir);
        Result r = link(out, objects_of(p), linker);
        if (!r.ok())
            throw std::runtime_error("linking " + p.name + " with " + linker + ": " + r.describe());
        done.insert(out);
    }
    return out;
}

// Runs before each parameterised test and skips it when its linker is not installed.
void EachLinker::SetUp()
{
    std::string why = linker_unavailable(GetParam());
    if (!why.empty())
        GTEST_SKIP() << why;
}

std::string EachLinker::linked(const std::string &program_name) const
{
    return linked_program(program(program_name), GetParam());
}

// Worked out once per run: the lab tool must be built and must check a sample phase in its
// sandbox; "" means the sandbox works, otherwise the first line of stderr, or describe() when
// stderr is empty, says why not.
std::string sandbox_unavailable()
{
    static const std::string why = [] {
        std::string lab = build_dir() + "/lab";
        if (access(lab.c_str(), X_OK) != 0)
            return lab + " was not built";
        Result r = run({lab, "check", "5", source_dir() + "/guide/examples/hello_phase.cpp", "--line",
                        "Hello from a phase of my own", "--objects", objects_dir(), "--sandbox"});
        if (r.ok())
            return std::string();
        return r.err.empty() ? "lab check --sandbox failed: " + r.describe() : lines(r.err)[0];
    }();
    return why;
}

// Asks the driver for its predefined macros on empty input and looks for __clang__; the driver is
// $variable, or g++ for CXX and cc for anything else, and only "CXX" selects C++.
bool compiler_is_clang(const char *variable)
{
    const char *set = getenv(variable);
    std::string driver = set && *set ? set : std::string(variable) == "CXX" ? "g++" : "cc";
    std::string language = std::string(variable) == "CXX" ? "c++" : "c";
    return tool({"/bin/sh", "-c", driver + " -dM -E -x " + language + " /dev/null"}).find("__clang__") !=
           std::string::npos;
}
