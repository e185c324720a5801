// Phase 1: the file-local array (CgJuvRxY in the shipped set) in .data, whose
// first string is the line phase1_prog prints.
#include <gtest/gtest.h>

#include "support.h"

namespace {

const std::string kPhase1 = object("phase1");
const std::string &kArray = variant_values().array_name;

TEST(Phase1, ArrayIsFileLocal90Bytes32AlignedInWritableData)
{
    EXPECT_EQ(kind(kPhase1, kArray), "OBJECT LOCAL .data");
    Symbol array = symbol(kPhase1, kArray);
    EXPECT_EQ(array.size, 90u);
    EXPECT_EQ(array.value % 32, 0u);
    EXPECT_EQ(section(kPhase1, ".data").align % 32, 0u);
    EXPECT_EQ(section(kPhase1, ".data").flags, "WA");
}

TEST(Phase1, ArrayHoldsIdentifierZeroFillerZero)
{
    Symbol array = symbol(kPhase1, kArray);
    std::string bytes = section_bytes(kPhase1, ".data").substr(array.value, array.size);
    ASSERT_EQ(bytes.size(), 90u);
    EXPECT_EQ(bytes.substr(0, 10), kIdentifier);
    EXPECT_EQ(bytes[10], '\0');
    EXPECT_EQ(bytes[89], '\0');

    std::string filler = bytes.substr(11, 78);
    EXPECT_EQ(filler, variant_values().filler);
    int blanks = 0, tabs = 0, others = 0;
    for (char c : filler) {
        if (c == ' ')
            ++blanks;
        else if (c == '\t')
            ++tabs;
        else if (!isalnum(static_cast<unsigned char>(c)))
            ++others;
    }
    EXPECT_EQ(blanks, 2) << filler;
    EXPECT_EQ(tabs, 1) << filler;
    EXPECT_EQ(others, 0) << "filler holds only letters, digits, two blanks and a tab: " << filler;
}

// The program prints whatever the array holds up to its first zero byte:
// change the array in a copy of phase1.o and link that copy instead.
TEST(Phase1, ProgramPrintsTheArrayUpToItsFirstZero)
{
    struct Case {
        const char *what;
        size_t offset;
        std::string bytes;
        std::string line;
    } cases[] = {
        {"other digits", 0, "0123456789", "0123456789\n"},
        {"other filler", 11, std::string(78, 'Z'), kIdentifier + "\n"},
        {"a zero earlier", 4, std::string(1, '\0'), kIdentifier.substr(0, 4) + "\n"},
    };
    std::string dir = work_dir();
    uint64_t array = symbol(kPhase1, kArray).value;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        patch_copy(kPhase1, dir + "/phase1.o", ".data", array + c.offset, c.bytes);
        Result r = link_and_run(dir + "/prog", {object("main"), dir + "/phase1.o"});
        EXPECT_EQ(r.out, c.line);
        EXPECT_EQ(r.status, 0);
    }
}

}  // namespace
