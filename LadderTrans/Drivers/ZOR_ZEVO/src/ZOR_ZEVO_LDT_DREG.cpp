/*
 * Keeps local register blocks for drawings and for functions in two singly linked lists in host
 * runtime memory, where each block is a small header followed directly by its register bytes.
 * AddDwg and AddFunc append blocks in arrival order. GetDwg and GetFunc find the first block for
 * an owner and remember it in the list's cache, which the Get*Cache calls read back. Content
 * builds spans over the blocks, and Save encodes them into a ladder data file. Open decodes a file
 * and copies its items back into new blocks. Clean frees everything, so pointers and spans handed
 * out before a Clean or an Open no longer hold.
 */
#include "ZOR_ZEVO_LDT_DREG.h"

#include <cstring>
#include <new>

#include "ZOR_ZEVO_LDT_FILE.h"

namespace {

constexpr const char* kSource = "LadderTrans/Drivers/ZOR_ZEVO/src/ZOR_ZEVO_LDT_DREG";
constexpr const char* kMemoryError = "Memory allocate error!";

// Copies at most 8 characters into a zero-filled buffer, so "MAINFUNC9" becomes the unterminated
// "MAINFUNC" and a null name becomes all zeros.
void name8(const char* name, char (&out)[LDT_DREG_NAME])
{
    std::memset(out, 0, sizeof out);
    for (std::size_t i = 0; name && i < LDT_DREG_NAME && name[i] != '\0'; ++i) out[i] = name[i];
}

bool same_code(const uint8_t (&a)[3], const zevo::DwgCode& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

}  // namespace

template <class Index>
bool ZIDE_ZEVO_LDT_DREG::Append(List<Index>& list, const Index& index, const void* data, int line)
{
    // Entry counts in the file are 16-bit, so a list stops at 0xFFFF blocks; without a host
    // nothing can be allocated.
    if (host_ == nullptr || list.count >= LDT_DREG_MAX_BLOCKS) return false;
    // The block and its bytes in one piece of runtime memory.
    void* memory = host_->MemAlloc(static_cast<uint32_t>(sizeof(Block<Index>) + index.count));
    if (memory == nullptr) {
        host_->SystemErrorReport(kSource, line, kMemoryError);
        return false;
    }
    // The new block gets a null next because it becomes the tail.
    auto* block = new (memory) Block<Index>{nullptr, index};
    if (index.count > 0) std::memcpy(block->data(), data, index.count);
    (list.tail ? list.tail->next : list.head) = block;
    list.tail = block;
    ++list.count;
    return true;
}

template <class Index>
void ZIDE_ZEVO_LDT_DREG::Free(List<Index>& list)
{
    // next is read before MemFree releases the block that holds it.
    for (Block<Index>* b = list.head; b != nullptr;) {
        Block<Index>* next = b->next;
        host_->MemFree(b);
        b = next;
    }
    // Resetting the cache as well keeps later lookups from reading freed blocks.
    list = List<Index>{};
}

bool ZIDE_ZEVO_LDT_DREG::AddDwg(const char* name, uint32_t bytes, const void* data)
{
    zevo::DwgCode code{};
    // A null or unparsable name leaves code all zero, and letter 0 maps to slot 0, so the call is
    // rejected; "$GA01_02" gives {'A',1,2} and slot 1.
    ParseDwgCode(name ? name : "", code);
    const std::size_t slot = DregCounterSlot(code[0]);
    if (slot == 0 || bytes > LDT_DREG_MAX_BYTES) return false;
    // A zero-byte drawing raises its letter's counter but not the total in counters_[0], and no
    // block is kept.
    if (bytes == 0) {
        ++counters_[slot];  // counted, though there is nothing to keep
        return false;
    }
    if (data == nullptr) return false;
    tag_ZOR_ZEVO_LDT_DREG_DWG_INDEX index;
    std::memcpy(index.code, code.data(), 3);
    // bytes is at most 0xFFF7 here, so it fits the 16-bit count.
    index.count = static_cast<uint16_t>(bytes);
    if (!Append(dwgs_, index, data, __LINE__)) return false;
    // The counters move only once the block is stored, so a failed allocation leaves them
    // unchanged.
    ++counters_[0];
    ++counters_[slot];
    return true;
}

bool ZIDE_ZEVO_LDT_DREG::AddFunc(const char* name, uint32_t bytes, const void* data)
{
    // Functions have no counters, so an empty function is simply refused.
    if (bytes == 0 || bytes > LDT_DREG_MAX_BYTES || data == nullptr) return false;
    tag_ZOR_ZEVO_LDT_DREG_FUNC_INDEX index;
    name8(name, index.name);
    index.count = static_cast<uint16_t>(bytes);
    return Append(funcs_, index, data, __LINE__);
}

const uint8_t* ZIDE_ZEVO_LDT_DREG::GetDwg(const char* name, tag_ZOR_ZEVO_LDT_DREG_DWG_INDEX* index)
{
    zevo::DwgCode code{};
    const DwgBlock* found = nullptr;
    // An unparsable name leaves found null, which also clears the cache, so the call returns null
    // with a zeroed index.
    if (ParseDwgCode(name ? name : "", code)) {
        // The cache holds the first block of its code, so it answers as the walk would.
        if (dwgs_.cache && same_code(dwgs_.cache->index.code, code))
            found = dwgs_.cache;
        for (const DwgBlock* b = dwgs_.head; !found && b; b = b->next)
            if (same_code(b->index.code, code)) found = b;
    }
    dwgs_.cache = found;
    return GetDwgCache(index);
}

const uint8_t* ZIDE_ZEVO_LDT_DREG::GetFunc(const char* name, tag_ZOR_ZEVO_LDT_DREG_FUNC_INDEX* index)
{
    char wanted[LDT_DREG_NAME];
    // The query is cut and padded exactly as stored names were, so a 9-character name still
    // matches its 8-character block.
    name8(name, wanted);
    const FuncBlock* found = nullptr;
    if (funcs_.cache && std::memcmp(funcs_.cache->index.name, wanted, LDT_DREG_NAME) == 0) found = funcs_.cache;
    for (const FuncBlock* b = funcs_.head; !found && b; b = b->next)
        if (std::memcmp(b->index.name, wanted, LDT_DREG_NAME) == 0) found = b;
    // A miss clears the cache, so GetFuncCache then also returns null.
    funcs_.cache = found;
    return GetFuncCache(index);
}

const uint8_t* ZIDE_ZEVO_LDT_DREG::GetDwgCache(tag_ZOR_ZEVO_LDT_DREG_DWG_INDEX* index) const
{
    if (index) *index = dwgs_.cache ? dwgs_.cache->index : tag_ZOR_ZEVO_LDT_DREG_DWG_INDEX{};
    return dwgs_.cache ? dwgs_.cache->data() : nullptr;
}

const uint8_t* ZIDE_ZEVO_LDT_DREG::GetFuncCache(tag_ZOR_ZEVO_LDT_DREG_FUNC_INDEX* index) const
{
    if (index) *index = funcs_.cache ? funcs_.cache->index : tag_ZOR_ZEVO_LDT_DREG_FUNC_INDEX{};
    return funcs_.cache ? funcs_.cache->data() : nullptr;
}

bool ZIDE_ZEVO_LDT_DREG::GetDwgCode(const char* name, uint8_t code[3]) const
{
    // code must point at three writable bytes; when the name does not parse they are not written.
    zevo::DwgCode c{code[0], code[1], code[2]};
    if (!ParseDwgCode(name ? name : "", c)) return false;
    std::memcpy(code, c.data(), 3);
    return true;
}

// The spans point into the blocks themselves and stay valid only until the next Clean or Open.
DregContent ZIDE_ZEVO_LDT_DREG::Content() const
{
    DregContent c;
    c.counters = counters_;
    for (const DwgBlock* b = dwgs_.head; b; b = b->next)
        c.dwgs.push_back({{b->index.code[0], b->index.code[1], b->index.code[2]},
                          std::as_bytes(std::span(b->data(), b->index.count))});
    for (const FuncBlock* b = funcs_.head; b; b = b->next) {
        DregFuncItem f;
        std::memcpy(f.name.data(), b->index.name, LDT_DREG_NAME);
        f.data = std::as_bytes(std::span(b->data(), b->index.count));
        c.funcs.push_back(f);
    }
    return c;
}

bool ZIDE_ZEVO_LDT_DREG::Save(const char* root, const char* path)
{
    const DregContent content = Content();
    const uint32_t size = DregFileSize(content);
    ZIDE_ZEVO_LDT_FILE file(host_, root);
    // DregFileSize returns 0 for content it cannot write, so Save fails before allocating.
    if (size == 0 || !file.MemAlloc(size)) return false;
    if (!EncodeDreg(std::as_writable_bytes(file.Data()), content) || !file.SetFileHead(2)) return false;
    return file.Save(path);
}

bool ZIDE_ZEVO_LDT_DREG::Open(const char* root, const char* path)
{
    // Clearing first means that every failure below leaves the store empty.
    Clean();
    ZIDE_ZEVO_LDT_FILE file(host_, root);
    DregContent content;
    // The decoded spans point into file's buffer, which lives only as long as file, so each Append
    // below copies the bytes into runtime memory.
    if (!file.Open(path) || !DecodeDreg(std::as_bytes(file.Data()), content)) return false;
    // Counters are taken only when the drawing record had entries; otherwise they stay zero from
    // Clean.
    if (content.countersRead) counters_ = content.counters;
    // A block the runtime has no memory for is left out; the others stay usable.
    for (const auto& d : content.dwgs) {
        tag_ZOR_ZEVO_LDT_DREG_DWG_INDEX index;
        std::memcpy(index.code, d.code.data(), 3);
        // DecodeDreg limits each item to its 16-bit length minus the 8 name bytes, so the size
        // fits.
        index.count = static_cast<uint16_t>(d.data.size());
        Append(dwgs_, index, d.data.data(), __LINE__);
    }
    for (const auto& f : content.funcs) {
        tag_ZOR_ZEVO_LDT_DREG_FUNC_INDEX index;
        std::memcpy(index.name, f.name.data(), LDT_DREG_NAME);
        index.count = static_cast<uint16_t>(f.data.size());
        Append(funcs_, index, f.data.data(), __LINE__);
    }
    // The result is true even when some Append calls failed, because those blocks are simply left
    // out.
    return true;
}

void ZIDE_ZEVO_LDT_DREG::Clean()
{
    // Without a host no block could have been allocated, so the lists are already empty.
    if (host_) {
        Free(dwgs_);
        Free(funcs_);
    }
    counters_ = {};
}
