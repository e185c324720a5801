// The objects in objects/ are what the sources give: `make objects`, run in
// copies of the checkout at two different paths, compiles objects that match
// the shipped ones in everything but the compiler's .comment note, and match
// each other byte for byte. Programs linked in the copies are identical too.
#include <filesystem>

#include <gtest/gtest.h>

#include "support.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kModules = {"main", "phase1", "phase2", "phase3", "phase3_patch", "phase4"};

// A clean make environment: no flags or jobserver from the make running us.
RunOptions make_options(const std::string &dir)
{
    RunOptions options;
    for (const char *name : {"MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES"})
        options.env.push_back(std::string(name) + "=");
    options.cwd = dir;
    return options;
}

// Copies the sources, the objects and the recipes into dir and runs make
// there with the given targets.
Result make_in_copy(const std::string &dir, const std::vector<std::string> &targets)
{
    fs::create_directories(dir);
    for (const char *part : {"Makefile", "main", "phases", "objects", "lab", "tests"})
        fs::copy(fs::path(source_dir()) / part, fs::path(dir) / part, fs::copy_options::recursive);
    std::vector<std::string> argv = {"make", "-s", "-j2", "BUILD=build"};
    if (getenv("CXX") && *getenv("CXX"))
        argv.push_back(std::string("CXX=") + getenv("CXX"));
    argv.insert(argv.end(), targets.begin(), targets.end());
    return run(argv, make_options(dir));
}

std::string without_comment(const std::string &object, const std::string &dir)
{
    std::string out = dir + "/" + fs::path(object).filename().string() + ".nocomment";
    tool({"objcopy", "--remove-section=.comment", object, out});
    return file_bytes(out);
}

TEST(ShippedObjects, AreWhatTheSourcesGiveAtAnyPath)
{
    std::string work = work_dir();
    std::vector<std::string> targets = {"all"};
    for (const std::string &m : kModules)
        targets.push_back("build/objects/" + m + ".o");
    std::string a = work + "/a", b = work + "/somewhere/much/deeper/b";
    Result made = make_in_copy(a, targets);
    if (made.status == 2 && made.err.find("make objects: ") != std::string::npos)
        GTEST_SKIP() << "skipped: " << lines(made.err.substr(made.err.find("make objects: ")))[0];
    ASSERT_TRUE(made.ok()) << made.describe();
    made = make_in_copy(b, targets);
    ASSERT_TRUE(made.ok()) << made.describe();

    for (const std::string &m : kModules) {
        std::string shipped = source_dir() + "/objects/" + m + ".o";
        std::string from_a = a + "/build/objects/" + m + ".o", from_b = b + "/build/objects/" + m + ".o";
        EXPECT_TRUE(file_bytes(from_a) == file_bytes(from_b)) << m << ".o differs between two builds";
        EXPECT_TRUE(without_comment(shipped, work) == without_comment(from_a, a))
            << "objects/" << m << ".o is not what the sources give: run `make objects` and commit "
            << "objects/ (readelf -SW and objdump -dr show the difference)";
    }
    for (const Program &p : programs())
        EXPECT_TRUE(file_bytes(a + "/build/" + p.name) == file_bytes(b + "/build/" + p.name)) << p.name;
}

}  // namespace
