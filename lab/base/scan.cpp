// Reading a line of a fixed format by hand: see scan.h.
#include "base/scan.h"

namespace lab {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }
// Covers space and bytes 9 to 13 (\t \n \v \f \r).
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool Scan::take(std::string_view text)
{
    // substr stops at the end, so a shorter rest is a mismatch rather than an exception. An empty
    // text always matches.
    if (rest_.substr(0, text.size()) != text)
        return false;
    rest_.remove_prefix(text.size());
    return true;
}

template <typename In>
std::string_view Scan::run(In in, size_t most)
{
    size_t n = 0;
    // `most` caps the run: digits(2) on "2024" takes "20" and leaves "24".
    while (n < rest_.size() && n < most && in(rest_[n]))
        ++n;
    std::string_view taken = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return taken;
}

std::string_view Scan::digits(size_t most) { return run(is_digit, most); }
std::string_view Scan::hex() { return run(is_hex, SIZE_MAX); }
std::string_view Scan::spaces() { return run(is_space, SIZE_MAX); }
std::string_view Scan::word() { return run([](char c) { return !is_space(c); }, SIZE_MAX); }

std::optional<uint64_t> number_of(std::string_view digits, int base)
{
    if (digits.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        // 99 marks a character that is not a digit, since 99 is at least any base. Upper case is
        // always rejected, and a through f are rejected in base 10.
        uint64_t d = is_digit(c) ? uint64_t(c - '0') : is_hex(c) && base == 16 ? uint64_t(c - 'a' + 10) : 99;
        // value * base + d fits exactly when value <= (UINT64_MAX - d) / base. So
        // "18446744073709551615" is accepted and "...616" is not.
        if (d >= uint64_t(base) || value > (UINT64_MAX - d) / base)
            return std::nullopt;
        value = value * base + d;
    }
    return value;
}

}  // namespace lab
