// The results and scores files: see results_file.h.
#include "course/results_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>
#include <map>
#include <optional>

#include "course/csv.h"
#include "course/xlsx.h"
#include "base/files.h"
#include "base/lab.h"
#include "base/safe_text.h"
#include "exercise/tasks.h"

namespace lab::grading {

namespace {

// A result from the record's word for it.
std::optional<Result> result_of_word(const std::string &word)
{
    // Tries each result in turn against its record word; an unknown word yields nullopt, which
    // read_results treats as a bad row.
    for (Result r : {Result::Met, Result::NotMet, Result::Missing, Result::Refused, Result::Error})
        if (word == lab::result_word(r))
            return r;
    return std::nullopt;
}

}  // namespace

// `result` is the grade (pass, fail ...); `verdict` the check's own word
// (met, not met, missing, refused, error), which tells a refused file from
// one that was not met; `faults` the kinds of what was wrong.
const char kResultsHeader[] = "id,name,task,result,feedback,copied,teacher,printed,sandbox,late_days,verdict,faults";

// Writes the fields in kResultsHeader's order. The result goes in twice, as the grade word in the
// fourth column and as the check's word in the eleventh, and read_results requires the two to
// agree.
std::string results_line(const Row &r)
{
    auto cell = [](const std::string &s) { return lab::csv_cell(s, std::string::npos); };
    return cell(r.id) + "," + cell(r.name) + "," + std::to_string(r.task) + "," + cell(grade_word(r.result)) + "," +
           cell(r.feedback) + "," + cell(r.copied) + "," + cell(r.teacher) + "," + cell(r.printed) + "," +
           cell(r.sandbox) + "," + std::to_string(r.late_days) + "," + cell(lab::result_word(r.result)) + "," +
           cell(r.faults) + "\n";
}

// Only when `cut_short` does read_csv get somewhere to put malformed text. Otherwise it gets
// nullptr, so the file is read as complete.
std::vector<Row> read_results(const std::string &path, bool cut_short)
{
    std::string malformed;
    std::vector<lab::CsvRecord> records =
        lab::read_csv(lab::read_file(path), path, cut_short ? &malformed : nullptr);
    // Builds the one failure used for both a wrong header and a bad row, naming the file and the
    // record's line.
    auto not_results = [&](int line) {
        return lab::Failure(path + ":" + std::to_string(line) + ": not a row of results lab grade wrote (" +
                            kResultsHeader + "): give --out a results file of lab grade's, or another name");
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < records.size(); ++i) {
        const std::vector<std::string> &f = records[i].fields;
        // The first record must be the header. Its fields are joined again with commas and
        // compared as a whole. The three older headers, of 6, 7 and 10 fields, get their own
        // message, telling the teacher to grade again.
        if (i == 0) {
            std::string header;
            for (const std::string &field : f)
                header += (header.empty() ? "" : ",") + field;
            if (header == "id,name,task,result,feedback,sandbox" ||
                header == "id,name,task,result,feedback,sandbox,late_days" ||
                header == "id,name,task,result,feedback,copied,teacher,printed,sandbox,late_days")
                throw lab::Failure(path + " was written by an earlier lab grade, whose rows lack the fields this "
                                          "one reads: grade the class again into a new --out (" + path +
                                   " was not changed)");
            if (header != kResultsHeader)
                throw not_results(records[i].line);
            continue;
        }
        // `last` lets a broken final row be dropped when the file was cut short.
        bool last = i + 1 == records.size();
        // A row needs exactly 12 fields and a known verdict in field 10. The grade word in field 3
        // must then be that verdict's grade, or the row is rejected.
        std::optional<Result> result = f.size() == 12 ? result_of_word(f[10]) : std::nullopt;
        if (result && grade_word(*result) != f[3])
            result.reset();
        // late_days must be non-empty digits, no longer than kMostDaysLate written out, which
        // bounds what std::stoi is given below. `days` is false whenever `result` is.
        bool days = result && !f[9].empty() && f[9].size() <= std::to_string(late::kMostDaysLate).size() &&
                    f[9].find_first_not_of("0123456789") == std::string::npos;
        // The task must be one digit from 1 to kTasks, so "0", "10" and "" are all rejected.
        if (!days || f[2].size() != 1 || f[2][0] < '1' || f[2][0] > '0' + lab::kTasks) {
            // When the file was cut short, a bad last row ends the reading without it; anywhere
            // else it throws.
            if (cut_short && last)
                break;
            throw not_results(records[i].line);
        }
        // `*result` is safe here because `days` is true only with a result, and the task digit
        // becomes its number by subtracting '0'.
        rows.push_back({f[0], f[1], f[2][0] - '0', *result, f[4], f[5], f[6], f[7], f[8], std::stoi(f[9]), f[11]});
    }
    return rows;
}

const char kMaximumRow[] = "maximum points";

// Splits `faults` on whitespace into kinds, then multiplies the task's points by the
// partial-credit share and the late factor. For example, 10 points with a share of 0.5 and a
// factor of 0.8 earn 4.
double earned(const variant::Class &c, const Row &row, const late::Rule &deadline)
{
    std::istringstream kinds(row.faults);
    std::vector<std::string> faults{std::istream_iterator<std::string>(kinds), std::istream_iterator<std::string>()};
    return c.points[row.task - 1] * grading::credit_share(c.partial, row.task, row.result, faults) *
           late::factor(deadline, row.late_days);
}

std::vector<ScoreRow> scores_table(const variant::Class &c, const std::vector<Row> &rows, const late::Rule &deadline)
{
    std::map<std::string, std::vector<const Row *>> of;
    for (const Row &r : rows)
        of[r.id].push_back(&r);
    auto text = [](const std::string &s) { return ScoreCell{ScoreCell::Text, lab::printable(s)}; };
    auto number = [](double n) { return ScoreCell{ScoreCell::Number, lab::points_number(n)}; };
    // `header` and `maximum` refer into `table`, so both are filled before any push_back to
    // `table`, which could move them.
    std::vector<ScoreRow> table(2);
    ScoreRow &header = table[0], &maximum = table[1];
    header = {text("id"), text("name")};
    for (const std::string &column : c.columns)
        header.push_back(text(column));
    for (int task = 1; task <= lab::kTasks; ++task)
        header.push_back(text("task" + std::to_string(task)));
    for (const char *column : {"total", "late_days", "copied", "teacher"})
        header.push_back(text(column));
    // The second row: the most each task and the total can earn.
    maximum = {text(""), text(kMaximumRow)};
    // Blank cells under the id and the class's own columns put each task's maximum under its task
    // column. The last resize pads blanks under late_days, copied and teacher; the maximums line
    // up only if c.points has kTasks entries.
    maximum.resize(2 + c.columns.size(), text(""));
    double most = 0;
    for (double p : c.points) {
        maximum.push_back(number(p));
        most += p;
    }
    maximum.push_back(number(most));
    maximum.resize(header.size(), text(""));
    // Learners appear in the class's order, and only those with at least one row.
    for (const variant::Learner &l : c.learners) {
        if (!of.count(l.id))
            continue;
        // A task with no row scores 0. If two rows share a task, the later row's points stand.
        std::vector<double> points(lab::kTasks, 0);
        std::string copied, teacher;
        int late_days = 0;
        // Notes are joined as "task 1: ...; task 3: ...", skipping tasks whose note is empty.
        auto gather = [](std::string &into, int task, const std::string &note) {
            if (!note.empty())
                into += (into.empty() ? "" : "; ") + std::string("task ") + std::to_string(task) + ": " + note;
        };
        for (const Row *r : of[l.id]) {
            points[r->task - 1] = earned(c, *r, deadline);
            // The learner's late_days is the most of any of their rows, not a sum.
            late_days = std::max(late_days, r->late_days);
            gather(copied, r->task, r->copied);
            gather(teacher, r->task, r->teacher);
        }
        // The id cell is of kind Id and is not passed through printable, so the CSV can keep
        // leading zeros.
        ScoreRow row = {{ScoreCell::Id, l.id}, text(l.name)};
        for (const std::string &value : l.more)
            row.push_back(text(value));
        double total = 0;
        for (double p : points) {
            row.push_back(number(p));
            total += p;
        }
        row.insert(row.end(), {number(total), number(late_days), text(copied), text(teacher)});
        table.push_back(row);
    }
    return table;
}

// The byte-order mark comes first. Ids go through csv_text_digits, numbers are written as they
// are, and every other cell goes through csv_cell.
std::string scores_csv(const std::vector<ScoreRow> &table)
{
    std::string text = lab::kUtf8Mark;
    for (const ScoreRow &row : table) {
        for (size_t i = 0; i < row.size(); ++i) {
            const ScoreCell &cell = row[i];
            text += i == 0 ? "" : ",";
            text += cell.kind == ScoreCell::Id       ? lab::csv_text_digits(cell.text)
                    : cell.kind == ScoreCell::Number ? cell.text
                                                     : lab::csv_cell(cell.text, std::string::npos);
        }
        text += "\n";
    }
    return text;
}

// Only Number cells are flagged as numbers, so Id and Text cells both become text cells of the
// sheet.
std::string scores_xlsx(const std::vector<ScoreRow> &table)
{
    std::vector<lab::SheetRow> sheet;
    for (const ScoreRow &row : table) {
        sheet.emplace_back();
        for (const ScoreCell &cell : row)
            sheet.back().push_back({cell.text, cell.kind == ScoreCell::Number});
    }
    return lab::xlsx_workbook("scores", sheet);
}

}  // namespace lab::grading
