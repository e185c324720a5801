// CSV as spreadsheets write it, read and written through libcsv: quoted
// fields holding commas, quotes and line breaks, a byte-order mark, CRLF
// line ends. What lab reads (a class's list of learners, a results file it
// wrote before) and what it writes (learners.csv, results, scores) all go
// through here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/safe_text.h"

namespace lab {

// One record: its fields, and the line of the file it begins on.
struct CsvRecord {
    int line = 0;
    std::vector<std::string> fields;
};

// The records of a CSV text, blank lines left out; spaces and tabs around an
// unquoted field are dropped. A malformed text (a quote in an unquoted field,
// a quote left open) throws lab::Failure "NAME:LINE: what is wrong"; given
// `error`, that goes there instead, and the records before it are returned.
std::vector<CsvRecord> read_csv(std::string_view text, const std::string &name, std::string *error = nullptr);

// One field as CSV writes it: as it is when it can be, else quoted.
std::string csv_quote(std::string_view field);

// One field from what a learner's file or a class list may hold: printable
// (safe_text.h), cut at max, quoted when it must be, and beginning with '
// when a spreadsheet would read it as a formula (=, +, -, @, a tab or a
// carriage return first).
std::string csv_cell(std::string_view s, size_t max = kFieldCap);

// Digits (an id) as a field that a spreadsheet keeps as text, leading
// zeros and all, where it would read a number: the formula ="0412345678",
// whose value is that text, quoted as CSV quotes it.
std::string csv_text_digits(std::string_view digits);

// The byte-order mark that tells a spreadsheet a CSV file is UTF-8.
constexpr char kUtf8Mark[] = "\xef\xbb\xbf";

}  // namespace lab
