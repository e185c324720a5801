// Deadlines and hand-in times: see late.h.
#include "course/late.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <utility>

#include "base/files.h"
#include "base/lab.h"
#include "base/scan.h"
#include "base/text.h"
#include "course/csv.h"
#include "exercise/tasks.h"

namespace lab::late {

namespace {

// Seconds in a day; a Time counts seconds, fraction included, since 1970-01-01 UTC.
const double kDay = 24 * 60 * 60;

// Days since 1970-01-01 of a date of the Gregorian calendar.
long long days_from_civil(long long y, unsigned m, unsigned d)
{
    // Counts January and February as months 11 and 12 of the year before, so that a leap day falls
    // last in its year. A 400-year era holds 146097 days, and the division rounds negative years
    // downward. Trace for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080; 4 ×
    // 146097 + 135080 = 719468, and subtracting 719468 gives day 0.
    y -= m <= 2;
    long long era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from March 1: March gives (153 × 0 + 2) / 5 = 0, and January gives
    // (153 × 10 + 2) / 5 = 306.
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Takes exactly two digits, "07", into n.
bool two_digits(Scan &s, int &n)
{
    std::string_view d = s.digits(2);
    // Sets n to 0 and returns false when fewer than two digits are there.
    n = d.size() == 2 ? (d[0] - '0') * 10 + (d[1] - '0') : 0;
    return d.size() == 2;
}

// "Z", "+02:00", "-0700": a time's offset from UTC in seconds, taken; none
// when the text goes on with anything else.
std::optional<int> utc_offset(Scan &s)
{
    // Accepts "Z", "+HH:MM" or "+HHMM"; an offset of hours alone, like "+02", is refused. For
    // example, "-07:00" gives -25200, which parse_time subtracts, so a local time becomes UTC.
    if (s.take("Z"))
        return 0;
    int sign = s.take("+") ? 1 : s.take("-") ? -1 : 0, hours, minutes;
    if (sign == 0 || !two_digits(s, hours))
        return std::nullopt;
    s.take(":");   // or none
    if (!two_digits(s, minutes) || hours > 23 || minutes > 59)
        return std::nullopt;
    return sign * (hours * 3600 + minutes * 60);
}

// "3 days at 0.5" (or "1 day at 1", spaces around each word): the days, up
// to three digits, and the factor, digits with a fraction or without.
std::optional<std::pair<int, double>> days_at_factor(const std::string &text)
{
    Scan s(text);
    s.spaces();
    std::string_view days = s.digits();
    // At most three digits, so stoi cannot overflow. At least one space is needed between the
    // number and "day" and around "at", and the "s" is optional, so "1 days" and "3 day" are also
    // accepted.
    if (days.empty() || days.size() > 3 || s.spaces().empty() || !s.take("day"))
        return std::nullopt;
    s.take("s");
    if (s.spaces().empty() || !s.take("at") || s.spaces().empty())
        return std::nullopt;
    // The factor must begin with a digit and needs digits after a point, so ".5" and "1." are
    // refused; a negative factor cannot be written.
    std::string factor(s.digits());
    if (factor.empty())
        return std::nullopt;
    if (s.take(".")) {
        std::string_view fraction = s.digits();
        if (fraction.empty())
            return std::nullopt;
        factor += "." + std::string(fraction);
    }
    s.spaces();
    if (!s.done())
        return std::nullopt;
    return std::make_pair(std::stoi(std::string(days)), std::strtod(factor.c_str(), nullptr));
}

}  // namespace

std::optional<Time> parse_time(const std::string &text)
{
    Scan s(text);
    std::string_view year = s.digits(4);
    int month, day, hour, minute, second = 0;
    // The date and the time may be separated by "T" or a space. Seconds are optional, and a
    // fraction only follows seconds: "2025-03-31T23:59+02:00" is accepted, and a fraction without
    // seconds is not.
    if (year.size() != 4 || !s.take("-") || !two_digits(s, month) || !s.take("-") || !two_digits(s, day) ||
        !(s.take("T") || s.take(" ")) || !two_digits(s, hour) || !s.take(":") || !two_digits(s, minute))
        return std::nullopt;
    double fraction = 0;
    if (s.take(":")) {
        if (!two_digits(s, second))
            return std::nullopt;
        if (s.take(".")) {
            std::string_view digits = s.digits();
            if (digits.empty())
                return std::nullopt;
            fraction = std::strtod(("0." + std::string(digits)).c_str(), nullptr);
        }
    }
    std::optional<int> offset = utc_offset(s);
    // The offset is required, and no text may follow it. The seconds may be 60 for a leap second.
    if (!offset || !s.done() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60)
        return std::nullopt;
    long long y = (year[0] - '0') * 1000 + (year[1] - '0') * 100 + (year[2] - '0') * 10 + (year[3] - '0');
    // For example, "1970-01-02T00:00Z" gives 86400, and "1970-01-01T02:00+02:00" gives 7200 − 7200
    // = 0.
    return static_cast<Time>(days_from_civil(y, month, day)) * kDay + hour * 3600 + minute * 60 + second +
           fraction - *offset;
}

std::string time_text(Time t)
{
    // Always UTC with a Z, and whole seconds: the fraction is floored away.
    time_t whole = static_cast<time_t>(std::floor(t));
    struct tm utc;
    gmtime_r(&whole, &utc);
    char s[32];
    strftime(s, sizeof s, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return s;
}

Rule read_rule(const std::string &due, const std::string &late, const std::string &where)
{
    Rule r;
    // Both settings are optional. A late rule is checked for its form first, and only then for a
    // due date, so a malformed late= reports its form even when due= is also missing.
    if (!due.empty()) {
        r.due = parse_time(due);
        if (!r.due)
            throw lab::Failure(where + ": due=" + due + " is not a time: write it as 2025-03-31T23:59:00+02:00 "
                                                        "(the date, the time, and its offset from UTC, or Z)");
    }
    if (late.empty())
        return r;
    std::optional<std::pair<int, double>> days_at = days_at_factor(late);
    // Needs at least one day and a factor of at most 1; the factor cannot be below 0, since the
    // parser accepts no sign.
    if (!days_at || days_at->first < 1 || days_at->second > 1)
        throw lab::Failure(where + ": late=" + late + " is not a late rule: write late=N days at F, late work up "
                                                      "to N days (1 or more) earning F (0 to 1) of its points");
    if (!r.due)
        throw lab::Failure(where + ": late=" + late + " without a due date: add due=TIME, when the work is due");
    r.days = days_at->first;
    r.factor = days_at->second;
    return r;
}

std::string rule_lines(const Rule &r)
{
    // Writes nothing without a due date, and no late= line when days is 0. The due time is written
    // as time_text writes it, in UTC without a fraction, and read_rule accepts it back.
    if (!r.due)
        return "";
    std::string lines = "due=" + time_text(*r.due) + "\n";
    if (r.days > 0)
        lines += "late=" + std::to_string(r.days) + (r.days == 1 ? " day" : " days") + " at " +
                 lab::points_number(r.factor) + "\n";
    return lines;
}

Rule with_platform_dates(Rule r, std::optional<Time> due, std::optional<Time> late_due)
{
    if (due)
        r.due = due;
    // The platform's due date replaces the class's. A later late due date creates a full-credit
    // rule only when the class set none: due at 0 and a late due 1.5 days later give days 2 and
    // factor 1.
    if (r.due && late_due && r.days == 0 && *late_due > *r.due) {
        r.days = static_cast<int>(std::ceil((*late_due - *r.due) / kDay));
        r.factor = 1;
    }
    return r;
}

Lateness assess(const Rule &r, Time handed_in)
{
    Lateness l;
    // Work with no due date, or handed in at or before it, keeps the default Lateness.
    if (!r.due || handed_in <= *r.due)
        return l;
    // A day begun counts whole, e.g. one second late gives 1 day, and the count is capped at
    // kMostDaysLate.
    l.days = static_cast<int>(std::min(std::ceil((handed_in - *r.due) / kDay), double(kMostDaysLate)));
    l.factor = factor(r, l.days);
    return l;
}

double factor(const Rule &r, int days)
{
    // Zero days earns the full 1; up to r.days earns r.factor; anything later earns 0, so with
    // r.days 0 every late hand-in earns 0.
    return days == 0 ? 1 : days <= r.days ? r.factor : 0;
}

std::string rule_text(const Rule &r)
{
    if (!r.due)
        return "";
    // Only reached with a due date; with no late days, any lateness earns nothing.
    if (r.days == 0)
        return "Work handed in after it earns no points.";
    return "Late work up to " + lab::plural(r.days, "day", "days") + " after it (a day begun counts whole) earns " +
           lab::points_number(r.factor) + " of its points; later work earns none.";
}

std::string describe(const Rule &r, const Lateness &l)
{
    // On time gives "". Otherwise *r.due is read, which holds because assess only counts days when
    // the rule has a due date.
    if (l.days == 0)
        return "";
    std::string text = "handed in " + lab::plural(l.days, "day", "days") + " late (due " + time_text(*r.due) + "): ";
    if (r.days == 0)
        return text + "late work earns no points";
    std::string rule = "late work up to " + lab::plural(r.days, "day", "days") + " after it earns " +
                       lab::points_number(r.factor) + " of its points";
    // Work within the late window states the rule; later work states that it earns nothing and
    // quotes the rule.
    return text + (l.days <= r.days ? rule : "later than " + lab::plural(r.days, "day", "days") +
                                                 ", so it earns no points (" + rule + ")");
}

HandInTimes::HandInTimes(const std::string &submissions, const std::string &times_file)
    : submissions_(submissions), given_(!times_file.empty())
{
    // With no --times file, given_ stays false and every time comes from a modification time.
    if (!given_)
        return;
    std::string text;
    try {
        text = lab::read_file(times_file);
    } catch (const lab::Failure &) {
        throw lab::Failure(times_file + " cannot be read: --times names a CSV of PATH,TIME lines");
    }
    for (const lab::CsvRecord &r : lab::read_csv(text, times_file)) {
        std::string where = times_file + ":" + std::to_string(r.line) + ": ";
        if (r.fields.size() != 2)
            throw lab::Failure(where + "a line is PATH,TIME: a learner's folder or file in the submissions folder, "
                                       "and when it was handed in");
        std::optional<Time> t = parse_time(r.fields[1]);
        if (!t) {
            // A time that does not parse is skipped only on the first line, taken as a header; on
            // any later line it is an error.
            if (r.line == 1)
                continue;   // a header
            throw lab::Failure(where + lab::csv_cell(r.fields[1], 60) +
                               " is not a time: write it as 2025-03-31T23:59:00+02:00");
        }
        std::string path = r.fields[0];
        // Trailing slashes are stripped, so "ann/" and "ann" name the same key that listed() looks
        // up.
        while (!path.empty() && path.back() == '/')
            path.pop_back();
        // A path that names nothing (an id mistyped) would leave that
        // learner's files to their modification times, unseen.
        struct stat st;
        // Every listed path must exist under submissions, so that a mistyped line fails loudly.
        if (path.empty() || lstat((submissions + "/" + path).c_str(), &st) != 0)
            throw lab::Failure(where + lab::csv_cell(r.fields[0], 60) + " is not in " + submissions +
                               ": a line names a learner's folder there, or a file in it; correct the path, or "
                               "remove the line");
        // When a path is listed twice, the later line's time is kept.
        times_[path] = *t;
    }
}

std::optional<Time> HandInTimes::listed(const std::string &file) const
{
    if (!given_)
        return std::nullopt;
    // The file's own line, else its folder's.
    for (std::string path = file; !path.empty();) {
        auto it = times_.find(path);
        if (it != times_.end())
            return it->second;
        size_t slash = path.rfind('/');
        path = slash == std::string::npos ? "" : path.substr(0, slash);
    }
    return std::nullopt;
}

Time HandInTimes::of(const std::string &file) const
{
    // Falls back to the entry's own modification time, read with lstat so a link is not followed;
    // an entry that cannot be read gives 0, which is 1970 and so on time for any later due date.
    if (std::optional<Time> t = listed(file))
        return *t;
    struct stat st;
    if (lstat((submissions_ + "/" + file).c_str(), &st) != 0)
        return 0;
    // Adds the nanoseconds as a fraction of a second.
    return static_cast<Time>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
}

}  // namespace lab::late
