// lab variant: learners' own objects, drawn from an id and a seed. The
// shipped set is the variant without a seed, byte for byte; every variant
// keeps the rules of its values and passes the tests the shipped objects
// pass; variants differ from each other in every drawn value.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "support.h"

namespace fs = std::filesystem;

namespace {

std::string lab() { return build_dir() + "/lab"; }

// Maps a module name to its path under a source tree, so that "main" gives "main/main.cpp" and
// "phase1" gives "phases/phase1.cpp"; both the made and the checked-in trees use this layout.
std::string source_of(const std::string &module)
{
    return module == "main" ? "main/main.cpp" : "phases/" + module + ".cpp";
}

// Why lab variant cannot make objects here (its one line), or empty.
std::string no_reference_compiler(const Result &r)
{
    // A skip needs both exit status 2 and one of the two compiler messages; any other failure
    // returns empty and is left to the caller to treat as an error.
    if (r.status == 2 && (r.err.find("which cannot make the exercise's objects") != std::string::npos ||
                          r.err.find("no C++ compiler") != std::string::npos))
        return "skipped: " + lines(r.err)[0];
    return "";
}

// Makes a variant in dir; empty when made, else why the test is skipped.
std::string make_variant(const std::vector<std::string> &args, const std::string &dir)
{
    // The caller's arguments sit between the subcommand and the trailing "--out dir", so every
    // variant this helper makes has an explicit output folder.
    std::vector<std::string> argv = {lab(), "variant"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--out", dir});
    Result r = run(argv);
    std::string why = no_reference_compiler(r);
    // An empty reason together with a failed run means the tool broke for some reason other than
    // the compiler, so the test errors out instead of skipping.
    if (why.empty() && !r.ok())
        throw std::runtime_error("lab variant failed: " + r.describe());
    return why;
}

// Runs the generator with --manifest and no --out, so only values are drawn and no objects are
// compiled, which keeps the rule test fast even over dozens of cases.
VariantValues manifest_of(const std::string &id, const std::string &seed)
{
    std::string dir = scratch_dir() + "/manifests";
    fs::create_directories(dir);
    // The file name carries both id and seed, so a later call with the same pair overwrites the
    // earlier file, and each call runs the tool again.
    std::string path = dir + "/" + id + "-" + seed + ".txt";
    {
        // The inner braces close the stream, and with it the file, before read_manifest opens the
        // same path.
        std::ofstream out(path);
        out << tool({lab(), "variant", "--id", id, "--seed", seed, "--manifest"});
    }
    return read_manifest(path);
}

// Every value a variant draws, by name, for comparing variants.
std::map<std::string, std::string> drawn(const VariantValues &v)
{
    // Holds the nine drawn values but not id or seed, which are the caller's inputs, so comparing
    // two maps compares only what the drawing chose.
    return {{"phase 1's array name", v.array_name}, {"phase 1's filler", v.filler},
            {"phase 2's function name", v.function_name}, {"phase 3's table name", v.table_name},
            {"phase 3's encoded string", v.encoded3}, {"phase 3's table", v.table3},
            {"phase 4's encoded string", v.encoded4}, {"phase 4's key", v.key4},
            {"the target line", v.target}};
}

TEST(Variant, TheDefaultIsTheShippedSetByteForByte)
{
    SKIP_UNDER_VARIANT();
    std::string dir = work_dir(), out = dir + "/shipped";
    // No id and no seed asks for the default variant, which must match the checked-in sources and
    // objects.
    std::string why = make_variant({}, out);
    if (!why.empty())
        GTEST_SKIP() << why;

    for (const std::string &m : kModules) {
        EXPECT_TRUE(file_bytes(out + "/src/" + source_of(m)) == file_bytes(source_dir() + "/" + source_of(m)))
            << source_of(m) << ": the default variant's source is not the checked-in one";
        std::string made = out + "/" + m + ".o", shipped = source_dir() + "/objects/" + m + ".o";
        // Another release of g++ names itself in .comment, and only there.
        bool same_compiler = section_bytes(made, ".comment") == section_bytes(shipped, ".comment");
        // With an identical .comment section the whole object must match byte for byte; otherwise
        // the objects are compared with that section removed.
        if (same_compiler)
            EXPECT_TRUE(file_bytes(made) == file_bytes(shipped)) << m << ".o differs from objects/" << m << ".o";
        else
            EXPECT_TRUE(without_comment(made, dir) == without_comment(shipped, dir))
                << m << ".o differs from objects/" << m << ".o beyond the compiler's .comment note";
    }
    // The manifest written beside the objects must equal what --manifest prints for the default,
    // and also the copy the build hands to the tests.
    EXPECT_EQ(file_bytes(out + "/variant.txt"), tool({lab(), "variant", "--manifest"}));
    EXPECT_EQ(file_bytes(out + "/variant.txt"), file_bytes(build_dir() + "/tests/variant.txt"))
        << "the manifest make check gives the tests is not the generator's";
}

// The shipped values the guide explains, in the manifest the tests read.
TEST(Variant, TheShippedManifestHoldsTheValuesTheGuideExplains)
{
    VariantValues v = read_manifest(build_dir() + "/tests/variant.txt");
    EXPECT_EQ(v.id, "7352086419");
    // An empty seed marks the shipped set, as opposed to a learner's variant.
    EXPECT_EQ(v.seed, "");
    EXPECT_EQ(v.array_name, "CgJuvRxY");
    EXPECT_EQ(v.function_name, "zKlIjzNp");
    EXPECT_EQ(v.table_name, "MwmaKAcZfZ");
    EXPECT_EQ(v.encoded3, "\x8b" "Xq3" "\xe9" "!K" "\xa0" "z~");
    EXPECT_EQ(v.encoded4, "A3SZ0XW4NH");
    EXPECT_EQ(v.key4, "74093519628031742558606832");
}

// Every value keeps its rule, over many ids and seeds (manifests only: fast).
TEST(Variant, EveryDrawnValueKeepsItsRule)
{
    // These cover the lowest and highest ten-digit ids, a seed with '.', '-' and '_', and a
    // 64-letter seed, the longest the usage rules accept.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"0000000000", "a"}, {"9999999999", "b"}, {"1111111111", "A.b-c_d"}, {"7352086419", "x"},
        {"0123456789", std::string(64, 'z')}};
    for (int i = 0; i < 40; ++i)
        cases.push_back({std::to_string(1000000000 + 97654321LL * i % 9000000000LL), "seed" + std::to_string(i)});
    const VariantValues shipped = read_manifest(build_dir() + "/tests/variant.txt");
    for (const auto &[id, seed] : cases) {
        SCOPED_TRACE("id " + id + " seed " + seed);
        VariantValues v = manifest_of(id, seed);
        EXPECT_EQ(v.id, id);
        EXPECT_EQ(v.seed, seed);

        // Each identifier has a fixed length of 8, 8 or 10 characters, uses only ASCII letters,
        // and mixes at least one capital with at least one lower-case letter.
        for (const auto &[name, length] : std::map<std::string, size_t>{
                 {v.array_name, 8}, {v.function_name, 8}, {v.table_name, 10}}) {
            EXPECT_EQ(name.size(), length) << name;
            EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
                      std::string::npos) << name;
            EXPECT_NE(name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << name;
            EXPECT_NE(name.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << name;
        }
        EXPECT_NE(v.array_name, v.function_name);

        // The filler is 78 characters: exactly two spaces, one tab, and alphanumerics for the
        // rest.
        ASSERT_EQ(v.filler.size(), 78u);
        EXPECT_EQ(std::count(v.filler.begin(), v.filler.end(), ' '), 2) << v.filler;
        EXPECT_EQ(std::count(v.filler.begin(), v.filler.end(), '\t'), 1) << v.filler;
        // The cast to unsigned char keeps bytes above 127 out of isalnum's negative-argument
        // range.
        for (char c : v.filler)
            EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '\t') << int(c);

        // The phase 3 string is ten distinct, non-zero bytes; since the set is ordered, its last
        // element is the largest, which must exceed 127.
        ASSERT_EQ(v.encoded3.size(), 10u);
        std::set<unsigned char> bytes(v.encoded3.begin(), v.encoded3.end());
        EXPECT_EQ(bytes.size(), 10u) << "ten distinct bytes";
        EXPECT_EQ(bytes.count(0), 0u);
        EXPECT_GT(*bytes.rbegin(), 127) << "at least one byte above 127";
        ASSERT_EQ(v.table3.size(), 256u);
        // table3 decodes encoded3: if byte i sits at position k of encoded3, then table3[i] must
        // be id[k], so passing each encoded byte through the table rebuilds the id; every other
        // entry is printable ASCII from '!' to '~'.
        for (int i = 0; i < 256; ++i) {
            size_t k = v.encoded3.find(static_cast<char>(i));
            if (k != std::string::npos)
                EXPECT_EQ(v.table3[i], id[k]) << "entry " << i;
            else
                EXPECT_TRUE(v.table3[i] > ' ' && v.table3[i] < 127) << "entry " << i << " is not printable filler";
        }

        ASSERT_EQ(v.encoded4.size(), 10u);
        ASSERT_EQ(v.key4.size(), 26u);
        EXPECT_NE(v.encoded4.find('A'), std::string::npos);
        EXPECT_NE(v.encoded4.find('Z'), std::string::npos);
        // passes records whether at least one character of encoded4 is not a capital letter and so
        // reaches the output unchanged.
        bool passes = false;
        for (size_t i = 0; i < 10; ++i) {
            char c = v.encoded4[i];
            bool letter = c >= 'A' && c <= 'Z';
            // A capital c stands for key4[c - 'A'], and anything else stands for itself; with id
            // "1234567890", encoded4 "JUAQZRS890" and key4 "3990448941…", 'J' gives key4[9] = '1'
            // = id[0], and "890" passes through at positions 7 to 9.
            EXPECT_EQ(letter ? v.key4[c - 'A'] : c, id[i]) << "phase 4 prints the id, position " << i;
            passes = passes || !letter;
            // The target keeps what phase 4 cannot change and changes what it can.
            if (letter)
                EXPECT_NE(v.target[i], id[i]) << "target position " << i;
            else
                EXPECT_EQ(v.target[i], id[i]) << "target position " << i;
        }
        EXPECT_TRUE(passes) << "a character that passes through: " << v.encoded4;
        // Each of the ten digits must appear somewhere in key4.
        for (char d = '0'; d <= '9'; ++d)
            EXPECT_NE(v.key4.find(d), std::string::npos) << "digit " << d << " is in no case: " << v.key4;

        // Each of the nine drawn values must differ from the shipped value of the same name.
        for (const auto &[what, value] : drawn(v))
            EXPECT_NE(value, drawn(shipped)[what]) << what << " is the shipped one";
    }
}

// A teacher who makes a class's variants again gets the very same objects:
// the drawing is pinned (SplitMix64 from FNV-1a of "id:seed", lab/course/variant_values.cpp).
TEST(Variant, TheDrawingIsPinned)
{
    // Two separate runs with the same id and seed must draw identical values.
    VariantValues a = manifest_of("1234567890", "s1"), b = manifest_of("1234567890", "s1");
    EXPECT_EQ(drawn(a), drawn(b));
    EXPECT_EQ(a.array_name, "rCAkxaMv");
    EXPECT_EQ(a.function_name, "UJNyTWgP");
    EXPECT_EQ(a.table_name, "OWSUchgsVi");
    EXPECT_EQ(a.encoded4, "JUAQZRS890");
    EXPECT_EQ(a.key4, "39904489418371184674270505");
    // In this target the positions phase 4 passes through, "890", match the id, while each
    // position that comes from a letter differs from it.
    EXPECT_EQ(a.target, "7757875890");
    // One character more in the seed or the id changes every value.
    for (const VariantValues &other : {manifest_of("1234567890", "s10"), manifest_of("1234567891", "s1")})
        for (const auto &[what, value] : drawn(other))
            EXPECT_NE(value, drawn(a)[what]) << what;
}

TEST(Variant, BadUsageSaysWhatToDoAndMakesNothing)
{
    std::string dir = work_dir(), out = dir + "/out";
    // Each case pairs a command line with a phrase that the first stderr line must contain.
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--id", "123", "--seed", "x", "--out", out}, "ten decimal digits"},
        {{"--id", "12345678901", "--seed", "x", "--out", out}, "ten decimal digits"},
        {{"--id", "12345abcde", "--seed", "x", "--out", out}, "ten decimal digits"},
        {{"--id", "1234567890", "--out", out}, "--id and --seed go together"},
        {{"--seed", "x", "--out", out}, "--id and --seed go together"},
        {{"--id", "1234567890", "--seed", "a b", "--out", out}, "a seed is 1 to 64 letters"},
        {{"--id", "1234567890", "--seed", "", "--out", out}, "a seed is 1 to 64 letters"},
        {{"--id", "1234567890", "--seed", std::string(65, 's'), "--out", out}, "a seed is 1 to 64 letters"},
        {{"--id", "1234567890", "--seed", "x"}, "--out DIR is missing"},
        {{"--manifest", "--out", out}, "leave out --out"},
        {{"--jobs", "0", "--out", out}, "--jobs takes a number"},
        {{"--out"}, "--out needs a value"},
        {{"--frobnicate"}, "unknown argument '--frobnicate'"},
    };
    // Every case shares one out path, and the last check asserts that no case created it.
    for (const Case &c : cases) {
        std::vector<std::string> argv = {lab(), "variant"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Result r = run(argv);
        SCOPED_TRACE(c.says);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        std::vector<std::string> said = lines(r.err);
        // A usage error is exactly two lines: the complaint, followed by the pointer to --help.
        ASSERT_EQ(said.size(), 2u) << r.err;
        EXPECT_NE(said[0].find(c.says), std::string::npos) << said[0];
        EXPECT_EQ(said[1], "try: lab variant --help");
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(Variant, LeavesAFolderThatIsNotEmptyAlone)
{
    std::string dir = work_dir();
    // The temporary stream writes "mine" and closes at the end of the statement, so the folder is
    // not empty when the tool runs.
    std::ofstream(dir + "/notes.txt") << "mine";
    Result r = run({lab(), "variant", "--id", "1234567890", "--seed", "x", "--out", dir});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("exists and is not empty"), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(file_bytes(dir + "/notes.txt"), "mine");
    // After the refusal the folder still holds exactly one entry, the learner's own file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// With a compiler that cannot make the exercise's objects, or none, one
// line says which it is and what to use, and nothing is left behind.
TEST(Variant, RefusesAnotherCompilerInOneLine)
{
    // The script claims to be clang: it answers a macro dump (-dM) with __clang__ and __GNUC__,
    // answers --version with a name, and fails on anything else.
    std::string dir = work_dir(), fake = dir + "/fake-clang++", out = dir + "/out";
    {
        std::ofstream f(fake);
        f << "#!/bin/sh\n"
             "case \"$*\" in *-dM*) echo '#define __clang__ 1'; echo '#define __GNUC__ 4';;\n"
             "  *--version*) echo 'fake clang version 19';;\n"
             "  *) exit 1;;\n"
             "esac\n";
    }
    // owner_all grants execute permission, so the shell can run the script through CXX.
    fs::permissions(fake, fs::perms::owner_all);
    const struct {
        std::string compiler, said, advice;
    } cases[] = {
        {fake, fake + " is fake clang version 19, which cannot make", "use g++ 12 or newer (CXX=g++-12"},
        {dir + "/no-such-c++", "no C++ compiler '" + dir + "/no-such-c++' here", "install g++ 12 or newer"},
    };
    for (const auto &c : cases) {
        RunOptions options;
        // CXX selects which compiler the tool examines: the fake one in one case, a path to
        // nothing in the other.
        options.env = {"CXX=" + c.compiler};
        Result r = run({lab(), "variant", "--id", "1234567890", "--seed", "x", "--out", out}, options);
        EXPECT_EQ(r.status, 2) << c.compiler;
        ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find("lab variant: " + c.said), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.advice), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// ---- Three variants, made once for the tests below --------------------------

struct Made {
    std::string dir;
    VariantValues values;
};

// Empty when made; else why the tests that need them are skipped.
const std::string &three_variants(std::vector<Made> *made)
{
    static std::vector<Made> variants;
    // A function-local static is initialised only once, so the three variants are made on the
    // first call and later calls copy the result; after a failure the same reason is returned
    // every time.
    static const std::string why = [] {
        std::string root = scratch_dir() + "/variants";
        // Removing leftovers from an earlier run matters because the tool refuses an output folder
        // that is not empty.
        fs::remove_all(root);
        const std::vector<std::pair<std::string, std::string>> ids = {
            {"0918273645", "alpha"}, {"5550001112", "beta"}, {"2468013579", "gamma"}};
        for (const auto &[id, seed] : ids) {
            std::string dir = root + "/" + id;
            std::string why = make_variant({"--id", id, "--seed", seed}, dir);
            if (!why.empty())
                return why;
            variants.push_back({dir, read_manifest(dir + "/variant.txt")});
        }
        return std::string();
    }();
    *made = variants;
    return why;
}

class Variants : public testing::Test {
protected:
    void SetUp() override
    {
        // The skip macro runs before three_variants, so a skipped run never builds the variants.
        SKIP_UNDER_VARIANT();
        std::string why = three_variants(&made_);
        if (!why.empty())
            GTEST_SKIP() << why;
    }
    std::vector<Made> made_;
};

TEST_F(Variants, DifferFromEachOtherAndTheShippedSetInEveryValue)
{
    // The shipped manifest joins the three made ones, so every pair among four sets is compared.
    std::vector<VariantValues> all = {read_manifest(build_dir() + "/tests/variant.txt")};
    for (const Made &m : made_)
        all.push_back(m.values);
    for (size_t a = 0; a < all.size(); ++a)
        for (size_t b = a + 1; b < all.size(); ++b)
            for (const auto &[what, value] : drawn(all[a]))
                EXPECT_NE(value, drawn(all[b])[what]) << what << " of " << all[a].id << " and " << all[b].id;
    // A variant's compiled objects must also differ from the objects that object() returns under
    // the same names.
    for (const Made &m : made_)
        for (const char *o : {"phase1", "phase2", "phase3", "phase3_patch", "phase4"})
            EXPECT_FALSE(file_bytes(m.dir + "/" + o + ".o") == file_bytes(object(o)))
                << m.values.id << ": " << o << ".o is the shipped one";
}

// Each variant's programs, linked as the Makefile links, print its id; the
// contract and program tests pass on it, as `make check VARIANT=DIR` runs them.
TEST_F(Variants, PrintTheirIdAndPassTheContractTests)
{
    for (const Made &m : made_) {
        SCOPED_TRACE(m.values.id);
        std::string linked = m.dir + "/programs";
        fs::create_directories(linked);
        for (const Program &p : programs()) {
            std::vector<std::string> objects;
            for (const std::string &module : p.modules)
                objects.push_back(m.dir + "/" + module + ".o");
            Result r = link_and_run(linked + "/" + p.name, objects);
            // main_prog prints kWelcome; every other program prints the variant's id followed by a
            // newline.
            EXPECT_EQ(r.out, p.name == "main_prog" ? kWelcome : m.values.id + "\n") << p.name;
        }
        RunOptions options;
        // These variables point a nested run of the test binary at the variant's objects,
        // manifest, linked programs and its own scratch folder.
        options.env = {"EXERCISE_VARIANT=" + m.dir, "EXERCISE_OBJECTS=" + m.dir,
                       "EXERCISE_MANIFEST=" + m.dir + "/variant.txt", "EXERCISE_PROGRAMS=" + linked,
                       "EXERCISE_SCRATCH=" + m.dir + "/tests"};
        // The filter picks out the contract and program suites, so this suite does not run itself
        // again.
        Result r = run({build_dir() + "/tests/run_tests",
                        "--gtest_filter=MainModule*:Phase1*:Phase2*:Phase3*:Phase4*:Linkers/Phase*:Modules/PhaseModule*:"
                        "Linked/Programs*:Each/Linkers*"},
                       options);
        // Only the last 4000 characters of the child's output are shown, which keeps a long
        // failing log readable.
        EXPECT_TRUE(r.ok()) << "the tests fail on the variant in " << m.dir << ":\n"
                            << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
        EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos);
        EXPECT_EQ(r.out.find("[  SKIPPED ]"), std::string::npos) << "a contract test skipped on a variant";
    }
}

// The variant's sources, compiled by `make objects` with SOURCES=, give the
// variant's objects: lab variant compiles as make objects does.
TEST_F(Variants, MakeObjectsRemakesAVariantFromItsSources)
{
    // Only the first variant is rebuilt through make, since one is enough to show that the two
    // compile alike.
    const Made &m = made_[0];
    std::string dir = work_dir(), copy = dir + "/objects";
    fs::create_directories(copy);
    RunOptions options;
    // Blanking make's inherited variables stops flags from an outer make, such as make check, from
    // reaching the nested make.
    for (const char *name : {"MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES"})
        options.env.push_back(std::string(name) + "=");
    // An empty CXXFLAGS on the command line overrides any flags set in the environment, so make
    // compiles with only what its own Makefile adds.
    Result r = run({"make", "-s", "-C", source_dir(), "objects", "SOURCES=" + m.dir + "/src", "OBJECTS=" + copy,
                    "BUILD=" + dir + "/build", "CXXFLAGS="},
                   options);
    ASSERT_TRUE(r.ok()) << r.describe();
    for (const std::string &o : kModules)
        EXPECT_TRUE(file_bytes(copy + "/" + o + ".o") == file_bytes(m.dir + "/" + o + ".o")) << o;
    // The same id and seed again, in another folder, give the same bytes.
    std::string again = dir + "/again";
    // The fixture already made this variant once, so the compiler works here and a skip reason
    // would be a failure.
    ASSERT_EQ(make_variant({"--id", m.values.id, "--seed", m.values.seed}, again), "");
    for (const std::string &o : kModules)
        EXPECT_TRUE(file_bytes(again + "/" + o + ".o") == file_bytes(m.dir + "/" + o + ".o")) << o;
    EXPECT_EQ(file_bytes(again + "/variant.txt"), file_bytes(m.dir + "/variant.txt"));
}

}  // namespace
