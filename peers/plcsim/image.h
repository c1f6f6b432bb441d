// The controller's memory: programs and definitions (source files), C task
// and C function images (bin files), tables, register areas and local D
// registers, loaded from and saved to a folder tree laid out as a dump.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vexa/bytes.hpp"

namespace plcsim {

struct StoredFile {
    std::string rel;  // path below the image folder, "PRG/TDEF/$PCDEF"
    vexa::Bytes data;
    uint64_t written = 0;  // when a client first wrote it (0: held from the start)
};

struct Table {
    uint32_t rows = 0;
    uint32_t cols = 0;
    uint32_t size = 0;
    bool differing = false;
    std::vector<uint32_t> colSizes;  // from the ".TDF" column list
    vexa::Bytes data;                // size bytes, row after row
};

using DwgCode = std::array<uint8_t, 3>;

struct Image {
    // Source files by (file-type code, name without extension).
    std::map<std::pair<uint8_t, std::string>, StoredFile> sources;
    // Bin files by (file identifier, name).
    std::map<std::pair<uint16_t, std::string>, StoredFile> bins;
    std::map<std::string, Table> tables;
    // Register areas by kind (0 S, 1 I, 2 O, 3 M, 7 C); I and O are flat,
    // the first `boundary` registers before the rest.
    std::array<std::vector<uint16_t>, 8> regs;
    std::array<uint32_t, 8> boundary{};
    // Local D registers, in the order they were added.
    std::vector<std::pair<DwgCode, vexa::Bytes>> dwgRegs;
    std::vector<std::pair<std::string, vexa::Bytes>> funcRegs;
    std::array<uint8_t, 16> plcInfo{};

    bool running = true;
    bool loadOpen = false;
    uint32_t flashSaves = 0;
    // Source files written by clients so far, and what lists them that has
    // to be derived again (derive.h).
    uint64_t writes = 0;
    uint32_t stale = 0;
};

// File-type code of a source file in `folder` ("PRG/TDEF/") named `name`.
uint8_t FileTypeOf(const std::string& folder, const std::string& name);
// Where a source file that the controller did not have before is kept; a C
// program's file says by the map entry it carries whether it is a task.
std::string SourcePathFor(const Image& image, uint8_t type, const std::string& name, vexa::ByteSpan data = {});
std::string BinPathFor(uint16_t fileId, const std::string& name);

// Register counts, register area sizes and the PLC information from "$PCDEF".
bool RefreshFromPcdef(Image& image, std::string& error);
// Table shapes from "$HTBLMAP" and the ".TDF" column lists; data is kept
// where the size did not change.
void RefreshTables(Image& image);
// A table's shape from its 64-byte table map entry, its column sizes from the
// column list of its ".TDF" file (no data).
Table TableFromEntry(vexa::ByteSpan entry, vexa::ByteSpan tdf);
// Holds the table in that shape, keeping its data when the size did not
// change; false (and the table left out) when it does not fit the memory.
bool PutTable(Image& image, const std::string& name, Table t);
// Puts a model name at the start of the PLC information and of "$PCDEF".
void SetModel(Image& image, const std::string& model);

bool LoadImage(const std::filesystem::path& dir, Image& image, std::string& error);
bool SaveImage(const Image& image, const std::filesystem::path& dir, std::string& error);

// A synthetic controller covering every item kind the dump and the load walk.
// `scale` above 1 adds drawings, functions and tables and widens the register
// areas, for a controller of a working size.
Image MakeImage(const std::string& model, unsigned scale = 1);

// The drawing code of a drawing name ("$GA01_02" -> 'A', 1, 2); false when
// the name is not a drawing name.
bool DrawingCode(const std::string& name, DwgCode& code);
std::string DrawingName(const DwgCode& code);

}  // namespace plcsim
