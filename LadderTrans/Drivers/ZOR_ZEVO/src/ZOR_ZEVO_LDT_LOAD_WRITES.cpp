// The load's writes: one source file through the shared write, and the items
// it sends as data: register areas, local D registers, table data and bin
// files. Each item's file is read whole from the tree before its first
// request and checked against what the requests will take from it, so a file
// that is short, malformed, changed or gone is listed and never read past.
#include <cstdio>
#include <cstring>

#include "ZOR_ZEVO_LDT.h"
#include "ZOR_ZEVO_LDT_LOAD.h"

namespace {

constexpr const char* kSource = "LadderTrans/Drivers/ZOR_ZEVO/src/ZOR_ZEVO_LDT_LOAD";
constexpr uint32_t kMaxBinParts = 256;  // parts remaining is one byte

vexa::ByteSpan Bytes(std::span<const uint8_t> data)
{
    return std::as_bytes(data);
}

}  // namespace

// ---------------------------------------------------------------------------
// Source files, maps and item files

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::WriteSource(const char* folder, const char* name, const char* ext,
                                                          uint8_t flags, uint16_t next)
{
    m_write = Write::Source;
    m_afterWrite = next;
    if (CreateSourceFileWrite(folder, name, ext, (flags & kRelease) != 0, (flags & kReport) != 0))
        return Poll::Sent;
    // Not there to be sent (listed as the shared write's rules say): the
    // step goes on as after the item.
    m_file.file.reset();
    return EndItem();
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::EndItem()
{
    return FinishWrite() ? Poll::Done : Poll::Next;
}

bool ZIDE_ZEVO_LDT_LOAD::OpenMap(const char* folder, const char* name, bool reportFormat)
{
    m_walk = {};
    // A tree without this map has none of its items.
    m_file.second = OpenItem(folder, name, "", false, __LINE__);
    if (!m_file.second || m_file.second->CheckFormat())
        return m_file.second != nullptr;
    if (reportFormat)
        AddFileFormatError(name, "");
    m_file.second.reset();
    return false;
}

bool ZIDE_ZEVO_LDT_LOAD::StartWalk(uint16_t record, std::size_t skip, std::size_t length)
{
    const std::span<uint8_t> payload =
        m_file.second ? m_file.second->GetPacketPayload(record) : std::span<uint8_t>();
    m_walk = zevo::MapWalk(payload, skip, length);
    if (m_walk.HasEntry())
        return true;
    EndWalk();
    return false;
}

void ZIDE_ZEVO_LDT_LOAD::EndWalk()
{
    m_walk = {};
    m_file.second.reset();
}

LdtFilePtr ZIDE_ZEVO_LDT_LOAD::OpenItem(const char* folder, const char* name, const char* ext, bool reportAbsent,
                                        int line)
{
    char path[LDT_MAX_PATH];
    LdtFilePtr file;
    if (GetItemPath(folder, name, ext, path, LDT_MAX_PATH)) {
        CLdTransHostIf* host = Host();
        file = LdtMake<ZIDE_ZEVO_LDT_FILE>(host, host, StorageRoot(), path);
        if (!file) {
            // Not sent for want of memory: listed, so the load does not pass for whole.
            host->SystemErrorReport(kSource, line, "Memory allocate error!");
            AddFileOpenError(name, ext);
            return file;
        }
        if (file->Open())
            return file;
        file.reset();
        reportAbsent = reportAbsent || host->FileExists(path);  // there, but it cannot be read
    }
    if (reportAbsent)
        AddFileOpenError(name, ext);
    return file;
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::FormatError(const char* name, const char* ext)
{
    AddFileFormatError(name, ext);
    return EndItem();
}

// ---------------------------------------------------------------------------
// Starting a data item

void ZIDE_ZEVO_LDT_LOAD::SetItem(std::string_view name, const char* folder, const char* ext, Write write,
                                 uint16_t next)
{
    m_file.file.reset();
    m_data = {};
    m_file.done = 0;
    m_file.cursor = 0;
    zevo::CopyName(name, m_file.name);
    std::snprintf(m_file.folder, sizeof m_file.folder, "%s", folder);
    std::snprintf(m_file.ext, sizeof m_file.ext, "%s", ext);
    m_write = write;
    m_afterWrite = next;
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StartRegisters(uint8_t kind, uint32_t total, const char* name)
{
    SetItem(name, "PRG/RXDATA/", "", Write::Registers, kStepDone);
    m_file.total = total;
    m_file.kind = kind;
    m_file.received = 2;
    // An absent "$SREG" is a controller without system register values to keep.
    m_file.file = OpenItem(m_file.folder, m_file.name, "", kind != zevo::kRegS, __LINE__);
    if (!m_file.file)
        return EndItem();
    tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
    const uint8_t* payload = m_file.file->CheckFormat() ? m_file.file->GetPacket(GetRegPktId(kind), &h) : nullptr;
    // The requests take total x 2 bytes: a record holding fewer is refused,
    // not read past.
    if (!payload || h.length <= LDT_PACKET_HEADER_SIZE || (h.length - LDT_PACKET_HEADER_SIZE) / 2 < total)
        return FormatError(m_file.name, m_file.ext);
    m_data = {payload, total * 2};
    return CreateDataRequest();
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StartLocalRegs(std::string_view owner, bool function, uint16_t next)
{
    SetItem(owner, "PRG/RXDATA/", "", Write::LocalRegs, next);
    m_file.kind = zevo::kRegD;
    m_file.received = 2;
    m_function = function;
    m_dwgCode = {};
    // The store's block decides what is written; the map's count only
    // decided whether to look. The data stays the store's.
    const uint8_t* data = nullptr;
    uint32_t bytes = 0;
    if (function) {
        tag_ZOR_ZEVO_LDT_DREG_FUNC_INDEX index;
        data = m_dreg->GetFunc(m_file.name, &index);
        bytes = index.count;
    } else {
        tag_ZOR_ZEVO_LDT_DREG_DWG_INDEX index;
        data = m_dreg->GetDwg(m_file.name, &index);
        bytes = index.count;
        m_dreg->GetDwgCode(m_file.name, m_dwgCode.data());
    }
    m_file.total = bytes / 2;
    if (!data || m_file.total == 0)
        return EndItem();
    m_data = {data, m_file.total * 2};
    return CreateDataRequest();
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StartTable(const zevo::TableInfo& table, uint16_t next)
{
    SetItem(table.name, "PRG/TBLDATA/", ".TDT", Write::Table, next);
    m_file.total = table.rows;
    m_file.kind = table.cols;
    m_file.received = table.size;
    m_file.fileType = table.columnFlag;
    m_items = 0;
    m_table = {table.rows, table.cols, table.size, table.columnFlag != 0};
    m_file.file = OpenItem(m_file.folder, m_file.name, m_file.ext, true, __LINE__);
    if (!m_file.file)
        return EndItem();
    tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
    const uint8_t* payload =
        m_file.file->CheckFormat() ? m_file.file->GetPacket(zevo::kRecTableData, &h) : nullptr;
    if (!payload || h.length - LDT_PACKET_HEADER_SIZE != table.size)
        return FormatError(m_file.name, m_file.ext);
    m_data = {payload, table.size};
    m_colSizes.clear();
    if (m_table.differing) {
        const std::span<uint8_t> columns = m_kept->GetPacketPayload(zevo::kRecColumns);
        if (!zevo::ReadColumnSizes(std::as_bytes(columns), table.cols, m_colSizes))
            return FormatError(m_file.name, ".TDF");
    }
    if (table.rows == 0 && table.size == 0)
        return EndItem();  // an empty table: nothing to write
    return CreateDataRequest();
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StartBin(std::string_view name, const char* folder, const char* ext,
                                                       uint16_t next)
{
    SetItem(name, folder, ext, Write::Bin, next);
    // Plain bytes, no format of their own.
    m_file.file = OpenItem(m_file.folder, m_file.name, m_file.ext, true, __LINE__);
    if (!m_file.file)
        return EndItem();
    m_data = m_file.file->Data();
    m_parts = zevo::BinPartCount(m_data.size());
    if (m_parts > kMaxBinParts)
        return FormatError(m_file.name, m_file.ext);
    m_part = 0;
    m_block = 0;
    m_binId = zevo::GetBinFileId(ext);
    return CreateDataRequest();
}

// ---------------------------------------------------------------------------
// Requests and replies

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::CreateDataRequest()
{
    bool built = false;
    switch (m_write) {
    case Write::Registers:
    case Write::LocalRegs: {
        const auto kind = static_cast<uint8_t>(m_file.kind);
        m_asked = zevo::NextRegCount(kind, m_file.done, m_file.total, 0);
        const auto owner = zevo::LocalRegOwner(m_write == Write::LocalRegs, m_function, m_file.name, m_dwgCode);
        built = m_asked > 0 && zevo::CreateRegWritePacket(Buffer(), owner.name, owner.dwg, kind, m_file.done,
                                                           Bytes(m_data.subspan(m_file.done * 2, m_asked * 2)));
        break;
    }
    case Write::Table:
        built = zevo::NextTableWindow(m_table, m_colSizes, m_file.done, m_items, zevo::kTableWriteMax, m_cut) &&
                m_cut.bytes <= m_data.size() - m_file.cursor &&
                zevo::CreateTableDataFileWritePacket(Buffer(), m_file.name, m_cut.window,
                                                     Bytes(m_data.subspan(m_file.cursor, m_cut.bytes)));
        break;
    case Write::Bin: {
        const uint32_t partSize = zevo::BinPartSize(m_data.size(), m_part);
        zevo::BinBlock b;
        if (!zevo::BinBlockAt(partSize, m_block, b))
            break;
        const vexa::ByteSpan data = Bytes(m_data.subspan(std::size_t{m_part} * zevo::kBinPartSize + b.dataOffset,
                                                         b.dataLength));
        const auto partsLeft = static_cast<uint8_t>(m_parts - 1 - m_part);
        built = b.first ? zevo::CreateBinFileWritePacket(Buffer(), b.blockNumber, m_file.name, partsLeft, m_binId,
                                                         partSize, b.streamRemaining, data)
                        : zevo::CreateBinFileWritePacket(Buffer(), b.blockNumber, m_file.name, b.streamRemaining,
                                                         data);
        break;
    }
    default:
        break;
    }
    if (built)
        return Poll::Sent;
    // The item cannot be cut into requests as it stands.
    return FormatError(m_file.name, m_file.ext);
}

bool ZIDE_ZEVO_LDT_LOAD::ProcessDataReply()
{
    const uint8_t code = zevo::GetReplyError(Buffer());
    if (code != 0) {
        AddReplyError(m_file.name, m_file.ext, code);
        return true;
    }
    switch (m_write) {
    case Write::Registers:
    case Write::LocalRegs:
        m_file.done += m_asked;
        return m_file.done >= m_file.total;
    case Write::Table:
        m_file.cursor += m_cut.bytes;
        zevo::AdvanceTableWindow(m_cut.window, m_table.cols, m_file.done, m_items);
        return m_file.done >= m_file.total;
    case Write::Bin:
        if (++m_block < zevo::BinBlockCount(zevo::BinPartSize(m_data.size(), m_part)))
            return false;
        m_block = 0;
        return ++m_part >= m_parts;
    default:
        return true;
    }
}
