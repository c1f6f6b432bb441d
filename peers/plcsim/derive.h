// What the controller keeps for itself about the items it holds: the maps a
// dump walks (program maps of the drawings, motion programs and functions,
// the table, C task, C function and C table maps), the module definition
// "$MODDEF" and the function index "$SFINDEX". A load sends only the items,
// never these; the controller lists its items again once they are written.
//
// Each item carries its own map entry: a record with the map's record id
// whose payload is the entry (a drawing's 96 bytes with its name and count of
// local registers, a table's 64 bytes with its shape). A map lists the
// entries of the items it covers: first in the order the map had, then items
// new to it in the order they were written.
#pragma once

#include <cstdint>
#include <string>

#include "image.h"
#include "vexa/bytes.hpp"

namespace plcsim {

// Notes that a source file was written, so what lists it is derived again.
void MarkWritten(Image& image, uint8_t type, const std::string& name);
// Derives again what was marked (everything when `all`).
void DeriveMaps(Image& image, bool all = false);

// Stores each map entry in the item it lists, for images made without them.
void EmbedMapEntries(Image& image);

// A table's shape from the entry its ".TDF" file carries and its column
// list; false when the file carries no entry.
bool TableFromDefinition(vexa::ByteSpan tdf, Table& out);

}  // namespace plcsim
