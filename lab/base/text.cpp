// lab's small words of messages: see text.h.
#include "base/text.h"

#include <sstream>

namespace lab {

namespace {

const char kDigits[] = "0123456789abcdef";

}  // namespace

// Without a stream: explain writes a few of these for every relocation.
std::string hex(uint64_t value)
{
    // Sixteen digits hold any 64-bit value. Using do/while makes 0 give "0x0", not "0x".
    char digits[16];
    int n = 0;
    do {
        // The lowest digit is stored first, and the loop below reads the digits back in reverse.
        digits[n++] = kDigits[value & 15];
        value >>= 4;
    } while (value != 0);
    std::string s = "0x";
    while (n > 0)
        s += digits[--n];
    return s;
}

namespace {

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string signed_hex(int64_t v)
{
    // Negating in unsigned arithmetic also covers INT64_MIN, which gives "-0x8000000000000000".
    if (v < 0)
        return "-" + hex(0 - static_cast<uint64_t>(v));
    return hex(static_cast<uint64_t>(v));
}

std::string plural(size_t n, const std::string &one, const std::string &many)
{
    // Only 1 takes the singular, so 0 gives "0 bytes".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string escaped(std::string_view s, size_t max)
{
    std::string q = "\"";
    auto add = [&q](std::string_view part) {
        for (char ch : part) {
            unsigned char c = static_cast<unsigned char>(ch);
            switch (c) {
            case '\n': q += "\\n"; break;
            case '\t': q += "\\t"; break;
            case '\r': q += "\\r"; break;
            case '"': q += "\\\""; break;
            case '\\': q += "\\\\"; break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    q += static_cast<char>(c);
                } else {
                    q += "\\x";
                    q += kDigits[c >> 4];
                    q += kDigits[c & 15];
                }
            }
        }
    };
    if (s.size() <= max) {
        add(s);
        return q + "\"";
    }
    // This relies on max being 32 or more, as text.h asks. For example, with max 100 and 300
    // bytes, it keeps the first 80 and the last 12, then adds "(300 bytes in all)". Escapes can
    // make the result longer than max.
    add(s.substr(0, max - 20));
    q += "\"...\"";
    add(s.substr(s.size() - 12));
    return q + "\" (" + std::to_string(s.size()) + " bytes in all)";
}

std::string clipped(std::string_view name, size_t max)
{
    if (name.size() <= max)
        return std::string(name);
    // The cut is at a byte count, so it may split a UTF-8 character; printable() escapes the
    // leftover bytes when the message is shown.
    return std::string(name.substr(0, max)) + "... (" + std::to_string(name.size()) + " bytes)";
}

std::string hex_bytes(std::string_view bytes, std::string_view between)
{
    std::string s;
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (i > 0)
            s += between;
        s += kDigits[c >> 4];
        s += kDigits[c & 15];
    }
    return s;
}

std::optional<std::string> bytes_of_hex(std::string_view hex)
{
    // An odd length can never be pairs. Empty hex gives an empty string, not none.
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        // digit_value knows only lower case, so "AB" gives none.
        int high = digit_value(hex[i]), low = digit_value(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high << 4 | low);
    }
    return bytes;
}

std::vector<std::string> split_words(const std::string &s)
{
    std::vector<std::string> v;
    std::istringstream in(s);
    // `>>` splits at any whitespace and treats quotes as ordinary characters.
    for (std::string w; in >> w;)
        v.push_back(w);
    return v;
}

std::string first_line(const std::string &text)
{
    // Only leading newlines are skipped, so a line of spaces counts as not empty. For "\n\nerror:
    // x\nmore" this gives "error: x". With no newline after start, find gives npos and substr
    // takes the rest.
    size_t start = text.find_first_not_of("\n");
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find('\n', start) - start);
}

}  // namespace lab
