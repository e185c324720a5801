// Partial credit: see partial_credit.h.
#include "course/partial_credit.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "base/lab.h"
#include "exercise/tasks.h"

namespace lab::grading {

// Each comma-separated item is trimmed of spaces and tabs, then split at its last colon into kind
// and share. A kind given twice keeps its later share, and empty text gives an empty map.
PartialCredit parse_partial(const std::string &text)
{
    PartialCredit partial;
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        size_t colon = item.rfind(':');
        std::string kind = colon == std::string::npos ? item : item.substr(0, colon);
        std::string share = colon == std::string::npos ? "" : item.substr(colon + 1);
        char *end = nullptr;
        double value = share.empty() ? 0 : strtod(share.c_str(), &end);
        // A non-empty `*end` means text after the number ("0.5x"). The share must lie strictly
        // between 0 and 1, so "0" and "1" are refused, and the negated test also refuses NaN. An
        // item with no colon has an empty share and is refused too.
        if (!lab::fault_kind(kind) || share.empty() || *end || !(value > 0 && value < 1))
            throw lab::UsageError("partial=" + text + ": '" + item +
                                  "' is not KIND:SHARE, a fault's kind (as the results' faults column "
                                  "gives it) and a share of the points more than 0 and less than 1");
        partial[kind] = value;
    }
    return partial;
}

std::string partial_text(const PartialCredit &partial)
{
    std::string text;
    for (const auto &[kind, share] : partial)
        text += (text.empty() ? "" : ",") + kind + ":" + lab::points_number(share);
    return text;
}

double credit_share(const PartialCredit &partial, int task, lab::Result result,
                    const std::vector<std::string> &faults)
{
    if (result == lab::Result::Met)
        return 1;
    // A task counts as a module when it takes more than one extension; other tasks never earn a
    // share.
    bool module = lab::task_extensions(task).size() > 1;
    if (result != lab::Result::NotMet || !module || faults.empty())
        return 0;
    double share = 1;
    // Every fault must be named, and the smallest share wins: faults wrong-line and
    // program-crashed under "wrong-line:0.5,program-crashed:0.25" earn 0.25. One fault not named
    // gives 0.
    for (const std::string &kind : faults) {
        auto named = partial.find(kind);
        if (named == partial.end())
            return 0;
        share = std::min(share, named->second);
    }
    return share;
}

}  // namespace lab::grading
