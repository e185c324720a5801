// Deadlines and hand-in times: see late.h.
#include "course/late.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <regex>

#include "base/files.h"
#include "base/lab.h"
#include "base/text.h"
#include "course/csv.h"
#include "exercise/tasks.h"

namespace lab::late {

namespace {

const double kDay = 24 * 60 * 60;

// Days since 1970-01-01 of a date of the Gregorian calendar.
long long days_from_civil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    long long era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

std::optional<Time> parse_time(const std::string &text)
{
    static const std::regex form(
        R"((\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(\.\d+)?)?(Z|([+-])(\d{2}):?(\d{2})))");
    std::smatch m;
    if (!std::regex_match(text, m, form))
        return std::nullopt;
    auto n = [&](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
    int month = n(2), day = n(3), hour = n(4), minute = n(5), second = n(6);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    Time t = static_cast<Time>(days_from_civil(n(1), month, day)) * kDay + hour * 3600 + minute * 60 + second;
    if (m[7].matched)
        t += std::stod("0" + m[7].str());
    if (m[9].matched) {
        if (n(10) > 23 || n(11) > 59)
            return std::nullopt;
        int offset = n(10) * 3600 + n(11) * 60;
        t -= m[9].str() == "+" ? offset : -offset;
    }
    return t;
}

std::string time_text(Time t)
{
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
    if (!due.empty()) {
        r.due = parse_time(due);
        if (!r.due)
            throw lab::Failure(where + ": due=" + due + " is not a time: write it as 2025-03-31T23:59:00+02:00 "
                                                        "(the date, the time, and its offset from UTC, or Z)");
    }
    if (late.empty())
        return r;
    static const std::regex form(R"(\s*(\d{1,3})\s+days?\s+at\s+(\d+(?:\.\d+)?)\s*)");
    std::smatch m;
    double factor = 0;
    if (std::regex_match(late, m, form))
        factor = std::stod(m[2].str());
    if (m.empty() || std::stoi(m[1].str()) < 1 || factor > 1)
        throw lab::Failure(where + ": late=" + late + " is not a late rule: write late=N days at F, late work up "
                                                      "to N days (1 or more) earning F (0 to 1) of its points");
    if (!r.due)
        throw lab::Failure(where + ": late=" + late + " without a due date: add due=TIME, when the work is due");
    r.days = std::stoi(m[1].str());
    r.factor = factor;
    return r;
}

std::string rule_lines(const Rule &r)
{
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
    if (r.due && late_due && r.days == 0 && *late_due > *r.due) {
        r.days = static_cast<int>(std::ceil((*late_due - *r.due) / kDay));
        r.factor = 1;
    }
    return r;
}

Lateness assess(const Rule &r, Time handed_in)
{
    Lateness l;
    if (!r.due || handed_in <= *r.due)
        return l;
    l.days = static_cast<int>(std::min(std::ceil((handed_in - *r.due) / kDay), double(kMostDaysLate)));
    l.factor = factor(r, l.days);
    return l;
}

double factor(const Rule &r, int days)
{
    return days == 0 ? 1 : days <= r.days ? r.factor : 0;
}

std::string rule_text(const Rule &r)
{
    if (!r.due)
        return "";
    if (r.days == 0)
        return "Work handed in after it earns no points.";
    return "Late work up to " + lab::plural(r.days, "day", "days") + " after it (a day begun counts whole) earns " +
           lab::points_number(r.factor) + " of its points; later work earns none.";
}

std::string describe(const Rule &r, const Lateness &l)
{
    if (l.days == 0)
        return "";
    std::string text = "handed in " + lab::plural(l.days, "day", "days") + " late (due " + time_text(*r.due) + "): ";
    if (r.days == 0)
        return text + "late work earns no points";
    std::string rule = "late work up to " + lab::plural(r.days, "day", "days") + " after it earns " +
                       lab::points_number(r.factor) + " of its points";
    return text + (l.days <= r.days ? rule : "later than " + lab::plural(r.days, "day", "days") +
                                                 ", so it earns no points (" + rule + ")");
}

HandInTimes::HandInTimes(const std::string &submissions, const std::string &times_file)
    : submissions_(submissions), given_(!times_file.empty())
{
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
            if (r.line == 1)
                continue;   // a header
            throw lab::Failure(where + lab::csv_cell(r.fields[1], 60) +
                               " is not a time: write it as 2025-03-31T23:59:00+02:00");
        }
        std::string path = r.fields[0];
        while (!path.empty() && path.back() == '/')
            path.pop_back();
        // A path that names nothing (an id mistyped) would leave that
        // learner's files to their modification times, unseen.
        struct stat st;
        if (path.empty() || lstat((submissions + "/" + path).c_str(), &st) != 0)
            throw lab::Failure(where + lab::csv_cell(r.fields[0], 60) + " is not in " + submissions +
                               ": a line names a learner's folder there, or a file in it; correct the path, or "
                               "remove the line");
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
    if (std::optional<Time> t = listed(file))
        return *t;
    struct stat st;
    if (lstat((submissions_ + "/" + file).c_str(), &st) != 0)
        return 0;
    return static_cast<Time>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
}

}  // namespace lab::late
