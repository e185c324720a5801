// Many input sections found by their bytes in one pass over the program:
// each section's needle (its most distinct run of bytes no relocation
// touches, layout_bytes.cpp) is keyed by its first 8 bytes, and each program
// section is read once, a key at each byte, instead of once per input
// section. A place whose key matches is then checked whole, as find_bytes
// checks it; a needle shorter than a key is looked for alone.
#include <cstring>
#include <unordered_map>

#include "explain/layout.h"

namespace lab::explaining {

namespace {

uint64_t key_at(std::string_view bytes, size_t at)
{
    uint64_t k;
    std::memcpy(&k, bytes.data() + at, 8);
    return k;
}

}  // namespace

void LayoutBuilder::find_all(std::vector<std::pair<Open, Pattern>> &items) const
{
    // Per program section, the items that look in it, by their needle's key.
    std::map<const elf::Section *, std::unordered_multimap<uint64_t, size_t>> wanted;
    for (size_t n = 0; n < items.size(); ++n) {
        auto &[item, bytes] = items[n];
        const elf::Section &sec = in_.objects[item.o].section(item.s);
        if (bytes.needle < 8 || sec.bytes.size() != sec.size) {
            item.candidates = find_bytes(item.o, item.s, bytes);
            continue;
        }
        uint64_t key = key_at(sec.bytes, bytes.needle_at);
        for (const elf::Section *ps : outputs_for(sec, sec.size))
            if (ps->bytes.size() == ps->size)
                wanted[ps].emplace(key, n);
    }
    for (const auto &[ps, keys] : wanted) {
        // Filters first: the key's first byte, then 2^16 flags on the key
        // (most places match no key; a run of zeros, none at all).
        bool first[256] = {};
        std::vector<unsigned char> maybe(1 << 16);
        for (const auto &[key, n] : keys) {
            first[key & 0xff] = true;
            maybe[(key * 0x9e3779b97f4a7c15ull) >> 48] = 1;
        }
        std::string_view held = ps->bytes;
        const unsigned char *data = reinterpret_cast<const unsigned char *>(held.data());
        for (size_t k = 0; k + 8 <= held.size(); ++k) {
            if (!first[data[k]]) {
                // A run of zeros, 8 places at a time, when no key starts with one.
                if (data[k] == 0 && !first[0])
                    while (k + 16 <= held.size() && key_at(held, k + 1) == 0)
                        k += 8;
                continue;
            }
            uint64_t key = key_at(held, k);
            if (!maybe[(key * 0x9e3779b97f4a7c15ull) >> 48])
                continue;
            auto [from, to] = keys.equal_range(key);
            for (auto each = from; each != to; ++each) {
                auto &[item, bytes] = items[each->second];
                if (k < bytes.needle_at || item.candidates.size() >= kMostPlaces)
                    continue;
                uint64_t at = ps->addr + (k - bytes.needle_at);
                if (matches(item.o, item.s, at, bytes, ps))
                    item.candidates.push_back({at, ps->index});
            }
        }
    }
}

}  // namespace lab::explaining
