// Every program in hostile surroundings: odd and numerous arguments, an empty
// environment, standard output closed, full, or a pipe nobody reads.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.h"

namespace {

class Surroundings : public testing::TestWithParam<std::string> {
protected:
    std::string prog() const { return built_program(GetParam()); }
    std::string line() const { return program(GetParam()).line; }
};

TEST_P(Surroundings, ThousandsOfLongEmptyAndNonUtf8ArgumentsChangeNothing)
{
    std::vector<std::string> argv = {prog()};
    for (int i = 0; i < 4000; ++i) {
        switch (i % 4) {
        case 0: argv.push_back(""); break;
        case 1: argv.push_back("\xff\xfe\x80 \xc3("); break;
        case 2: argv.push_back(std::to_string(i)); break;
        case 3: argv.push_back("--" + std::string(i % 64, 'x')); break;
        }
    }
    argv.push_back(std::string(100000, 'L'));   // close to the kernel's limit for one argument
    Result r = run(argv);
    EXPECT_EQ(r.out, line());
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.ok()) << r.describe();
}

TEST_P(Surroundings, EmptyEnvironmentChangesNothing)
{
    RunOptions empty;
    empty.inherit_env = false;
    Result r = run({prog()}, empty);
    EXPECT_EQ(r.out, line());
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.ok()) << r.describe();
}

// The line cannot be written; the program says nothing and still exits 0.
TEST_P(Surroundings, UnwritableOutputIsIgnored)
{
    for (Output to : {Output::Closed, Output::DevFull}) {
        if (to == Output::DevFull && access("/dev/full", W_OK) != 0) {
            ADD_FAILURE() << "/dev/full is missing on this machine";
            continue;
        }
        RunOptions options;
        options.stdout_to = to;
        Result r = run({prog()}, options);
        const char *what = to == Output::Closed ? "stdout closed" : "stdout on /dev/full";
        EXPECT_EQ(r.err, "") << what;
        EXPECT_TRUE(r.ok()) << what << ": " << r.describe();
    }
}

// Like any Unix program, it dies of SIGPIPE when it writes to a pipe whose
// reader has gone.
TEST_P(Surroundings, PipeWithoutReaderEndsInSigpipe)
{
    RunOptions options;
    options.stdout_to = Output::BrokenPipe;
    Result r = run({prog()}, options);
    EXPECT_EQ(r.signal, SIGPIPE) << r.describe();
    EXPECT_EQ(r.err, "");
}

std::vector<std::string> program_names()
{
    std::vector<std::string> v;
    for (const Program &p : programs())
        v.push_back(p.name);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Programs, Surroundings, testing::ValuesIn(program_names()),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });

}  // namespace
