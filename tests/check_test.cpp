// lab check, run as a learner runs it. Each task is solved here in the test's
// own way (patching copies of the objects through readelf's offsets, writing
// small modules), and lab check must accept the solution; then a table of the
// wrong attempts a learner makes, each with the feedback it must give. Every
// run gets a TMPDIR of its own, which must be empty again afterwards: lab
// check writes nowhere but its scratch folder, and removes that.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "support.h"

namespace fs = std::filesystem;

namespace {

// Path of the lab executable in the build folder. SetUp skips every test of the fixture when
// nothing exists there, so the tests below can take it as present.
std::string lab() { return build_dir() + "/lab"; }

// Encodes v in its n lowest bytes, least significant first, as x86-64 ELF fields are stored. For v
// = 0x1234 and n = 8 the result is 34 12 00 00 00 00 00 00. With n = 1 only the low byte is kept,
// which is how the one-byte-addend attempt is built.
std::string bytes_le(uint64_t v, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>(v >> (8 * i));
    return s;
}

// Reads the 8 bytes at `at` as a little-endian number. The loop starts at the most significant
// byte, index at + 7, and shifts each earlier byte in below it, so bytes 34 12 00 00 00 00 00 00
// give 0x1234. Callers keep at + 8 within b; here the reads are Elf64_Rela fields at record
// offsets 0, 8 and 16.
uint64_t u64(const std::string &b, size_t at)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Writes in binary mode so zero bytes and 0x0a reach the file unchanged. The stream's state is
// checked after the write, and a failure throws. A test whose fixture could not be written
// therefore stops there, instead of handing lab check a short file.
void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Whether the C++ compiler lab check uses (the one make check was given)
// keeps an unused file-local variable in the object, as g++ does at -O0;
// clang leaves it out.
bool cxx_keeps_unused_locals() { return !compiler_is_clang("CXX"); }

// The C compiler for the test's own objects: $CC when it is set and not empty, otherwise cc.
std::string c_compiler()
{
    const char *cc = getenv("CC");
    return cc && *cc ? cc : "cc";
}

// ---- What the objects hold, found the test's way ----------------------------

// Phase 4's jump table: for each slot (letter - 'A'), the index of its entry
// in .rela.rodata as the file holds them; for each case, what it prints.
struct JumpTable {
    // Keyed by slot number, r_offset / 8, since each slot is an 8-byte R_X86_64_64 target:
    // r_offset 0x10 is slot 2, the letter 'C'. The value is the record's index k, so the record
    // starts at byte k * 24 of the section.
    std::map<uint64_t, size_t> entry_of_slot;
    // The addend of that slot's record, which is the .text offset the slot jumps to.
    std::map<uint64_t, uint64_t> target_of_slot;
    std::map<char, uint64_t> case_printing;   // a digit -> where a case printing it starts
};

// Built once, on the first call, from the shipped phase4 object, and shared by every test and
// attempt that needs it; the static's initialiser runs only once. Learners' copies are never read
// here, so the table always describes the unpatched object, and patches computed from it start
// from the shipped values.
const JumpTable &jump_table()
{
    static const JumpTable j = [] {
        JumpTable t;
        std::string rela = section_bytes(object("phase4"), ".rela.rodata");
        std::string text = section_bytes(object("phase4"), ".text");
        // Walks the section as 24-byte Elf64_Rela records, with r_offset at byte 0, r_info at 8
        // and r_addend at 16.
        for (size_t k = 0; k * 24 < rela.size(); ++k) {
            // The slot comes from r_offset and the target from r_addend; the type half of r_info
            // is not looked at here.
            uint64_t slot = u64(rela, k * 24) / 8, target = u64(rela, k * 24 + 16);
            // When two records name one slot, the later record's index and target replace the
            // earlier one's.
            t.entry_of_slot[slot] = k;
            t.target_of_slot[slot] = target;
            // movb $digit,-0x21(%rbp): c6 45 df <digit>
            if (target + 4 <= text.size() && text.compare(target, 2, "\xc6\x45") == 0)
                t.case_printing[text[target + 3]] = target;
        }
        return t;
    }();
    return j;
}

// Where phase 2's string begins in its .rodata: the addend of the code's
// references to .rodata (-1 when there are none).
int64_t phase2_string_start()
{
    int64_t start = -1;
    // Every relocation in .rela.text against the .rodata section symbol overwrites start. When the
    // code refers to .rodata more than once, the last reference's addend is the one returned.
    for (const Reloc &r : relocations(object("phase2"), ".rela.text"))
        if (r.symbol == ".rodata")
            start = r.addend;
    return start;
}

// ---- Running lab check ---------------------------------------------------------

class LabCheck : public testing::Test {
public:
    // Runs before each test. dir is a working folder for the test's files, and tmp, inside it,
    // becomes lab check's TMPDIR.
    void SetUp() override
    {
        if (!fs::exists(lab()))
            GTEST_SKIP() << "skipped: " << lab() << " was not built (it needs a C++17 compiler and libelf)";
        dir = work_dir();
        tmp = dir + "/tmp";
        // tmp must exist before lab_check lists it, because directory_iterator throws on a missing
        // folder.
        fs::create_directories(tmp);
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    // Returns the path written, so the callbacks of the attempts table can hand it straight to
    // check as the learner's file.
    std::string write(const std::string &name, const std::string &text) const
    {
        write_file(path(name), text);
        return path(name);
    }

    // overwrite_existing lets a test copy the same module under the same name more than once
    // without copy_file throwing.
    std::string copy(const std::string &module, const std::string &name) const
    {
        fs::copy_file(object(module), path(name), fs::copy_options::overwrite_existing);
        return path(name);
    }

    // lab check with these arguments and the objects under test; its
    // scratch folder must be gone afterwards, whatever happened.
    Result lab_check(std::vector<std::string> args, std::vector<std::string> env = {}) const
    {
        // args becomes the whole argv: the lab binary, the check subcommand, the caller's task
        // arguments, and then the objects option added at the end.
        args.insert(args.begin(), {lab(), "check"});
        // The objects under test: a learner's variant is given as such.
        if (variant_under_test().empty())
            args.insert(args.end(), {"--objects", objects_dir()});
        else
            args.insert(args.end(), {"--variant", variant_under_test()});
        // The caller's environment entries come first and TMPDIR last, so every run's scratch
        // folder lands under this test's own tmp.
        RunOptions options;
        options.env = std::move(env);
        options.env.push_back("TMPDIR=" + tmp);
        Result r = run(args, options);
        // After the run, whatever lab check left in tmp is listed. EXPECT rather than ASSERT keeps
        // the result returned, so the caller's own checks still run. gtest streams the message
        // only when the check fails, so left[0] is read only when left is not empty.
        std::vector<std::string> left;
        for (const fs::directory_entry &e : fs::directory_iterator(tmp))
            left.push_back(e.path().filename().string());
        EXPECT_TRUE(left.empty()) << "lab check left " << left.size() << " files in TMPDIR, e.g. " << left[0];
        return r;
    }

    // Builds TASK FILE --line LINE and appends `more`, for example --timeout 1 for the
    // endless-loop attempt.
    Result check(int task, const std::string &file, const std::string &line,
                 const std::vector<std::string> &more = {}) const
    {
        std::vector<std::string> args = {std::to_string(task), file, "--line", line};
        args.insert(args.end(), more.begin(), more.end());
        return lab_check(args);
    }

    // dir is the test's working folder and tmp the TMPDIR given to each lab check run; SetUp sets
    // both.
    std::string dir, tmp;
};

// Feedback may land on either stream, so phrases are searched for in both, stdout first.
std::string said(const Result &r) { return r.out + r.err; }

// A check is met when lab check exits 0 and its output holds "met:". The do/while(0) makes the
// macro a single statement, usable after an unbraced if.
#define EXPECT_MET(r)                                                                       \
    do {                                                                                    \
        EXPECT_EQ((r).status, 0) << said(r);                                                \
        EXPECT_NE(said(r).find("met:"), std::string::npos) << said(r);                      \
    } while (0)

// Checks the exit status, and that each phrase occurs in the combined output as a plain substring;
// `what` labels every failure message. Status 2 is lab check refusing the usage or input, and 1 is
// an attempt checked and not met.
void expect_phrases(const Result &r, int status, const std::vector<std::string> &phrases, const std::string &what)
{
    EXPECT_EQ(r.status, status) << what << "\n" << said(r);
    for (const std::string &p : phrases)
        EXPECT_NE(said(r).find(p), std::string::npos) << what << ": the feedback does not say\n  " << p
                                                      << "\nit says:\n"
                                                      << said(r);
    if (status == 2) {
        // Bad usage: one line on stderr, nothing on stdout.
        EXPECT_EQ(r.out, "") << what;
        // Two lines are allowed only when the second carries the `try: lab check --help` hint; any
        // other message must be a single line.
        EXPECT_EQ(lines(r.err).size(), r.err.find("try: lab check --help") == std::string::npos ? 1u : 2u)
            << what << "\n" << r.err;
    }
}

// ---- Solutions: each task solved, with several lines ------------------------------

// Task 1: the line and its zero byte written over the array's first bytes.
TEST_F(LabCheck, Task1AcceptsTheArrayRewrittenInPlace)
{
    // Four lines are tried: the variant's target, a single character, the longest line that leaves
    // the array's last byte for the zero (89 'z' for a 90-byte array), and one with a tab and
    // bytes 1, 127 and 255. So every byte but zero and newline must be accepted.
    const VariantValues &v = variant_values();
    Symbol array = symbol(object("phase1"), v.array_name);
    std::string longest(array.size - 1, 'z');
    for (const std::string &line : {v.target, std::string("x"), longest, std::string("tab\there \x01\x7f\xff")}) {
        // Each line gets its own copy of the object, named by the line's length.
        std::string mine = path("phase1_" + std::to_string(line.size()) + ".o");
        // The line and its terminating zero go over the array's first bytes in the copy's .data,
        // and every byte after them keeps its shipped value.
        patch_copy(object("phase1"), mine, ".data", array.value, line + std::string(1, '\0'));
        Result r = check(1, mine, line);
        EXPECT_MET(r);
    }
}

TEST_F(LabCheck, Task2AcceptsTheReadOnlyStringRewritten)
{
    const VariantValues &v = variant_values();
    // -1 would mean no relocation refers to .rodata; the ASSERT stops the test before room is
    // computed from it.
    int64_t start = phase2_string_start();
    ASSERT_GE(start, 0);
    // The bytes from the string's start to the end of .rodata. The longest line tried is room - 1
    // characters, so its zero byte fills .rodata's last byte.
    uint64_t room = section(object("phase2"), ".rodata").size - start;
    for (const std::string &line : {v.target, std::string("hi"), std::string(room - 1, 'q')}) {
        std::string mine = path("phase2_" + std::to_string(line.size()) + ".o");
        patch_copy(object("phase2"), mine, ".rodata", start, line + std::string(1, '\0'));
        Result r = check(2, mine, line);
        EXPECT_MET(r);
    }
}

// A patch module's table, in C: entry e of the encoded string gets the
// line's character, every other entry a filler.
std::string patch_table(const std::string &line, const std::string &declaration)
{
    // line must be at least as long as encoded3, because position i of the line fills the table
    // entry whose index is byte i of encoded3.
    const VariantValues &v = variant_values();
    // Every entry starts as '.', which is 46, and only the entries encoded3 names are overwritten.
    std::vector<int> table(256, '.');
    // The byte is cast to unsigned char so bytes above 127 index entries 128 to 255 instead of
    // going negative. For an encoded byte 65 and a line starting with 'h', entry 65 becomes 104.
    // If encoded3 holds one byte twice, the later position's character stays.
    for (size_t i = 0; i < v.encoded3.size(); ++i)
        table[static_cast<unsigned char>(v.encoded3[i])] = static_cast<unsigned char>(line[i]);
    // The declaration comes from the caller, so the same table serves C, C++ with extern "C",
    // const and misspelt forms. The trailing comma after the last value is allowed in C and C++
    // initialisers.
    std::string s = declaration + " = {";
    for (int b : table)
        s += std::to_string(b) + ",";
    return s + "};\n";
}

TEST_F(LabCheck, Task3AcceptsAPatchModuleInCOrCxxOrAsAnObject)
{
    const VariantValues &v = variant_values();
    // A plain C definition with external linkage, for the variant's own target.
    std::string c = write("patch.c", patch_table(v.target, "char " + v.table_name + "[256]"));
    // In C++ a namespace-scope const has internal linkage, but extern "C" written directly before
    // the declaration gives it external linkage and an unmangled name, so this form must link too.
    // Its line is ten printable characters other than the target.
    std::string cxx = write("patch.cpp", patch_table("!\"#$%&'()*", "extern \"C\" const char " + v.table_name + "[256]"));
    EXPECT_MET(check(3, c, v.target));
    EXPECT_MET(check(3, cxx, "!\"#$%&'()*"));
    std::string o = path("patch_made_by_me.o");
    // The third form is an object the test builds with the C compiler from the same C source,
    // handed in as a .o.
    tool({c_compiler(), "-c", "-o", o, c});
    EXPECT_MET(check(3, o, v.target));
}

// Started with files open that it does not use (descriptors 3 to 6, as a
// careless script might leave them), lab check still hands each step its
// output: the shell that copies it out of the sandbox reads a descriptor of
// one digit only.
TEST_F(LabCheck, ChecksWhenStartedWithFilesLeftOpen)
{
    const VariantValues &v = variant_values();
    std::string c = write("open_files.c", patch_table(v.target, "char " + v.table_name + "[256]"));
    // sh opens descriptors 3 to 6 on /dev/null, then exec replaces the shell by lab. "sh" becomes
    // $0 and the rest becomes "$@", so lab inherits the four open descriptors.
    std::vector<std::string> args = {"/bin/sh", "-c",
                                     "exec 3</dev/null 4</dev/null 5</dev/null 6</dev/null; "
                                     "exec \"$@\"",
                                     "sh", lab(), "check", "3", c, "--line", v.target};
    if (variant_under_test().empty())
        args.insert(args.end(), {"--objects", objects_dir()});
    else
        args.insert(args.end(), {"--variant", variant_under_test()});
    // run is called directly, not through lab_check, so this test does not count files left in
    // tmp.
    RunOptions options;
    options.env.push_back("TMPDIR=" + tmp);
    Result r = run(args, options);
    EXPECT_MET(r);
}

// Which entries phase 3 reads is what task 3 asks the learner to find: the
// feedback names them only once most of the line is right (the wrong-entry
// attempt in the table below), never to a first attempt.
TEST_F(LabCheck, Task3FeedbackKeepsTheEncodedStringFromAFirstAttempt)
{
    const VariantValues &v = variant_values();
    // Brace initialisation sets entry 0 to 1 and every other entry to 0, so position 0 of the
    // printed line cannot match.
    std::string guess = write("guess.c", "char " + v.table_name + "[256] = {1};\n");
    Result r = check(3, guess, v.target);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The mismatch at position 0 must be reported, but without naming which table entry it came
    // from.
    EXPECT_NE(r.out.find("position 0: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("prints entry"), std::string::npos) << r.out;
}

// Task 4: the addend of each letter's slot set to a case printing the
// wanted digit.
TEST_F(LabCheck, Task4AcceptsTheJumpTableRepointed)
{
    const VariantValues &v = variant_values();
    const JumpTable &j = jump_table();
    // One record per letter A to Z. Without all 26, the slot lookups below could not cover every
    // letter.
    ASSERT_EQ(j.entry_of_slot.size(), 26u);
    for (const std::string &line : {v.target, std::string()}) {
        std::string want = line;
        if (want.empty()) {   // every letter's digit another one than now
            // Walks encoded4 position by position, building the replacement line in the same
            // order.
            for (size_t i = 0; i < v.encoded4.size(); ++i) {
                char e = v.encoded4[i];
                // Each capital letter's digit from key4 is moved up by one, 9 wrapping to 0: a
                // letter whose key4 digit is '7' must now print '8'. Any other character is copied
                // as it stands.
                want += e >= 'A' && e <= 'Z' ? static_cast<char>('0' + (v.key4[e - 'A'] - '0' + 1) % 10) : e;
            }
        }
        // A fresh copy of the shipped object for each wanted line, named after that line.
        std::string mine = copy("phase4", "phase4_" + want + ".o");
        // Only letter positions are patched. For each one, the addend field (byte 16 of the
        // letter's record) is set to the start of a case printing the wanted digit. A letter used
        // at several positions is written once per position, and the last write stays.
        for (size_t i = 0; i < v.encoded4.size(); ++i) {
            char e = v.encoded4[i];
            if (e < 'A' || e > 'Z')
                continue;
            // Stops the test when no case of the shipped code prints the wanted digit, since no
            // addend could produce it.
            ASSERT_TRUE(j.case_printing.count(want[i])) << "no case prints " << want[i];
            size_t entry = j.entry_of_slot.at(e - 'A');
            patch(mine, ".rela.rodata", entry * 24 + 16, bytes_le(j.case_printing.at(want[i]), 8));
        }
        EXPECT_MET(check(4, mine, want));
    }
}

TEST_F(LabCheck, Task5AcceptsAPhaseModuleInCOrCxx)
{
    // hello is static: only phase needs to be global, and it is set by a constant initialiser
    // rather than by code.
    std::string c = write("mine.c", "#include <stdio.h>\n"
                                    "static void hello(void) { puts(\"Hello, linker\"); }\n"
                                    "void (*phase)(void) = hello;\n");
    // C++ without extern "C": do_phase is mangled, phase (a variable) is not.
    std::string cxx = write("mine.cpp", "#include <cstdio>\n"
                                        "void do_phase() { std::printf(\"%s\\n\", \"by printf, 42\"); }\n"
                                        "void (*phase)() = do_phase;\n");
    // Each module must print exactly the line given, with puts or printf adding the newline.
    EXPECT_MET(check(5, c, "Hello, linker"));
    EXPECT_MET(check(5, cxx, "by printf, 42"));
}

// ---- Wrong attempts, and what the check must say ------------------------------------

struct Attempt {
    // Label shown in the scoped trace and in every failure message.
    const char *what;
    int task;
    // Makes the learner's file in the folder; returns its path.
    std::function<std::string(const LabCheck &)> make;
    // Passed as --line. It differs from the variant's target when the attempt is built to print
    // something else.
    std::string line;
    // Expected exit status: 1 for an attempt checked and not met, 2 for one refused before
    // checking.
    int status;
    // Substrings that must all occur in stdout or stderr.
    std::vector<std::string> phrases;
    // Extra arguments placed after --line LINE, for example a shorter --timeout.
    std::vector<std::string> more = {};
};

// Copies the shipped module into the test's folder under name, then overwrites bytes at offset
// within the named section. The returned path is what an attempt's make callback gives back.
std::string patched(const LabCheck &t, const std::string &module, const std::string &name,
                    const std::string &section_name, uint64_t offset, const std::string &bytes)
{
    std::string mine = t.path(name);
    patch_copy(object(module), mine, section_name, offset, bytes);
    return mine;
}

// Offset in a section of the first occurrence of some bytes.
uint64_t find_in(const std::string &module, const std::string &section_name, const std::string &bytes)
{
    // The shipped object's section is searched, so the offset also holds for copies of it. If the
    // bytes are missing, it throws, which fails the test rather than patching the wrong place.
    std::string s = section_bytes(object(module), section_name);
    size_t at = s.find(bytes);
    if (at == std::string::npos)
        throw std::runtime_error(module + ".o's " + section_name + " lacks the bytes looked for");
    return at;
}

// Builds the table anew on each call from the variant's values. The make callbacks run later,
// inside the test, so they capture what they need (a, phase1_phase, j, v) by value. The [&]
// lambdas below are called at once, while the locals still exist.
std::vector<Attempt> attempts()
{
    const VariantValues &v = variant_values();
    const std::string id = v.id;
    const std::string array = v.array_name, table = v.table_name;
    Symbol a = symbol(object("phase1"), array), phase1_phase = symbol(object("phase1"), "phase");
    const JumpTable &j = jump_table();
    // first_letter is the first position of encoded4 holding a capital letter, which phase 4 maps
    // through the jump table. first_other is the first holding anything else, which phase 4 prints
    // as it is. Either is npos when there is none.
    size_t first_letter = v.encoded4.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    size_t first_other = v.encoded4.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    std::string t4 = v.target;
    // Returns a copy of s with character i replaced, for lines that differ from the target in one
    // place.
    auto with = [](std::string s, size_t i, char c) {
        s[i] = c;
        return s;
    };
    // Wraps a source text into a make callback that writes it under the test's folder.
    auto source = [](const std::string &name, const std::string &text) {
        return [name, text](const LabCheck &t) { return t.write(name, text); };
    };
    // A make callback handing in the unchanged shipped object, for attempts whose mistake lies in
    // the line asked for.
    auto copy_of = [](const std::string &module) {
        return [module](const LabCheck &t) { return t.copy(module, "copy_of_" + module + ".o"); };
    };
    // A correct task 3 table, to which the single-mistake attempts append one extra definition.
    std::string good_patch = patch_table(v.target, "char " + table + "[256]");
    std::string t5_line = "Hello, linker";

    return {
        // Task 1
        {"an unchanged copy", 1, copy_of("phase1"), v.target, 1,
         {"the program printed \"" + id + "\\n\"", "They first differ at position", "nothing in it has changed yet"}},
        {"code changed", 1,
         [](const LabCheck &t) { return patched(t, "phase1", "code.o", ".text", 0, "\xc3"); }, v.target, 1,
         {"section .text changed at offset 0 (0x0)", "do_phase+0x0 (code)",
          "Only " + array + "'s bytes may change: .data offsets 0..89"}},
        {"a byte after the array changed", 1,
         [a](const LabCheck &t) { return patched(t, "phase1", "after.o", ".data", a.value + a.size, "!"); }, v.target,
         1, {"section .data changed at offset 90 (0x5a)", "between " + array + " and phase"}},
        {"the bytes of phase changed", 1,
         [phase1_phase](const LabCheck &t) {
             // Overwrites the first two bytes of phase itself, the place the R_X86_64_64
             // relocation to do_phase is applied at link time.
             return patched(t, "phase1", "phase.o", ".data", phase1_phase.value, "\x01\x02");
         },
         v.target, 1, {"byte 0 of phase, where the linker writes R_X86_64_64 do_phase+0x0"}},
        {"objcopy --update-section, which drops the section's relocations", 1,
         [a, v](const LabCheck &t) {
             // The whole of .data, with the target and its zero at the array's start, is written
             // back by objcopy instead of by byte patching. lab check must then notice the
             // relocation missing from .rela.data.
             std::string data = section_bytes(object("phase1"), ".data");
             data.replace(a.value, v.target.size() + 1, v.target + std::string(1, '\0'));
             write_file(t.path("data.bin"), data);
             tool({"objcopy", "--update-section", ".data=" + t.path("data.bin"), object("phase1"),
                   t.path("objcopied.o")});
             return t.path("objcopied.o");
         },
         v.target, 1,
         {".rela.data has lost its relocation R_X86_64_64 do_phase", "`phase` stays 0 and main prints the welcome",
          "objcopy --update-section drops the relocations"}},
        {"the line without its zero byte", 1,
         [a](const LabCheck &t) { return patched(t, "phase1", "nozero.o", ".data", a.value, "0123456789AB"); },
         "0123456789AB", 1,
         {"Your line is there, but the program goes on printing after it",
          "Your line needs a zero byte right after it, at offset 12 (0xc) of " + array}},
        {"no zero byte in the whole array", 1,
         [a](const LabCheck &t) {
             // All a.size bytes of the array become 'w'. The line asked is one shorter, so it is
             // not refused as too long, and the feedback must report that there is no terminator
             // at all.
             return patched(t, "phase1", "full.o", ".data", a.value, std::string(a.size, 'w'));
         },
         std::string(a.size - 1, 'w'), 1, {array + " holds no zero byte"}},
        {"an unprintable byte printed", 1,
         [a](const LabCheck &t) { return patched(t, "phase1", "ctl.o", ".data", a.value, std::string("ab\x01", 4)); },
         "abc", 1, {"the program printed \"ab\\x01\\n\"", "position 2: '\\x01' where you ask 'c'"}},
        {"a line too long for the array", 1, copy_of("phase1"), std::string(a.size, 'L'), 2,
         {"at most 89 bytes"}},
        {"the line the program prints already", 1, copy_of("phase1"), id, 2, {"prints already"}},
        {"a source file for task 1", 1, source("phase1.c", "int x;\n"), v.target, 2, {"not a source file"}},
        {"the linked program for an object", 1,
         [](const LabCheck &) { return built_program("phase1_prog"); }, v.target, 2,
         {"is a linked program, not an object"}},

        // Task 2
        {"the comparison jumped over", 2,
         [](const LabCheck &t) {
             // test %eax,%eax; jne: the jne made two nops
             uint64_t at = find_in("phase2", ".text", "\x85\xc0\x75") + 2;
             // +2 skips the two bytes of test %eax,%eax, so the two nops replace the short jne's
             // opcode and its one-byte displacement.
             return patched(t, "phase2", "nojump.o", ".text", at, "\x90\x90");
         },
         v.target, 1, {"section .text changed at offsets", v.function_name + "+0x", "(code)", "not the code"}},
        {"the code's string moved by its relocation", 2,
         [](const LabCheck &t) {
             // The last reference to .rodata (do_phase's) made .rodata+1.
             std::string rela = section_bytes(object("phase2"), ".rela.text");
             // Keeps the index of the last record whose type, the low 32 bits of r_info, is 10.
             // With no such record, record 0 is used.
             size_t last = 0;
             for (size_t k = 0; k * 24 < rela.size(); ++k)
                 if ((u64(rela, k * 24 + 8) & 0xffffffff) == 10)   // R_X86_64_32
                     last = k;
             // That addend becomes 1, so the code passes its string one byte in, and the program
             // prints its usual line without the first character, id.substr(1).
             return patched(t, "phase2", "moved.o", ".rela.text", last * 24 + 16, bytes_le(1, 8));
         },
         id.substr(1), 1, {"of .rela.text changed", "R_X86_64_32 .rodata+0x1", "not the code"}},
        {"no zero byte in .rodata", 2,
         [](const LabCheck &t) {
             // All of .rodata becomes 'r'. The ten-character line asked fits the length rule,
             // which leaves only the missing terminator to report.
             return patched(t, "phase2", "full2.o", ".rodata", 0,
                            std::string(section(object("phase2"), ".rodata").size, 'r'));
         },
         "rrrrrrrrrr", 1, {".rodata holds no zero byte"}},
        {"a line longer than the string's room", 2, copy_of("phase2"), "12345678901", 2, {"at most 10 bytes"}},

        // Task 3
        {"a patch module with one wrong entry", 3,
         source("one_wrong.c", [&] {
             // Position 4 gets 'X', or 'Y' when the target already has 'X' there, so exactly one
             // table entry differs from a correct table. Because the rest of the line is right,
             // the feedback may now name the entry that position reads.
             std::string wrong = v.target;
             wrong[4] = wrong[4] == 'X' ? 'Y' : 'X';
             return patch_table(wrong, "char " + table + "[256]");
         }()),
         v.target, 1,
         {"position 4: '", "where you ask '" + std::string(1, v.target[4]) + "'",
          "phase 3 prints entry " + std::to_string(static_cast<unsigned char>(v.encoded3[4])) + " (0x"}},
        {"a patch module that defines do_phase too", 3,
         source("with_do_phase.c", good_patch + "void do_phase(void) {}\n"), v.target, 1,
         {"your module defines a function, do_phase: a patch module holds data only", "Define no function in it"}},
        {"a patch module that defines phase too", 3,
         source("with_phase.c", good_patch + "void (*phase)(void) = 0;\n"), v.target, 1,
         {"your module defines phase too: a patch module defines one global name, the table"}},
        {"a const table in C++, file-local there", 3,
         source("const_table.cpp", patch_table(v.target, "const char " + table + "[256]")), v.target, 1,
         // g++ keeps the unused file-local table (_ZL...), clang leaves it out.
         {"the link failed", "Nothing in the program defines " + table,
          cxx_keeps_unused_locals() ? "only as a file-local symbol (_ZL" : "does not define " + table,
          "rop `const`"}},
        {"a table without initialiser", 3, source("zeros.c", "char " + table + "[256];\n"), v.target, 1,
         {"defines " + table + " without an initialiser (in .bss)"}},
        {"a pointer for the table", 3, source("pointer.c", "char *" + table + " = \"abc\";\n"), v.target, 1,
         {"it is a pointer", "char " + table + "[256]"}},
        {"a table too small", 3, source("small.c", "char " + table + "[128] = {1};\n"), v.target, 1,
         {"is 128 bytes long", "the table needs 256 entries"}},
        {"a misspelt table", 3,
         source("misspelt.c", patch_table(v.target, "char " + table.substr(0, table.size() - 1) + "x[256]")),
         v.target, 1, {"not " + table + ": the names must match exactly"}},
        {"a constructor in a patch module", 3,
         source("ctor.c", good_patch + "__attribute__((constructor)) static void early(void) {}\n"), v.target, 1,
         {"has a constructor (section .init_array)", "A patch module holds data only"}},
        {"putchar of one's own", 3, source("putchar.c", good_patch + "int putchar(int c) { return c; }\n"),
         v.target, 1, {"defines putchar, which the program takes from the C library"}},
        {"a source that does not compile", 3, source("broken.c", good_patch + "int x = ;\n"), v.target, 1,
         {"broken.c does not compile", "broken.c:", "error:"}},
        {"a line of the wrong length", 3, source("fine.c", good_patch), "123", 2,
         {"phase 3 prints exactly 10 characters"}},
        {"a text file as the module", 3, source("notes.txt", "my table\n"), v.target, 2,
         {"not an ELF file", "as a source named .c, .cc, .cpp or .cxx"}},

        // Task 4
        {"a pass-through position changed", 4, copy_of("phase4"),
         with(t4, first_other, first_other == std::string::npos ? '?' : v.encoded4[first_other] == '9' ? '8' : '9'),
         2,
         {"position " + std::to_string(first_other) + " cannot be", "is printed as it is",
          "always '" + std::string(1, v.encoded4[first_other]) + "'"}},
        {"a letter asked to give what no case gives", 4, copy_of("phase4"), with(t4, first_letter, 'x'), 2,
         {"position " + std::to_string(first_letter) + " cannot be 'x'", "the cases give only 0 1 2",
          "through the default branch"}},
        {"a relocation moved onto another slot", 4,
         [j](const LabCheck &t) {
             // The r_offset of the 'B' slot's record becomes 0, the 'A' slot. 'A' then has two
             // relocations and 'B' none.
             return patched(t, "phase4", "moved.o", ".rela.rodata", j.entry_of_slot.at(1) * 24, bytes_le(0, 8));
         },
         t4, 1,
         {"the slot for 'A' (.rodata+0x0) has 2 relocations (entries 0 and 1)", "a relocation moved to the wrong place",
          "the slot for 'B' (.rodata+0x8) has no relocation left"}},
        {"a relocation moved between slots", 4,
         [j](const LabCheck &t) {
             // The r_offset of the 'C' slot's record becomes 0x14 = 20, which lies inside slot 2
             // but is not a multiple of 8.
             return patched(t, "phase4", "halfway.o", ".rela.rodata", j.entry_of_slot.at(2) * 24, bytes_le(0x14, 8));
         },
         t4, 1, {"now applies at .rodata+0x14, which is not the start of a slot", "a relocation moved to the wrong place"}},
        {"an addend into the middle of a case", 4,
         [j](const LabCheck &t) {
             // The 'A' slot's addend becomes its own case's start plus 2, a .text offset where no
             // case begins.
             return patched(t, "phase4", "middle.o", ".rela.rodata", j.entry_of_slot.at(0) * 24 + 16,
                            bytes_le(j.target_of_slot.at(0) + 2, 8));
         },
         t4, 1, {"the slot for 'A' (.rodata+0x0) now points to .text+0x", "where no case starts"}},
        {"a relocation's type changed", 4,
         [j](const LabCheck &t) {
             // R_X86_64_64 (1) made R_X86_64_32 (10) in r_info's low half
             return patched(t, "phase4", "type.o", ".rela.rodata", j.entry_of_slot.at(3) * 24 + 8, "\x0a");
         },
         t4, 1, {"is now R_X86_64_32, not R_X86_64_64"}},
        {"a case's digit changed in the code", 4,
         [j](const LabCheck &t) {
             // Byte target + 3 of the 'A' slot's case is its movb's immediate digit. Writing '1'
             // there changes code rather than a relocation.
             return patched(t, "phase4", "case.o", ".text", j.target_of_slot.at(0) + 3, "1");
         },
         t4, 1, {"section .text changed at offset", "do_phase+0x", "(code)", "Only the jump table's relocations"}},
        {"the table's own bytes changed", 4,
         [](const LabCheck &t) { return patched(t, "phase4", "table.o", ".rodata", 0, "\x66"); }, t4, 1,
         {"section .rodata changed at offset 0 (0x0)", "where the linker writes R_X86_64_64 .text+0x"}},
        {"valid relocations, a first try: no slot named", 4, copy_of("phase4"), t4, 1,
         {"the program printed \"" + id + "\\n\""}},
        {"valid relocations, all but one slot right: that slot named", 4,
         [j, v, first_letter](const LabCheck &t) {
             // Every letter other than the first letter is repointed to the case printing the
             // target's character at that position. Every occurrence of the first letter keeps its
             // shipped addend, so exactly one slot is wrong. at() throws if the target asks for a
             // digit no case prints.
             std::string mine = t.copy("phase4", "almost.o");
             for (size_t i = 0; i < v.encoded4.size(); ++i) {
                 char e = v.encoded4[i];
                 if (e >= 'A' && e <= 'Z' && e != v.encoded4[first_letter])
                     patch(mine, ".rela.rodata", j.entry_of_slot.at(e - 'A') * 24 + 16,
                           bytes_le(j.case_printing.at(v.target[i]), 8));
             }
             return mine;
         },
         t4, 1, {"in the encoded string: the slot for '" + std::string(1, v.encoded4[first_letter]), "which prints '"}},

        // Task 5
        {"phase set by a constructor", 5,
         source("ctor5.c", "#include <stdio.h>\nvoid do_phase(void) { puts(\"Hello, linker\"); }\n"
                           "void (*phase)(void);\n"
                           "__attribute__((constructor)) static void set(void) { phase = do_phase; }\n"),
         t5_line, 1, {"`phase` is set at run time, by a constructor", "defined with a constant initialiser"}},
        {"phase without initialiser", 5,
         source("bss5.c", "#include <stdio.h>\nvoid do_phase(void) { puts(\"Hello, linker\"); }\n"
                          "void (*phase)(void);\n"),
         t5_line, 1, {"defines `phase` without an initialiser (in .bss)", "prints the welcome message"}},
        {"phase const in C++, file-local there", 5,
         source("const5.cpp", "#include <cstdio>\nvoid do_phase() { puts(\"Hello, linker\"); }\n"
                              "void (*const phase)() = do_phase;\n"),
         t5_line, 1,
         {cxx_keeps_unused_locals() ? "has phase only as a file-local symbol (_ZL5phase, LOCAL)"
                                    : "does not define phase",
          "rop `const`"}},
        {"main defined again", 5,
         source("main5.c", "#include <stdio.h>\nvoid do_phase(void) { puts(\"Hello, linker\"); }\n"
                           "void (*phase)(void) = do_phase;\nint main(void) { return 0; }\n"),
         t5_line, 1, {"the link failed", "main5.c:(.text", "Your module defines main, which main.o also defines"}},
        {"puts declared in C++, mangled", 5,
         source("mangled5.cpp", "int puts(const char *);\nvoid do_phase() { puts(\"Hello, linker\"); }\n"
                                "void (*phase)() = do_phase;\n"),
         t5_line, 1, {"the link failed", "Nothing in the program defines puts(char const*)", "g++ mangled it"}},
        {"a phase that never ends", 5,
         source("loop5.c", "void do_phase(void) { for (;;) ; }\nvoid (*phase)(void) = do_phase;\n"), t5_line, 1,
         {"ran past its time limit of 1 s and was stopped"}, {"--timeout", "1"}},
        {"a phase that writes without end", 5,
         source("spam5.c", "#include <stdio.h>\nvoid do_phase(void) { for (;;) puts(\"spam\"); }\n"
                           "void (*phase)(void) = do_phase;\n"),
         t5_line, 1, {"wrote more than 64 KiB and was stopped", "\"spam\\nspam"}},
        {"a phase that crashes", 5,
         source("crash5.c", "void do_phase(void) { *(volatile int *)0 = 1; }\nvoid (*phase)(void) = do_phase;\n"),
         t5_line, 1, {"the program crashed: killed by signal 11 (SIGSEGV"}},
        {"a phase that exits with 3", 5,
         source("exit5.c", "#include <stdio.h>\n#include <stdlib.h>\n"
                           "void do_phase(void) { puts(\"Hello, linker\"); fflush(stdout); exit(3); }\n"
                           "void (*phase)(void) = do_phase;\n"),
         t5_line, 1, {"exited with status 3, not 0"}},
        {"phase pointing to data", 5,
         source("data5.c", "int x;\nvoid (*phase)(void) = (void (*)(void))&x;\n"), t5_line, 1,
         {"points to x, which is not a function of your module"}},
        {"another line printed", 5,
         source("other5.c", "#include <stdio.h>\nvoid do_phase(void) { puts(\"Hello, linkor\"); }\n"
                            "void (*phase)(void) = do_phase;\n"),
         t5_line, 1, {"the program printed \"Hello, linkor\\n\"", "They first differ at position 11: 'o' where you ask 'e'"}},
    };
}

TEST_F(LabCheck, EveryWrongAttemptGetsItsFeedback)
{
    for (const Attempt &a : attempts()) {
        // SCOPED_TRACE adds the task and label to every failure reported in this iteration.
        SCOPED_TRACE(std::string("task ") + std::to_string(a.task) + ": " + a.what);
        // make runs here, with this fixture's folder, so each attempt's file is created fresh in
        // this test.
        std::string file = a.make(*this);
        // A snapshot of the learner's file, compared after the check: lab check must read the file
        // and leave its bytes unchanged.
        std::string before = file_bytes(file);
        Result r = check(a.task, file, a.line, a.more);
        expect_phrases(r, a.status, a.phrases, a.what);
        EXPECT_TRUE(file_bytes(file) == before) << a.what << ": lab check changed the learner's file";
    }
}

// ---- Modules that are not the learner's own, or would make the stack executable --

// GNU_STACK's flags in a program's headers (readelf -lW): "RW", "RWE".
std::string stack_flags(const std::string &program)
{
    // readelf -lW prints each program header on one line. For GNU_STACK the words are the type,
    // offset, virtual and physical address, file and memory size, then the flags from word 6, then
    // the alignment.
    for (const std::string &l : lines(tool({"readelf", "-lW", program}))) {
        std::vector<std::string> w = words(l);
        if (!w.empty() && w[0] == "GNU_STACK") {
            std::string flags;
            // Flags printed with a space, such as "R E", fall into separate words. They are joined
            // until the first word holding another character, the alignment such as 0x10, so "R"
            // and "E" give "RE".
            for (size_t i = 6; i < w.size() && w[i].find_first_not_of("RWE") == std::string::npos; ++i)
                flags += w[i];
            return flags;
        }
    }
    // A program with no GNU_STACK header gets "none", which matches neither expectation in the
    // test below.
    return "none";
}

// Each module here, linked by hand as the Makefile links, makes a program
// that prints the learner's line: a shipped object with bytes changed by a
// script (the patch module's table for task 3; task 1's answer, handed in
// for task 5), and modules of tasks 3 and 5 without the stack note or with
// one marked executable, whose programs get an executable stack. lab check
// meets none of them, and says why.
TEST_F(LabCheck, ModulesNotOfOnesOwnOrAskingForAnExecutableStackAreNotMet)
{
    const VariantValues &v = variant_values();
    const std::string patch = object("phase3_patch");
    Symbol table = symbol(patch, v.table_name);
    // The shipped patch module's table as the variant lists it. Only the entries phase 3 reads are
    // set to the target's characters.
    std::string entries = v.table3;
    size_t changed = 0;
    for (size_t i = 0; i < v.encoded3.size(); ++i) {
        char &e = entries[static_cast<unsigned char>(v.encoded3[i])];
        // changed counts the entries whose shipped byte differed, which is the number the feedback
        // must report. A target agreeing with the shipped table in 3 of 10 places gives 7.
        changed += e != v.target[i];
        e = v.target[i];
    }
    // The whole table is written back at the symbol's offset in .data, so the copy differs from
    // the shipped object only in those entries.
    std::string edited3 = patched(*this, "phase3_patch", "edited_patch.o", ".data", table.value, entries);
    Symbol array = symbol(object("phase1"), v.array_name);
    // A correct task 1 answer, handed in to task 5 instead.
    std::string edited1 =
        patched(*this, "phase1", "task1_answer.o", ".data", array.value, v.target + std::string(1, '\0'));
    // The same table is compiled normally, then copied with .note.GNU-stack removed. with_note.o
    // stays for the comparison at the end.
    std::string table_source = write("table.c", patch_table(v.target, "char " + v.table_name + "[256]"));
    std::string no_note = path("no_note.o");
    tool({c_compiler(), "-c", "-o", path("with_note.o"), table_source});
    tool({"objcopy", "--remove-section=.note.GNU-stack", path("with_note.o"), no_note});
    // Task 5's module the same ways: its note taken out, or marked
    // executable in its source (as gcc marks it for a nested function).
    std::string phase = "#include <stdio.h>\nstatic void do_phase(void) { puts(\"" + v.target +
                        "\"); }\nvoid (*phase)(void) = do_phase;\n";
    std::string no_note5 = path("no_note5.o"), x_note5 = path("x_note5.o");
    // In phase5.c do_phase is static, and phase is its only global name.
    tool({c_compiler(), "-c", "-o", path("phase5.o"), write("phase5.c", phase)});
    tool({"objcopy", "--remove-section=.note.GNU-stack", path("phase5.o"), no_note5});
    // The asm directive opens a .note.GNU-stack section with the x (executable) flag, and
    // .previous switches back, so the source itself asks for an executable stack.
    tool({c_compiler(), "-c", "-o", x_note5,
          write("x_note5.c", phase + "__asm__(\".section .note.GNU-stack,\\\"x\\\",@progbits\\n.previous\");\n")});

    // Each case names the task it is handed to and the modules linked before it. All of phrases
    // must appear in the check's feedback.
    struct Case {
        std::string what;
        int task;
        std::string file;
        std::vector<std::string> linked_with;   // the other modules, in link order
        std::vector<std::string> phrases;
        bool executable_stack = false;   // when linked by hand
    };
    std::vector<Case> cases = {
        {"the shipped patch module, its table rewritten in place", 3, edited3,
         {object("main"), object("phase3")},
         {"phase3_patch.o, " + std::to_string(changed) + (changed == 1 ? " byte" : " bytes") +
              " of .data changed (the first at byte ",
          "of " + v.table_name + ")", "Task 3 takes a module you wrote: hand in its source"}},
        {"task 1's answer, handed in for task 5", 5, edited1, {object("main")},
         {"phase1.o, ", "bytes of .data changed (the first at byte 0 of " + v.array_name + ")",
          "Task 5 takes a module you wrote"}},
        {"a table without the stack note", 3, no_note, {object("main"), object("phase3")},
         {"your module has no .note.GNU-stack section", "GNU_STACK RWE"}, true},
        {"a phase module without the stack note", 5, no_note5, {object("main")},
         {"your module has no .note.GNU-stack section", "GNU_STACK RWE"}, true},
        {"a phase module whose stack note is marked executable", 5, x_note5, {object("main")},
         {"your module asks for an executable stack", "GNU_STACK RWE"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> objects = c.linked_with;
        objects.push_back(c.file);
        // Linking by hand shows that each module does print the line. A check that is not met is
        // then refused because of where the module came from or because of its stack, not because
        // of its output.
        Result by_hand = link_and_run(path("by_hand"), objects);
        EXPECT_EQ(by_hand.out, v.target + "\n") << "the fixture does not print the line when linked by hand";
        // Cases with no note, or with an x note, expect an executable stack; the rewritten shipped
        // objects expect a plain RW one.
        EXPECT_EQ(stack_flags(path("by_hand")), c.executable_stack ? "RWE" : "RW");
        Result r = check(c.task, c.file, v.target);
        expect_phrases(r, 1, c.phrases, c.what);
    }
    // What the missing note does: the program linked by hand with it has an
    // executable stack, and one linked with the compiler's object does not.
    link_and_run(path("no_note_prog"), {object("main"), object("phase3"), no_note});
    // The same table is linked once without the note and once with the compiler's own object, so
    // the difference in stack flags comes from the note alone.
    link_and_run(path("note_prog"), {object("main"), object("phase3"), path("with_note.o")});
    EXPECT_EQ(stack_flags(path("no_note_prog")), "RWE");
    EXPECT_EQ(stack_flags(path("note_prog")), "RW");
}

// ---- Feedback that teaches without handing over the answer ------------------------

std::string hex_of(uint64_t v)
{
    // Formats v as 0x followed by lower-case hex digits without padding, so 90 gives "0x5a". Tests
    // use it to name file offsets that feedback must or must not contain.
    char buf[32];
    snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

TEST_F(LabCheck, FeedbackTeachesWithoutGivingTheAnswerAway)
{
    const VariantValues &v = variant_values();
    Symbol a = symbol(object("phase1"), v.array_name);
    // The array's file offset: .data's offset in the file plus the symbol's value, which in an
    // object is relative to its section. .data at 0x40 with value 0x10 gives 0x50.
    uint64_t array_at = section(object("phase1"), ".data").offset + a.value;
    // The file offset where .rodata begins. The absent-phrase checks use it to keep that offset
    // out of the feedback.
    uint64_t string_at = section(object("phase2"), ".rodata").offset;
    const JumpTable &j = jump_table();
    std::string table_object = path("phase3.o");
    // An uninitialised table compiled with -fcommon becomes a common symbol rather than a
    // definition in .bss.
    write_file(path("common.c"), "char " + v.table_name + "[256];\n");
    tool({c_compiler(), "-c", "-fcommon", "-o", path("common.o"), path("common.c")});
    // A correct table plus a reference to a symbol nothing defines. `used` keeps the static
    // pointer, and with it the reference, in the object, which is saved as phase3.o, the name of a
    // shipped module.
    write_file(path("undefined.c"), patch_table(v.target, "char " + v.table_name + "[256]") +
                                        "extern char nowhere[];\n__attribute__((used)) static char *keep = nowhere;\n");
    tool({c_compiler(), "-c", "-fno-common", "-o", table_object, path("undefined.c")});
    // Bytes written where dd's seek= puts them when given hex digits.
    std::string digits = hex_of(array_at).substr(2);
    // The hex digits of array_at without 0x are what a learner might paste after seek=. Only when
    // every digit is 0 to 9 does dd read them as a decimal number, placing the bytes at that
    // number's offset: array_at 0x120 puts them at byte 120.
    bool decimal_digits = digits.find_first_not_of("0123456789") == std::string::npos;
    std::string misplaced = file_bytes(object("phase1"));
    if (decimal_digits)
        misplaced.replace(std::stoull(digits), v.target.size() + 1, v.target + std::string(1, '\0'));
    write_file(path("seek.o"), misplaced);
    // The right bytes at the right place, by a dd without conv=notrunc.
    std::string cut = file_bytes(object("phase1")).substr(0, array_at) + v.target + std::string(1, '\0');
    // dd without conv=notrunc ends the file where its writing ends. The file holds the shipped
    // bytes up to the array, then the line and its zero, and nothing after.
    write_file(path("cut.o"), cut);
    // The right bytes at a seek= in blocks of 512, by a dd without bs=1: the
    // file grows, and the shipped bytes stay as they were.
    std::string grown = file_bytes(object("phase1"));
    // resize pads with zero bytes up to array_at * 512, where a seek= counting 512-byte blocks
    // starts writing. array_at 0x50 = 80 gives 40960.
    grown.resize(array_at * 512);
    grown += v.target + std::string(1, '\0');
    write_file(path("grown.o"), grown);
    // The line as sh's printf writes '\x32\x33...': the escapes as text,
    // four bytes each, running past .rodata's end.
    std::string as_text = file_bytes(object("phase2"));
    std::string escapes;
    // Each byte, the zero included, becomes the four characters \xNN, so 'A' gives \x41 and an
    // n-character line takes 4(n + 1) bytes from .rodata's start.
    for (char ch : v.target + std::string(1, '\0')) {
        char e[8];
        snprintf(e, sizeof e, "\\x%02x", static_cast<unsigned char>(ch));
        escapes += e;
    }
    // The escapes are written as plain bytes over the copy, starting at the first byte of .rodata.
    as_text.replace(string_at, escapes.size(), escapes);
    write_file(path("dash.o"), as_text);
    // The line and more, written over the end of .rodata.
    std::string too_long = file_bytes(object("phase2"));
    // 64 bytes beyond the line's end, then a zero, written from .rodata's start so they run past
    // the bytes task 2 lets change.
    std::string more = v.target + std::string(64, 'x') + std::string(1, '\0');
    too_long.replace(string_at, more.size(), more);
    write_file(path("long.o"), too_long);

    struct Case {
        std::string what;
        int task;
        std::string file, line;
        int status;
        // absent holds substrings that must not occur, such as file offsets that would give the
        // answer away or the wording for a different mistake.
        std::vector<std::string> phrases, absent;
    };
    std::vector<Case> cases = {
        {"task 1: a change outside the array", 1, patched(*this, "phase1", "code.o", ".text", 0, "\xc3"), v.target, 1,
         {"Their file offsets are .data's Off (readelf -S) plus those"}, {hex_of(array_at) + ".."}},
        {"task 2: a change in the code", 2, patched(*this, "phase2", "code2.o", ".text", 0, "\xc3"), v.target, 1,
         {"Their file offsets are .rodata's Off (readelf -S) plus those"}, {hex_of(string_at) + ".."}},
        {"task 2: escapes a printf wrote as text", 2, path("dash.o"), v.target, 1,
         {"the printf that wrote it does not know", "Use octal escapes"}, {hex_of(string_at) + ".."}},
        {"task 4: a relocation moved out of its section", 4,
         patched(*this, "phase4", "far.o", ".rela.rodata", j.entry_of_slot.at(0) * 24, bytes_le(0x10000, 8)),
         v.target, 2, {"outside .rodata", "leave it as it was, and change the addend"}, {}},
        {"task 2: more written than the line", 2, path("long.o"), v.target, 1,
         {"runs on past the end of the bytes the task lets you change"}, {hex_of(string_at) + "..", "printf"}},
        {"task 1: a copy cut short after the bytes written", 1, path("cut.o"), v.target, 2,
         {"it was cut short", "conv=notrunc"}, {"seek="}},
        {"task 1: the line written past the file's end, by a seek= in blocks of 512", 1, path("grown.o"), v.target,
         1, {"bytes were written past its end, from file offset " + hex_of(array_at * 512), "bs=1"},
         {"They first differ"}},
        {"task 4: a first try names no slot", 4, copy("phase4", "first.o"), v.target, 1,
         {"the program printed"}, {"the slot for"}},
        {"task 3: a table filled by code when the program starts", 3,
         write("dynamic.cpp", "static char pick() { return '1'; }\nextern \"C\" char " + v.table_name +
                                  "[256] = { pick() };\n"),
         v.target, 1, {"is filled in by code when the program starts (a constructor)", "constexpr"},
         // said as the one fault it is, not as the code, unwind records and
         // constructor section it brings
         {"without an initialiser", ".eh_frame", ".rela.text", "Define no function", "has a constructor"}},
        {"task 3: a function that never runs", 3,
         write("unused.c", patch_table(v.target, "char " + v.table_name + "[256]") +
                               "void helper(void) {}\n"),
         v.target, 1, {"has code (section .text", "defines a function, helper", "not even one that never runs"},
         {".eh_frame", ".rela"}},
        {"task 3: a copy of phase3.o", 3, copy("phase3", "patch.o"), v.target, 2,
         {"patch.o is a copy of the shipped phase3.o", "task 3 takes a patch module of your own"}, {}},
        {"task 1: a change after the line's zero byte", 1,
         patched(*this, "phase1", "filler.o", ".data", a.value + v.id.size() + 5,
                 file_bytes(object("phase1"))[array_at + v.id.size() + 5] == 'X' ? "Y" : "X"),
         v.target, 1,
         {"the program printed", "only after that zero byte", "where puts never reads"}, {hex_of(array_at)}},
        {"task 4: a copy of phase1.o", 4, copy("phase1", "wrong.o"), v.target, 2,
         {"wrong.o is a copy of phase1.o (it defines " + v.array_name + "), not of phase4.o"}, {}},
        {"task 3: a const table in an extern \"C\" block", 3,
         write("block.cpp", "extern \"C\" {\n" + patch_table(v.target, "const char " + v.table_name + "[256]") + "}\n"),
         v.target, 1, {"extern \"C\" const char " + v.table_name + "[256] = { ... };", "the block does not"}, {}},
        {"task 3: C's designated initialisers in C++", 3,
         write("designated.cpp", "extern \"C\" char " + v.table_name + "[256] = { [48] = '1', [65] = '2' };\n"),
         v.target, 1,
         // clang takes them in C++ as an extension: the module compiles, and
         // the feedback is about what its program printed.
         compiler_is_clang("CXX") ? std::vector<std::string>{"the program printed"}
                                  : std::vector<std::string>{"does not take C's designated initialisers ([65] = 'x')",
                                                             "Write your module in C"},
         {}},
        {"task 3: an object compiled with -fcommon", 3, path("common.o"), v.target, 1,
         {"as a common symbol (it was compiled with -fcommon)", "Give it an initialiser"}, {}},
        {"task 3: a module named like a shipped one", 3, table_object, v.target, 1,
         {"main.o phase3.o your phase3.o)"}, {}},
        {"task 4: an addend written big-endian", 4,
         patched(*this, "phase4", "big.o", ".rela.rodata", j.entry_of_slot.at(0) * 24 + 16,
                 [&] {
                     // The 'A' slot's correct addend, its shipped target, with its eight bytes in
                     // reverse order, so it reads as a value past the end of .text.
                     std::string le = bytes_le(j.target_of_slot.at(0), 8);
                     return std::string(le.rbegin(), le.rend());
                 }()),
         v.target, 1, {"past the end of the code", "least significant first (little-endian)", "readelf -r"},
         {"into the middle", "The cases start"}},
        {"task 4: only the low byte of an addend above 0xff written", 4,
         [&] {
             // The last slot's case starts past .text+0xff: its addend has a
             // second byte, which a learner writing one byte leaves in place.
             uint64_t slot = j.target_of_slot.rbegin()->first;
             // The highest slot's case must start past 0xff, so that its addend needs two bytes;
             // otherwise this case would not test what its label says.
             EXPECT_GT(j.target_of_slot.at(slot), 0xffu);
             // Only one byte is written, the low byte of the 'A' slot's target, so the slot's
             // second addend byte keeps its shipped value.
             return patched(*this, "phase4", "lowbyte.o", ".rela.rodata", j.entry_of_slot.at(slot) * 24 + 16,
                            bytes_le(j.target_of_slot.at(0) & 0xff, 1));
         }(),
         v.target, 1, {"Only the lowest 1 byte of its addend changed", "write all of them", "readelf -r"},
         {"other way round", "The cases start", "default branch at"}},
        // Each mistake named as the one made, not as another.
        {"task 1: more than the line written, from the array's start", 1,
         patched(*this, "phase1", "toolong.o", ".data", a.value, std::string(a.size + 5, 'w')), v.target, 1,
         {"between " + v.array_name + " and phase", "You began writing in the right place",
          "runs on past the end of the bytes the task lets you change"},
         {"seek=", "decimal"}},
        {"task 2: the line written one byte late", 2,
         [&] {
             // room counts the bytes from the string's start to the end of .rodata. The line and
             // its zero must fit in it for the case to be meaningful.
             int64_t start = phase2_string_start();
             uint64_t room = section(object("phase2"), ".rodata").size - static_cast<uint64_t>(start);
             EXPECT_GE(room, v.target.size() + 1);
             // Writes from start + 1, at most room - 1 characters so nothing passes .rodata's end,
             // and adds no zero byte.
             return patched(*this, "phase2", "late.o", ".rodata", start + 1, v.target.substr(0, room - 1));
         }(),
         v.target, 1, {"Your line starts 1 byte later than the string the code passes", "objdump -dr"},
         {"holds no zero byte", hex_of(string_at)}},
        {"task 1: the line written one byte late", 1,
         patched(*this, "phase1", "late1.o", ".data", a.value + 1, v.target + std::string(1, '\0')), v.target, 1,
         {"it starts 1 byte into " + v.array_name + ", after an old byte that puts prints first", "Write it where " + v.array_name + " starts"},
         {"needs a zero byte"}},
        {"task 2: the line without its zero byte", 2,
         [&] {
             int64_t start = phase2_string_start();
             // The target's first five characters with no terminator after them; the line asked is
             // the same five.
             return patched(*this, "phase2", "nozero2.o", ".rodata", start, v.target.substr(0, 5));
         }(),
         v.target.substr(0, 5), 1,
         {"Your line is there, but the program goes on printing after it", "Your line needs a zero byte right after it"},
         {"later than the string"}},
        {"task 4: the table's bytes changed where the copy's entry now points elsewhere", 4,
         [&] {
             // The 'A' slot's addend is set to the 'B' slot's target, and byte 0 of .rodata is
             // changed as well. The feedback must name the addend now in the copy, not the shipped
             // one.
             std::string mine = copy("phase4", "both.o");
             patch(mine, ".rela.rodata", j.entry_of_slot.at(0) * 24 + 16, bytes_le(j.target_of_slot.at(1), 8));
             patch(mine, ".rodata", 0, "\x01");
             return mine;
         }(),
         v.target, 1, {"where the linker writes R_X86_64_64 .text+" + hex_of(j.target_of_slot.at(1)) + "."},
         {".text+" + hex_of(j.target_of_slot.at(0)) + "."}},
        {"task 5: a static function, and phase const in C++", 5,
         write("static_function.cpp", "#include <cstdio>\nstatic void do_phase() { puts(\"Hello, linker\"); }\n"
                                      "void (*const phase)() = do_phase;\n"),
         "Hello, linker", 1, {"rop `const`"}, {"Drop `static`"}},
        {"task 5: phase static in C, and its function", 5,
         write("static_phase.c", "#include <stdio.h>\nstatic void do_phase(void) { puts(\"Hello, linker\"); }\n"
                                 "static void (*phase)(void) = do_phase;\n"),
         "Hello, linker", 1,
         // g++ keeps the unused file-local phase as a LOCAL symbol; clang
         // leaves it out, and the feedback says what that may mean.
         compiler_is_clang("CC")
             ? std::vector<std::string>{"does not define phase.", "Drop `static` from phase's own definition."}
             : std::vector<std::string>{
                   "Drop `static` from phase's own definition (the function it points to may stay static)"},
         {}},
        {"task 3: a table too small", 3, write("small.c", "char " + v.table_name + "[128] = {1};\n"), v.target, 1,
         {"is 128 bytes long", "phase 3 reads entries past its end"},
         // the largest entry phase 3 reads is the task's to find
         {"entries up to", hex_of(static_cast<unsigned char>(*std::max_element(
                               v.encoded3.begin(), v.encoded3.end(), [](char x, char y) {
                                   // Compared as unsigned bytes so 0x80 and above rank highest.
                                   // The largest entry phase 3 reads must not appear in hex.
                                   return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                               })))}},
    };
    // Added only when the hex digits read as a decimal number, which is also the only case where
    // seek.o received the line.
    if (decimal_digits)
        cases.push_back({"task 1: dd seek= given hex digits", 1, path("seek.o"), v.target, 2,
                         {"dd's seek= counts in decimal", "seek=$((0x...))"},
                         {"start of the file", hex_of(array_at)}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = check(c.task, c.file, c.line);
        expect_phrases(r, c.status, c.phrases, c.what);
        // Each absent phrase is searched for in the same combined output as the expected ones.
        for (const std::string &p : c.absent)
            EXPECT_EQ(said(r).find(p), std::string::npos) << "the feedback says " << p << ":\n" << said(r);
    }
    // path("mine") is never created, so --variant points at a missing folder. run is used
    // directly, so no TMPDIR is set for this call.
    Result r = run({lab(), "check", "1", copy("phase1", "p1.o"), "--line", v.target, "--variant", path("mine")});
    expect_phrases(r, 2, {"mine/ in your handout"}, "--variant with no folder");
}

// ---- Files that are not what they should be -----------------------------------------

TEST_F(LabCheck, FilesItCannotReadAreRefusedInOneLine)
{
    std::string p1 = file_bytes(object("phase1"));
    // A copy whose e_machine is changed; e_machine is the 16-bit little-endian field at byte 18 of
    // the ELF header. Everything else stays as shipped.
    std::string arm = p1;
    arm[18] = static_cast<char>(183);   // e_machine: AArch64
    arm[19] = 0;
    struct Case {
        const char *what;
        int task;
        std::string file;
        std::string phrase;
    };
    std::vector<Case> cases = {
        {"a text file", 1, write("notes.o", "not an object\n"), "is not an ELF file"},
        {"a truncated object", 1, write("truncated.o", p1.substr(0, 200)), "truncated"},
        {"an object for another machine", 4, write("arm.o", arm), "AArch64"},
        {"an empty file", 2, write("empty.o", ""), "is empty"},
        {"a missing file", 1, path("no_such.o"), "no such file"},
        {"a folder", 5, dir, "folder"},
        {"bytes written at the start of the file", 1,
         write("overwritten.o", std::string("0123456789") + p1.substr(10)),
         "were your bytes written at the start of the file"},
    };
    for (const Case &c : cases) {
        // Each file is refused with status 2 and a single line beginning "lab check: ", whichever
        // task it is given to.
        Result r = check(c.task, c.file, variant_values().target);
        expect_phrases(r, 2, {"lab check: ", c.phrase}, c.what);
    }
}

TEST_F(LabCheck, LinesNoProgramCanPrintAreRefused)
{
    std::string mine = copy("phase1", "phase1.o");
    // A line file with a zero byte at index 2, which the check must report with that position.
    write_file(path("zero.txt"), std::string("ab\0cd", 5));
    write_file(path("two.txt"), "ab\ncd\n");
    write_file(path("one.txt"), "0123456789\n");
    expect_phrases(check(1, mine, ""), 2, {"the line is empty"}, "empty");
    expect_phrases(check(1, mine, "ab\ncd"), 2, {"the line holds a newline"}, "newline");
    expect_phrases(lab_check({"1", mine, "--line-file", path("zero.txt")}), 2,
                   {"the line holds a zero byte (at position 2)"}, "zero byte");
    expect_phrases(lab_check({"1", mine, "--line-file", path("two.txt")}), 2, {"the line holds a newline"},
                   "two lines in the file");
    // A file's one final newline ends the line; it is not part of it.
    patch(mine, ".data", symbol(mine, variant_values().array_name).value, std::string("0123456789\0", 11));
    EXPECT_MET(lab_check({"1", mine, "--line-file", path("one.txt")}));
}

TEST_F(LabCheck, BadUsageSaysWhatToType)
{
    // Each case runs lab check with no TMPDIR and no objects option, so each usage mistake must be
    // reported before either would be needed.
    std::string mine = copy("phase1", "phase1.o");
    struct Case {
        std::vector<std::string> args;
        std::string phrase;
    };
    std::vector<Case> cases = {
        {{}, "give a task and a file"},
        {{"1"}, "give a task and a file"},
        {{"1", mine}, "give the line to print with --line LINE"},
        {{"0", mine, "--line", "x"}, "no task 0: the tasks are 1 to 5"},
        {{"6", mine, "--line", "x"}, "no task 6"},
        {{"one", mine, "--line", "x"}, "no task one"},
        {{"1", mine, "--line"}, "--line needs a value"},
        {{"1", mine, "--line", "x", "--colour"}, "unknown option --colour"},
        {{"1", mine, "--line", "x", "extra"}, "too many arguments"},
        {{"1", mine, "--line", "x", "--timeout", "soon"}, "--timeout soon: give the seconds"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {lab(), "check"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Result r = run(argv);
        std::string what = "lab check";
        for (const std::string &a : c.args)
            what += " " + a;
        expect_phrases(r, 2, {"lab check: ", c.phrase}, what);
    }
    // --help alone exits 0 and prints the usage on stdout.
    Result help = run({lab(), "check", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: lab check TASK FILE --line LINE"), std::string::npos) << help.out;
}

// ---- Nothing written but in the scratch folder ---------------------------------------

// Names, sizes and modification times of what a folder holds.
std::map<std::string, std::pair<uintmax_t, long>> listing(const std::string &dir)
{
    // Maps every path under dir, recursively, to its size (0 for anything but a regular file) and
    // its modification time in nanoseconds. lstat reads a symlink itself rather than what it
    // points to.
    std::map<std::string, std::pair<uintmax_t, long>> m;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir)) {
        struct stat st;
        // Entries that lstat cannot read are left out of the listing.
        if (lstat(e.path().c_str(), &st) == 0)
            m[e.path().string()] = {e.is_regular_file() ? e.file_size() : 0, static_cast<long>(st.st_mtim.tv_nsec + st.st_mtime * 1000000000L)};
    }
    return m;
}

TEST_F(LabCheck, WritesNothingNextToTheLearnersFile)
{
    const VariantValues &v = variant_values();
    fs::create_directories(path("desk"));
    // The learner's desk holds a correct patch source, a C++ source that fails to compile, and an
    // object for task 1.
    std::string patch_src = path("desk/patch.c"), broken = path("desk/broken.cpp"), obj = path("desk/p1.o");
    write_file(patch_src, patch_table(v.target, "char " + v.table_name + "[256]"));
    write_file(broken, "int x = ;\n");
    fs::copy_file(object("phase1"), obj);
    // The listing taken before the checks. Afterwards the names, sizes and times must be the same,
    // so compiling and linking must happen elsewhere.
    auto before = listing(path("desk"));
    EXPECT_MET(check(3, patch_src, v.target));
    EXPECT_EQ(check(3, broken, v.target).status, 1);
    EXPECT_EQ(check(1, obj, v.target).status, 1);
    // The guide's example is checked from the source tree, outside desk, so only the three files
    // in desk are compared.
    EXPECT_MET(check(5, source_dir() + "/guide/examples/hello_phase.cpp", "Hello from a phase of my own"));
    EXPECT_EQ(listing(path("desk")), before);
}

// A process running a program of that name below `ancestor` (its /proc
// entry), or empty.
std::string program_under(pid_t ancestor, const std::string &name)
{
    // Reads /proc/PID/stat and returns its parent pid field, or empty when the file cannot be
    // read. The process name in parentheses may itself hold spaces or ')', so the last ')' is
    // taken. The state letter and its spaces follow it, so in "123 (lab) S 45" the ')' is at 8 and
    // 45 starts at 12.
    auto parent = [](const std::string &pid) {
        std::ifstream in("/proc/" + pid + "/stat");
        std::string fields;
        std::getline(in, fields);
        size_t paren = fields.rfind(')');
        return paren == std::string::npos ? std::string() : fields.substr(paren + 4, fields.find(' ', paren + 4) - paren - 4);
    };
    // Every /proc entry is tried. Entries that are not processes, or whose exe cannot be read,
    // give an error and an empty path and are skipped.
    for (const fs::directory_entry &p : fs::directory_iterator("/proc")) {
        std::error_code ec;
        if (fs::read_symlink(p.path() / "exe", ec).filename() != name || ec)
            continue;
        // Climbs the parent chain until it finds the ancestor, or until the chain reaches 0, 1 or
        // an unreadable entry.
        for (std::string up = parent(p.path().filename()); !up.empty() && up != "0" && up != "1"; up = parent(up))
            if (up == std::to_string(ancestor))
                return p.path().string();
    }
    return "";
}

// Ctrl-C while the program runs: the program is stopped, the scratch folder
// removed, and lab check ends by the signal.
TEST_F(LabCheck, InterruptedCheckLeavesNothingBehind)
{
    std::string loop = write("loop.c", "void do_phase(void) { for (;;) ; }\nvoid (*phase)(void) = do_phase;\n");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child sets TMPDIR to this test's tmp and sends both output streams to /dev/null
        // before becoming lab.
        setenv("TMPDIR", tmp.c_str(), 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::string objects = objects_dir();
        // --timeout 60 keeps lab check's own time limit from stopping the loop before the signal
        // does.
        execl(lab().c_str(), lab().c_str(), "check", "5", loop.c_str(), "--line", "x", "--objects", objects.c_str(),
              "--timeout", "60", static_cast<char *>(nullptr));
        // Reached only if execl fails; _exit ends the child without running the test process's
        // exit handlers.
        _exit(127);
    }
    // Until the program runs (the check compiled and linked it), a process
    // of this check's, bounded: the loop ends by itself if it never does.
    std::string program;
    // Polls every 10 ms, at most 3000 times (about 30 s), for a your_prog running below the child.
    for (int i = 0; i < 3000 && program.empty(); ++i) {
        program = program_under(pid, "your_prog");
        if (program.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A further 100 ms, so the program is well under way before SIGINT reaches lab check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGINT);
    int status = 0;
    // Reaps the child before any ASSERT below can return from the test.
    waitpid(pid, &status, 0);
    ASSERT_FALSE(program.empty()) << "the check never ran the program";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    // The scratch folder lab check made in tmp must be gone once lab check has ended by the
    // signal.
    EXPECT_TRUE(fs::is_empty(tmp)) << "the scratch folder is still there";
    // The program runs no more. It dies with the sandbox's first process,
    // which dies with lab check; the kernel may take a moment after lab
    // check has ended to end the rest of the sandbox, so it has a second.
    auto runs = [&] {
        std::error_code ec;
        // The /proc entry still names your_prog as its executable; once the process is gone,
        // read_symlink fails.
        return fs::read_symlink(program + "/exe", ec).filename() == "your_prog" && !ec;
    };
    // Up to 100 waits of 10 ms, the one second allowed above.
    for (int i = 0; i < 100 && runs(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(runs()) << "the looping program still runs: " << program;
}

}  // namespace
