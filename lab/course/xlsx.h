// A table as a spreadsheet file (.xlsx, Office Open XML), which Excel and
// LibreOffice open without an import dialog: no character set to guess, no
// column to take for a number. Text cells are inline strings, kept as text
// whatever they hold (an id's leading zeros, a name that begins with =);
// number cells are numbers. The package holds the fewest parts that make a
// workbook of one sheet, in a ZIP of stored entries (course/zip.h).
//
// Any text may come from a learner: it is escaped for XML, and what XML 1.0
// cannot hold (control bytes, bytes that are not UTF-8, U+FFFE, U+FFFF),
// and the controls it only discourages (DEL, C1), become U+FFFD, so that
// the file always opens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lab {

struct SheetCell {
    std::string text;      // empty: no cell at all
    bool number = false;   // a number (as text, "5.5"): else text
};
using SheetRow = std::vector<SheetCell>;

// The .xlsx file's bytes: `rows` on a sheet named `sheet_name` (at most 31
// characters, none of []:*?/\).
std::string xlsx_workbook(const std::string &sheet_name, const std::vector<SheetRow> &rows);

// Text as XML 1.0 may hold it between tags: valid UTF-8, its forbidden
// characters U+FFFD, &, <, > and " as references, a carriage return as &#13;
// (a parser would make a line feed of it), cut at `max` characters.
std::string xml_text(std::string_view s, size_t max = std::string::npos);

}  // namespace lab
