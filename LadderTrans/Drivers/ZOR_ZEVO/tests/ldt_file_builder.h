// Ladder data files for tests, written record by record with the module's own
// header writers; the head may be made to disagree with what follows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZOR_ZEVO_LDT_FILE.h"

struct LdtTestRecord {
    uint16_t id = 0;
    uint8_t sub = 0;
    vexa::Bytes payload = {};
    uint32_t length = 0;  // 0: header + payload
    uint16_t count = 1;
};

struct LdtTestHead {
    int sizeDelta = 0;         // added to the real file size
    std::size_t trailing = 0;  // zero bytes after the last record
    int countDelta = 0;        // added to the real record count
    uint16_t date = 0;
    uint16_t time = 0;
};

inline vexa::Bytes MakeLdtTestFile(const std::vector<LdtTestRecord>& recs, const LdtTestHead& shape = {})
{
    vexa::Bytes out(LDT_FILE_HEAD_SIZE);
    for (const auto& r : recs) {
        const std::size_t at = out.size();
        out.resize(at + LDT_PACKET_HEADER_SIZE);
        tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
        h.id = r.id;
        h.sub = r.sub;
        h.count = r.count;
        h.length = r.length ? r.length : static_cast<uint32_t>(LDT_PACKET_HEADER_SIZE + r.payload.size());
        WriteLdtPacketHeader(out, at, h);
        out.insert(out.end(), r.payload.begin(), r.payload.end());
    }
    out.resize(out.size() + shape.trailing);
    LdtFileHead head;
    head.count = static_cast<uint16_t>(static_cast<int>(recs.size()) + shape.countDelta);
    head.size = static_cast<uint32_t>(static_cast<int>(out.size()) + shape.sizeDelta);
    head.date = shape.date;
    head.time = shape.time;
    WriteLdtFileHead(out, head);
    return out;
}
