// class.txt's settings: see class_settings.h.
#include "course/class_settings.h"

#include <filesystem>
#include <sstream>

#include "base/files.h"

namespace lab::variant {

Settings read_settings(const std::string &class_dir)
{
    Settings s;
    std::string path = class_dir + "/class.txt";
    // A class without class.txt gets an empty map, so every key then reads as absent.
    if (!std::filesystem::exists(path))
        return s;
    std::istringstream lines(lab::read_file(path));
    for (std::string line; std::getline(lines, line);) {
        // Drops the carriage return of a CRLF line end, which would otherwise stay at the end of
        // each value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t eq = line.find('=');
        // Splits at the first '=', so "a=b=c" gives key a and value b=c; a later line with the
        // same key overwrites the earlier one.
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        s[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return s;
}

late::Rule deadline(const std::string &class_dir, const Settings &s)
{
    auto value = [&](const char *key) {
        auto it = s.find(key);
        return it == s.end() ? std::string() : it->second;
    };
    return late::read_rule(value("due"), value("late"), class_dir + "/class.txt");
}

}  // namespace lab::variant
