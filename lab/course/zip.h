// A ZIP archive as lab writes one: every entry stored as it is (no
// compression), with its CRC-32, and a fixed date, so that the same entries
// always make the same bytes. Enough for a spreadsheet's package
// (course/xlsx.h); no ZIP64, so the whole archive stays under 4 GiB.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lab {

// The CRC-32 of ZIP (and of gzip and PNG): reflected, polynomial
// 0xEDB88320, starting from and ending with all ones inverted.
uint32_t crc32(std::string_view bytes);

struct ZipEntry {
    std::string name;    // its path in the archive, '/' between folders
    std::string bytes;
};

// The archive's bytes, its entries in the order given. Throws lab::Failure
// when it would not fit a ZIP without ZIP64.
std::string zip_stored(const std::vector<ZipEntry> &entries);

}  // namespace lab
