// Bounds-checked byte order readers and writers over spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace vexa {

using ByteSpan = std::span<const std::byte>;
using MutableByteSpan = std::span<std::byte>;
using Bytes = std::vector<std::byte>;

// Bytes from a list of small integers: bytes_of({0x02, 'W', 0x00}).
Bytes bytes_of(std::initializer_list<int> values);
inline ByteSpan as_bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }
inline std::string_view as_chars(ByteSpan b)
{
    return {reinterpret_cast<const char*>(b.data()), b.size()};  // NOLINT: byte view of chars
}

// Loads and stores at an offset; false when the field does not fit.
bool load_le16(ByteSpan s, std::size_t off, uint16_t& out);
bool load_le32(ByteSpan s, std::size_t off, uint32_t& out);
bool load_be16(ByteSpan s, std::size_t off, uint16_t& out);
bool load_be32(ByteSpan s, std::size_t off, uint32_t& out);
// The same loads for fields already known to fit: 0 when they do not.
uint16_t get_le16(ByteSpan s, std::size_t off);
uint32_t get_le32(ByteSpan s, std::size_t off);

bool store_le16(MutableByteSpan s, std::size_t off, uint16_t v);
bool store_le32(MutableByteSpan s, std::size_t off, uint32_t v);
bool store_be16(MutableByteSpan s, std::size_t off, uint16_t v);
bool store_be32(MutableByteSpan s, std::size_t off, uint32_t v);

// Sequential reader. A read past the end yields 0 and latches failure;
// check ok() once after a group of reads.
class ByteReader {
public:
    explicit ByteReader(ByteSpan data) : data_(data) {}

    uint8_t u8();
    uint16_t le16();
    uint32_t le32();
    uint16_t be16();
    uint32_t be32();
    ByteSpan take(std::size_t n);  // empty span on failure
    void skip(std::size_t n);

    bool ok() const { return ok_; }
    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    ByteSpan rest() const { return data_.subspan(pos_); }

private:
    bool need(std::size_t n);
    ByteSpan data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Sequential writer into a caller's buffer. A write that does not fit writes
// nothing and latches failure.
class ByteWriter {
public:
    explicit ByteWriter(MutableByteSpan buf) : buf_(buf) {}

    ByteWriter& u8(uint8_t v);
    ByteWriter& le16(uint16_t v);
    ByteWriter& le32(uint32_t v);
    ByteWriter& be16(uint16_t v);
    ByteWriter& be32(uint32_t v);
    ByteWriter& put(ByteSpan b);
    ByteWriter& fill(std::byte v, std::size_t n);

    bool ok() const { return ok_; }
    std::size_t size() const { return pos_; }
    MutableByteSpan written() const { return buf_.first(pos_); }

private:
    bool need(std::size_t n);
    MutableByteSpan buf_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Growing writer for messages whose size is not known up front.
class ByteBuilder {
public:
    ByteBuilder& u8(uint8_t v);
    ByteBuilder& le16(uint16_t v);
    ByteBuilder& le32(uint32_t v);
    ByteBuilder& be16(uint16_t v);
    ByteBuilder& be32(uint32_t v);
    ByteBuilder& put(ByteSpan b);
    ByteBuilder& fill(std::byte v, std::size_t n);

    const Bytes& bytes() const { return out_; }
    Bytes take() { return std::move(out_); }
    std::size_t size() const { return out_.size(); }
    // Empties it and keeps the memory, for a builder used over and over.
    void clear() { out_.clear(); }
    void reserve(std::size_t n) { out_.reserve(n); }

private:
    Bytes out_;
};

}  // namespace vexa
