// How many requests a dump of a controller image needs, counted from the
// image itself with the block rules (1792 bytes a source block, 369 registers
// a request, I and O registers not across the boundary nor beyond it across
// 2048, table reads of at most 1792 bytes, bin parts of 131056 bytes in
// streams of 1792). Written apart from the module, with the controller
// stand-in's own reader, so that the two do not share a mistake.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "../request_count.h"
#include "image.h"
#include "ldt.h"

namespace dumptest {

using requestcount::Name;
using requestcount::Text;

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
    const vexa::Bytes* File(uint8_t type, const std::string& name) const
    {
        return requestcount::File(image_, type, name);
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
        return Source(type, map) + requestcount::EachEntry(File(type, map), record, skip, len, each);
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
        return Source(5, "$MODDEF") +
               requestcount::Modules(image_, [&](uint8_t type, const std::string& name) { return Source(type, name); });
    }
    uint64_t CPrograms(bool tasks) const
    {
        return Entries(15, tasks ? "$CTSKMAP" : "$CFNCMAP", tasks ? 0x1113 : 0x1114, 0, 96, [&](vexa::ByteSpan e) {
            const std::string name = Text(e, 56);
            auto bin = image_.bins.find({static_cast<uint16_t>(tasks ? 0x1110 : 0x1111), name});
            const uint64_t size = bin == image_.bins.end() ? 0 : bin->second.data.size();
            return Source(15, name) + requestcount::BinRequests(size);
        });
    }
    uint64_t Tables() const
    {
        return Entries(6, "$HTBLMAP", 0x1048, 0, 64, [&](vexa::ByteSpan e) {
            const std::string name = Text(e, 2);
            uint64_t n = Source(6, name);
            auto t = image_.tables.find(name);
            if (!File(6, name) || t == image_.tables.end() || t->second.rows == 0) return n;
            return n + requestcount::TableRequests(t->second, 1792);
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
