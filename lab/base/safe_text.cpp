// lab::printable, lab::one_line and lab::html_text: see safe_text.h.
#include "base/safe_text.h"

#include <algorithm>
#include <cstdint>


namespace lab {

namespace {

const char kDigits[] = "0123456789abcdef";

std::string byte_escape(unsigned char c)
{
    // The high nibble comes first: byte 0x1b becomes "\x1b".
    return std::string("\\x") + kDigits[c >> 4] + kDigits[c & 15];
}

std::string code_escape(uint32_t cp)
{
    std::string h;
    // Four digits are enough: printable() calls this only for code points below 0xa0 or those
    // reorders() matches, and none of them is above 0xfeff.
    for (int shift = 12; shift >= 0; shift -= 4)
        h += kDigits[(cp >> shift) & 15];
    return "\\u{" + h + "}";
}

// The length of the valid UTF-8 sequence at s[i] and its code point; 0 when
// there is none.
size_t utf8_at(std::string_view s, size_t i, uint32_t &cp)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xe0) == 0xc0) {
        n = 2, cp = c & 0x1f, min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
        n = 3, cp = c & 0x0f, min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of s is invalid, so its lead byte is escaped alone.
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xc0) != 0x80)
            return 0;
        cp = (cp << 6) | (d & 0x3f);
    }
    // This rejects overlong forms and values outside Unicode. For example, C0 80 decodes to 0,
    // which is below min 0x80, so each of the two bytes is escaped on its own.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return n;
}

// Format characters that reorder, hide or break text: marks of direction,
// zero-width characters, line and paragraph separators, the byte-order mark.
bool reorders(uint32_t cp)
{
    return cp == 0x061c || (cp >= 0x200b && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202e) ||
           (cp >= 0x2060 && cp <= 0x2069) || cp == 0xfeff;
}

}  // namespace

std::string printable(std::string_view s, size_t max)
{
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        // The check runs before each character, so the output can pass max by one escape (up to 8
        // bytes). The count shown is the input bytes not yet read.
        if (out.size() >= max) {
            out += "\n[... " + std::to_string(s.size() - i) + " more bytes left out]";
            break;
        }
        uint32_t cp;
        size_t n = utf8_at(s, i, cp);
        // Only the one bad byte is skipped, so the valid characters after it are still shown.
        if (n == 0) {
            out += byte_escape(static_cast<unsigned char>(s[i]));
            i += 1;
            continue;
        }
        // Anything below 0x80 that is not newline, tab or printable ASCII (C0 controls and DEL) is
        // escaped as a byte. 0x80 to 0x9f are the C1 controls.
        if (cp == '\n' || cp == '\t' || (cp >= 0x20 && cp < 0x7f))
            out += s[i];
        else if (cp < 0x80)
            out += byte_escape(static_cast<unsigned char>(cp));
        else if (cp < 0xa0 || reorders(cp))
            out += code_escape(cp);
        else
            out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

std::string one_line(std::string_view s, size_t max)
{
    // printable() has already escaped every other control character, so only newline and tab are
    // left to escape here. This includes the newline of its cut notice.
    if (max >= s.size() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
        return std::string(s);   // nothing to escape, as is most of what lab says
    std::string out;
    for (char c : printable(s, max))
        out += c == '\n' ? std::string("\\x0a") : c == '\t' ? std::string("\\x09") : std::string(1, c);
    return out;
}

std::string html_text(std::string_view s, size_t max)
{
    std::string out;
    // Escaping comes after printable(), whose escapes hold none of these five characters. Because
    // max is applied before the entities are added, the page text can be longer than max.
    for (char c : printable(s, max))
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    return out;
}

}  // namespace lab
