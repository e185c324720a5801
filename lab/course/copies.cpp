// Copied work: see copies.h.
#include "course/copies.h"

#include <algorithm>

#include "base/files.h"
#include "exercise/exercise.h"

namespace lab::grading {

namespace {

// "a's task3.c, b's task3.c and 2 more"
std::string owners(const std::vector<CopyNote::Owner> &list)
{
    std::string text;
    // Names at most three owners, with ", " between them and " and " before the last only when all
    // of them fit: five give "a's x, b's y, c's z and 2 more".
    for (size_t k = 0; k < list.size() && k < 3; ++k)
        text += std::string(k == 0 ? "" : k + 1 == list.size() ? " and " : ", ") + list[k].id + "'s " + list[k].what;
    if (list.size() > 3)
        text += " and " + std::to_string(list.size() - 3) + " more";
    return text;
}

}  // namespace

std::string said(const CopyNote &note)
{
    std::vector<std::string> parts;
    // The parts go in this fixed order and are joined with "; ", so a note with nothing in it
    // gives an empty string.
    if (!note.taken.empty())
        parts.push_back("this file is " + owners(note.taken) + ": taken from " +
                        (note.taken.size() == 1 ? "them" : "one of them"));
    if (!note.before.empty())
        parts.push_back("this file is byte for byte " + owners(note.before) + ", handed in before this one (" +
                        (note.before.size() == 1 ? note.before[0].id + " had it first)" : "they had it first)"));
    if (!note.after.empty())
        parts.push_back("this file is byte for byte " + owners(note.after) +
                        ", handed in after this one (this learner had it first)");
    if (!note.shared.empty())
        parts.push_back("this file is byte for byte " + owners(note.shared) +
                        " (the same file: which of them copied cannot be told from the files)");
    if (!note.line_of.empty())
        parts.push_back("the program printed " + note.line_of + "'s line, " + note.line);
    std::string text;
    for (const std::string &p : parts)
        text += (text.empty() ? "" : "; ") + p;
    return text;
}

Copies::Copies(const variant::Class &c, const std::string &class_dir,
               const std::map<std::string, variant::Values> &values)
{
    for (const variant::Learner &l : c.learners) {
        // Keyed by the object's bytes, so variants whose module objects are identical collect
        // under one key, each entry marked as a variant owner.
        for (const std::string &m : exercise::modules())
            files_[lab::read_file(class_dir + "/variants/" + l.id + "/" + m + ".o")].push_back(
                {l.id, "variant's " + m + ".o, unchanged", true, std::nullopt});
        const variant::Values &v = values.at(l.id);
        // Both the target line and the variant id lead back to the learner; when two learners
        // share a line, it names the later one.
        lines_[v.target] = l.id;
        lines_[v.id] = l.id;
    }
}

void Copies::add_submission(const std::string &id, const std::string &file, const std::string &bytes,
                            std::optional<late::Time> handed_in)
{
    // Only the base name is kept: with no '/' rfind gives npos, and npos + 1 wraps to 0, which
    // keeps the whole name.
    files_[bytes].push_back({id, file.substr(file.rfind('/') + 1), false, handed_in});
}

CopyNote Copies::note(const std::string &id, const std::string &bytes, const std::string &printed) const
{
    CopyNote n;
    // Empty bytes mean no file was read, and they are never looked up, so only the printed line
    // can then give a note.
    auto same = bytes.empty() ? files_.end() : files_.find(bytes);
    // One of the learner's own variant's objects is theirs, however many
    // variants share its bytes (every variant's main.o is the same): no note.
    if (same != files_.end() && std::any_of(same->second.begin(), same->second.end(),
                                            [&](const Owner &o) { return o.variant && o.id == id; }))
        same = files_.end();
    if (same != files_.end()) {
        // The learner's own hand-in time for these bytes comes from their non-variant entry; a
        // later such entry overwrites an earlier one.
        std::optional<late::Time> mine;
        for (const Owner &o : same->second)
            if (o.id == id && !o.variant)
                mine = o.handed_in;
        for (const Owner &o : same->second) {
            if (o.id == id)
                continue;
            // Another learner's variant object counts as taken; if either time is unknown or both
            // are equal, the file is shared; otherwise the earlier time decides: mine 10:00 and
            // theirs 9:00 gives before.
            std::vector<CopyNote::Owner> &list = o.variant                           ? n.taken
                                                 : !mine || !o.handed_in || *mine == *o.handed_in ? n.shared
                                                 : *o.handed_in < *mine                          ? n.before
                                                                                                 : n.after;
            list.push_back({o.id, o.what});
        }
    }
    // Only the first printed line is compared, and an empty line or the learner's own line never
    // makes a note.
    std::string line = printed.substr(0, printed.find('\n'));
    auto whose = lines_.find(line);
    if (!line.empty() && whose != lines_.end() && whose->second != id) {
        n.line_of = whose->second;
        n.line = line;
    }
    return n;
}

}  // namespace lab::grading
