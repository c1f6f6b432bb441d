// The dump's reads: one source file through the shared read, and the items
// it reads as data and writes itself: register areas, local D registers,
// table data and bin files. Every reply is taken only as far as the item
// asked for and the buffer holds; an item that cannot be completed ends with
// its error listed and leaves no part of its file behind.
#include <cstdio>
#include <cstring>

#include "ZOR_ZEVO_LDT.h"
#include "ZOR_ZEVO_LDT_DUMP.h"

namespace {

constexpr const char* kSource = "LadderTrans/Drivers/ZOR_ZEVO/src/ZOR_ZEVO_LDT_DUMP";
constexpr std::size_t kRegReplyData = 26;
constexpr std::size_t kReplyData = 16;
constexpr uint32_t kComposedHead = LDT_FILE_HEAD_SIZE + LDT_PACKET_HEADER_SIZE;

}  // namespace

// ---------------------------------------------------------------------------
// Source files and map walks

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::SourceItem(const char* folder, const char* name, const char* ext,
                                                         uint8_t flags, uint16_t next)
{
    m_item.kind = LdtItem::Kind::Source;
    m_item.next = next;
    if (CreateSourceFileRead(folder, name, ext, (flags & zevo::kRelease) != 0, (flags & zevo::kSave) != 0,
                             (flags & zevo::kReport) != 0))
        return Poll::Sent;
    // A name no request can carry: the item is not there to be read.
    if (flags & zevo::kReport)
        AddFileDumpError(name, ext);
    return EndItem();
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::EndItem()
{
    return FinishItem() ? Poll::Done : Poll::Next;
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::WalkKept(const Row& row, uint16_t next)
{
    // The map just read becomes the walked file; a missing map, record or
    // whole entry ends the step.
    m_file.second = std::move(m_file.file);
    const std::span<uint8_t> payload =
        m_file.second ? m_file.second->GetPacketPayload(row.record) : std::span<uint8_t>();
    m_walk = zevo::MapWalk(payload, row.skip, row.entry);
    if (!m_walk.HasEntry()) {
        EndWalk();
        return Poll::Done;
    }
    m_subStep = next;
    return Poll::Next;
}

void ZIDE_ZEVO_LDT_DUMP::EndWalk()
{
    m_walk = {};
    m_file.second.reset();
}

// ---------------------------------------------------------------------------
// Starting a data item

void ZIDE_ZEVO_LDT_DUMP::BeginItem(LdtItem::Kind kind, std::string_view name, const char* folder, const char* ext,
                                   uint16_t next)
{
    m_file.file.reset();
    m_item.Begin(kind, name, folder, ext, next);
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StartRegisters(const Row& row, uint32_t total, std::string_view name)
{
    BeginItem(LdtItem::Kind::Registers, name, row.folder, "", kStepDone);
    m_item.BeginRegisters(row.regKind, total);
    return CreateDataRequest();
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StartLocalRegs(std::string_view owner, uint16_t count, bool function,
                                                             uint16_t next)
{
    BeginItem(LdtItem::Kind::LocalRegs, owner, "", "", next);
    m_item.BeginLocalRegs(function);
    m_item.total = count;
    if (!function)
        ParseDwgCode(owner, m_item.dwgCode);
    return CreateDataRequest();
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StartTable(const zevo::TableInfo& table, const Row& row, uint16_t next)
{
    BeginItem(LdtItem::Kind::Table, table.name, row.folder, row.dataExt, next);
    m_item.BeginTable(table);
    if (!m_item.TakeColumnSizes(*m_kept)) {
        AddFileDumpError(m_item.name, m_item.ext);
        return EndItem();
    }
    if (table.rows == 0 && table.size == 0) {
        // An empty table is one empty record, with nothing to ask for.
        if (NewComposed(zevo::kRecTableData, 0, 0))
            SaveComposed();
        return EndItem();
    }
    return CreateDataRequest();
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StartBin(std::string_view name, const char* folder, const char* ext,
                                                       uint16_t next)
{
    BeginItem(LdtItem::Kind::Bin, name, folder, ext, next);
    m_item.BeginBin();
    return CreateDataRequest();
}

// ---------------------------------------------------------------------------
// Requests

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::CreateDataRequest()
{
    LdtItem& item = m_item;
    bool built = false;
    switch (item.kind) {
    case LdtItem::Kind::Registers:
    case LdtItem::Kind::LocalRegs: {
        // I and O areas are read up to their boundary, then in its steps.
        const uint32_t boundary =
            item.kind == LdtItem::Kind::Registers ? zevo::GetRegBoundary(item.regKind, RegCounts()) : 0;
        const zevo::RegOwner owner = item.Owner();
        built = item.NextRegisters(boundary) &&
                zevo::CreateRegReadPacket(Buffer(), owner.name, owner.dwg, item.regKind, item.done, item.asked);
        break;
    }
    case LdtItem::Kind::Table:
        built = item.NextWindow(zevo::kTableReadMax) &&
                zevo::CreateTableDataFileReadPacket(Buffer(), item.name, item.cut.window);
        break;
    case LdtItem::Kind::Bin:
        built = zevo::CreateBinFileReadPacket(Buffer(), item.partStart ? 0 : item.blocksLeft, item.name,
                                              item.partsLeft, item.binId);
        break;
    default:
        break;
    }
    if (built)
        return Poll::Sent;
    // The item cannot be asked for as it stands.
    AddFileDumpError(item.name, item.ext);
    return EndItem();
}

// ---------------------------------------------------------------------------
// Replies

bool ZIDE_ZEVO_LDT_DUMP::ReplyFailed()
{
    const uint8_t code = zevo::GetReplyError(Buffer());
    if (code == 0)
        return false;
    AddReplyError(m_item.name, m_item.ext, code);
    return true;
}

bool ZIDE_ZEVO_LDT_DUMP::UploadFailed()
{
    AddFileDumpError(m_item.name, m_item.ext);
    return true;
}

bool ZIDE_ZEVO_LDT_DUMP::NewBuffer(uint32_t size, int line)
{
    CLdTransHostIf* host = Host();
    m_item.file = LdtMake<ZIDE_ZEVO_LDT_FILE>(host, host, StorageRoot());
    m_item.cursor = 0;
    if (!m_item.file)
        host->SystemErrorReport(kSource, line, "Memory allocate error!");
    // The file object reports its own failure; either way the item is missing.
    if (m_item.file && m_item.file->MemAlloc(size))
        return true;
    UploadFailed();
    return false;
}

bool ZIDE_ZEVO_LDT_DUMP::NewComposed(uint16_t record, uint16_t entries, uint32_t size)
{
    // A size the file's 32-bit fields cannot hold is no table to read.
    if (size > UINT32_MAX - kComposedHead) {
        UploadFailed();
        return false;
    }
    if (!NewBuffer(size + kComposedHead, __LINE__))
        return false;
    tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
    h.id = record;
    h.count = entries;
    h.length = size + LDT_PACKET_HEADER_SIZE;
    WriteLdtPacketHeader(std::as_writable_bytes(m_item.file->Data()), LDT_FILE_HEAD_SIZE, h);
    m_item.cursor = kComposedHead;
    return true;
}

bool ZIDE_ZEVO_LDT_DUMP::Append(vexa::ByteSpan data)
{
    ZIDE_ZEVO_LDT_FILE* file = m_item.file.get();
    if (!file || m_item.cursor > file->GetSize() || data.size() > file->GetSize() - m_item.cursor)
        return false;
    if (!data.empty())
        std::memcpy(file->GetBuffer() + m_item.cursor, data.data(), data.size());
    m_item.cursor += static_cast<uint32_t>(data.size());
    return true;
}

bool ZIDE_ZEVO_LDT_DUMP::SaveItem(bool append)
{
    char path[LDT_MAX_PATH];
    const bool formed = ItemPath(m_item.folder, m_item.name, m_item.ext, path);
    if (formed && MakeItemFolder(m_item.folder) && (append ? m_item.file->Add(path) : m_item.file->Save(path)))
        return true;
    // The parts before are no dump of the item without this one (a failed
    // save removes its own file).
    if (formed && append)
        Host()->DeleteTree(path);
    AddFileSaveError(m_item.name, m_item.ext);
    return false;
}

void ZIDE_ZEVO_LDT_DUMP::SaveComposed()
{
    if (m_item.cursor != m_item.file->GetSize()) {
        UploadFailed();  // the replies did not fill what the map announced
        return;
    }
    m_item.file->SetFileHead(1);
    SaveItem(false);
}

bool ZIDE_ZEVO_LDT_DUMP::AppendRegisters(bool composed)
{
    if (ReplyFailed())
        return false;
    // A reply may carry fewer registers than asked, never more than are kept.
    const vexa::ByteSpan data = zevo::ReplyData(Buffer(), kRegReplyData);
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(data.size() / 2), m_item.asked);
    if (n == 0) {
        UploadFailed();
        return false;
    }
    if (!m_item.file) {
        const uint32_t bytes = m_item.total * 2;
        const bool made = composed ? NewComposed(zevo::GetRegPktId(m_item.regKind), 0, bytes)
                                   : NewBuffer(bytes, __LINE__);
        if (!made)
            return false;
    }
    if (!Append(data.first(n * 2))) {
        UploadFailed();
        return false;
    }
    m_item.done += n;
    return true;
}

bool ZIDE_ZEVO_LDT_DUMP::ProcessRegisters()
{
    if (!AppendRegisters(true))
        return true;
    if (m_item.done < m_item.total)
        return false;
    SaveComposed();
    return true;
}

bool ZIDE_ZEVO_LDT_DUMP::ProcessLocalRegs()
{
    if (!AppendRegisters(false))
        return true;
    if (m_item.done < m_item.total)
        return false;
    // Kept in memory until the programs are done; nothing goes to the card now.
    const uint8_t* bytes = m_item.file->GetBuffer();
    const bool kept = m_item.function ? m_dreg->AddFunc(m_item.name, m_item.cursor, bytes)
                                      : m_dreg->AddDwg(m_item.name, m_item.cursor, bytes);
    if (!kept)
        AddFileSaveError(m_item.name, m_item.ext);
    return true;
}

bool ZIDE_ZEVO_LDT_DUMP::ProcessTable()
{
    if (ReplyFailed())
        return true;
    // The window's bytes exactly, or the rows would not line up.
    const vexa::ByteSpan data = zevo::ReplyData(Buffer(), kReplyData);
    if (data.size() != m_item.cut.bytes)
        return UploadFailed();
    if (!m_item.file && !NewComposed(zevo::kRecTableData, static_cast<uint16_t>(m_item.total), m_item.table.size))
        return true;
    if (!Append(data))
        return UploadFailed();
    m_item.WindowAnswered();
    if (m_item.done < m_item.total)
        return false;
    SaveComposed();
    return true;
}

bool ZIDE_ZEVO_LDT_DUMP::ProcessBin()
{
    if (ReplyFailed())
        return DropBin();
    vexa::ByteSpan data;
    if (m_item.partStart) {
        zevo::BinPartHead head;
        // A part of no bytes is no image; asking again would not change it.
        if (!zevo::ReadBinPartHead(Buffer(), head) || head.size == 0) {
            UploadFailed();
            return DropBin();
        }
        m_item.partStart = false;
        m_item.blocksLeft = head.blocks;
        m_item.partsLeft = head.parts;
        m_item.partSize = head.size;
        if (!NewBuffer(head.size, __LINE__))
            return DropBin();
        data = head.data;
    } else {
        data = zevo::ReplyData(Buffer(), kReplyData);
    }
    if (!Append(data)) {
        UploadFailed();
        return DropBin();
    }
    if (m_item.blocksLeft > 0) {
        --m_item.blocksLeft;
        return false;
    }
    if (m_item.cursor != m_item.partSize) {
        UploadFailed();
        return DropBin();
    }
    // The first part replaces whatever lies there; later parts are appended.
    if (!SaveItem(m_item.part > 0))
        return true;
    ++m_item.part;
    if (m_item.partsLeft == 0)
        return true;
    --m_item.partsLeft;
    m_item.partStart = true;
    m_item.blocksLeft = 0;
    m_item.file.reset();
    return false;
}

bool ZIDE_ZEVO_LDT_DUMP::DropBin()
{
    // Parts already on the card are no image without the rest.
    char path[LDT_MAX_PATH];
    if (m_item.part > 0 && ItemPath(m_item.folder, m_item.name, m_item.ext, path))
        Host()->DeleteTree(path);
    return true;
}

// ---------------------------------------------------------------------------
// Paths and the D-register store

bool ZIDE_ZEVO_LDT_DUMP::ItemPath(const char* folder, const char* name, const char* ext,
                                  char (&out)[LDT_MAX_PATH]) const
{
    return GetItemPath(folder, name, ext, out, LDT_MAX_PATH);
}

bool ZIDE_ZEVO_LDT_DUMP::MakeItemFolder(const char* folder)
{
    char path[LDT_MAX_PATH];
    return ItemPath(folder, "", "", path) && MakeNewDirectory(path);
}

void ZIDE_ZEVO_LDT_DUMP::SaveDreg()
{
    char path[LDT_MAX_PATH];
    const bool formed = ItemPath("PRG/RXDATA/", "$DREG", "", path);
    if (!formed || !MakeItemFolder("PRG/RXDATA/") || !m_dreg->Save(StorageRoot(), path))
        AddFileSaveError("$DREG", "");
}
