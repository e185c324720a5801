// What every room of lab check shares: see check/model.h.
#include "check/model.h"

#include <unistd.h>

#include <algorithm>

#include "base/lab.h"

namespace lab::checking {

// Takes the message by value to flatten it in place: newlines become spaces, so the error stays
// one line whatever its parts.
void refuse(std::string message)
{
    std::replace(message.begin(), message.end(), '\n', ' ');
    throw Refused(message);
}

// As refuse(), but thrown as a plain lab::Failure rather than a Refused, which is how lab's own
// error is told apart from the learner's.
void cannot_check(std::string message)
{
    std::replace(message.begin(), message.end(), '\n', ' ');
    throw lab::Failure(message);
}

void Report::problem(const std::string &kind, const std::string &p)
{
    // A kind enters faults once, at its first finding, even when keep() then leaves that finding's
    // text out.
    if (std::find(faults.begin(), faults.end(), kind) == faults.end())
        faults.push_back(kind);
    keep(problems, p, problems_left_out_, problems_line_);
}

void Report::also(const Report &other, size_t from)
{
    // Copied problems count against this report's own bound, and a count line the other report
    // wrote comes over as a plain finding.
    for (size_t k = from; k < other.problems.size(); ++k)
        keep(problems, other.problems[k], problems_left_out_, problems_line_);
    for (const std::string &kind : other.faults)
        if (std::find(faults.begin(), faults.end(), kind) == faults.end())
            faults.push_back(kind);
}

void Report::keep(std::vector<std::string> &into, const std::string &finding, size_t &left_out, size_t &line)
{
    // A finding is charged at most kFindingBytes here: with 45,000 bytes kept, a 10,000-byte
    // finding counts 8,192, and 53,192 passes 49,152, so it is left out.
    if (bytes_ + std::min(finding.size(), kFindingBytes) > kReportBytes) {
        // One line, after what was kept, counts what was not.
        std::string count = "... and " + std::to_string(++left_out) + " more, left out: the report is long enough.";
        // Only the first finding left out appends the count line; later ones rewrite it at its
        // remembered index. The count line is never charged to bytes_.
        if (left_out == 1) {
            line = into.size();
            into.push_back(count);
        } else {
            into[line] = count;
        }
        return;
    }
    if (finding.size() <= kFindingBytes) {
        into.push_back(finding);
    } else {
        into.push_back(finding.substr(0, kFindingBytes) + "... (cut short: " + std::to_string(finding.size()) +
                       " bytes in all)");
    }
    bytes_ += into.back().size();
}

void Many::problem(const std::string &p)
{
    // The first kSaid findings go through the report with this rule's kind. The rest only rewrite
    // one count line, pushed straight into problems: thirteen findings give ten lines and "... and
    // 3 more sections like it.".
    if (said_ < kSaid) {
        ++said_;
        report_.problem(kind_, p);
        return;
    }
    ++more_;
    std::string count = "... and " + std::to_string(more_) + " more " + (more_ == 1 ? thing_ : things_) + " like it.";
    if (more_ == 1) {
        line_ = report_.problems.size();
        report_.problems.push_back(count);
    } else {
        report_.problems[line_] = count;
    }
}

std::string shipped(const Context &c, const std::string &module) { return c.objects + "/" + module + ".o"; }

elf::File read_shipped(const Context &c, const std::string &module)
{
    std::string path = shipped(c, module);
    // Checked before reading, so a missing object gets advice that fits where the objects were
    // said to be.
    if (access(path.c_str(), F_OK) != 0)
        cannot_check("the object " + path + " is missing: " +
               (c.origin == "the shipped" ? "run lab from the exercise's checkout, or say where the objects are with --objects DIR"
                                          : "--variant takes the folder of your own six objects: mine/ in your handout"));
    try {
        return elf::File(path);
    } catch (const elf::Error &e) {
        cannot_check(std::string("an object the check links with cannot be read: ") + e.what() +
               (c.origin == "the shipped" ? " (restore objects/ from the checkout: git checkout objects)" : ""));
    }
}

}  // namespace lab::checking
