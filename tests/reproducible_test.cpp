// Two builds of the same sources, from copies at different paths, give
// byte-identical objects and programs.
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "support.h"

namespace fs = std::filesystem;

namespace {

// Copies what `make all` reads, and builds it there with a clean make
// environment (no flags or jobserver inherited from the make running us).
std::string build_copy(const std::string &dir)
{
    fs::create_directories(dir);
    for (const char *part : {"Makefile", "main", "phases", "tests"})
        fs::copy(fs::path(source_dir()) / part, fs::path(dir) / part, fs::copy_options::recursive);
    std::vector<std::string> env;
    for (const char *name : {"MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES"})
        env.push_back(std::string(name) + "=");
    RunOptions options;
    options.env = env;
    options.cwd = dir;
    Result r = run({"make", "-s", "-j2", "BUILD=build", "all"}, options);
    if (!r.ok())
        throw std::runtime_error("make in " + dir + ": " + r.describe());
    return dir + "/build";
}

TEST(Reproducible, CopiesAtDifferentPathsBuildIdentically)
{
    std::string work = work_dir();
    std::string a = build_copy(work + "/a");
    std::string b = build_copy(work + "/somewhere/much/deeper/b");

    std::set<std::string> outputs = build_outputs();
    EXPECT_EQ(outputs.size(), 11u);
    for (const std::string &f : outputs) {
        std::string x = file_bytes(a + "/" + f), y = file_bytes(b + "/" + f);
        EXPECT_FALSE(x.empty()) << f;
        EXPECT_TRUE(x == y) << f << " differs between the two builds";
    }
}

}  // namespace
