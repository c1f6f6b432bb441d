/*
 * Checks the byte helpers on small buffers: loads and stores in both byte orders, refusal of
 * fields that run past the end, and the latched failure of the reader and writer.
 */
#include <gtest/gtest.h>

#include "vexa/bytes.hpp"

using namespace vexa;

TEST(Bytes, LoadsBothOrdersAndRefusesShortFields)
{
    const Bytes b = bytes_of({0x12, 0x34, 0x56, 0x78});
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    EXPECT_TRUE(load_le16(b, 0, v16));
    EXPECT_EQ(v16, 0x3412);
    EXPECT_TRUE(load_be16(b, 2, v16));
    EXPECT_EQ(v16, 0x5678);
    EXPECT_TRUE(load_le32(b, 0, v32));
    EXPECT_EQ(v32, 0x78563412u);
    EXPECT_TRUE(load_be32(b, 0, v32));
    EXPECT_EQ(v32, 0x12345678u);
    // Offset 3 of 4 bytes leaves one byte, too few for a 16-bit field.
    EXPECT_FALSE(load_le16(b, 3, v16));
    EXPECT_FALSE(load_le32(b, 1, v32));
    EXPECT_FALSE(load_be16(b, SIZE_MAX, v16));  // offset overflow
}

TEST(Bytes, StoresRefuseShortBuffers)
{
    Bytes b(4);
    EXPECT_TRUE(store_le32(b, 0, 0x01020304));
    EXPECT_EQ(b, bytes_of({4, 3, 2, 1}));
    EXPECT_TRUE(store_be16(b, 2, 0xAABB));
    EXPECT_EQ(b, bytes_of({4, 3, 0xAA, 0xBB}));
    EXPECT_FALSE(store_le16(b, 3, 1));
    EXPECT_FALSE(store_be32(b, 1, 1));
    // The refused stores left the buffer exactly as the earlier successful stores made it.
    EXPECT_EQ(b, bytes_of({4, 3, 0xAA, 0xBB}));
}

TEST(Bytes, ReaderLatchesFailureAndNeverReadsPastEnd)
{
    const Bytes b = bytes_of({1, 0x02, 0x01, 0xFF});
    ByteReader r(b);
    EXPECT_EQ(r.u8(), 1);
    // Bytes 02 01 read little-endian give 0x0102.
    EXPECT_EQ(r.le16(), 0x0102);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.le16(), 0);  // one byte left
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.u8(), 0);  // stays failed
    // The failed reads did not move the position past the three bytes already read.
    EXPECT_EQ(r.pos(), 3u);
    EXPECT_TRUE(r.take(1).empty());
}

TEST(Bytes, WriterWritesNothingThatDoesNotFit)
{
    Bytes buf(5, std::byte{0xEE});
    ByteWriter w(buf);
    w.u8(0x02).le16(0x0102);
    EXPECT_TRUE(w.ok());
    w.le32(0x11111111);
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.size(), 3u);
    // The trailing 0xEE bytes show that the refused 32-bit write put nothing into the buffer.
    EXPECT_EQ(buf, bytes_of({2, 2, 1, 0xEE, 0xEE}));
}

TEST(Bytes, BuilderMatchesWriter)
{
    ByteBuilder b;
    b.u8('W').le16(0x1234).be32(0x01020304).fill(std::byte{0}, 2).put(bytes_of({9}));
    EXPECT_EQ(b.bytes(), bytes_of({'W', 0x34, 0x12, 1, 2, 3, 4, 0, 0, 9}));
}
