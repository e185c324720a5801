// lab check's words for the learner: see check/words.h.
#include "check/words.h"

#include <filesystem>


namespace lab::checking {

// A double quote is shown bare inside the single quotes and a single quote gets a backslash; any
// other character takes escaped()'s text with its first and last characters dropped.
std::string character(char c)
{
    std::string q = escaped(std::string_view(&c, 1));
    return "'" + (c == '"' ? std::string("\"") : c == '\'' ? "\\'" : q.substr(1, q.size() - 2)) + "'";
}

// Only an ASCII lower-case first letter changes, so an empty string or one starting with a digit
// or non-ASCII byte comes back unchanged.
std::string capital(std::string s)
{
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z')
        s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

std::string offsets(uint64_t first, uint64_t last)
{
    if (first == last)
        return "offset " + std::to_string(first) + " (" + hex(first) + ")";
    return "offsets " + std::to_string(first) + ".." + std::to_string(last) + " (" + hex(first) + ".." +
           hex(last) + ")";
}

std::string basename_of(const std::string &path) { return std::filesystem::path(path).filename().string(); }

std::string replaced(const std::string &text, const std::string &from, const std::string &to)
{
    if (from.empty())
        return text;
    std::string out;
    size_t at = 0;
    // The search resumes just past each match, so matches never overlap and the inserted `to` is
    // never searched: replaced("aaaa", "aa", "a") gives "aa", not "a".
    for (size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size())
        out += text.substr(at, found - at) + to;
    return out + text.substr(at);
}

std::string listed(const std::vector<std::string> &words, const std::string &last)
{
    std::string s;
    for (size_t i = 0; i < words.size(); ++i)
        s += (i == 0 ? "" : i + 1 == words.size() ? last : ", ") + words[i];
    return s;
}

std::string wrapped(const std::string &text, size_t indent, size_t width)
{
    std::string out, rest = text;
    for (;;) {
        std::string margin(out.empty() ? 0 : indent, ' ');
        // At least one column stays, even when the indent is as wide as the line or wider.
        size_t room = width > margin.size() ? width - margin.size() : 1;
        // The last blank at which the line fits, if it does not already.
        size_t cut = rest.size() > room ? rest.rfind(' ', room) : std::string::npos;
        // With no blank, or only a leading one, the rest cannot be broken and is returned whole,
        // even if it is longer than the width.
        if (cut == std::string::npos || cut == 0)
            return out + margin + rest;
        out += margin + rest.substr(0, cut) + "\n";
        rest = rest.substr(cut + 1);
    }
}

}  // namespace lab::checking
