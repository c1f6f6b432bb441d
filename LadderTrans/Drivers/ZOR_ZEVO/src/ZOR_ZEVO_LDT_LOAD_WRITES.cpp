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

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::SourceItem(const char* folder, const char* name, const char* ext,
                                                         uint8_t flags, uint16_t next)
{
    m_item.kind = LdtItem::Kind::Source;
    m_item.next = next;
    if (CreateSourceFileWrite(folder, name, ext, (flags & zevo::kRelease) != 0, (flags & zevo::kReport) != 0))
        return Poll::Sent;
    // Not there to be sent (listed as the shared write's rules say): the
    // step goes on as after the item.
    m_file.file.reset();
    return EndItem();
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::EndItem()
{
    return FinishItem() ? Poll::Done : Poll::Next;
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

bool ZIDE_ZEVO_LDT_LOAD::StartWalk(const Row& row)
{
    const std::span<uint8_t> payload =
        m_file.second ? m_file.second->GetPacketPayload(row.record) : std::span<uint8_t>();
    m_walk = zevo::MapWalk(payload, row.skip, row.entry);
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

void ZIDE_ZEVO_LDT_LOAD::BeginItem(LdtItem::Kind kind, std::string_view name, const char* folder, const char* ext,
                                   uint16_t next)
{
    m_file.file.reset();
    m_item.Begin(kind, name, folder, ext, next);
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StartRegisters(const Row& row, uint32_t total, const char* name)
{
    BeginItem(LdtItem::Kind::Registers, name, row.folder, "", kStepDone);
    m_item.BeginRegisters(row.regKind, total);
    // An absent "$SREG" is a controller without system register values to keep.
    m_item.file = OpenItem(m_item.folder, m_item.name, "", row.regKind != zevo::kRegS, __LINE__);
    if (!m_item.file)
        return EndItem();
    tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
    const uint8_t* payload =
        m_item.file->CheckFormat() ? m_item.file->GetPacket(GetRegPktId(row.regKind), &h) : nullptr;
    // The requests take total x 2 bytes: a record holding fewer is refused,
    // not read past.
    if (!payload || h.length <= LDT_PACKET_HEADER_SIZE || (h.length - LDT_PACKET_HEADER_SIZE) / 2 < total)
        return FormatError(m_item.name, m_item.ext);
    m_item.data = {payload, total * 2};
    return CreateDataRequest();
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StartLocalRegs(std::string_view owner, uint16_t, bool function,
                                                             uint16_t next)
{
    BeginItem(LdtItem::Kind::LocalRegs, owner, "PRG/RXDATA/", "", next);
    m_item.BeginLocalRegs(function);
    // The store's block decides what is written; the map's count only
    // decided whether to look. The data stays the store's.
    const uint8_t* data = nullptr;
    uint32_t bytes = 0;
    if (function) {
        tag_ZOR_ZEVO_LDT_DREG_FUNC_INDEX index;
        data = m_dreg->GetFunc(m_item.name, &index);
        bytes = index.count;
    } else {
        tag_ZOR_ZEVO_LDT_DREG_DWG_INDEX index;
        data = m_dreg->GetDwg(m_item.name, &index);
        bytes = index.count;
        m_dreg->GetDwgCode(m_item.name, m_item.dwgCode.data());
    }
    m_item.total = bytes / 2;
    if (!data || m_item.total == 0)
        return EndItem();
    m_item.data = {data, m_item.total * 2};
    return CreateDataRequest();
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StartTable(const zevo::TableInfo& table, const Row& row, uint16_t next)
{
    BeginItem(LdtItem::Kind::Table, table.name, row.folder, row.dataExt, next);
    m_item.BeginTable(table);
    m_item.file = OpenItem(m_item.folder, m_item.name, m_item.ext, true, __LINE__);
    if (!m_item.file)
        return EndItem();
    tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
    const uint8_t* payload =
        m_item.file->CheckFormat() ? m_item.file->GetPacket(zevo::kRecTableData, &h) : nullptr;
    if (!payload || h.length - LDT_PACKET_HEADER_SIZE != table.size)
        return FormatError(m_item.name, m_item.ext);
    m_item.data = {payload, table.size};
    if (!m_item.TakeColumnSizes(*m_kept))
        return FormatError(m_item.name, row.ext);
    if (table.rows == 0 && table.size == 0)
        return EndItem();  // an empty table: nothing to write
    return CreateDataRequest();
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StartBin(std::string_view name, const char* folder, const char* ext,
                                                       uint16_t next)
{
    BeginItem(LdtItem::Kind::Bin, name, folder, ext, next);
    m_item.BeginBin();
    // Plain bytes, no format of their own.
    m_item.file = OpenItem(m_item.folder, m_item.name, m_item.ext, true, __LINE__);
    if (!m_item.file)
        return EndItem();
    m_item.data = m_item.file->Data();
    m_item.parts = zevo::BinPartCount(m_item.data.size());
    if (m_item.parts > kMaxBinParts)
        return FormatError(m_item.name, m_item.ext);
    return CreateDataRequest();
}

// ---------------------------------------------------------------------------
// Requests and replies

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::CreateDataRequest()
{
    LdtItem& item = m_item;
    bool built = false;
    switch (item.kind) {
    case LdtItem::Kind::Registers:
    case LdtItem::Kind::LocalRegs: {
        const zevo::RegOwner owner = item.Owner();
        built = item.NextRegisters(0) &&
                zevo::CreateRegWritePacket(Buffer(), owner.name, owner.dwg, item.regKind, item.done,
                                           Bytes(item.data.subspan(item.done * 2, item.asked * 2)));
        break;
    }
    case LdtItem::Kind::Table:
        built = item.NextWindow(zevo::kTableWriteMax) && item.cut.bytes <= item.data.size() - item.cursor &&
                zevo::CreateTableDataFileWritePacket(Buffer(), item.name, item.cut.window,
                                                     Bytes(item.data.subspan(item.cursor, item.cut.bytes)));
        break;
    case LdtItem::Kind::Bin: {
        const uint32_t partSize = zevo::BinPartSize(item.data.size(), item.part);
        zevo::BinBlock b;
        if (!zevo::BinBlockAt(partSize, item.block, b))
            break;
        const vexa::ByteSpan data = Bytes(
            item.data.subspan(std::size_t{item.part} * zevo::kBinPartSize + b.dataOffset, b.dataLength));
        const auto partsLeft = static_cast<uint8_t>(item.parts - 1 - item.part);
        built = b.first ? zevo::CreateBinFileWritePacket(Buffer(), b.blockNumber, item.name, partsLeft, item.binId,
                                                         partSize, b.streamRemaining, data)
                        : zevo::CreateBinFileWritePacket(Buffer(), b.blockNumber, item.name, b.streamRemaining,
                                                         data);
        break;
    }
    default:
        break;
    }
    if (built)
        return Poll::Sent;
    // The item cannot be cut into requests as it stands.
    return FormatError(item.name, item.ext);
}

bool ZIDE_ZEVO_LDT_LOAD::ProcessDataReply()
{
    LdtItem& item = m_item;
    const uint8_t code = zevo::GetReplyError(Buffer());
    if (code != 0) {
        AddReplyError(item.name, item.ext, code);
        return true;
    }
    switch (item.kind) {
    case LdtItem::Kind::Registers:
    case LdtItem::Kind::LocalRegs:
        item.done += item.asked;
        return item.done >= item.total;
    case LdtItem::Kind::Table:
        item.cursor += item.cut.bytes;
        item.WindowAnswered();
        return item.done >= item.total;
    case LdtItem::Kind::Bin:
        if (++item.block < zevo::BinBlockCount(zevo::BinPartSize(item.data.size(), item.part)))
            return false;
        item.block = 0;
        return ++item.part >= item.parts;
    default:
        return true;
    }
}
