// lab variant's manifest, read by lab's reader (lab grade's, lab handout's
// and the tests'): what lab variant writes reads back as it was drawn, and a
// file that is not a variant's manifest is refused with a lab::Failure
// naming the file, the line and what is wrong.
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "base/lab.h"
#include "course/variant.h"

namespace {

TEST(Manifest, ReadsBackAsDrawnAndAnythingElseIsRefused)
{
    std::string dir = work_dir();
    auto written = [&](const std::string &name, const std::string &text) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        return path;
    };
    for (const auto &[id, seed] : std::vector<std::pair<std::string, std::string>>{
             {"7352086419", ""}, {"0123456789", "s1"}, {"9999999999", "A.b-c_d"}}) {
        lab::variant::Values v = seed.empty() ? lab::variant::shipped() : lab::variant::draw(id, seed);
        EXPECT_TRUE(lab::variant::read_manifest(written(id + seed, lab::variant::manifest(v))) == v) << id << " " << seed;
    }

    const std::string good = lab::variant::manifest(lab::variant::shipped());
    auto edited = [&](const std::string &from, const std::string &to) {
        std::string text = good;
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // Lines 1 and 2 are comments; id= is line 3, phase3_encoded_hex= line 9,
    // target= line 13, the last.
    struct Case {
        std::string name, text, said;
    };
    for (const Case &c : std::vector<Case>{
             {"no-equals", good + "colour\n", ":14: not a key=value line"},
             {"twice", good + "target=0123456789\n", ":14: target is given twice"},
             {"unknown", good + "colour=red\n", ":14: unknown key colour"},
             {"capitals", edited("phase3_encoded_hex=8b", "phase3_encoded_hex=8B"),
              ":9: phase3_encoded_hex is not lower-case hex"},
             {"odd", edited("phase3_encoded_hex=8b", "phase3_encoded_hex=8"),
              ":9: phase3_encoded_hex is not lower-case hex"},
             {"missing", edited("target=", "# target="), ": no target= line"},
             {"other-id", edited("id=7352086419", "id=7352086418"),
              ": not a variant's manifest: phase 3's table does not spell the id"},
         }) {
        std::string path = written(c.name, c.text);
        try {
            lab::variant::read_manifest(path);
            ADD_FAILURE() << c.name << ": read without complaint";
        } catch (const lab::Failure &e) {
            EXPECT_EQ(std::string(e.what()).rfind(path + c.said, 0), 0u) << c.name << ": " << e.what();
        }
    }
    try {
        lab::variant::read_manifest(dir + "/none");
        ADD_FAILURE() << "a manifest that is not there was read";
    } catch (const lab::Failure &e) {
        EXPECT_EQ(std::string(e.what()).rfind(dir + "/none: cannot read it", 0), 0u) << e.what();
    }
}

}  // namespace
