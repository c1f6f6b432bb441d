// How many requests a dump of a controller image needs, counted from the
// image itself with the block rules (1792 bytes a source block, 369 registers
// a request, I and O registers not across the boundary nor beyond it across
// 2048, table reads of at most 1792 bytes, bin parts of 131056 bytes in
// streams of 1792). Written apart from the module, with the controller
// stand-in's own reader, so that the two do not share a mistake.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "image.h"
#include "ldt.h"

namespace dumptest {

class Oracle {
public:
    explicit Oracle(const plcsim::Image& image) : image_(image) {}

    uint64_t Count() const
    {
        uint64_t n = 1 + Source(5, "$PCDEF");                  // PLC information and "$PCDEF"
        n += Source(5, "$USERMNG");                           // logon
        n += Source(5, "$PCDEF") + Source(5, "$USERMNG") + Source(3, "$SYSDEF");
        n += Modules();
        n += Source(3, "$GRPDEF");
        n += CPrograms(true) + CPrograms(false);
        n += Tables();
        n += Source(2, "$SFINDEX") + Source(2, "$FINDEX_") + Programs(2, "$FUNCMAP", 96, true);
        for (char letter : std::string("AHIL")) n += Programs(1, std::string("$PROMAP") + letter, 96, true);
        n += Programs(9, "$PROMAPT", 112, false);
        n += Entries(7, "$CTBLMAP", 0x10D0, 0, 80, [&](vexa::ByteSpan e) { return Source(7, Text(e, 0)); });
        n += Source(3, "$SCAN_TB") + Source(3, "$APINFO");
        for (int t = 1; t <= 4; ++t) n += Source(3, Name("$TRACE%02d", t));
        for (int kind : {3, 0, 1, 2, 7}) n += Registers(static_cast<uint8_t>(kind));
        return n;
    }

private:
    static std::string Text(vexa::ByteSpan e, std::size_t off, std::size_t width = 8)
    {
        std::string s;
        for (std::size_t i = off; i < off + width && static_cast<char>(e[i]) != '\0'; ++i) s += static_cast<char>(e[i]);
        return s;
    }
    static std::string Name(const char* pattern, int a, int b = -1)
    {
        char out[16];
        if (b < 0)
            std::snprintf(out, sizeof out, pattern, a);
        else
            std::snprintf(out, sizeof out, pattern, a, b);
        return out;
    }
    const vexa::Bytes* File(uint8_t type, const std::string& name) const
    {
        auto it = image_.sources.find({type, name});
        return it == image_.sources.end() ? nullptr : &it->second.data;
    }
    // A source file read: one request a block; an absent file answers one empty block.
    uint64_t Source(uint8_t type, const std::string& name) const
    {
        const vexa::Bytes* f = File(type, name);
        return f && !f->empty() ? (f->size() + 1791) / 1792 : 1;
    }
    template <class Each>
    uint64_t Entries(uint8_t type, const std::string& map, uint16_t record, std::size_t skip, std::size_t len,
                     Each each) const
    {
        uint64_t n = Source(type, map);
        plcsim::Found f;
        const vexa::Bytes* m = File(type, map);
        if (!m || !plcsim::FindRecord(*m, record, -1, f)) return n;
        for (std::size_t at = skip; at + len <= f.payload.size(); at += len) n += each(f.payload.subspan(at, len));
        return n;
    }
    uint64_t Programs(uint8_t type, const std::string& map, std::size_t len, bool localRegs) const
    {
        return Entries(type, map, 0x1040, 16, len, [&](vexa::ByteSpan e) {
            const uint32_t regs = vexa::get_le16(e, 16);
            return Source(type, Text(e, 0)) + (localRegs ? (regs + 368) / 369 : 0);
        });
    }
    uint64_t Modules() const
    {
        uint64_t n = Source(5, "$MODDEF") + Source(4, "$SLOTCFG");
        const vexa::Bytes* cfg = File(4, "$SLOTCFG");
        plcsim::Found slots;
        if (!cfg || !plcsim::FindRecord(*cfg, 0x1084, -1, slots)) return n;
        for (std::size_t s = 0; (s + 1) * 96 <= slots.payload.size(); ++s) {
            const std::string module = Text(slots.payload, s * 96 + 32, 16);
            plcsim::Found subs;
            if (module == "UNDEFINED" || module == "RESERVED" || !plcsim::FindRecord(*cfg, 0x1085, int(s), subs))
                continue;
            for (std::size_t i = 0; i < subs.count && (i + 1) * 96 <= subs.payload.size(); ++i) {
                const std::string eslt = Name("$ESLT%02d%01d", int(s), int(subs.payload[i * 96 + 1]));
                n += Source(3, eslt);
                const vexa::Bytes* items = File(3, eslt);
                plcsim::Found list;
                if (Text(subs.payload, i * 96 + 32, 16).rfind("SVB", 0) != 0 || !items ||
                    !plcsim::FindRecord(*items, 0x10D9, -1, list))
                    continue;
                std::size_t at = 0;
                for (uint16_t k = 0; k < list.count && at + 17 <= list.payload.size(); ++k) {
                    if (static_cast<uint8_t>(list.payload[at + 11]) == 2)
                        n += Source(3, Name("$SVP%02d%02d", int(slots.payload[s * 96 + 2]), k + 1));
                    at += 17 + static_cast<uint8_t>(list.payload[at + 16]);
                }
            }
        }
        return n;
    }
    uint64_t CPrograms(bool tasks) const
    {
        return Entries(15, tasks ? "$CTSKMAP" : "$CFNCMAP", tasks ? 0x1113 : 0x1114, 0, 96, [&](vexa::ByteSpan e) {
            const std::string name = Text(e, 56);
            auto bin = image_.bins.find({static_cast<uint16_t>(tasks ? 0x1110 : 0x1111), name});
            uint64_t size = bin == image_.bins.end() ? 0 : bin->second.data.size();
            // Each part a stream of its 16-byte head and data, in blocks of 1792.
            uint64_t reqs = 0;
            do {
                const uint64_t part = std::min<uint64_t>(size, 131056);
                reqs += (part + 16 + 1791) / 1792;
                size -= part;
            } while (size > 0);
            return Source(15, name) + reqs;
        });
    }
    uint64_t Tables() const
    {
        return Entries(6, "$HTBLMAP", 0x1048, 0, 64, [&](vexa::ByteSpan e) {
            const std::string name = Text(e, 2);
            uint64_t n = Source(6, name);
            auto t = image_.tables.find(name);
            if (!File(6, name) || t == image_.tables.end() || t->second.rows == 0) return n;
            const uint32_t row = t->second.size / t->second.rows;
            if (row <= 1792) return n + (t->second.rows + 1792 / row - 1) / (1792 / row);
            // Rows wider than a read: each cut into windows of whole columns.
            uint32_t windows = 0, bytes = 0;
            for (uint32_t c = 0; c < t->second.cols; ++c) {
                const uint32_t size = t->second.differing ? t->second.colSizes[c] : row / t->second.cols;
                if (bytes == 0 || bytes + size > 1792) {
                    ++windows;
                    bytes = 0;
                }
                bytes += size;
            }
            return n + uint64_t{windows} * t->second.rows;
        });
    }
    uint64_t Registers(uint8_t kind) const
    {
        const uint32_t total = static_cast<uint32_t>(image_.regs[kind].size());
        const uint32_t bound = image_.boundary[kind];
        uint64_t n = 0;
        for (uint32_t at = 0; at < total; ++n) {
            uint32_t end = std::min(total, at + 369);
            if (kind == 1 || kind == 2) end = at < bound ? std::min(end, bound) : std::min(end, (at / 2048 + 1) * 2048);
            at = end;
        }
        return n;
    }

    const plcsim::Image& image_;
};

}  // namespace dumptest
