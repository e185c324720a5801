// lab::Options: how every subcommand reads the words after its name.
#include "base/lab.h"

namespace lab {

// Registering the same name again replaces the earlier entry, so the last call for a name is the
// one read() uses.
Options &Options::value(const std::string &name, Take take, bool joined)
{
    values_[name] = {std::move(take), joined};
    return *this;
}

Options &Options::value(const std::string &name, std::string &into)
{
    // The lambda holds `into` by reference, so that string must still exist when read() runs.
    return value(name, [&into](const std::string &v) { into = v; });
}

Options &Options::flag(const std::string &name, std::function<void()> take)
{
    flags_[name] = std::move(take);
    return *this;
}

Options &Options::words(Take take, bool end_marker)
{
    words_ = std::move(take);
    end_marker_ = end_marker;
    return *this;
}

Options &Options::unknown(std::function<std::string(const std::string &)> message)
{
    unknown_ = std::move(message);
    return *this;
}

bool Options::read(const Args &args) const
{
    // Turns false only at "--" when words() asked for an end marker; from then on every word goes
    // to words_ unread, even "--help" or "-x".
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (!options) {
            words_(a);
            continue;
        }
        if (a == "--help" || a == "-h")
            return false;
        auto v = values_.find(a);
        if (v != values_.end()) {
            // A value option takes the next word whatever it is, so "--out --help" sets the folder
            // to "--help" and does not stop for help.
            if (i + 1 >= args.size())
                throw UsageError(a + " needs a value");
            v->second.take(args[++i]);
            continue;
        }
        auto f = flags_.find(a);
        if (f != flags_.end()) {
            f->second();
            continue;
        }
        bool taken = false;
        // Only options registered as joined are tried, in the map's name order. For "--line=ab"
        // and the name "--line", the text after the '=' ("ab") is passed on.
        for (const auto &[name, option] : values_)
            if (option.joined && a.rfind(name + "=", 0) == 0) {
                option.take(a.substr(name.size() + 1));
                taken = true;
                break;
            }
        if (taken)
            continue;
        // "-" alone counts as a word because of the size check; "-x" or "--foo" is unknown.
        if (words_ && end_marker_ && a == "--")
            options = false;
        else if (words_ && !(a.size() > 1 && a[0] == '-'))
            words_(a);
        else
            throw UsageError(unknown_ ? unknown_(a) : "unknown argument '" + a + "'");
    }
    return true;
}

}  // namespace lab
