// The deadline rule's reading of class.txt (lab::late, which lab grade and
// lab autograder share), on its own: the times a due date or a times file
// may be written as, the late rules, and the near misses refused. Their use
// in grading is held by late_test.cpp.
#include <optional>

#include <gtest/gtest.h>

#include "base/lab.h"
#include "course/late.h"

namespace {

// The times class.txt's due= and a times file may hold, and those refused:
// a date, a time to the minute or the second (and its fraction), and its
// offset from UTC, nothing before or after.
TEST(LateRule, ReadsTheTimesWrittenAsDatesWithTheirOffset)
{
    const double t = 1743458340;   // 2025-03-31T21:59:00Z
    struct Case {
        const char *text;
        std::optional<double> time;
    } cases[] = {
        {"2025-03-31T23:59:00+02:00", t},
        {"2025-03-31T21:59Z", t},
        {"2025-03-31 21:59:00Z", t},
        {"2025-03-31T23:59:00+0200", t},
        {"2025-03-31T16:59-05:00", t},
        {"2025-03-31T21:59:00.25Z", t + 0.25},
        {"2025-03-31T21:59:60Z", t + 60},
        {"2018-07-01T14:22:32.365935-07:00", 1530480152.365935},
        {"2000-02-29T00:00:00Z", 951782400},
        {"1969-12-31T23:00Z", -3600},
        {"2025-03-31T23:59:00", std::nullopt},
        {"2025-03-31", std::nullopt},
        {"2025-3-31T21:59Z", std::nullopt},
        {"2025-03-31t21:59Z", std::nullopt},
        {"2025-03-31T21:59:5Z", std::nullopt},
        {"2025-03-31T21:59.5Z", std::nullopt},
        {"2025-03-31T21:59:00.Z", std::nullopt},
        {"2025-03-31T21:59+02", std::nullopt},
        {"2025-03-31T21:59+2:00", std::nullopt},
        {"2025-03-31T21:59:00z", std::nullopt},
        {" 2025-03-31T21:59Z", std::nullopt},
        {"2025-03-31T21:59Z ", std::nullopt},
        {"2025-13-01T00:00Z", std::nullopt},
        {"2025-03-00T00:00Z", std::nullopt},
        {"2025-03-32T00:00Z", std::nullopt},
        {"2025-03-31T24:00Z", std::nullopt},
        {"2025-03-31T23:60Z", std::nullopt},
        {"2025-03-31T23:59:61Z", std::nullopt},
        {"2025-03-31T23:59+24:00", std::nullopt},
        {"2025-03-31T23:59+02:60", std::nullopt},
        {"\xef\xbc\x92" "025-03-31T21:59Z", std::nullopt},   // a digit, but not one of 0 to 9
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        std::optional<double> read = lab::late::parse_time(c.text);
        ASSERT_EQ(read.has_value(), c.time.has_value()) << c.text;
        if (read) {
            EXPECT_DOUBLE_EQ(*read, *c.time) << c.text;
        }
    }
}

// The late rules class.txt's late= may hold, and those refused.
TEST(LateRule, ReadsNDaysAtAFactor)
{
    struct Case {
        const char *late;
        int days;   // 0: refused
        double factor;
    } cases[] = {
        {"3 days at 0.5", 3, 0.5},
        {"1 day at 1", 1, 1},
        {"3 day at 0.25", 3, 0.25},
        {"  2   days\tat 1.0  ", 2, 1},
        {"999 days at 0", 999, 0},
        {"007 days at 00.50", 7, 0.5},
        {"0 days at 0.5", 0, 0},
        {"1000 days at 0.5", 0, 0},
        {"3 days at 1.5", 0, 0},
        {"3 days at 1.000001", 0, 0},
        {"3 days at .5", 0, 0},
        {"3 days at 0.", 0, 0},
        {"3 days at -0.5", 0, 0},
        {"3 days at 1e-1", 0, 0},
        {"-3 days at 0.5", 0, 0},
        {"3days at 0.5", 0, 0},
        {"3 daysat 0.5", 0, 0},
        {"3 dayss at 0.5", 0, 0},
        {"3 days", 0, 0},
        {"3 days at 0.5 extra", 0, 0},
        {"three days at 0.5", 0, 0},
        {"3 days at 99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999",
         0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.late);
        if (c.days == 0) {
            EXPECT_THROW(lab::late::read_rule("2025-03-31T21:59Z", c.late, "class.txt"), lab::Failure);
            continue;
        }
        lab::late::Rule r = lab::late::read_rule("2025-03-31T21:59Z", c.late, "class.txt");
        EXPECT_EQ(r.days, c.days);
        EXPECT_DOUBLE_EQ(r.factor, c.factor);
    }
}

}  // namespace
