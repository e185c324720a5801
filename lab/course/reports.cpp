// Learners' reports: see reports.h.
#include "course/reports.h"

#include <filesystem>
#include <map>

#include "base/files.h"
#include "base/lab.h"
#include "base/safe_text.h"
#include "base/text.h"
#include "exercise/tasks.h"

namespace lab::grading {

namespace {

// A result as the learner is told it.
std::string result_said(Result r)
{
    // Error leaves the switch by its break and gets the sentence after it, as would any value no
    // case names, so every Result has something to say.
    switch (r) {
    case Result::Met:
        return "met";
    case Result::NotMet:
        return "not met";
    case Result::Missing:
        return "missing";
    case Result::Refused:
        // A refused file is told as not met, with its reason in brackets, so the learner sees it
        // as a fail and not as lab's own error.
        return "not met (the file could not be checked)";
    case Result::Error:
        break;
    }
    return "not graded yet (lab could not check it; your teacher will)";
}

// The word is singular only when the task is worth exactly 1, whatever was earned: "0 of 1 point",
// but "0 of 0 points" and "1 of 2 points".
std::string points_said(double earned, double of)
{
    return lab::points_number(earned) + " of " + lab::points_number(of) + (of == 1 ? " point" : " points");
}

// A line of the report per task, and the total: what both forms say.
struct Line {
    std::string heading, feedback;
};

// Builds one Line per row, in the order of `rows`, and passes the total back through `total`. It
// sums earned() for each row, which already applies partial credit and lateness, against the
// task's full points. With no rows the total is "Total: " plus points_said(0, 0).
std::vector<Line> lines_of(const variant::Class &c, const std::vector<const Row *> &rows, const late::Rule &deadline,
                           std::string *total)
{
    std::vector<Line> lines;
    double sum = 0, all = 0;
    for (const Row *r : rows) {
        // `r->task - 1` indexes the class's points, so each row's task must lie in 1..kTasks, as
        // read_results checks.
        double points = earned(c, *r, deadline), of = c.points[r->task - 1];
        sum += points;
        all += of;
        // Feedback is made printable and capped at kFieldCap here, so the text and the page both
        // show the same characters.
        lines.push_back({"Task " + std::to_string(r->task) + ", " + lab::task_title(r->task) + ": " +
                             result_said(r->result) + ", " + points_said(points, of),
                         lab::printable(r->feedback, lab::kFieldCap)});
    }
    *total = "Total: " + points_said(sum, all);
    return lines;
}

// Puts four spaces before the first line and after each newline, so "a\nb" becomes "    a\n    b";
// a trailing newline leaves a last line of four spaces.
std::string indented(const std::string &text)
{
    std::string out = "    ";
    for (char ch : text)
        out += ch == '\n' ? std::string("\n    ") : std::string(1, ch);
    return out;
}

}  // namespace

Report learner_report(const variant::Class &c, const variant::Learner &l, const std::vector<const Row *> &rows,
                      const late::Rule &deadline)
{
    std::string total;
    std::vector<Line> lines = lines_of(c, rows, deadline, &total);
    std::string who = lab::printable(l.name, 200) + " (" + l.id + ")";
    Report report;
    report.text = "Lab results for " + who + "\n";
    for (const Line &line : lines)
        report.text += "\n" + line.heading + "\n" + (line.feedback.empty() ? "" : indented(line.feedback) + "\n");
    report.text += "\n" + total + "\n";

    // Every text put into the page goes through html_text, including the name, the headings and
    // the total.
    auto h = [](const std::string &s) { return lab::html_text(s); };
    std::string &page = report.html;
    page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
           "<title>Lab results for " + h(who) + "</title>\n"
           "<style>body{font-family:sans-serif;max-width:60em;margin:1em auto;padding:0 1em}"
           "pre{white-space:pre-wrap;background:#f4f4f4;padding:.5em}</style>\n"
           "</head>\n<body>\n<h1>Lab results for " + h(who) + "</h1>\n";
    for (const Line &line : lines)
        page += "<h2>" + h(line.heading) + "</h2>\n" +
                (line.feedback.empty() ? "" : "<pre>" + h(line.feedback) + "</pre>\n");
    page += "<p><strong>" + h(total) + "</strong></p>\n</body>\n</html>\n";
    return report;
}

size_t write_reports(const std::string &dir, const variant::Class &c, const std::vector<Row> &rows,
                     const late::Rule &deadline)
{
    // Groups the rows by learner id, keeping each learner's rows in file order; the pointers point
    // into `rows`, which outlives the map.
    std::map<std::string, std::vector<const Row *>> of;
    for (const Row &r : rows)
        of[r.id].push_back(&r);
    // The error_code form lets a failure become a lab::Failure with advice, and a folder that
    // already exists is no error.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        throw lab::Failure("cannot make " + dir + ": " + ec.message() + " (choose a --reports folder you can write in)");
    size_t written = 0;
    // Walking the class list gives the class's order and skips rows whose id no learner of the
    // class has.
    for (const variant::Learner &l : c.learners) {
        auto mine = of.find(l.id);
        if (mine == of.end())
            continue;
        Report report = learner_report(c, l, mine->second, deadline);
        // Each learner gets two files named by their id, and `written` counts learners, not files.
        lab::replace_file(dir + "/" + l.id + ".txt", report.text);
        lab::replace_file(dir + "/" + l.id + ".html", report.html);
        ++written;
    }
    return written;
}

}  // namespace lab::grading
