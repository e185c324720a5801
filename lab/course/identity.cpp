// Who a platform's submitter is: see identity.h.
#include "course/identity.h"

#include <map>

#include "base/lab.h"
#include "base/safe_text.h"
#include "course/platforms.h"

namespace lab::autograder {

namespace {

// The name the learners' own ids go by; it is compared folded, so "ID" or " Id " also names it.
const char kIdColumn[] = "id";

std::string folded(std::string s)
{
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    s = a == std::string::npos ? "" : s.substr(a, b - a + 1);
    for (char &c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Where a column's values are: -1 for the learners' ids, else the index in
// Learner::more; -2 when the class list has no such column.
int column_index(const variant::Class &c, const std::string &column)
{
    // "id" is checked first, so it names the learners' ids even when the class list also has a
    // column called id. Otherwise the first column whose folded name matches wins.
    if (folded(column) == kIdColumn)
        return -1;
    for (size_t k = 0; k < c.columns.size(); ++k)
        if (folded(c.columns[k]) == folded(column))
            return static_cast<int>(k);
    return -2;
}

// Callers must not pass -2: -1 selects the id, any other index selects an entry of more.
const std::string &value_of(const variant::Learner &l, int index)
{
    return index == -1 ? l.id : l.more[index];
}

int existing_column(const variant::Class &c, const std::string &column, const std::string &option)
{
    int index = column_index(c, column);
    // A name holding a newline is refused even when it matches a column, because identity_lines
    // writes the name into a one-line identity= or sid= setting. The message lists id and then
    // every column, each cut by printable to 60.
    if (index == -2 || column.find('\n') != std::string::npos) {
        std::string names = kIdColumn;
        for (const std::string &name : c.columns)
            names += ", " + lab::printable(name, 60);
        throw lab::UsageError(option + " " + lab::printable(column, 60) + ": the class list has no such column; "
                              "its columns are " + names + ": name one of them");
    }
    return index;
}

}  // namespace

// Fills in the platform's default column when none was named, and throws its identity_needed
// message when it has no default. A --sid given to a platform that does not read one fails, naming
// every platform that does read one, joined by " and ".
void settle_identity(const Platform &platform, Identity &id)
{
    if (id.column.empty()) {
        if (!platform.default_identity)
            throw lab::UsageError(platform.identity_needed);
        id.column = platform.default_identity;
    }
    if (platform.without_sid && !id.sid_column.empty()) {
        std::string readers;   // the platforms that read a student id
        for (const Platform &p : platforms())
            if (!p.without_sid)
                readers += (readers.empty() ? "" : " and ") + std::string(p.title) + "'s";
        throw lab::UsageError("--sid is " + readers + ": " + platform.without_sid);
    }
}

std::vector<std::string> check_identity(const variant::Class &c, Identity &id)
{
    std::vector<std::string> warnings;
    // Checks --identity and then --sid, through pointers so that each name can be rewritten; an
    // empty one (a --sid not given) is skipped.
    for (auto [option, column] : {std::pair<const char *, std::string *>{"--identity", &id.column},
                                  std::pair<const char *, std::string *>{"--sid", &id.sid_column}}) {
        if (column->empty())
            continue;
        int index = existing_column(c, *column, option);
        *column = index == -1 ? kIdColumn : c.columns[index];   // as the class list names it
        std::map<std::string, std::vector<const variant::Learner *>> holders;
        for (const variant::Learner &l : c.learners) {
            if (folded(value_of(l, index)).empty())
                warnings.push_back(l.id + " has no " + lab::printable(*column, 60) + " in the class list, and so " +
                                   "cannot be graded on the platform until you add it and make this again");
            else
                holders[folded(value_of(l, index))].push_back(&l);
        }
        // The first shared value in the map's order fails the whole check; the message names its
        // first two holders, and "..." when there are more.
        for (const auto &[value, who] : holders)
            if (who.size() > 1)
                throw lab::Failure(std::string(option) + " " + lab::printable(*column, 60) + ": " +
                                   std::to_string(who.size()) + " learners (" + who[0]->id + ", " + who[1]->id +
                                   (who.size() > 2 ? ", ..." : "") + ") have " +
                                   lab::printable(value_of(*who[0], index), 60) + " in it, so it does not say who "
                                   "is who: name a column that holds each learner's own email or number");
    }
    return warnings;
}

std::string identity_lines(const Identity &id)
{
    // The sid= line is written only when a sid column was named, so read_identity gives an empty
    // sid back.
    return "identity=" + id.column + "\n" + (id.sid_column.empty() ? "" : "sid=" + id.sid_column + "\n");
}

Identity read_identity(const variant::Settings &s, const std::string &where)
{
    // A missing or empty identity= is an error; a missing sid= just means no sid column.
    auto identity = s.find("identity"), sid = s.find("sid");
    if (identity == s.end() || identity->second.empty())
        throw lab::Failure(where + " does not say which column of the class list names a learner (identity=): "
                                   "make the autograder again with this lab, lab autograder --identity COLUMN");
    return {identity->second, sid == s.end() ? "" : sid->second};
}

std::vector<const variant::Learner *> learners_with(const variant::Class &c, const std::string &column,
                                                    const std::string &value)
{
    std::vector<const variant::Learner *> found;
    int index = column_index(c, column);
    std::string v = folded(value);
    // An unknown column or a blank value matches nobody, so a submitter with no value is never
    // matched to learners whose cells are empty.
    if (index == -2 || v.empty())
        return found;
    for (const variant::Learner &l : c.learners)
        if (folded(value_of(l, index)) == v)
            found.push_back(&l);
    return found;
}

}  // namespace lab::autograder
