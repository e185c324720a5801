// Deadlines: when a class's work is due and what late work earns, one rule
// for lab grade (hand-in times from the submissions folder) and for lab
// autograder (Gradescope's submission time and due dates).
//
// class.txt may hold
//   due=2025-03-31T23:59:00+02:00     a time with its offset from UTC (or Z)
//   late=3 days at 0.5                late work, up to 3 days after it, earns half
// Work handed in after the due date is late by whole days, counted up (a
// minute late is a day late). Late work within the late days earns its
// points times the factor; later work, or any late work when class.txt
// gives no late= line, earns nothing. The work is graded all the same, and
// the results say how late it was.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace lab::late {

// Seconds since 1970-01-01 UTC, with their fraction.
using Time = double;

// "2025-03-31T23:59:00+02:00", "2025-03-31T21:59Z", "2018-07-01T14:22:32.365935-07:00"
// (a space for the T too); none when the text is not such a time.
std::optional<Time> parse_time(const std::string &text);
// A time as UTC, "2025-03-31T21:59:00Z".
std::string time_text(Time t);

struct Rule {
    std::optional<Time> due;   // none: no deadline, nothing is late
    int days = 0;              // late work is taken up to this many days after it
    double factor = 1;         // and earns this much of its points
};

// The rule of class.txt's due= and late= values (either may be empty);
// throws lab::Failure naming `where` (the file) and what to write.
Rule read_rule(const std::string &due, const std::string &late, const std::string &where);
// The rule as class.txt's lines, "due=...\nlate=...\n" (empty without a due date).
std::string rule_lines(const Rule &r);

// A platform's own dates in place of the class's: its due date, and the end
// of its late period, which stands for the late days when class.txt gives
// none (late work then earning all its points).
Rule with_platform_dates(Rule r, std::optional<Time> due, std::optional<Time> late_due);

struct Lateness {
    int days = 0;        // 0: on time
    double factor = 1;   // what the work earns of its points
};
Lateness assess(const Rule &r, Time handed_in);
// The most days late a file is counted: a hand-in time may be a file's
// modification time, which a learner's archive sets to any time at all (the
// year 2300, or past what an int holds), and lab grade reads its results
// file back (--id, or a stopped run going on) with days no longer than this.
constexpr int kMostDaysLate = 999999999;
// What work `days` late earns of its points.
double factor(const Rule &r, int days);
// What the rule asks, for the learner's handout: "Late work up to 3 days
// after it earns 0.5 of its points; later work earns none."; empty without
// a due date.
std::string rule_text(const Rule &r);
// For the learner and the teacher: "handed in 2 days late: late work up to
// 3 days earns 0.5 of its points"; empty when on time.
std::string describe(const Rule &r, const Lateness &l);

// When each learner's files were handed in, for lab grade: the times file
// the teacher gives (a CSV, PATH,TIME per line, PATH a learner's folder or a
// file in it, relative to the submissions folder; a file's own line before
// its folder's), or else the file's modification time.
class HandInTimes {
public:
    // Throws lab::Failure naming the line of `times_file` that is wrong.
    HandInTimes(const std::string &submissions, const std::string &times_file);
    // `file` relative to the submissions folder: 1234567890/task1.o.
    Time of(const std::string &file) const;
    // The times file's time for `file`; none without one, or when it has no
    // line for the file or its folder.
    std::optional<Time> listed(const std::string &file) const;

private:
    std::string submissions_;
    bool given_ = false;
    std::map<std::string, Time> times_;
};

}  // namespace lab::late
