// Small words of lab's messages, written once: numbers in hex, a count with
// its noun, a byte string quoted for a message, bytes as hex pairs, the words
// of a command, the first line of what a program said. What makes text safe to show on a terminal or
// in a spreadsheet is safe_text.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lab {

// "0x401126": every address lab shows goes through here.
std::string hex(uint64_t value);
// "0x4", "-0x4": an addend, a displacement.
std::string signed_hex(int64_t v);

// "1 byte", "3 bytes".
std::string plural(size_t n, const std::string &one, const std::string &many);

// A byte string as one would type it in C, quoted: printable ASCII as it is,
// \n \t \r \" \\ for those, \xHH for every other byte. Longer than max
// bytes (max: 32 or more), it is cut in the middle, its first max - 20 bytes
// and its last 12 kept: "first bytes"..."last bytes" (N bytes in all).
std::string escaped(std::string_view s, size_t max = 100);

// A name from a file, as a message shows it: as it is up to max bytes;
// longer, its first max bytes and how long it is ("xxxx... (524288 bytes)"),
// so that a message is short whatever a file names. Not escaped: that is
// done where the message is shown (safe_text.h).
std::string clipped(std::string_view name, size_t max = 120);

// Each byte as two lower-case hex digits, with `between` between two bytes:
// "8b5871", or with " ", "8b 58 71".
std::string hex_bytes(std::string_view bytes, std::string_view between = "");
// The bytes that lower-case hex pairs with nothing between them stand for;
// none when hex is not such pairs.
std::optional<std::string> bytes_of_hex(std::string_view hex);

// The words of a command or a list as make or a variable gives it, split at
// blanks (no quotes): "cc -no-pie" is {"cc", "-no-pie"}.
std::vector<std::string> split_words(const std::string &s);

// The first line of text that is not empty, without its newline: what a
// tool that failed said first.
std::string first_line(const std::string &text);

}  // namespace lab
