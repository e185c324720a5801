// class.txt, the class's settings: a key=value line each (# begins a
// comment), as lab class writes them and the teacher may change them: the
// seed, the points, when the work is due (late.h), and, in the class that
// goes to a platform, the class list's columns that name a learner there.
#pragma once

#include <map>
#include <string>

#include "course/late.h"

namespace lab::variant {

using Settings = std::map<std::string, std::string>;   // key -> its last value

// Empty when the class has no class.txt.
Settings read_settings(const std::string &class_dir);

// The class's deadline: class.txt's due= and late=; throws lab::Failure
// naming class.txt when they are not written as late.h says.
late::Rule deadline(const std::string &class_dir, const Settings &s);

}  // namespace lab::variant
