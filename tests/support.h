// Helpers shared by the tests: running processes, reading objects and
// programs through binutils (readelf, objdump, nm), and linking programs the
// way a learner does, with any of the linkers on the machine.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// ---- Where things are ---------------------------------------------------

std::string source_dir();       // the checkout
std::string build_dir();        // the build folder that `make` filled
std::string objects_dir();      // the objects the programs are linked from
std::string object(const std::string &module);   // objects_dir()/<module>.o
std::string built_program(const std::string &name);

// Where the tests write (work_dir(), programs they link): the build folder's
// tests/, or another under `make check VARIANT=DIR`.
std::string scratch_dir();

// A fresh, empty folder under the scratch folder, named after the running test.
std::string work_dir();

// ---- The variant under test -----------------------------------------------

// What the objects under test were drawn from (lab variant's manifest): the
// shipped set's values, or a learner's variant's under `make check
// VARIANT=DIR`. Hex values of the manifest are bytes here. Only support.cpp
// sees lab's own headers (the tests call lab's program lab()).
struct VariantValues {
    std::string id;              // the line phases 1 to 4 print
    std::string seed;            // empty for the shipped set
    std::string array_name;      // phase 1's file-local array
    std::string function_name;   // phase 2's file-local function
    std::string table_name;      // phase 3's global table
    std::string filler;          // phase 1: the 78 bytes after the line's zero
    std::string encoded3;        // phase 3: the table's ten indexes
    std::string table3;          // phase 3: the patch module's 256 bytes
    std::string encoded4;        // phase 4: letters and pass-through digits
    std::string key4;            // phase 4: the digit each case gives 'A' to 'Z'
    std::string target;          // the line a learner's tasks ask for
};
// Read by lab's own reader (lab grade's and lab handout's); throws what it
// throws, naming the file and the line.
VariantValues read_manifest(const std::string &path);
const VariantValues &variant_values();

// The variant's folder under `make check VARIANT=DIR`; empty for the
// shipped objects.
std::string variant_under_test();

// Tests about the checkout itself (its sources, shipped objects, Makefile,
// guide) skip on another variant, saying so.
#define SKIP_UNDER_VARIANT()                                                                 \
    do {                                                                                     \
        if (!variant_under_test().empty())                                                   \
            GTEST_SKIP() << "skipped under VARIANT=" << variant_under_test()                 \
                         << ": this test is about the checkout's own sources and objects";  \
    } while (0)

// ---- The sandbox ----------------------------------------------------------

// Empty when lab's sandbox (bwrap) can be made here, else why the tests
// that need it are skipped (no bwrap, or no user namespaces, as in a chroot
// or a container that forbids them). Asked of lab check itself, once.
std::string sandbox_unavailable();

#define SKIP_WITHOUT_SANDBOX()                                                       \
    do {                                                                             \
        if (!sandbox_unavailable().empty())                                          \
            GTEST_SKIP() << "skipped: no sandbox here: " << sandbox_unavailable();   \
    } while (0)

// ---- Running processes --------------------------------------------------

enum class Output { Pipe, Closed, DevFull, BrokenPipe };

struct RunOptions {
    bool inherit_env = true;
    std::vector<std::string> env;   // added to (or, if !inherit_env, the whole of) the environment
    Output stdout_to = Output::Pipe;
    std::string cwd;
};

struct Result {
    std::string out, err;
    int status = -1;   // exit status, when the process exited
    int signal = 0;    // the signal that killed it, when it did not
    bool ok() const { return signal == 0 && status == 0; }
    std::string describe() const;   // status and stderr, for failure messages
};

Result run(const std::vector<std::string> &argv, const RunOptions &options = {});

// Runs a tool that must succeed; throws with its stderr when it does not.
std::string tool(const std::vector<std::string> &argv);
// Whether the compiler driver make check was given in the environment
// variable `variable` (CC or CXX; lab check compiles with the same) is
// clang, which takes and leaves out some things g++ does not.
bool compiler_is_clang(const char *variable);

std::vector<std::string> lines(const std::string &text);
std::vector<std::string> words(const std::string &line);

// ---- Objects and programs, as binutils show them ------------------------

struct Symbol {
    std::string name, type, bind, ndx;   // ndx: section index, UND, COM or ABS
    uint64_t value = 0, size = 0;
};
std::vector<Symbol> symbols(const std::string &file);        // readelf -sW, .symtab
Symbol symbol(const std::string &file, const std::string &name);   // exactly one

// A symbol's type, binding and section, e.g. "FUNC LOCAL .text" or
// "OBJECT GLOBAL COM".
std::string kind(const std::string &file, const std::string &name);

// The names of the undefined symbols, and of the data (OBJECT) symbols.
std::set<std::string> undefined_symbols(const std::string &file);
std::set<std::string> data_symbols(const std::string &file);

struct Section {
    int index = 0;
    std::string name, type, flags;
    uint64_t addr = 0, offset = 0, size = 0, align = 0;
};
std::vector<Section> sections(const std::string &file);      // readelf -SW
Section section(const std::string &file, const std::string &name);
bool has_section(const std::string &file, const std::string &name);
// The allocated section that holds n bytes at addr.
Section section_holding(const std::string &file, uint64_t addr, size_t n = 1);
std::string section_name(const std::string &file, const std::string &ndx);

struct Reloc {
    std::string section;   // e.g. .rela.text
    uint64_t offset = 0;
    std::string type, symbol;
    int64_t addend = 0;
    std::string describe() const;   // e.g. "R_X86_64_PC32 phase -4"
};
// readelf -rW, one relocation section, in order of offset.
std::vector<Reloc> relocations(const std::string &file, const std::string &section);

// The bytes of a section (empty for NOBITS), and of a program's memory image
// at an address (zero where the address lies in NOBITS), found through the
// offsets readelf reports.
std::string section_bytes(const std::string &file, const std::string &name);
std::string bytes_at(const std::string &file, uint64_t addr, size_t n);
uint64_t u64_at(const std::string &file, uint64_t addr);

// A whole file's bytes.
std::string file_bytes(const std::string &file);

// A file opened in LibreOffice (headless, soffice) with its default import,
// as a teacher's double-click would (or with the CSV import's options, as
// its dialog sets them), and saved again as CSV (UTF-8, every text quoted,
// numbers not): the cells as the spreadsheet holds them, a text told from a
// number by its quotes. Its profile and output go in dir.
std::string libreoffice_csv(const std::string &file, const std::string &dir, const std::string &import_options = "");

// An object's bytes without its .comment section (the compiler's name and
// release), through a copy written into dir.
std::string without_comment(const std::string &object, const std::string &dir);

// Replaces bytes of one section of an object, in place or in a copy.
void patch(const std::string &file, const std::string &section, uint64_t offset,
           const std::string &bytes);
void patch_copy(const std::string &from, const std::string &to, const std::string &section,
                uint64_t offset, const std::string &bytes);

// ---- Make, in a copy of the checkout ----------------------------------

// Copies what make reads (sources, objects, recipes) into dir; returns dir.
std::string copy_checkout(const std::string &dir);

// Runs make in dir with BUILD=build, the CXX and CC of the make running the
// tests, and the given arguments, in a clean make environment.
Result make_in(const std::string &dir, const std::vector<std::string> &args);

// ---- Linking ------------------------------------------------------------

// "make" stands for the programs the Makefile linked; the others name a
// linker that the compiler driver selects with -fuse-ld=.
extern const std::vector<std::string> kLinkers;

// The linker the Makefile's link command selects (-fuse-ld= in LDFLAGS), or
// "bfd", the compiler driver's default.
std::string make_linker();

// Empty when the linker can be used here, else why tests with it are skipped.
std::string linker_unavailable(const std::string &linker);

// Links objects, in the order given, the way the Makefile does.
Result link(const std::string &out, const std::vector<std::string> &objects,
            const std::string &linker = "bfd");

// Links objects into out (throwing if that fails), then runs it.
Result link_and_run(const std::string &out, const std::vector<std::string> &objects);

// ---- The programs of the exercise ---------------------------------------

// The six modules, in the order the guide meets them.
extern const std::vector<std::string> kModules;

struct Program {
    std::string name;                   // e.g. phase3_prog
    std::vector<std::string> modules;   // in link order
    std::string line;                   // all it writes on stdout
};
extern const std::string kWelcome;      // the welcome message and its newline
extern const std::string kIdentifier;   // what phases 1 to 4 print: variant_values().id
const std::vector<Program> &programs();
const Program &program(const std::string &name);

// The program's objects (paths), in link order.
std::vector<std::string> objects_of(const Program &p);

// The names of the programs `make all` links.
std::set<std::string> build_outputs();

// The Makefile's program (linker "make"), or the program linked with the
// given linker under the build folder, once per run of the tests.
std::string linked_program(const Program &p, const std::string &linker);

// A test run once with each of kLinkers, and skipped, saying why, for a
// linker that is not installed.
class EachLinker : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override;
    std::string linked(const std::string &program_name) const;
    // The linker that links: for "make", the one the Makefile's LDFLAGS select.
    std::string linker() const { return GetParam() == "make" ? make_linker() : GetParam(); }
};
