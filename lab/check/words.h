// lab check's words for the learner, beside lab's own (text.h): one
// character quoted, counts with their nouns, offsets in decimal and hex,
// and lists. Whatever a learner's file holds is shown through escaped() or
// character(), never raw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"   // hex, escaped, plural: lab's words, which check's build on

namespace lab::checking {

// One character, quoted: '7', '\x8b'.
std::string character(char c);

// s with its first letter a capital.
std::string capital(std::string s);

// "offset 90 (0x5a)" or "offsets 90..95 (0x5a..0x5f)".
std::string offsets(uint64_t first, uint64_t last);

// A path's last part: work/task1.o is task1.o.
std::string basename_of(const std::string &path);

// text with every `from` in it made `to` (once: what `to` holds is not
// looked at again).
std::string replaced(const std::string &text, const std::string &from, const std::string &to);

// Words as a list in a sentence: "a, b, c" and, with last = " or ",
// "a, b or c".
std::string listed(const std::vector<std::string> &words, const std::string &last = ", ");

// text in lines of at most width columns, broken at blanks, the lines after
// the first indented by `indent` blanks.
std::string wrapped(const std::string &text, size_t indent, size_t width = 80);

}  // namespace lab::checking
