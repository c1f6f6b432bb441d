/*
 * Encodes pcapng blocks into a ByteBuilder: the section header, interface descriptions and
 * enhanced packets. Each block is its type, total length, fixed fields and an options list, and
 * ends with the total length repeated. Options are gathered into a fixed four-slot holder that
 * points at the caller's bytes. OptionsSize computes the padded size first, so the total can be
 * written before AppendOptions emits the options.
 */
#include "linkrelay/trace/pcapng.hpp"

#include <array>

namespace linkrelay::pcapng {
namespace {

constexpr uint16_t kOptEnd = 0;
constexpr uint16_t kOptComment = 1;
constexpr uint16_t kShbHardware = 2;
constexpr uint16_t kShbOs = 3;
constexpr uint16_t kShbUserAppl = 4;
constexpr uint16_t kIfName = 2;
constexpr uint16_t kIfDescription = 3;
constexpr uint16_t kIfTsResol = 9;
constexpr uint16_t kEpbFlags = 2;

// Rounds up to a multiple of four, e.g. 5 → 8 and 8 → 8.
constexpr std::size_t Pad4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// The value is a view only: the bytes it points at must outlive the AppendOptions call.
struct Option {
    uint16_t code = 0;
    vexa::ByteSpan value;
};

// A block has a few options at most (four, a section header's); held in
// place, since a packet is encoded for every record the writer takes.
class Options {
public:
    void push_back(const Option& o)
    {
        // A fifth option is dropped silently, and the size and output both leave it out.
        if (count_ < items_.size()) items_[count_++] = o;
    }
    bool empty() const { return count_ == 0; }
    const Option* begin() const { return items_.data(); }
    const Option* end() const { return items_.data() + count_; }

private:
    std::array<Option, 4> items_{};
    std::size_t count_ = 0;
};

// Options as stored: code, length, value padded to 32 bits, and the end
// marker when there is any option.
std::size_t OptionsSize(const Options& options)
{
    // Four bytes for the end marker, plus each option's 4-byte code and length and its padded
    // value. A single 3-byte comment gives 4 + 4 + 4 = 12.
    if (options.empty()) return 0;
    std::size_t n = 4;
    for (const Option& o : options) n += 4 + Pad4(o.value.size());
    return n;
}

void AppendOptions(vexa::ByteBuilder& out, const Options& options)
{
    if (options.empty()) return;
    for (const Option& o : options) {
        out.le16(o.code).le16(static_cast<uint16_t>(o.value.size())).put(o.value);
        // Zero padding brings each value up to the next 32-bit boundary, matching what OptionsSize
        // counted.
        out.fill(std::byte{0}, Pad4(o.value.size()) - o.value.size());
    }
    out.le16(kOptEnd).le16(0);
}

// An option value is at most 65535 bytes; longer texts are cut.
void AddText(Options& options, uint16_t code, std::string_view text)
{
    // An empty text adds no option at all.
    if (!text.empty()) options.push_back({code, vexa::as_bytes(text.substr(0, 0xFFFF))});
}

}  // namespace

void AppendSectionHeader(vexa::ByteBuilder& out, const SectionInfo& info)
{
    Options options;
    AddText(options, kOptComment, info.comment);
    AddText(options, kShbHardware, info.hardware);
    AddText(options, kShbOs, info.os);
    AddText(options, kShbUserAppl, info.application);
    // 28 covers type, length, byte-order magic, version 1.0, the 8-byte section length and the
    // trailing length.
    const auto total = static_cast<uint32_t>(28 + OptionsSize(options));
    out.le32(kSectionHeaderBlock).le32(total).le32(kByteOrderMagic).le16(1).le16(0);
    out.le32(0xFFFFFFFF).le32(0xFFFFFFFF);  // section length not given
    AppendOptions(out, options);
    out.le32(total);
}

void AppendInterfaceDescription(vexa::ByteBuilder& out, const InterfaceInfo& info)
{
    Options options;
    AddText(options, kIfName, info.name);
    AddText(options, kIfDescription, info.description);
    // The one-byte resolution value lives on this frame until AppendOptions has copied it.
    const std::array<std::byte, 1> resolution{std::byte{info.ts_resolution}};
    if (info.ts_resolution != 6) options.push_back({kIfTsResol, resolution});  // 6 (microseconds) is the default
    // 20 covers type, length, link type, reserved, snap length and the trailing length.
    const auto total = static_cast<uint32_t>(20 + OptionsSize(options));
    out.le32(kInterfaceDescriptionBlock).le32(total).le16(info.link_type).le16(0).le32(info.snap_length);
    AppendOptions(out, options);
    out.le32(total);
}

void AppendEnhancedPacket(vexa::ByteBuilder& out, const PacketInfo& info, vexa::ByteSpan head, vexa::ByteSpan data)
{
    Options options;
    AddText(options, kOptComment, info.comment);
    std::array<std::byte, 4> flags{};
    if (info.direction != PacketDirection::unknown) {
        // The direction value goes into the low bits of the flags word: 1 inbound, 2 outbound.
        vexa::store_le32(flags, 0, static_cast<uint32_t>(info.direction));
        options.push_back({kEpbFlags, flags});
    }
    const std::size_t captured = head.size() + data.size();
    // 32 covers type, length, interface id, 8 timestamp bytes, both length fields and the trailing
    // length. A 16-byte head plus 5 data bytes pads to 24, giving 56 without options.
    const auto total = static_cast<uint32_t>(32 + Pad4(captured) + OptionsSize(options));
    out.le32(kEnhancedPacketBlock).le32(total).le32(info.interface_id);
    out.le32(static_cast<uint32_t>(info.timestamp >> 32)).le32(static_cast<uint32_t>(info.timestamp));
    out.le32(static_cast<uint32_t>(captured));
    // The original length is never written smaller than what was captured.
    out.le32(info.original_length > captured ? info.original_length : static_cast<uint32_t>(captured));
    out.put(head).put(data).fill(std::byte{0}, Pad4(captured) - captured);
    AppendOptions(out, options);
    out.le32(total);
}

}  // namespace linkrelay::pcapng
