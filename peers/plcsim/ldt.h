// Ladder data files as the controller keeps them: a 32-byte head and records.
// The stand-in has its own small reader and writer, so that it never shares a
// mistake with the module it answers.
#pragma once

#include <cstdint>
#include <vector>

#include "vexa/bytes.hpp"

namespace plcsim {

struct Record {
    uint16_t id = 0;
    uint8_t sub = 0;
    uint16_t count = 0;
    vexa::Bytes payload;
};

vexa::Bytes ComposeLdt(const std::vector<Record>& records, uint16_t date = 0, uint16_t time = 0);

struct Found {
    vexa::ByteSpan payload;
    uint16_t count = 0;
    uint8_t sub = 0;
};

// The first record with `id` (and `sub` when not negative) that a bounded walk
// reaches; false otherwise.
bool FindRecord(vexa::ByteSpan file, uint16_t id, int sub, Found& out);

}  // namespace plcsim
