/*
 * Implements the bounds-checked byte helpers. The free load and store functions read or write one
 * 16- or 32-bit field at an offset. The reader and writer classes move a position over a span and
 * call those functions after their own fit check. Every check goes through fits, so a field is
 * touched only when all its bytes lie inside the span. ByteReader and ByteWriter latch failure on
 * the first miss and refuse every later call, so a caller checks ok() once after a group of calls.
 * ByteBuilder appends to its own vector and never fails.
 */
#include "vexa/bytes.hpp"

namespace vexa {

namespace {

// Tests off against size before subtracting, so size - off cannot wrap: with size 4 and off
// SIZE_MAX the first test fails before the subtraction is reached.
bool fits(std::size_t size, std::size_t off, std::size_t n) { return off <= size && n <= size - off; }

// No range check here; every caller has already checked the index with fits or need.
uint8_t at(ByteSpan s, std::size_t i) { return std::to_integer<uint8_t>(s[i]); }

}  // namespace

Bytes bytes_of(std::initializer_list<int> values)
{
    Bytes out;
    out.reserve(values.size());
    // Keeps only the low eight bits, so 0x1FF and -1 both become 0xFF.
    for (int v : values) out.push_back(static_cast<std::byte>(v & 0xFF));
    return out;
}

bool load_le16(ByteSpan s, std::size_t off, uint16_t& out)
{
    if (!fits(s.size(), off, 2)) return false;
    // The uint8_t bytes promote to int, which holds a 16-bit result; bytes 12 34 give 0x3412.
    out = static_cast<uint16_t>(at(s, off) | at(s, off + 1) << 8);
    return true;
}

bool load_le32(ByteSpan s, std::size_t off, uint32_t& out)
{
    if (!fits(s.size(), off, 4)) return false;
    // Each byte is widened to uint32_t before shifting, since shifting a promoted int by 24 could
    // overflow for bytes from 0x80 up.
    out = uint32_t{at(s, off)} | uint32_t{at(s, off + 1)} << 8 | uint32_t{at(s, off + 2)} << 16 |
          uint32_t{at(s, off + 3)} << 24;
    return true;
}

bool load_be16(ByteSpan s, std::size_t off, uint16_t& out)
{
    if (!fits(s.size(), off, 2)) return false;
    out = static_cast<uint16_t>(at(s, off) << 8 | at(s, off + 1));
    return true;
}

bool load_be32(ByteSpan s, std::size_t off, uint32_t& out)
{
    if (!fits(s.size(), off, 4)) return false;
    out = uint32_t{at(s, off)} << 24 | uint32_t{at(s, off + 1)} << 16 | uint32_t{at(s, off + 2)} << 8 |
          uint32_t{at(s, off + 3)};
    return true;
}

uint16_t get_le16(ByteSpan s, std::size_t off)
{
    // On a field that does not fit, load leaves v untouched, so the zero set here becomes the
    // result.
    uint16_t v = 0;
    load_le16(s, off, v);
    return v;
}

uint32_t get_le32(ByteSpan s, std::size_t off)
{
    uint32_t v = 0;
    load_le32(s, off, v);
    return v;
}

bool store_le16(MutableByteSpan s, std::size_t off, uint16_t v)
{
    // Fails before writing anything, so a store that does not fit leaves the buffer unchanged.
    if (!fits(s.size(), off, 2)) return false;
    s[off] = std::byte(v & 0xFF);
    s[off + 1] = std::byte(v >> 8);
    return true;
}

bool store_le32(MutableByteSpan s, std::size_t off, uint32_t v)
{
    if (!fits(s.size(), off, 4)) return false;
    for (std::size_t i = 0; i < 4; ++i) s[off + i] = std::byte((v >> (8 * i)) & 0xFF);
    return true;
}

bool store_be16(MutableByteSpan s, std::size_t off, uint16_t v)
{
    if (!fits(s.size(), off, 2)) return false;
    s[off] = std::byte(v >> 8);
    s[off + 1] = std::byte(v & 0xFF);
    return true;
}

bool store_be32(MutableByteSpan s, std::size_t off, uint32_t v)
{
    if (!fits(s.size(), off, 4)) return false;
    for (std::size_t i = 0; i < 4; ++i) s[off + i] = std::byte((v >> (8 * (3 - i))) & 0xFF);
    return true;
}

// --- ByteReader

bool ByteReader::need(std::size_t n)
{
    // Once ok_ is false every later request fails, even one that would fit, so no read continues
    // from a position left behind by a failure.
    if (ok_ && fits(data_.size(), pos_, n)) return true;
    ok_ = false;
    return false;
}

uint8_t ByteReader::u8()
{
    if (!need(1)) return 0;
    return at(data_, pos_++);
}

uint16_t ByteReader::le16()
{
    uint16_t v = 0;
    // need has already checked the fit, so the load cannot fail here; pos_ moves only when both
    // succeed.
    if (need(2) && load_le16(data_, pos_, v)) pos_ += 2;
    return v;
}

uint32_t ByteReader::le32()
{
    uint32_t v = 0;
    if (need(4) && load_le32(data_, pos_, v)) pos_ += 4;
    return v;
}

uint16_t ByteReader::be16()
{
    uint16_t v = 0;
    if (need(2) && load_be16(data_, pos_, v)) pos_ += 2;
    return v;
}

uint32_t ByteReader::be32()
{
    uint32_t v = 0;
    if (need(4) && load_be32(data_, pos_, v)) pos_ += 4;
    return v;
}

ByteSpan ByteReader::take(std::size_t n)
{
    // The returned span views data_, so it stays valid only as long as the buffer the reader was
    // built on.
    if (!need(n)) return {};
    ByteSpan out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
}

void ByteReader::skip(std::size_t n)
{
    if (need(n)) pos_ += n;
}

// --- ByteWriter

bool ByteWriter::need(std::size_t n)
{
    if (ok_ && fits(buf_.size(), pos_, n)) return true;
    ok_ = false;
    return false;
}

ByteWriter& ByteWriter::u8(uint8_t v)
{
    if (need(1)) buf_[pos_++] = std::byte(v);
    return *this;
}

ByteWriter& ByteWriter::le16(uint16_t v)
{
    if (need(2) && store_le16(buf_, pos_, v)) pos_ += 2;
    return *this;
}

ByteWriter& ByteWriter::le32(uint32_t v)
{
    if (need(4) && store_le32(buf_, pos_, v)) pos_ += 4;
    return *this;
}

ByteWriter& ByteWriter::be16(uint16_t v)
{
    if (need(2) && store_be16(buf_, pos_, v)) pos_ += 2;
    return *this;
}

ByteWriter& ByteWriter::be32(uint32_t v)
{
    if (need(4) && store_be32(buf_, pos_, v)) pos_ += 4;
    return *this;
}

ByteWriter& ByteWriter::put(ByteSpan b)
{
    // All or nothing: a put that does not fully fit writes no byte and leaves pos_ where it was.
    if (need(b.size())) {
        for (std::size_t i = 0; i < b.size(); ++i) buf_[pos_ + i] = b[i];
        pos_ += b.size();
    }
    return *this;
}

ByteWriter& ByteWriter::fill(std::byte v, std::size_t n)
{
    if (need(n)) {
        for (std::size_t i = 0; i < n; ++i) buf_[pos_ + i] = v;
        pos_ += n;
    }
    return *this;
}

// --- ByteBuilder

ByteBuilder& ByteBuilder::u8(uint8_t v)
{
    // The vector grows as needed, so the builder's calls have no failure to report.
    out_.push_back(std::byte(v));
    return *this;
}

ByteBuilder& ByteBuilder::le16(uint16_t v)
{
    out_.push_back(std::byte(v & 0xFF));
    out_.push_back(std::byte(v >> 8));
    return *this;
}

ByteBuilder& ByteBuilder::le32(uint32_t v)
{
    for (int i = 0; i < 4; ++i) out_.push_back(std::byte((v >> (8 * i)) & 0xFF));
    return *this;
}

ByteBuilder& ByteBuilder::be16(uint16_t v)
{
    out_.push_back(std::byte(v >> 8));
    out_.push_back(std::byte(v & 0xFF));
    return *this;
}

ByteBuilder& ByteBuilder::be32(uint32_t v)
{
    // Counts down so the most significant byte goes first: 0x01020304 appends 01 02 03 04.
    for (int i = 3; i >= 0; --i) out_.push_back(std::byte((v >> (8 * i)) & 0xFF));
    return *this;
}

ByteBuilder& ByteBuilder::put(ByteSpan b)
{
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
}

ByteBuilder& ByteBuilder::fill(std::byte v, std::size_t n)
{
    out_.insert(out_.end(), n, v);
    return *this;
}

}  // namespace vexa
