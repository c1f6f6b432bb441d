// The block rules the dump and load request counts share, read from a
// controller image with the stand-in's own reader: names in records, the
// modules' files, C program streams and table windows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "image.h"
#include "ldt.h"

namespace requestcount {

inline std::string Text(vexa::ByteSpan e, std::size_t off, std::size_t width = 8)
{
    std::string s;
    for (std::size_t i = off; i < off + width && static_cast<char>(e[i]) != '\0'; ++i) s += static_cast<char>(e[i]);
    return s;
}

inline std::string Name(const char* pattern, int a, int b = -1)
{
    char out[16];
    if (b < 0)
        std::snprintf(out, sizeof out, pattern, a);
    else
        std::snprintf(out, sizeof out, pattern, a, b);
    return out;
}

inline const vexa::Bytes* File(const plcsim::Image& img, uint8_t type, const std::string& name)
{
    auto it = img.sources.find({type, name});
    return it == img.sources.end() ? nullptr : &it->second.data;
}

// The sum of `each` over the entries of `len` bytes (after `skip`) of the
// map's `record`; none without the map or the record.
template <class Each>
uint64_t EachEntry(const vexa::Bytes* map, uint16_t record, std::size_t skip, std::size_t len, Each each)
{
    uint64_t n = 0;
    plcsim::Found f;
    if (!map || !plcsim::FindRecord(*map, record, -1, f)) return n;
    for (std::size_t at = skip; at + len <= f.payload.size(); at += len) n += each(f.payload.subspan(at, len));
    return n;
}

// "$SLOTCFG" and the files of each defined module ("$ESLT" and the "$SVP" of
// its servo boards) in `img`, each costing `source(type, name)`.
template <class Source>
uint64_t Modules(const plcsim::Image& img, Source source)
{
    uint64_t n = source(4, "$SLOTCFG");
    const vexa::Bytes* cfg = File(img, 4, "$SLOTCFG");
    plcsim::Found slotList;
    if (!cfg || !plcsim::FindRecord(*cfg, 0x1084, -1, slotList)) return n;
    for (std::size_t s = 0; (s + 1) * 96 <= slotList.payload.size(); ++s) {
        const std::string module = Text(slotList.payload, s * 96 + 32, 16);
        plcsim::Found subs;
        if (module == "UNDEFINED" || module == "RESERVED" || !plcsim::FindRecord(*cfg, 0x1085, int(s), subs))
            continue;
        for (std::size_t i = 0; i < subs.count && (i + 1) * 96 <= subs.payload.size(); ++i) {
            const std::string eslt = Name("$ESLT%02d%01d", int(s), int(subs.payload[i * 96 + 1]));
            n += source(3, eslt);
            const vexa::Bytes* items = File(img, 3, eslt);
            plcsim::Found list;
            if (Text(subs.payload, i * 96 + 32, 16).rfind("SVB", 0) != 0 || !items ||
                !plcsim::FindRecord(*items, 0x10D9, -1, list))
                continue;
            std::size_t at = 0;
            for (uint16_t k = 0; k < list.count && at + 17 <= list.payload.size(); ++k) {
                if (static_cast<uint8_t>(list.payload[at + 11]) == 2)
                    n += source(3, Name("$SVP%02d%02d", int(slotList.payload[s * 96 + 2]), k + 1));
                at += 17 + static_cast<uint8_t>(list.payload[at + 16]);
            }
        }
    }
    return n;
}

// A C program's bin: each part of at most 131056 bytes a stream of its
// 16-byte head and data, in blocks of 1792.
inline uint64_t BinRequests(uint64_t size)
{
    uint64_t reqs = 0;
    do {
        const uint64_t part = std::min<uint64_t>(size, 131056);
        reqs += (part + 16 + 1791) / 1792;
        size -= part;
    } while (size > 0);
    return reqs;
}

// A table's rows moved at most `limit` bytes a request; rows wider than that
// each cut into windows of whole columns.
inline uint64_t TableRequests(const plcsim::Table& t, uint32_t limit)
{
    const uint32_t row = t.size / t.rows;
    if (row <= limit) return (t.rows + limit / row - 1) / (limit / row);
    uint32_t windows = 0, bytes = 0;
    for (uint32_t c = 0; c < t.cols; ++c) {
        const uint32_t size = t.differing ? t.colSizes[c] : row / t.cols;
        if (bytes == 0 || bytes + size > limit) {
            ++windows;
            bytes = 0;
        }
        bytes += size;
    }
    return uint64_t{windows} * t.rows;
}

}  // namespace requestcount
