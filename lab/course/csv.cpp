// lab::read_csv and lab::csv_quote: see csv.h.
#include "course/csv.h"

#include <csv.h>

#include "base/lab.h"

namespace lab {

namespace {

struct Reading {
    std::vector<CsvRecord> records;
    CsvRecord current;
    int line = 0;        // the line being fed
    bool open = false;   // a record has begun
};

void on_field(void *bytes, size_t size, void *data)
{
    Reading &r = *static_cast<Reading *>(data);
    r.current.fields.emplace_back(static_cast<const char *>(bytes), size);
}

void on_record(int, void *data)
{
    Reading &r = *static_cast<Reading *>(data);
    r.records.push_back(std::move(r.current));
    r.current = {};
    r.open = false;
}

// A whole line of spaces and tabs (or nothing) before its end.
bool blank(std::string_view line)
{
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

namespace {

// The records read, blank ones left out.
std::vector<CsvRecord> kept(std::vector<CsvRecord> &records)
{
    std::vector<CsvRecord> kept;
    for (CsvRecord &record : records) {
        bool empty = true;
        for (const std::string &f : record.fields)
            empty = empty && f.empty();
        if (!empty)
            kept.push_back(std::move(record));
    }
    return kept;
}

}  // namespace

std::vector<CsvRecord> read_csv(std::string_view text, const std::string &name, std::string *error)
{
    if (text.substr(0, 3) == "\xef\xbb\xbf")
        text.remove_prefix(3);   // a spreadsheet's byte-order mark
    csv_parser parser;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0)
        throw Failure("cannot start reading " + name + ": out of memory");
    Reading r;
    std::string wrong;
    // Fed a line at a time, so that a record knows the line it begins on and
    // an error the line it is on.
    for (size_t from = 0; from < text.size() && wrong.empty();) {
        size_t end = text.find('\n', from);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(from, end - from);
        ++r.line;
        if (!r.open && !blank(line)) {
            r.open = true;
            r.current.line = r.line;
        }
        if (csv_parse(&parser, line.data(), line.size(), on_field, on_record, &r) != line.size()) {
            int e = csv_error(&parser);
            wrong = name + ":" + std::to_string(r.line) + ": " +
                    (e == CSV_EPARSE ? "a quote where none may be: quote the whole field, and double each quote "
                                       "inside it (\"\")"
                                     : std::string(csv_strerror(e)));
        }
        from = end;
    }
    if (wrong.empty() && csv_fini(&parser, on_field, on_record, &r) != 0)
        wrong = name + ":" + std::to_string(r.current.line) +
                ": a quote is not closed: the field runs on to the end of the file";
    csv_free(&parser);
    if (!wrong.empty()) {
        if (!error)
            throw Failure(wrong);
        *error = wrong;
    }
    return kept(r.records);
}

std::string csv_quote(std::string_view field)
{
    bool plain = field.find_first_of(",\"\n\r") == std::string_view::npos &&
                 (field.empty() || (field.front() != ' ' && field.front() != '\t' && field.back() != ' ' &&
                                    field.back() != '\t'));
    if (plain)
        return std::string(field);
    std::string quoted(csv_write(nullptr, 0, field.data(), field.size()), '\0');
    csv_write(quoted.data(), quoted.size(), field.data(), field.size());
    return quoted;
}

std::string csv_cell(std::string_view s, size_t max)
{
    std::string text = printable(s, max);
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t'))
        text.insert(0, 1, '\'');
    // A carriage return is escaped by printable: "\x0d" at the start is safe.
    return csv_quote(text);
}

std::string csv_text_digits(std::string_view digits)
{
    return csv_quote("=\"" + std::string(digits) + "\"");
}

}  // namespace lab
