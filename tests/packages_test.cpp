// The one list of packages, packages.txt: well formed, and what names
// packages elsewhere keeps to it. Every `apt-get install` that the README,
// the guide, lab's messages and the other scripts show names only listed
// packages; those of the README and chapter 12 name whole uses (all that
// builds lab, not most of it); lab.mk's message names what builds lab; and
// what lab autograder writes for the platforms installs exactly the
// packages of learn, lab and check. (make images builds the images from it.)
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "class_support.h"

namespace fs = std::filesystem;

namespace {

const std::set<std::string> kUses = {"learn", "lab", "check", "teach", "container", "tests", "images"};

struct Listed {
    std::set<std::string> uses;
    std::string shown_by, why;
};

// packages.txt, read as tests/setup.sh reads it: NAME FOR SHOWN-BY WHY.
std::map<std::string, Listed> package_list()
{
    std::map<std::string, Listed> list;
    for (const std::string &line : lines(file_bytes(source_dir() + "/packages.txt"))) {
        std::vector<std::string> w = words(line);
        if (w.empty() || w[0][0] == '#')
            continue;
        EXPECT_GE(w.size(), 4u) << "packages.txt: \"" << line << "\" is not NAME FOR SHOWN-BY WHY";
        if (w.size() < 4)
            continue;
        EXPECT_EQ(list.count(w[0]), 0u) << "packages.txt names " << w[0] << " twice";
        Listed &l = list[w[0]];
        std::stringstream uses(w[1]);
        for (std::string use; std::getline(uses, use, ',');)
            l.uses.insert(use);
        l.shown_by = w[2];
        l.why = line.substr(line.find(w[3]));
    }
    return list;
}

std::set<std::string> packages_for(const std::map<std::string, Listed> &list, const std::set<std::string> &uses)
{
    std::set<std::string> names;
    for (const auto &[name, l] : list)
        for (const std::string &use : l.uses)
            if (uses.count(use))
                names.insert(name);
    return names;
}

// The packages each `apt-get install` in text names: the words after it
// that read as package names (options skipped), up to the first that does
// not, or that ends in punctuation.
std::vector<std::set<std::string>> apt_get_installs(const std::string &text)
{
    std::vector<std::set<std::string>> found;
    static const std::regex name("[a-z0-9][a-z0-9.+-]+");
    for (size_t at = text.find("apt-get install"); at != std::string::npos; at = text.find("apt-get install", at + 1)) {
        std::istringstream rest(text.substr(at + 15, 300));
        std::set<std::string> names;
        for (std::string w; rest >> w;) {
            if (w[0] == '-')
                continue;
            size_t end = w.find_first_of("`'\"),;:");
            std::string bare = w.substr(0, end);
            if (!std::regex_match(bare, name))
                break;
            names.insert(bare);
            if (end != std::string::npos)
                break;
        }
        found.push_back(names);
    }
    return found;
}

std::string joined(const std::set<std::string> &names)
{
    std::string s;
    for (const std::string &n : names)
        s += (s.empty() ? "" : " ") + n;
    return s;
}

TEST(PackageList, IsWellFormed)
{
    std::map<std::string, Listed> list = package_list();
    ASSERT_FALSE(list.empty()) << "packages.txt lists no package";
    for (const auto &[name, l] : list) {
        for (const std::string &use : l.uses)
            EXPECT_TRUE(kUses.count(use)) << name << " is for \"" << use << "\", which packages.txt does not explain";
        EXPECT_TRUE(l.shown_by[0] == '/' || l.shown_by.find('/') == std::string::npos)
            << name << ": SHOWN-BY is a command or an absolute file, not " << l.shown_by;
    }
    for (const std::string &use : kUses)
        EXPECT_FALSE(packages_for(list, {use}).empty()) << "no package is for " << use;
}

// Each file that tells someone to install packages, and whether its
// commands must name whole uses.
TEST(PackageList, EveryAptGetInstallNamesListedPackages)
{
    std::map<std::string, Listed> list = package_list();
    std::vector<std::string> files = {"README.md", "objects/objects.mk", "bench/bench.sh"};
    for (const char *dir : {"guide", "lab"})
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(source_dir() + "/" + std::string(dir)))
            if (e.is_regular_file())
                files.push_back(fs::relative(e.path(), source_dir()).string());
    const std::set<std::string> whole_uses = {"README.md", "guide/12-teachers.md"};
    int commands = 0;
    for (const std::string &f : files) {
        SCOPED_TRACE(f);
        for (const std::set<std::string> &names : apt_get_installs(file_bytes(source_dir() + "/" + f))) {
            ++commands;
            // Code may build the names (lab autograder's scripts); prose may not.
            if (f.size() > 3 && f.compare(f.size() - 3, 3, ".md") == 0) {
                EXPECT_FALSE(names.empty()) << "an apt-get install that names no package";
            }
            std::set<std::string> uses;
            for (const std::string &n : names) {
                auto it = list.find(n);
                EXPECT_TRUE(it != list.end()) << "apt-get install names " << n << ", which packages.txt does not list";
                if (it != list.end())
                    uses.insert(it->second.uses.begin(), it->second.uses.end());
            }
            // A package of several uses (gold: container, tests) pulls in
            // none of them whole; the others name their use whole.
            if (whole_uses.count(f) && uses.size() == 1) {
                EXPECT_EQ(joined(names), joined(packages_for(list, uses)))
                    << "this apt-get install names part of what packages.txt lists for " << *uses.begin();
            }
        }
    }
    EXPECT_GE(commands, 3) << "the README shows apt-get install commands; none were read";
}

TEST(PackageList, ReadmeAndTeachersChapterPointToIt)
{
    for (const char *f : {"README.md", "guide/12-teachers.md"})
        EXPECT_NE(file_bytes(source_dir() + "/" + f).find("packages.txt"), std::string::npos)
            << f << " does not say where the list of packages is";
    EXPECT_NE(file_bytes(source_dir() + "/guide/12-teachers.md").find("Ubuntu 22.04"), std::string::npos)
        << "chapter 12 does not say which releases the names are kept to";
}

TEST(PackageList, LabsMessageNamesWhatBuildsLab)
{
    Result r = make_in(source_dir(), {"lab", "CXX=/nonexistent/c++"});
    ASSERT_FALSE(r.ok()) << "make lab with no compiler succeeded: " << r.describe();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("apt-get install ([^)]*)\\)"))) << r.describe();
    std::set<std::string> named;
    for (const std::string &w : words(m[1].str()))
        named.insert(w);
    EXPECT_EQ(joined(named), joined(packages_for(package_list(), {"lab"}))) << r.err;
}

class PlatformPackages : public Class {};

TEST_F(PlatformPackages, AutogradersInstallLearnLabAndCheck)
{
    std::string want = joined(packages_for(package_list(), {"learn", "lab", "check"}));
    std::string dir = work_dir();
    for (const char *platform : {"gradescope", "prairielearn"}) {
        SCOPED_TRACE(platform);
        std::string out = dir + "/" + platform;
        Result made = run({lab(), "autograder", "--platform", platform, "--class", out_, "--out", out, "--identity", "email"});
        ASSERT_TRUE(made.ok()) << made.describe();
        std::string script = std::string(platform) == "gradescope" ? out + "/gradescope/setup.sh" : out + "/image/Dockerfile";
        std::vector<std::set<std::string>> installs = apt_get_installs(file_bytes(script));
        ASSERT_EQ(installs.size(), 1u) << file_bytes(script);
        EXPECT_EQ(joined(installs[0]), want) << script;
        EXPECT_TRUE(fs::exists(std::string(platform) == "gradescope" ? out + "/gradescope/packages.txt"
                                                                       : out + "/image/packages.txt"))
            << "the list did not go with what builds lab (lab.mk reads it)";
    }
}

}  // namespace
