// The objects in objects/ are what the sources give: `make objects`, run in
// copies of the checkout at two different paths, compiles objects that match
// the shipped ones in everything but the compiler's .comment note, and match
// each other byte for byte. Programs linked in the copies are identical too.
#include <filesystem>

#include <gtest/gtest.h>

#include "support.h"

namespace fs = std::filesystem;

namespace {

TEST(ShippedObjects, AreWhatTheSourcesGiveAtAnyPath)
{
    SKIP_UNDER_VARIANT();
    std::string work = work_dir();
    std::vector<std::string> targets = {"all"};
    for (const std::string &m : kModules)
        targets.push_back("build/objects/" + m + ".o");
    std::string a = work + "/a", b = work + "/somewhere/much/deeper/b";
    Result made = make_in(copy_checkout(a), targets);
    if (made.status == 2 && made.err.find("make objects: ") != std::string::npos)
        GTEST_SKIP() << "skipped: " << lines(made.err.substr(made.err.find("make objects: ")))[0];
    ASSERT_TRUE(made.ok()) << made.describe();
    made = make_in(copy_checkout(b), targets);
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
