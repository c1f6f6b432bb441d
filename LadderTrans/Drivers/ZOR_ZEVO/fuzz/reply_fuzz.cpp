// The controller reply readers on arbitrary replies. Input: the buffer size
// cut (u16 LE, 0 = whole buffer), the stored reply length (u16 LE), then the
// reply bytes. Checks that no reader gives bytes outside the stored reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ZOR_ZEVO_LDT_PACKET.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace zevo;
    if (size < 4) return 0;
    const std::size_t cut = data[0] | (data[1] << 8);
    const std::size_t bufSize = cut == 0 ? kTransferBufferSize : cut % kTransferBufferSize;
    // An exact-size block, so that a read past the span is an ASan report.
    std::vector<std::byte> block(bufSize);
    const vexa::MutableByteSpan buf(block);
    for (std::size_t i = 0; i < 2 && kReplyLengthOffset + i < bufSize; ++i)
        buf[kReplyLengthOffset + i] = std::byte{data[2 + i]};
    for (std::size_t i = 4; i < size && kReplyOffset + i - 4 < bufSize; ++i)
        buf[kReplyOffset + i - 4] = std::byte{data[i]};

    const vexa::ByteSpan r = ReplyPayload(buf);
    const std::size_t stored = ReplyLength(buf);
    if (r.size() > stored || r.size() > kReplyMax) std::abort();
    if (!r.empty() && (r.data() < block.data() + kReplyOffset || r.data() + r.size() > block.data() + bufSize))
        std::abort();

    const uint8_t code = ComputeReplyError(buf);
    if (bufSize == kTransferBufferSize && GetReplyError(buf) != code) std::abort();
    (void)ReplyBlocksRemaining(buf);
    for (std::size_t from : {std::size_t{0}, std::size_t{16}, r.size(), r.size() + 1})
        if (ReplyData(buf, from).size() > r.size()) std::abort();
    uint16_t word = 0;
    if (ReplyStatusWord(buf, word) && r.size() < 28) std::abort();
    BinInfo info;
    if (ReplyBinInfo(buf, info) && r.size() < 32) std::abort();
    RegCounts counts;
    if (ReadRegCounts(ReplyData(buf, 16), counts) && ReplyData(buf, 16).size() < 0xAD) std::abort();
    (void)RequestPayload(buf);
    return 0;
}
