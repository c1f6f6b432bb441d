#include <gtest/gtest.h>

#include <string>

#include "linkrelay/engine/relay_entry.hpp"

using linkrelay::PortBacklog;

namespace {

std::string Front(const PortBacklog& b) { return std::string(vexa::as_chars(b.front())); }

}  // namespace

TEST(PortBacklog, KeepsOrderAcrossConsumeAndRefillAndRefusesWhatDoesNotFit)
{
    PortBacklog b;
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.room(), PortBacklog::kCapacity);
    const std::string head(PortBacklog::kCapacity - 10, 'a');
    EXPECT_EQ(b.append(vexa::as_bytes(head)), head.size());
    EXPECT_EQ(b.append(vexa::as_bytes("0123456789XYZ")), 10u);  // the rest is refused
    EXPECT_EQ(b.room(), 0u);

    b.consume(head.size() - 5);  // "aaaaa0123456789" left at the far end
    EXPECT_EQ(Front(b), "aaaaa0123456789");
    // Appending past the end moves what waits to the front first.
    EXPECT_EQ(b.append(vexa::as_bytes("tail")), 4u);
    EXPECT_EQ(Front(b), "aaaaa0123456789tail");
    b.consume(100);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.append(vexa::as_bytes("again")), 5u);
    EXPECT_EQ(Front(b), "again");
    b.clear();
    EXPECT_EQ(b.size(), 0u);
}
