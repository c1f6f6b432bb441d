// A small pcapng reader for the tests: the blocks of a little-endian section,
// the interfaces and the packets with their comments and flags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vexa/bytes.hpp"

namespace linkrelay::trace_testing {

struct ReadInterface {
    uint16_t link_type = 0;
    std::string name, description;
    // 6 is the pcapng default, microseconds, kept when an interface has no resolution option.
    int ts_resolution = 6;
};

struct ReadPacket {
    uint32_t interface_id = 0;
    uint64_t timestamp = 0;
    uint32_t original_length = 0;
    vexa::Bytes data;
    // From the epb_flags option, whose low two bits hold the packet direction.
    uint32_t flags = 0;
    std::vector<std::string> comments;
};

struct ReadCapture {
    bool ok = false;  // every block well formed, lengths agree
    std::string application, comment;
    std::vector<ReadInterface> interfaces;
    std::vector<ReadPacket> packets;
};

// Calls visit(code, value) for each option; false when they run past `options`.
template <typename Visit>
bool ReadOptions(vexa::ByteSpan options, Visit&& visit)
{
    vexa::ByteReader r(options);
    // Each option is a little-endian 16-bit code and length, then a value padded to a multiple of
    // four; code 0 ends the list. Options that fill the span exactly without an end code are also
    // accepted.
    while (r.remaining() >= 4) {
        const uint16_t code = r.le16(), length = r.le16();
        if (code == 0) return true;
        const vexa::ByteSpan value = r.take(length);
        // Example: a 5-byte value is followed by 3 padding bytes, a 4-byte value by none.
        r.skip((4 - length % 4) % 4);
        if (!r.ok()) return false;
        visit(code, value);
    }
    return r.remaining() == 0;
}

// Walks the blocks in order and stops at the first malformed one, returning what was read so far
// with ok left false. Blocks of other types are skipped by their length.
inline ReadCapture ReadPcapng(vexa::ByteSpan file)
{
    ReadCapture cap;
    std::size_t pos = 0;
    while (pos < file.size()) {
        uint32_t type = 0, total = 0, trailer = 0;
        // A block's total length covers its 8-byte type and length plus the trailing 4-byte copy
        // of the length. So it must be at least 12, a multiple of four, within the file, and equal
        // to that trailer.
        if (!vexa::load_le32(file, pos, type) || !vexa::load_le32(file, pos + 4, total) || total < 12 ||
            total % 4 != 0 || file.size() - pos < total || !vexa::load_le32(file, pos + total - 4, trailer) ||
            trailer != total)
            return cap;
        const vexa::ByteSpan body = file.subspan(pos + 8, total - 12);
        vexa::ByteReader r(body);
        bool ok = true;
        if (type == 0x0A0D0D0A) {
            // Reading the byte-order magic as little-endian rejects big-endian sections. The
            // version must be 1.0, and the 8-byte section length is skipped.
            ok = r.le32() == 0x1A2B3C4D && r.le16() == 1 && r.le16() == 0;
            r.skip(8);
            ok = ok && r.ok() && ReadOptions(r.rest(), [&](uint16_t code, vexa::ByteSpan v) {
                     if (code == 4) cap.application = std::string(vexa::as_chars(v));
                     if (code == 1) cap.comment = std::string(vexa::as_chars(v));
                 });
        } else if (type == 1) {
            ReadInterface itf;
            itf.link_type = r.le16();
            // Skips the 2 reserved bytes and the 4-byte snap length.
            r.skip(6);
            ok = r.ok() && ReadOptions(r.rest(), [&](uint16_t code, vexa::ByteSpan v) {
                     if (code == 2) itf.name = std::string(vexa::as_chars(v));
                     if (code == 3) itf.description = std::string(vexa::as_chars(v));
                     if (code == 9 && v.size() == 1) itf.ts_resolution = std::to_integer<int>(v[0]);
                 });
            cap.interfaces.push_back(itf);
        } else if (type == 6) {
            ReadPacket p;
            p.interface_id = r.le32();
            // The timestamp is stored as its high 32 bits, then its low 32 bits.
            p.timestamp = uint64_t{r.le32()} << 32;
            p.timestamp |= r.le32();
            const uint32_t captured = r.le32();
            p.original_length = r.le32();
            const vexa::ByteSpan data = r.take(captured);
            p.data.assign(data.begin(), data.end());
            r.skip((4 - captured % 4) % 4);
            // A packet must name an interface described by an earlier block.
            ok = r.ok() && p.interface_id < cap.interfaces.size() &&
                 ReadOptions(r.rest(), [&](uint16_t code, vexa::ByteSpan v) {
                     if (code == 1) p.comments.emplace_back(vexa::as_chars(v));
                     if (code == 2 && v.size() == 4) p.flags = vexa::get_le32(v, 0);
                 });
            cap.packets.push_back(std::move(p));
        }
        if (!ok) return cap;
        pos += total;
    }
    cap.ok = true;
    return cap;
}

}  // namespace linkrelay::trace_testing
