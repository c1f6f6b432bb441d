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

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::ReadSource(const char* folder, const char* name, const char* ext,
                                                         uint8_t flags, uint16_t next)
{
    m_read = Read::Source;
    m_afterRead = next;
    if (CreateSourceFileRead(folder, name, ext, (flags & kRelease) != 0, (flags & kSave) != 0,
                             (flags & kReport) != 0))
        return Poll::Sent;
    // A name no request can carry: the item is not there to be read.
    if (flags & kReport)
        AddFileDumpError(name, ext);
    return EndItem();
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::EndItem()
{
    return FinishRead() ? Poll::Done : Poll::Next;
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::WalkMap(uint16_t record, std::size_t skip, std::size_t length,
                                                      uint16_t next)
{
    // The map just read becomes the walked file; a missing map, record or
    // whole entry ends the step.
    m_file.second = std::move(m_file.file);
    const std::span<uint8_t> payload =
        m_file.second ? m_file.second->GetPacketPayload(record) : std::span<uint8_t>();
    m_walk = zevo::MapWalk(payload, skip, length);
    if (!m_walk.HasEntry())
        return EndWalk();
    m_subStep = next;
    return Poll::Next;
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::EndWalk()
{
    m_walk = {};
    m_file.second.reset();
    return Poll::Done;
}

// ---------------------------------------------------------------------------
// Starting a data item

void ZIDE_ZEVO_LDT_DUMP::SetItem(std::string_view name, const char* folder, const char* ext, Read read,
                                 uint16_t next)
{
    m_file.file.reset();
    m_file.done = 0;
    m_file.cursor = 0;
    zevo::CopyName(name, m_file.name);
    std::snprintf(m_file.folder, sizeof m_file.folder, "%s", folder);
    std::snprintf(m_file.ext, sizeof m_file.ext, "%s", ext);
    m_read = read;
    m_afterRead = next;
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StartRegisters(uint8_t kind, uint32_t total, std::string_view name)
{
    SetItem(name, "PRG/RXDATA/", "", Read::Registers, kStepDone);
    m_file.total = total;
    m_file.kind = kind;
    m_file.received = 2;
    return CreateDataRequest();
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StartLocalRegs(std::string_view owner, uint16_t count, bool function,
                                                             uint16_t next)
{
    SetItem(owner, "", "", Read::LocalRegs, next);
    m_file.total = count;
    m_file.kind = zevo::kRegD;
    m_file.received = 2;
    m_function = function;
    m_dwgCode = {};
    if (!function)
        ParseDwgCode(owner, m_dwgCode);
    return CreateDataRequest();
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StartTable(const zevo::TableInfo& table, uint16_t next)
{
    SetItem(table.name, "PRG/TBLDATA/", ".TDT", Read::Table, next);
    m_file.total = table.rows;
    m_file.kind = table.cols;
    m_file.received = table.size;
    m_file.fileType = table.columnFlag;
    m_items = 0;
    m_table = {table.rows, table.cols, table.size, table.columnFlag != 0};
    m_colSizes.clear();
    if (m_table.differing) {
        const std::span<uint8_t> columns = m_kept->GetPacketPayload(zevo::kRecColumns);
        if (!zevo::ReadColumnSizes(std::as_bytes(columns), table.cols, m_colSizes)) {
            AddFileDumpError(m_file.name, m_file.ext);
            return EndItem();
        }
    }
    if (table.rows == 0 && table.size == 0) {
        // An empty table is one empty record, with nothing to ask for.
        if (NewComposed(zevo::kRecTableData, 0))
            SaveComposed();
        return EndItem();
    }
    return CreateDataRequest();
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StartBin(std::string_view name, const char* folder, const char* ext,
                                                       uint16_t next)
{
    SetItem(name, folder, ext, Read::Bin, next);
    m_file.firstBlock = 1;
    m_file.newPart = 0;
    m_file.blocks = 0;
    m_file.fileType = 0;  // parts still to come
    m_items = 0;          // parts written
    m_binId = zevo::GetBinFileId(ext);
    return CreateDataRequest();
}

// ---------------------------------------------------------------------------
// Requests

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::CreateDataRequest()
{
    bool built = false;
    switch (m_read) {
    case Read::Registers:
    case Read::LocalRegs: {
        const auto kind = static_cast<uint8_t>(m_file.kind);
        const uint32_t boundary = m_read == Read::Registers ? zevo::GetRegBoundary(kind, RegCounts()) : 0;
        m_asked = zevo::NextRegCount(kind, m_file.done, m_file.total, boundary);
        const auto owner = zevo::LocalRegOwner(m_read == Read::LocalRegs, m_function, m_file.name, m_dwgCode);
        built = m_asked > 0 &&
                zevo::CreateRegReadPacket(Buffer(), owner.name, owner.dwg, kind, m_file.done, m_asked);
        break;
    }
    case Read::Table:
        built = zevo::NextTableWindow(m_table, m_colSizes, m_file.done, m_items, zevo::kTableReadMax, m_cut) &&
                zevo::CreateTableDataFileReadPacket(Buffer(), m_file.name, m_cut.window);
        break;
    case Read::Bin: {
        const bool first = m_file.firstBlock || m_file.newPart;
        built = zevo::CreateBinFileReadPacket(Buffer(), first ? 0 : m_file.blocks, m_file.name, m_file.fileType,
                                              m_binId);
        break;
    }
    default:
        break;
    }
    if (built)
        return Poll::Sent;
    // The item cannot be asked for as it stands.
    AddFileDumpError(m_file.name, m_file.ext);
    return EndItem();
}

// ---------------------------------------------------------------------------
// Replies

bool ZIDE_ZEVO_LDT_DUMP::ReplyFailed()
{
    const uint8_t code = zevo::GetReplyError(Buffer());
    if (code == 0)
        return false;
    AddReplyError(m_file.name, m_file.ext, code);
    return true;
}

bool ZIDE_ZEVO_LDT_DUMP::UploadFailed()
{
    AddFileDumpError(m_file.name, m_file.ext);
    return true;
}

bool ZIDE_ZEVO_LDT_DUMP::NewBuffer(uint32_t size, int line)
{
    CLdTransHostIf* host = Host();
    m_file.file = LdtMake<ZIDE_ZEVO_LDT_FILE>(host, host, StorageRoot());
    m_file.cursor = 0;
    if (!m_file.file)
        host->SystemErrorReport(kSource, line, "Memory allocate error!");
    // The file object reports its own failure; either way the item is missing.
    if (m_file.file && m_file.file->MemAlloc(size))
        return true;
    UploadFailed();
    return false;
}

bool ZIDE_ZEVO_LDT_DUMP::NewComposed(uint16_t record, uint16_t entries)
{
    // A size the file's 32-bit fields cannot hold is no table to read.
    if (m_file.received > UINT32_MAX - kComposedHead) {
        UploadFailed();
        return false;
    }
    if (!NewBuffer(m_file.received + kComposedHead, __LINE__))
        return false;
    tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
    h.id = record;
    h.count = entries;
    h.length = m_file.received + LDT_PACKET_HEADER_SIZE;
    WriteLdtPacketHeader(std::as_writable_bytes(m_file.file->Data()), LDT_FILE_HEAD_SIZE, h);
    m_file.cursor = kComposedHead;
    return true;
}

bool ZIDE_ZEVO_LDT_DUMP::Append(vexa::ByteSpan data)
{
    ZIDE_ZEVO_LDT_FILE* file = m_file.file.get();
    if (!file || m_file.cursor > file->GetSize() || data.size() > file->GetSize() - m_file.cursor)
        return false;
    if (!data.empty())
        std::memcpy(file->GetBuffer() + m_file.cursor, data.data(), data.size());
    m_file.cursor += static_cast<uint32_t>(data.size());
    return true;
}

bool ZIDE_ZEVO_LDT_DUMP::SaveItem(bool append)
{
    char path[LDT_MAX_PATH];
    const bool formed = ItemPath(m_file.folder, m_file.name, m_file.ext, path);
    if (formed && MakeItemFolder(m_file.folder) && (append ? m_file.file->Add(path) : m_file.file->Save(path)))
        return true;
    // The parts before are no dump of the item without this one (a failed
    // save removes its own file).
    if (formed && append)
        Host()->DeleteTree(path);
    AddFileSaveError(m_file.name, m_file.ext);
    return false;
}

void ZIDE_ZEVO_LDT_DUMP::SaveComposed()
{
    if (m_file.cursor != m_file.file->GetSize()) {
        UploadFailed();  // the replies did not fill what the map announced
        return;
    }
    m_file.file->SetFileHead(1);
    SaveItem(false);
}

bool ZIDE_ZEVO_LDT_DUMP::AppendRegisters(bool composed)
{
    if (ReplyFailed())
        return false;
    // A reply may carry fewer registers than asked, never more than are kept.
    const vexa::ByteSpan data = zevo::ReplyData(Buffer(), kRegReplyData);
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(data.size() / 2), m_asked);
    if (n == 0) {
        UploadFailed();
        return false;
    }
    if (!m_file.file) {
        m_file.received = m_file.total * 2;
        const bool made = composed ? NewComposed(zevo::GetRegPktId(static_cast<uint8_t>(m_file.kind)), 0)
                                   : NewBuffer(m_file.received, __LINE__);
        if (!made)
            return false;
    }
    if (!Append(data.first(n * 2))) {
        UploadFailed();
        return false;
    }
    m_file.done += n;
    return true;
}

bool ZIDE_ZEVO_LDT_DUMP::ProcessRegisters()
{
    if (!AppendRegisters(true))
        return true;
    if (m_file.done < m_file.total)
        return false;
    SaveComposed();
    return true;
}

bool ZIDE_ZEVO_LDT_DUMP::ProcessLocalRegs()
{
    if (!AppendRegisters(false))
        return true;
    if (m_file.done < m_file.total)
        return false;
    // Kept in memory until the programs are done; nothing goes to the card now.
    const uint8_t* bytes = m_file.file->GetBuffer();
    const bool kept = m_function ? m_dreg->AddFunc(m_file.name, m_file.cursor, bytes)
                                 : m_dreg->AddDwg(m_file.name, m_file.cursor, bytes);
    if (!kept)
        AddFileSaveError(m_file.name, m_file.ext);
    return true;
}

bool ZIDE_ZEVO_LDT_DUMP::ProcessTable()
{
    if (ReplyFailed())
        return true;
    // The window's bytes exactly, or the rows would not line up.
    const vexa::ByteSpan data = zevo::ReplyData(Buffer(), kReplyData);
    if (data.size() != m_cut.bytes)
        return UploadFailed();
    if (!m_file.file && !NewComposed(zevo::kRecTableData, static_cast<uint16_t>(m_file.total)))
        return true;
    if (!Append(data))
        return UploadFailed();
    zevo::AdvanceTableWindow(m_cut.window, m_table.cols, m_file.done, m_items);
    if (m_file.done < m_file.total)
        return false;
    SaveComposed();
    return true;
}

bool ZIDE_ZEVO_LDT_DUMP::ProcessBin()
{
    if (ReplyFailed())
        return DropBin();
    vexa::ByteSpan data;
    if (m_file.firstBlock || m_file.newPart) {
        zevo::BinPartHead head;
        // A part of no bytes is no image; asking again would not change it.
        if (!zevo::ReadBinPartHead(Buffer(), head) || head.size == 0) {
            UploadFailed();
            return DropBin();
        }
        m_file.firstBlock = 0;
        m_file.newPart = 0;
        m_file.blocks = head.blocks;
        m_file.fileType = head.parts;
        m_file.received = head.size;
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
    if (m_file.blocks > 0) {
        --m_file.blocks;
        return false;
    }
    if (m_file.cursor != m_file.received) {
        UploadFailed();
        return DropBin();
    }
    // The first part replaces whatever lies there; later parts are appended.
    if (!SaveItem(m_items > 0))
        return true;
    ++m_items;
    if (m_file.fileType == 0)
        return true;
    --m_file.fileType;
    m_file.newPart = 1;
    m_file.blocks = 0;
    m_file.file.reset();
    return false;
}

bool ZIDE_ZEVO_LDT_DUMP::DropBin()
{
    // Parts already on the card are no image without the rest.
    char path[LDT_MAX_PATH];
    if (m_items > 0 && ItemPath(m_file.folder, m_file.name, m_file.ext, path))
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
