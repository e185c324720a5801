// Every program of the exercise, as the Makefile linked it and as GNU ld,
// gold and lld link it: what it prints, where its `phase` points, and what
// kind of executable it is.
#include <gtest/gtest.h>

#include "support.h"

namespace {

struct Params {
    std::string program, linker;
};

std::string name_of(const testing::TestParamInfo<Params> &info)
{
    return info.param.program + "_" + info.param.linker;
}

std::vector<Params> all_params()
{
    std::vector<Params> v;
    for (const std::string &linker : kLinkers)
        for (const Program &p : programs())
            v.push_back({p.name, linker});
    return v;
}

class Programs : public testing::TestWithParam<Params> {
protected:
    void SetUp() override
    {
        const Params &p = GetParam();
        std::string why = linker_unavailable(p.linker);
        if (!why.empty())
            GTEST_SKIP() << why;
        prog_ = linked_program(program(p.program), p.linker);
    }

    const Program &program_() const { return program(GetParam().program); }
    std::string prog_;
};

TEST_P(Programs, WritesExactlyItsLineAndExitsZero)
{
    Result r = run({prog_});
    EXPECT_EQ(r.out, program_().line);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.ok()) << r.describe();
}

TEST_P(Programs, IgnoresItsArguments)
{
    const std::vector<std::vector<std::string>> argument_lists = {
        {"1"},
        {"", "--help", "-h", "phase"},
        {"7352086419", "a b c", "\t", "-", "--"},
    };
    for (const auto &args : argument_lists) {
        std::vector<std::string> argv = {prog_};
        argv.insert(argv.end(), args.begin(), args.end());
        Result r = run(argv);
        EXPECT_EQ(r.out, program_().line) << args.size() << " arguments";
        EXPECT_TRUE(r.ok()) << r.describe();
    }
}

// The linker resolved the main module's common `phase` against the phase
// module's initialised definition: it lies in .data and holds the address of
// do_phase. Linked alone, `phase` got zero-filled space in .bss.
TEST_P(Programs, PhaseHoldsDoPhaseOrIsNull)
{
    Symbol phase = symbol(prog_, "phase");
    EXPECT_EQ(phase.size, 8u);
    EXPECT_EQ(phase.value % 8, 0u);
    if (program_().modules.size() == 1) {
        EXPECT_EQ(section(prog_, section_name(prog_, phase.ndx)).type, "NOBITS");
        EXPECT_EQ(u64_at(prog_, phase.value), 0u);
    } else {
        EXPECT_EQ(section_name(prog_, phase.ndx), ".data");
        EXPECT_EQ(u64_at(prog_, phase.value), symbol(prog_, "do_phase").value);
    }
}

TEST_P(Programs, IsAFixedAddressExecutableNeedingOnlyLibc)
{
    std::string header = tool({"readelf", "-hW", prog_});
    EXPECT_NE(header.find("EXEC (Executable file)"), std::string::npos) << header;

    std::vector<std::string> needed;
    for (const std::string &l : lines(tool({"readelf", "-dW", prog_})))
        if (l.find("(NEEDED)") != std::string::npos)
            needed.push_back(l.substr(l.find('[') + 1, l.find(']') - l.find('[') - 1));
    EXPECT_EQ(needed, std::vector<std::string>{"libc.so.6"});
}

INSTANTIATE_TEST_SUITE_P(Linked, Programs, testing::ValuesIn(all_params()), name_of);

}  // namespace
