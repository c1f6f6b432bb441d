// The pcapng blocks a trace file needs, written little-endian: the section
// header, interface descriptions and enhanced packets with their options.
#pragma once

#include <cstdint>
#include <string_view>

#include "vexa/bytes.hpp"

namespace linkrelay::pcapng {

inline constexpr uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
inline constexpr uint32_t kInterfaceDescriptionBlock = 0x00000001;
inline constexpr uint32_t kEnhancedPacketBlock = 0x00000006;
inline constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;

// The first of the link types reserved for private use: the trace's records
// carry their own head, which the dissector registers for.
inline constexpr uint16_t kLinkTypeUser0 = 147;

struct SectionInfo {
    std::string_view hardware;
    std::string_view os;
    std::string_view application;
    std::string_view comment;
};

struct InterfaceInfo {
    uint16_t link_type = kLinkTypeUser0;
    uint32_t snap_length = 0;  // 0: no limit
    std::string_view name;
    std::string_view description;
    uint8_t ts_resolution = 9;  // timestamps in units of 10^-n seconds
};

enum class PacketDirection : uint8_t { unknown = 0, inbound = 1, outbound = 2 };

struct PacketInfo {
    uint32_t interface_id = 0;
    uint64_t timestamp = 0;        // in the interface's resolution
    uint32_t original_length = 0;  // 0: the captured length
    PacketDirection direction = PacketDirection::unknown;
    std::string_view comment;  // none when empty
};

// Each appends one whole block. Empty texts give no option.
void AppendSectionHeader(vexa::ByteBuilder& out, const SectionInfo& info);
void AppendInterfaceDescription(vexa::ByteBuilder& out, const InterfaceInfo& info);
// The packet is `head` followed by `data`.
void AppendEnhancedPacket(vexa::ByteBuilder& out, const PacketInfo& info, vexa::ByteSpan head, vexa::ByteSpan data);

}  // namespace linkrelay::pcapng
