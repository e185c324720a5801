// make rebuilds exactly what a change affects: an object changed in
// objects/, another link command (CC, LDFLAGS), other compiler flags for
// `make objects`. Run in copies of the checkout.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "support.h"

namespace fs = std::filesystem;

namespace {

// The modification time of each program, in nanoseconds.
std::map<std::string, long long> program_times(const std::string &dir)
{
    std::map<std::string, long long> times;
    for (const Program &p : programs()) {
        struct stat st {};
        if (stat((dir + "/build/" + p.name).c_str(), &st) == 0)
            times[p.name] = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    }
    return times;
}

std::set<std::string> relinked(const std::map<std::string, long long> &before,
                               const std::map<std::string, long long> &after)
{
    std::set<std::string> names;
    for (const auto &[name, t] : after)
        if (before.count(name) == 0 || before.at(name) != t)
            names.insert(name);
    return names;
}

TEST(Makefile, RelinksExactlyWhatAChangeAffects)
{
    SKIP_UNDER_VARIANT();
    std::string dir = copy_checkout(work_dir() + "/copy");
    std::set<std::string> all = build_outputs();
    Result first = make_in(dir, {"run"});
    ASSERT_TRUE(first.ok()) << first.describe();
    auto before = program_times(dir);
    ASSERT_EQ(before.size(), all.size());
    // make run links and runs the programs, and compiles nothing: lab is
    // built when first needed (make lab).
    EXPECT_FALSE(fs::exists(dir + "/build/lab")) << "make run built lab";
    EXPECT_EQ(first.out.find(" -c "), std::string::npos) << first.out;

    ASSERT_TRUE(make_in(dir, {"all"}).ok());
    EXPECT_EQ(relinked(before, program_times(dir)), std::set<std::string>{}) << "nothing changed";

    // A newer phase1.o relinks the one program made from it.
    fs::last_write_time(dir + "/objects/phase1.o", fs::file_time_type::clock::now());
    ASSERT_TRUE(make_in(dir, {"all"}).ok());
    auto after = program_times(dir);
    EXPECT_EQ(relinked(before, after), std::set<std::string>{"phase1_prog"});
    before = after;

    if (!linker_unavailable("gold").empty())
        GTEST_SKIP() << linker_unavailable("gold");
    // Another linker through LDFLAGS relinks every program with it, and
    // going back relinks them again.
    ASSERT_TRUE(make_in(dir, {"all", "LDFLAGS=-fuse-ld=gold"}).ok());
    after = program_times(dir);
    EXPECT_EQ(relinked(before, after), all);
    for (const Program &p : programs())
        EXPECT_TRUE(has_section(dir + "/build/" + p.name, ".note.gnu.gold-version")) << p.name;
    before = after;
    ASSERT_TRUE(make_in(dir, {"all"}).ok());
    EXPECT_EQ(relinked(before, program_times(dir)), all);
    for (const Program &p : programs())
        EXPECT_FALSE(has_section(dir + "/build/" + p.name, ".note.gnu.gold-version")) << p.name;
}

TEST(Makefile, RecompilesTheObjectsWhenTheirFlagsChange)
{
    SKIP_UNDER_VARIANT();
    std::string dir = copy_checkout(work_dir() + "/copy");
    std::string compiled = dir + "/build/objects/main.o";
    Result made = make_in(dir, {"build/objects/main.o"});
    if (made.status == 2 && made.err.find("make objects: ") != std::string::npos)
        GTEST_SKIP() << "skipped: " << lines(made.err.substr(made.err.find("make objects: ")))[0];
    ASSERT_TRUE(made.ok()) << made.describe();
    EXPECT_FALSE(has_section(compiled, ".debug_info"));

    ASSERT_TRUE(make_in(dir, {"build/objects/main.o", "CXXFLAGS=-g"}).ok());
    EXPECT_TRUE(has_section(compiled, ".debug_info")) << "CXXFLAGS=-g did not recompile main.o";
    ASSERT_TRUE(make_in(dir, {"build/objects/main.o"}).ok());
    EXPECT_FALSE(has_section(compiled, ".debug_info")) << "dropping -g did not recompile main.o";
}

// With a compiler that cannot make the exercise's objects, make objects
// stops before compiling, with one message naming it, and objects/ stays.
TEST(Makefile, ObjectsRefuseAnotherCompilerAndKeepTheShippedOnes)
{
    SKIP_UNDER_VARIANT();
    std::string dir = copy_checkout(work_dir() + "/copy");
    // A stand-in compiler that says it is clang, and would break any object
    // it was asked to write.
    std::string fake = dir + "/fake-clang++";
    {
        std::ofstream f(fake);
        f << "#!/bin/sh\n"
             "case \"$*\" in *-dM*) echo '#define __clang__ 1'; echo '#define __GNUC__ 4';;\n"
             "  *--version*) echo 'fake clang version 19';;\n"
             "  *) for a; do case \"$prev\" in -o) echo broken > \"$a\";; esac; prev=$a; done;;\n"
             "esac\n";
    }
    fs::permissions(fake, fs::perms::owner_all);
    std::string before = file_bytes(dir + "/objects/phase4.o");
    fs::last_write_time(dir + "/phases/phase4.cpp", fs::file_time_type::clock::now());
    Result r = make_in(dir, {"objects", "CXX=" + fake});
    EXPECT_EQ(r.status, 2);
    std::vector<std::string> said;
    for (const std::string &l : lines(r.err))
        if (l.rfind("make objects: ", 0) == 0)
            said.push_back(l);
    ASSERT_EQ(said.size(), 1u) << r.err;
    EXPECT_NE(said[0].find("fake clang version 19"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("g++ 12 or newer"), std::string::npos) << said[0];
    EXPECT_EQ(file_bytes(dir + "/objects/phase4.o"), before);
    EXPECT_FALSE(fs::exists(dir + "/build/objects/phase4.o"));
}

}  // namespace
