// The class the tests share: see class_support.h.
#include "class_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

// The second name holds a comma, double quotes and a line break, so every writer and reader of the
// class list must quote that field to keep it whole.
const std::vector<Learner> kLearners = {{"1234567890", "Ada Lovelace", "ada@example.org", "S-001"},
                                        {"0987654321", "Turing, \"Alan\"\nMathison", "alan@example.org", "S-002"}};
const std::string kClassSeed = "tests-class-seed";

std::string lab() { return build_dir() + "/lab"; }

// Makes the parent folders first, then writes in binary mode so CRLF and other bytes land exactly
// as given.
void write(const std::string &path, const std::string &text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

namespace {

// As a spreadsheet quotes a field: always, each quote doubled.
std::string quoted(const std::string &field)
{
    // Every field is wrapped in quotes, and each quote inside is doubled: a"b becomes "a""b".
    std::string q = "\"";
    for (char c : field)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

}  // namespace

// The class is made at most once per process, in the static's initializer; each call still sets
// *dir to the out folder, even when the returned reason says the tests are skipped.
const std::string &the_class(std::string *dir)
{
    static const std::string root = scratch_dir() + "/class";
    static const std::string why = [] {
        fs::remove_all(root);
        // The list starts with a UTF-8 byte-order mark, uses CRLF line ends, and has a column
        // beyond id and name.
        std::string csv = "\xef\xbb\xbfid,name,email,student number\r\n";
        for (const Learner &l : kLearners)
            csv += l.id + "," + quoted(l.name) + "," + l.email + "," + quoted(l.number) + "\r\n";
        write(root + "/class.csv", csv);
        Result r = run({lab(), "class", "--csv", root + "/class.csv", "--seed", kClassSeed, "--out", root + "/out"});
        // Exit status 2 with this message turns into a skip reason taken from the first stderr
        // line; any other failure throws instead.
        if (r.status == 2 && r.err.find("which cannot make the exercise's objects") != std::string::npos)
            return "skipped: " + lines(r.err)[0];
        if (!r.ok())
            throw std::runtime_error("lab class failed: " + r.describe());
        // An empty reason means the class was made.
        return std::string();
    }();
    *dir = root + "/out";
    return why;
}

void Class::SetUp()
{
    SKIP_UNDER_VARIANT();
    // out_ is filled before any skip, so the handout and variant paths are always formed.
    std::string why = the_class(&out_);
    if (!why.empty())
        GTEST_SKIP() << why;
}

Solutions solve(const std::string &variant_dir, const std::string &dir)
{
    VariantValues v = read_manifest(variant_dir + "/variant.txt");
    fs::create_directories(dir);
    Solutions s{dir + "/task1.o", dir + "/task2.o", dir + "/task3.c", dir + "/task5.c"};
    std::string phase1 = variant_dir + "/phase1.o", phase2 = variant_dir + "/phase2.o";
    // The task 1 patch writes the target plus a NUL terminator into .data at the named array's
    // symbol value.
    patch_copy(phase1, s.task1, ".data", symbol(phase1, v.array_name).value, v.target + std::string(1, '\0'));
    // The task 2 patch writes the target without a NUL at offset 0 of .rodata.
    patch_copy(phase2, s.task2, ".rodata", 0, v.target);
    std::string table = "char " + v.table_name + "[256] = {";
    // Each designated initializer maps the k-th byte of encoded3 to the k-th character of the
    // target. The cast keeps a byte such as -56 as index 200, inside [256]. The loop reads the
    // first 10 characters of both strings.
    for (size_t k = 0; k < 10; ++k)
        table += "[" + std::to_string(static_cast<unsigned char>(v.encoded3[k])) + "] = '" + v.target[k] + "', ";
    write(s.task3, table + "};\n");
    write(s.task5, "#include <stdio.h>\nvoid do_phase(void) { puts(\"" + v.target +
                       "\"); }\nvoid (*phase)(void) = do_phase;\n");
    return s;
}

Result lab_check(int task, const std::string &file, const std::string &line, const std::string &variant,
                 const std::string &cwd)
{
    RunOptions options;
    options.cwd = cwd;
    return run({lab(), "check", std::to_string(task), file, "--line", line, "--variant", variant}, options);
}

int stop_when(const std::vector<std::string> &argv, const std::string &cwd, const std::string &err_file,
              const std::function<bool()> &ready, int signal)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // In the child, stdin and stdout go to /dev/null and stderr to err_file. Any failed step,
        // or an execv that returns, ends the child with _exit(127) so it never runs test code.
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), null = open("/dev/null", O_RDWR);
        if (chdir(cwd.c_str()) == 0 && err >= 0 && null >= 0 && dup2(null, 0) >= 0 && dup2(null, 1) >= 0 &&
            dup2(err, 2) >= 0)
            execv(args[0], args.data());
        _exit(127);
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 5 ms; after 60 s the signal is sent whether or not ready() holds.
    while (!ready() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::vector<std::string> processes_naming(const std::string &text)
{
    std::vector<std::string> found;
    for (const fs::directory_entry &p : fs::directory_iterator("/proc")) {
        std::ifstream in(p.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Arguments are separated by NULs, so turning these into spaces lets text match across
        // arguments. Entries without a readable cmdline give an empty string, which matches only
        // an empty text.
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(text) != std::string::npos)
            found.push_back(p.path().filename().string() + " " + cmdline);
    }
    return found;
}

std::vector<std::vector<std::string>> read_csv(const std::string &text)
{
    // The result starts as one row with one empty field.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Inside quotes, "" adds a single quote; a line break inside quotes stays in the field.
        if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"')
            rows.back().back() += text[++i];
        else if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == ',')
            rows.back().emplace_back();
        else if (!quoted && c == '\n')
            rows.emplace_back(1);
        else
            rows.back().back() += c;
    }
    // A trailing newline leaves a row with one empty field, which is dropped here: "a,b\n" gives
    // [[a, b]].
    if (rows.back() == std::vector<std::string>(1))
        rows.pop_back();
    return rows;
}
