// Text that is safe to show and to open. What lab prints or writes into a
// CSV may hold bytes a learner chose (a program's output, a compiler quoting
// their source, a section's name): shown raw, they could move a terminal's
// cursor, clear its screen, or make a spreadsheet run a formula.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lab {

// How much of one feedback text lab grade keeps in a CSV field.
constexpr size_t kFieldCap = 4000;

// s as valid UTF-8 with no control characters: a byte that is not part of
// valid UTF-8 becomes \xHH, a control character (C0 but newline and tab,
// DEL, C1) \xHH or \u{HHHH}, and so do the format characters that reorder,
// hide or break text (marks of direction, zero-width characters, U+2028 and
// U+2029, the byte-order mark). Past `max` bytes it is cut, saying so.
std::string printable(std::string_view s, size_t max = std::string::npos);

// s as printable gives it, on one line: newlines and tabs escaped too
// (\x0a, \x09), so that a name cannot start a line of its own (a forged
// verdict under an error, a report line of its own making).
std::string one_line(std::string_view s, size_t max = std::string::npos);

// s made safe for a page, in an element or within an attribute's quotes:
// printable first, then &, <, >, " and ' as HTML's character references.
std::string html_text(std::string_view s, size_t max = std::string::npos);

}  // namespace lab
