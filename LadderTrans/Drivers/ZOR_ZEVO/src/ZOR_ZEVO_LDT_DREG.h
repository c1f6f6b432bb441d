// Local D registers of drawings and functions: collected by the dump while it
// copies the programs, handed out by owner to the load, and kept on the card
// as "$DREG", a ladder data file of two records (103CH drawings, 103DH
// functions). The file layout is pure encode/decode over bytes;
// ZIDE_ZEVO_LDT_DREG holds the blocks in runtime memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "LdTransIf.h"
#include "ZOR_ZEVO_LDT_PACKET.h"
#include "vexa/bytes.hpp"

inline constexpr uint16_t LDT_DREG_DWG_ID = 0x103C;
inline constexpr uint16_t LDT_DREG_FUNC_ID = 0x103D;
inline constexpr std::size_t LDT_DREG_NAME = 8;
// An item's length (register bytes + 8) is a 16-bit field.
inline constexpr uint32_t LDT_DREG_MAX_BYTES = 0xFFFF - LDT_DREG_NAME;
// Entry counts and the total counter are 16-bit.
inline constexpr uint32_t LDT_DREG_MAX_BLOCKS = 0xFFFF;

// Decoded indexes (never overlaid on bytes).
struct tag_ZOR_ZEVO_LDT_DREG_DWG_INDEX {
    uint8_t code[3] = {};
    uint8_t zero = 0;
    uint16_t count = 0;  // register bytes
};

struct tag_ZOR_ZEVO_LDT_DREG_FUNC_INDEX {
    char name[LDT_DREG_NAME] = {};  // zero-padded, no terminator when 8 long
    uint16_t count = 0;
};

// Total, then the drawings added per letter A, I, H, M, L, B, S.
using DregCounters = std::array<uint16_t, 8>;

// The drawing code of a name read as "$G", a letter, an optional two-digit
// main number and "_" with a sub-number (the C library's scan of
// "$G%c%2d_%2d"); a number the name lacks is FFH. False, with `code`
// unchanged, when not even the letter matched.
bool ParseDwgCode(std::string_view name, zevo::DwgCode& code);
// The name rebuilt from a code, cut to 8 characters.
std::string DwgCodeName(const zevo::DwgCode& code);
// Counter slot 1 to 7 of a drawing letter; 0 for letters without a counter.
std::size_t DregCounterSlot(uint8_t letter);

struct DregDwgItem {
    zevo::DwgCode code{};
    vexa::ByteSpan data;
};

struct DregFuncItem {
    std::array<char, LDT_DREG_NAME> name{};
    vexa::ByteSpan data;
};

// The contents of a "$DREG" file; decoded spans point into the file's bytes.
struct DregContent {
    DregCounters counters{};
    bool countersRead = false;  // decode: record 103CH had entries
    std::vector<DregDwgItem> dwgs;
    std::vector<DregFuncItem> funcs;
};

// Size of the file for these contents; 0 when they cannot be written (an
// item over LDT_DREG_MAX_BYTES, more than LDT_DREG_MAX_BLOCKS blocks).
uint32_t DregFileSize(const DregContent& content);
// Writes head (record count 2, size; date and time 0) and both records into
// exactly DregFileSize bytes.
bool EncodeDreg(vexa::MutableByteSpan file, const DregContent& content);
// Reads a whole file. False, saying why, when it is not a well-formed ladder
// data file or an entry or item does not lie inside its record.
bool DecodeDreg(vexa::ByteSpan file, DregContent& out, std::string* why = nullptr);

class ZIDE_ZEVO_LDT_DREG {
public:
    explicit ZIDE_ZEVO_LDT_DREG(CLdTransHostIf* host) : host_(host) {}
    ~ZIDE_ZEVO_LDT_DREG() { Clean(); }
    ZIDE_ZEVO_LDT_DREG(const ZIDE_ZEVO_LDT_DREG&) = delete;
    ZIDE_ZEVO_LDT_DREG& operator=(const ZIDE_ZEVO_LDT_DREG&) = delete;

    // False when nothing was stored: a letter without a counter, no bytes,
    // too many bytes or blocks, or no memory (reported to the host).
    // A drawing without bytes is counted under its letter but not kept.
    bool AddDwg(const char* name, uint32_t bytes, const void* data);
    bool AddFunc(const char* name, uint32_t bytes, const void* data);

    // The register bytes of the first block added for that owner (valid
    // until the next Clean or Open), or null with the index zeroed.
    const uint8_t* GetDwg(const char* name, tag_ZOR_ZEVO_LDT_DREG_DWG_INDEX* index);
    const uint8_t* GetFunc(const char* name, tag_ZOR_ZEVO_LDT_DREG_FUNC_INDEX* index);
    // The block of the last successful lookup.
    const uint8_t* GetDwgCache(tag_ZOR_ZEVO_LDT_DREG_DWG_INDEX* index) const;
    const uint8_t* GetFuncCache(tag_ZOR_ZEVO_LDT_DREG_FUNC_INDEX* index) const;
    // `code` left as it was when the name is no drawing name.
    bool GetDwgCode(const char* name, uint8_t code[3]) const;

    bool Save(const char* root, const char* path);
    // Clears the store first; false when the file cannot be read or is not a
    // well-formed "$DREG" (the store then stays empty).
    bool Open(const char* root, const char* path);
    // Frees every block and resets the counters, so that a store filled again
    // saves only what it holds now.
    void Clean();

    const DregCounters& Counters() const { return counters_; }
    uint32_t DwgCount() const { return dwgs_.count; }
    uint32_t FuncCount() const { return funcs_.count; }
    DregContent Content() const;

private:
    template <class Index>
    struct Block {
        Block* next;
        Index index;
        uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }  // NOLINT: bytes follow the block
        const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(this + 1); }  // NOLINT
    };
    template <class Index>
    struct List {
        Block<Index>* head = nullptr;
        Block<Index>* tail = nullptr;
        const Block<Index>* cache = nullptr;
        uint32_t count = 0;
    };
    using DwgBlock = Block<tag_ZOR_ZEVO_LDT_DREG_DWG_INDEX>;
    using FuncBlock = Block<tag_ZOR_ZEVO_LDT_DREG_FUNC_INDEX>;

    template <class Index>
    bool Append(List<Index>& list, const Index& index, const void* data, int line);
    template <class Index>
    void Free(List<Index>& list);

    CLdTransHostIf* host_;
    DregCounters counters_{};
    List<tag_ZOR_ZEVO_LDT_DREG_DWG_INDEX> dwgs_;
    List<tag_ZOR_ZEVO_LDT_DREG_FUNC_INDEX> funcs_;
};
