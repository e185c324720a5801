// Reading a line of a fixed format by hand: a cursor that takes, one piece
// at a time, what the format says comes next (a given text, digits,
// hexadecimal digits, spaces, a word) and says whether it was there. Each
// format lab reads (a linker's map, a deadline) is one function written as
// the sequence of its pieces; nothing is tried again another way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lab {

class Scan {
public:
    explicit Scan(std::string_view text) : rest_(text) {}

    // Whether the whole text has been taken.
    bool done() const { return rest_.empty(); }
    // Takes `text` when what is left begins with it.
    bool take(std::string_view text);

    // Each takes the longest run of its characters (at most `most`) and
    // returns it: empty when what is left does not begin with one.
    std::string_view digits(size_t most = SIZE_MAX);   // 0 to 9
    std::string_view hex();                            // 0 to 9 and a to f
    std::string_view spaces();                         // space, \t, \n, \v, \f, \r
    std::string_view word();                           // anything but those spaces

private:
    template <typename In>
    std::string_view run(In in, size_t most);
    std::string_view rest_;
};

// The value of decimal or lowercase hexadecimal digits (as Scan takes them);
// none when they are empty or more than 64 bits hold.
std::optional<uint64_t> number_of(std::string_view digits, int base);

}  // namespace lab
