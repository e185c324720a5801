// ZIP archives of stored entries: see zip.h.
#include "course/zip.h"

#include <array>
#include <limits>

#include "base/lab.h"

namespace lab {

namespace {

std::array<uint32_t, 256> crc_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// Little-endian fields, as every number in a ZIP is.
void put16(std::string &out, uint32_t v)
{
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string &out, uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// 1980-01-01 00:00, the first date a ZIP can say, in MS-DOS's layout.
constexpr uint32_t kDosTime = 0, kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr uint32_t kVersion = 20;   // 2.0: what a stored entry needs
constexpr uint32_t kUtf8Names = 1 << 11;

// What the local header and the central directory's entry share, from
// "version needed" to the extra field's length.
std::string common_fields(const ZipEntry &e)
{
    std::string f;
    put16(f, kVersion);
    put16(f, kUtf8Names);
    put16(f, 0);   // stored
    put16(f, kDosTime);
    put16(f, kDosDate);
    put32(f, crc32(e.bytes));
    put32(f, static_cast<uint32_t>(e.bytes.size()));   // its size stored
    put32(f, static_cast<uint32_t>(e.bytes.size()));   // and unpacked
    put16(f, static_cast<uint32_t>(e.name.size()));
    put16(f, 0);   // no extra field
    return f;
}

}  // namespace

uint32_t crc32(std::string_view bytes)
{
    static const std::array<uint32_t, 256> table = crc_table();
    uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes)
        c = table[(c ^ b) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

std::string zip_stored(const std::vector<ZipEntry> &entries)
{
    const uint64_t most = std::numeric_limits<uint32_t>::max();
    std::string archive, directory;
    for (const ZipEntry &e : entries) {
        if (archive.size() + e.bytes.size() + e.name.size() + 30 >= most || e.name.size() > 0xffff ||
            entries.size() > 0xffff)
            throw Failure("cannot write " + e.name + " into a ZIP archive: too large for one without ZIP64");
        uint32_t offset = static_cast<uint32_t>(archive.size());
        put32(archive, 0x04034b50);
        archive += common_fields(e) + e.name + e.bytes;
        put32(directory, 0x02014b50);
        put16(directory, kVersion);   // made by: MS-DOS's attributes, version 2.0
        directory += common_fields(e);
        put16(directory, 0);   // no comment
        put16(directory, 0);   // on disk 0
        put16(directory, 0);   // internal attributes
        put32(directory, 0);   // external attributes
        put32(directory, offset);
        directory += e.name;
    }
    if (archive.size() + directory.size() >= most)
        throw Failure("cannot write a ZIP archive of " + std::to_string(archive.size()) + " bytes without ZIP64");
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);   // this disk
    put16(end, 0);   // the directory's disk
    put16(end, static_cast<uint32_t>(entries.size()));
    put16(end, static_cast<uint32_t>(entries.size()));
    put32(end, static_cast<uint32_t>(directory.size()));
    put32(end, static_cast<uint32_t>(archive.size()));
    put16(end, 0);   // no comment
    return archive + directory + end;
}

}  // namespace lab
