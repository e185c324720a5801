// Copied work: see copies.h.
#include "course/copies.h"

#include "exercise/exercise.h"
#include "base/files.h"

namespace grading {

const char kCopyMark[] = "For the teacher, not the learner: ";

Copies::Copies(const variant::Class &c, const std::string &class_dir,
               const std::map<std::string, variant::Values> &values)
{
    for (const variant::Learner &l : c.learners) {
        for (const std::string &m : exercise::modules())
            files_[lab::read_file(class_dir + "/variants/" + l.id + "/" + m + ".o")].push_back(
                {l.id, "variant's " + m + ".o, unchanged"});
        const variant::Values &v = values.at(l.id);
        lines_[v.target] = l.id;
        lines_[v.id] = l.id;
    }
}

void Copies::add_submission(const std::string &id, const std::string &file, const std::string &bytes)
{
    files_[bytes].push_back({id, file.substr(file.rfind('/') + 1)});
}

std::string Copies::note(const std::string &id, const std::string &bytes, const std::string &printed) const
{
    std::vector<std::string> said;
    auto same = files_.find(bytes);
    if (same != files_.end()) {
        std::string others;
        size_t n = 0;
        for (const Owner &o : same->second) {
            if (o.id == id)
                continue;
            if (n++ < 3)
                others += (others.empty() ? "" : ", ") + o.id + "'s " + o.what;
        }
        if (n > 3)
            others += " and " + std::to_string(n - 3) + " more";
        if (n)
            said.push_back("this file is byte for byte " + others);
    }
    std::string line = printed.substr(0, printed.find('\n'));
    auto whose = lines_.find(line);
    if (whose != lines_.end() && whose->second != id)
        said.push_back("the program printed " + whose->second + "'s line, " + line);
    std::string text;
    for (const std::string &s : said)
        text += (text.empty() ? "" : "; ") + s;
    return text;
}

}  // namespace grading
