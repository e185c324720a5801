// lab check's record of a verdict, as lab check writes it and the graders
// read it back (exercise/verdict.h).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "exercise/verdict.h"

namespace {

// lab check's record, as the graders read it: what lab check writes comes
// back field for field (bytes that are not UTF-8 replaced, never dropped
// with the rest); anything else, whoever wrote it, is no record.
TEST(VerdictRecord, ReadsBackWhatLabCheckWritesAndNothingElse)
{
    lab::Verdict v;
    v.task = 5;
    v.result = lab::Result::NotMet;
    v.feedback = "Task 5 not met:\n- the program printed \"\\xff\"\n";
    v.teacher = "for you";
    v.printed = std::string("=SUM(A1)\n\xff\0x", 12);
    v.faults = {"wrong-line", "compile-error"};
    std::string why;
    std::optional<lab::Verdict> back = lab::read_verdict(lab::verdict_json(v), &why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->task, 5);
    EXPECT_EQ(back->result, lab::Result::NotMet);
    EXPECT_EQ(back->feedback, v.feedback);
    EXPECT_EQ(back->teacher, v.teacher);
    EXPECT_EQ(back->printed, std::string("=SUM(A1)\n\xef\xbf\xbd\0x", 14));
    EXPECT_EQ(back->faults, v.faults);
    for (lab::Result r : {lab::Result::Met, lab::Result::NotMet, lab::Result::Missing, lab::Result::Refused,
                          lab::Result::Error}) {
        v.result = r;
        back = lab::read_verdict(lab::verdict_json(v), &why);
        ASSERT_TRUE(back) << why;
        EXPECT_EQ(back->result, r) << lab::result_word(r);
    }

    const std::string base = "\"task\":5,\"points\":1,\"feedback\":\"\",\"teacher\":\"\",\"printed\":\"\"";
    const std::string fields = base + ",\"faults\":[\"wrong-line\"]";
    ASSERT_TRUE(lab::read_verdict("{\"result\":\"not met\"," + fields + "}", &why)) << why;
    const std::vector<std::pair<std::string, std::string>> not_records = {
        {"Task 5 met: main.o linked with your module prints \"x\";", "words"},
        {"", "nothing"},
        {"[{\"result\":\"met\"," + fields + "}]", "a list"},
        {"{\"result\":\"pass\"," + fields + "}", "a result of other words"},
        {"{\"result\":\"met\"}", "fields missing"},
        {"{\"result\":1," + fields + "}", "a result that is no text"},
        {"{\"result\":\"met\",\"task\":\"5\",\"points\":1,\"feedback\":\"\",\"teacher\":\"\",\"printed\":\"\","
         "\"faults\":[]}",
         "a task that is no number"},
        {"{\"result\":\"not met\"," + base + "}", "no faults"},
        {"{\"result\":\"not met\"," + base + ",\"faults\":\"wrong-line\"}", "faults that are no list"},
        {"{\"result\":\"not met\"," + base + ",\"faults\":[\"For the teacher: copied\"]}", "a fault in words"},
        {"{\"result\":\"not met\"," + base + ",\"faults\":[\"\"]}", "a fault of no kind"},
        {"{\"result\":\"met\"," + fields + "} {\"result\":\"met\"," + fields + "}", "two records"},
    };
    for (const auto &[text, what] : not_records) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(lab::read_verdict(text, &why));
        EXPECT_FALSE(why.empty());
    }
}

}  // namespace
