// The checkout's files as a learner's handout holds them: the parts that
// are the teacher's and the maintainers' left out (make check, make objects,
// make images, make bench, and what the README says of them), so that a
// learner is offered nothing that only fails in a handout.
//
// A teacher's part is the lines between a line that holds
// "[teacher's copy only]" and one that holds "[end of teacher's copy only]"
// (in a Makefile a comment, in Markdown an HTML comment); both lines go too.
// So does a single line that ends with "in the teacher's copy only", where
// a fence would split a block (the README's two commands).
#pragma once

#include <string>

namespace lab::variant {

// `text` without its teacher's parts; throws lab::Failure naming `path` and
// the line when a part is not closed, or closed without being opened.
std::string without_teachers_parts(const std::string &text, const std::string &path);

}  // namespace lab::variant
