// Controller steps every transfer screen shares: the status check, one source
// file read or written block by block, CPU and load control, the flash save
// and the PLC information.
#include <cstdio>
#include <cstring>

#include "ZOR_ZEVO_LDT.h"
#include "ZOR_ZEVO_LDT_BLOCK.h"
#include "ZOR_ZEVO_LDT_SCREEN.h"

namespace {

// These values are only passed to SystemErrorReport by NewFile, to tag where an allocation failed.
constexpr const char* kSource = "LadderTrans/Drivers/ZOR_ZEVO/src/ZOR_ZEVO_LDT_SCREEN";
constexpr int kWriteObjectLine = 1195;
constexpr int kReadObjectLine = 1493;
// kFixed fills the unnamed second parameter of the packet builders, which do not use it.
constexpr uint8_t kFixed = 7;
// This is the record of "$PCDEF" whose payload ProcessPlcInfo gives to ReadRegCounts.
constexpr uint16_t kPcDefRecord = 0x1000;

// A null src counts as empty, and snprintf always ends dst with a terminator. The result is false
// when src does not fit: a 9-character name in char[9] gives len 9, which is not < 9, and leaves a
// cut copy.
template <std::size_t N>
bool CopyText(char (&dst)[N], const char* src)
{
    const char* s = src ? src : "";
    const std::size_t len = std::strlen(s);
    std::snprintf(dst, N, "%s", s);
    return len < N;
}

}  // namespace

LdtFilePtr ZIDE_ZEVO_LDT_SCREEN::NewFile(const char* path, int line)
{
    CLdTransHostIf* host = Host();
    // With a path the file is tied to that path for Open and CheckFormat. Without one it is an
    // in-memory buffer for a read. Callers must check for null.
    LdtFilePtr file = path ? LdtMake<ZIDE_ZEVO_LDT_FILE>(host, host, m_root, path)
                           : LdtMake<ZIDE_ZEVO_LDT_FILE>(host, host, m_root);
    if (!file && host)
        host->SystemErrorReport(kSource, line, "Memory allocate error!");
    return file;
}

uint8_t ZIDE_ZEVO_LDT_SCREEN::GetFileType(const char* folder, const char* name)
{
    // A null folder or name is looked up as an empty string.
    return zevo::GetFileType(folder ? folder : "", name ? name : "");
}

// ---------------------------------------------------------------------------
// Status check

bool ZIDE_ZEVO_LDT_SCREEN::CreateStatusCheckPacket()
{
    return zevo::CreateStatusCheckPacket(Buffer());
}

void ZIDE_ZEVO_LDT_SCREEN::ProcessStatusCheckPacket()
{
    const uint8_t wasKnown = m_cpuKnown, wasRunning = m_cpuRunning;
    // Clearing m_cpuKnown first means an error or a reply without a status word leaves the state
    // unknown. Bit 0x02 of the word means running.
    m_cpuKnown = 0;
    const uint8_t code = zevo::GetReplyError(Buffer());
    if (code == 0 && m_driver->Request().hostResult == 0) {
        uint16_t word = 0;
        if (zevo::ReplyStatusWord(Buffer(), word)) {
            m_cpuKnown = 1;
            m_cpuRunning = (word & 0x02) != 0 ? 1 : 0;
        }
    }
    if (code != 0) {
        // Polling while idle would list the same answer again and again.
        const bool repeat = m_step == 0 && m_pollError != nullptr && m_pollError == m_errorTail &&
                            m_pollErrorCode == code;
        if (!repeat) {
            AddReplyError("Status", "", code);
            // An error is remembered only while idle (m_step 0), as the list's tail. Once anything
            // else is listed, the same code is listed again.
            m_pollError = m_step == 0 ? m_errorTail : nullptr;
            m_pollErrorCode = code;
        }
    }
    // The status box is redrawn only when the known or running state changed.
    if (wasKnown != m_cpuKnown || wasRunning != m_cpuRunning)
        DrawStatusBoxCurrent();
}

// ---------------------------------------------------------------------------
// Source file read

bool ZIDE_ZEVO_LDT_SCREEN::CreateSourceFileRead(const char* folder, const char* name, const char* ext,
                                                bool releaseAfter, bool saveToFile, bool reportErrors)
{
    // firstBlock makes the first request ask for block 0, and the reply to it sets m_file.blocks.
    m_file.firstBlock = 1;
    m_file.file.reset();
    m_file.blocks = 0;
    m_file.fileType = GetFileType(folder, name);
    m_file.releaseAfter = releaseAfter ? 1 : 0;
    m_file.saveToFile = saveToFile ? 1 : 0;
    m_file.reportErrors = reportErrors ? 1 : 0;
    // A name the request cannot carry (over 8 characters) is refused, not cut.
    if (!CopyText(m_file.folder, folder) || !CopyText(m_file.name, name) || !CopyText(m_file.ext, ext))
        return false;
    return CreateSourceFileRead();
}

bool ZIDE_ZEVO_LDT_SCREEN::CreateSourceFileRead()
{
    // The block number is 0 at first, then m_file.blocks, which ProcessSourceFileRead counts down
    // once per reply.
    return CreateSourceFileReadPacket(m_file.firstBlock ? 0 : m_file.blocks, kFixed, m_file.fileType, m_file.name);
}

bool ZIDE_ZEVO_LDT_SCREEN::CreateSourceFileReadPacket(uint8_t block, uint8_t, uint8_t fileType, const char* name)
{
    return zevo::CreateSourceFileReadPacket(Buffer(), block, fileType, name ? name : "");
}

// Ends the item when its data cannot be kept: it counts as not uploaded,
// whether or not its absence would have been listed.
bool ZIDE_ZEVO_LDT_SCREEN::SourceReadFinished()
{
    m_file.file.reset();
    AddFileDumpError(m_file.name, m_file.ext);
    return true;
}

// Returns true once the item is over (finished, failed or absent) and false after sending the next
// block's request. A reply error is listed; a host failure ends the item without listing.
bool ZIDE_ZEVO_LDT_SCREEN::ProcessSourceFileRead()
{
    const vexa::MutableByteSpan buffer = Buffer();
    const uint8_t code = zevo::GetReplyError(buffer);
    if (code != 0) {
        AddReplyError(m_file.name, m_file.ext, code);
        return true;
    }
    if (m_driver->Request().hostResult != 0)
        return true;
    const vexa::ByteSpan data = zevo::ReplyData(buffer, 16);
    if (m_file.firstBlock) {
        m_file.firstBlock = 0;
        m_file.received = 0;
        // The first reply announces how many blocks remain, and the whole buffer is sized from
        // that count with SourceReadCapacity.
        m_file.blocks = zevo::ReplyBlocksRemaining(buffer);
        // An empty first block means the controller has no such file. It is listed only if
        // reportErrors is set.
        if (data.empty()) {
            if (m_file.reportErrors)
                AddFileDumpError(m_file.name, m_file.ext);
            return true;
        }
        m_file.file = NewFile(nullptr, kReadObjectLine);
        if (!m_file.file || !m_file.file->MemAlloc(zevo::SourceReadCapacity(m_file.blocks)))
            return SourceReadFinished();
    }
    ZIDE_ZEVO_LDT_FILE* file = m_file.file.get();
    // Written as a subtraction so that received plus size cannot overflow.
    if (!file || data.size() > file->GetSize() - m_file.received)
        return SourceReadFinished();  // more than the controller announced
    if (!data.empty())
        std::memcpy(file->GetBuffer() + m_file.received, data.data(), data.size());
    m_file.received += static_cast<uint32_t>(data.size());
    if (m_file.blocks != 0) {
        --m_file.blocks;
        if (CreateSourceFileRead())
            Transmit();
        return false;
    }
    // Without saving, the file is trimmed to the bytes received and kept in m_file.file, unless
    // releaseAfter is set, so the caller can read it. When saving, the folder is made before the
    // file's path is built.
    if (!m_file.saveToFile) {
        file->SetSize(m_file.received);
    } else {
        char folder[LDT_MAX_PATH], path[LDT_MAX_PATH];
        const bool saved = GetItemPath(m_file.folder, "", "", folder, LDT_MAX_PATH) && MakeNewDirectory(folder) &&
                           GetItemPath(m_file.folder, m_file.name, m_file.ext, path, LDT_MAX_PATH) &&
                           file->Save(path, m_file.received);
        if (!saved)
            AddFileSaveError(m_file.name, m_file.ext);
    }
    if (m_file.releaseAfter)
        m_file.file.reset();
    return true;
}

// ---------------------------------------------------------------------------
// Source file write

bool ZIDE_ZEVO_LDT_SCREEN::CreateSourceFileWrite(const char* folder, const char* name, const char* ext,
                                                 bool releaseAfter, bool reportErrors)
{
    m_file.file.reset();
    char path[LDT_MAX_PATH];
    // A path that cannot be built is listed only for files whose errors are reported.
    if (!GetItemPath(folder, name, ext, path, LDT_MAX_PATH)) {
        if (reportErrors)
            AddFileOpenError(name, ext);
        return false;
    }
    m_file.file = NewFile(path, kWriteObjectLine);
    if (!m_file.file) {
        AddFileOpenError(name, ext);  // not sent for want of memory: the transfer is not whole
        return false;
    }
    if (!m_file.file->Open()) {
        // Optional files may be absent; one that is there and cannot be read is listed.
        if (reportErrors || Host()->FileExists(path))
            AddFileOpenError(name, ext);
        m_file.file.reset();
        return false;
    }
    // The 8-bit block number counts at most 256 blocks.
    if (!m_file.file->CheckFormat() || zevo::SourceBlockCount(m_file.file->GetSize()) > 256) {
        AddFileFormatError(name, ext);
        m_file.file.reset();
        return false;
    }
    m_file.cursor = 0;
    // This is the index of the last block: a size of exactly two blocks gives 1, and one byte more
    // gives 2. Blocks are sent from this index down to 0 while the cursor moves up.
    m_file.blocks = static_cast<uint8_t>((m_file.file->GetSize() - 1) / zevo::kSourceBlockSize);
    m_file.fileType = GetFileType(folder, name);
    m_file.releaseAfter = releaseAfter ? 1 : 0;
    m_file.reportErrors = reportErrors ? 1 : 0;
    m_file.saveToFile = 0;
    if (!CopyText(m_file.folder, folder) || !CopyText(m_file.name, name) || !CopyText(m_file.ext, ext)) {
        m_file.file.reset();
        return false;
    }
    return CreateSourceFileWrite();
}

bool ZIDE_ZEVO_LDT_SCREEN::CreateSourceFileWrite()
{
    const ZIDE_ZEVO_LDT_FILE* file = m_file.file.get();
    if (!file)
        return false;
    const uint32_t size = file->GetSize();
    uint32_t length = zevo::kSourceBlockSize;
    // Every block is full except block 0, the last sent, which carries the remainder. With 2.5
    // blocks of data, blocks 2 and 1 are full and block 0 is half.
    if (m_file.blocks == 0 && size % zevo::kSourceBlockSize != 0)
        length = size % zevo::kSourceBlockSize;
    // A block that would pass the end of the buffer is refused.
    if (m_file.cursor > size || length > size - m_file.cursor)
        return false;
    return CreateSourceFileWritePacket(m_file.blocks, kFixed, m_file.fileType, m_file.name, size, length,
                                       file->GetBuffer() + m_file.cursor, zevo::GetWriteFlag(m_file.ext));
}

bool ZIDE_ZEVO_LDT_SCREEN::CreateSourceFileWritePacket(uint8_t block, uint8_t, uint8_t fileType, const char* name,
                                                       uint32_t size, uint32_t length, const uint8_t* data,
                                                       bool flag)
{
    // Null data gives an empty span.
    const vexa::ByteSpan bytes(reinterpret_cast<const std::byte*>(data), data ? length : 0);  // NOLINT
    return zevo::CreateSourceFileWritePacket(Buffer(), block, fileType, name ? name : "", size, bytes, flag);
}

bool ZIDE_ZEVO_LDT_SCREEN::ProcessSourceFileWrite()
{
    const uint8_t code = zevo::GetReplyError(Buffer());
    if (code != 0) {
        AddReplyError(m_file.name, m_file.ext, code);
        return true;
    }
    if (m_driver->Request().hostResult != 0)
        return true;
    // Each good reply moves the cursor one block and sends the next. The item ends after block 0's
    // reply.
    if (m_file.blocks != 0) {
        --m_file.blocks;
        m_file.cursor += zevo::kSourceBlockSize;
        if (CreateSourceFileWrite())
            Transmit();
        return false;
    }
    if (m_file.releaseAfter)
        m_file.file.reset();
    return true;
}

// ---------------------------------------------------------------------------
// CPU and load control, flash save, PLC information

bool ZIDE_ZEVO_LDT_SCREEN::CreateCpuControlPacket(bool run)
{
    return zevo::CreateCpuControlPacket(Buffer(), run);
}

bool ZIDE_ZEVO_LDT_SCREEN::CreateLoadControlPacket(bool open)
{
    return zevo::CreateLoadControlPacket(Buffer(), open);
}

bool ZIDE_ZEVO_LDT_SCREEN::CreateLoadControlPacket(uint8_t operation, uint8_t phase)
{
    return zevo::CreateLoadControlPacket(Buffer(), operation, phase);
}

bool ZIDE_ZEVO_LDT_SCREEN::CreateFlashSave()
{
    switch (m_subStep) {
    case 0:
        // The progress popup is opened once, and ProcessFlashSave closes it.
        if (m_state.flashWindow == 0) {
            m_state.flashWindow = OpenPopup(200, 100, Text(u"Save to Flash Memory", u"フラッシュ保存"));
            if (m_state.flashWindow != 0)
                DrawTextAt(m_state.flashWindow, 40, 50, Text(u"Saving", u"保存しています"));
        }
        // Sub step 0 reads "$PCDEF", discarding it afterwards. Sub step 1 sends the load control
        // packet with operation 2, phase 1.
        return CreateSourceFileRead("PRG/TDEF/", "$PCDEF", "", true, false, true);
    case 1:
        return CreateLoadControlPacket(2, 1);
    default:
        return false;
    }
}

bool ZIDE_ZEVO_LDT_SCREEN::ProcessFlashSave()
{
    // The read may take several replies, and only its end moves on to sub step 1. The load control
    // reply closes the popup and finishes the step.
    if (m_subStep == 0) {
        if (ProcessSourceFileRead())
            m_subStep = 1;
        return false;
    }
    ClosePopup(m_state.flashWindow);
    m_stepDone = 1;
    return true;
}

bool ZIDE_ZEVO_LDT_SCREEN::CreatePlcInfo()
{
    switch (m_subStep) {
    case 0:
        return CreatePlcInfoPacket();
    case 1:
        // "$PCDEF" is kept in memory (releaseAfter false) so that ProcessPlcInfo can read the
        // register counts out of it.
        return CreateSourceFileRead("PRG/TDEF/", "$PCDEF", "", false, false, true);
    default:
        return false;
    }
}

bool ZIDE_ZEVO_LDT_SCREEN::CreatePlcInfoPacket()
{
    return zevo::CreatePlcInfoPacket(Buffer());
}

bool ZIDE_ZEVO_LDT_SCREEN::ProcessPlcInfo()
{
    // The step goes on to the "$PCDEF" read even when the PLC information reply failed. In that
    // case the error is listed and the stored information is left unchanged.
    if (m_subStep == 0) {
        const uint8_t code = zevo::GetReplyError(Buffer());
        if (code == 0 && m_driver->Request().hostResult == 0)
            ProcessPlcInfoPacket();
        if (code != 0)
            AddReplyError("PlcInfo", "", code);
        m_subStep = 1;
        return false;
    }
    if (ProcessSourceFileRead()) {
        // The counts are replaced only when the record parses; otherwise the earlier counts stay.
        // The file is then released. Completion is reported through m_stepDone, and the result is
        // always false.
        if (m_file.file) {
            const std::span<uint8_t> record = m_file.file->GetPacketPayload(kPcDefRecord);
            zevo::RegCounts counts;
            if (zevo::ReadRegCounts(std::as_bytes(record), counts))
                m_state.regCounts = counts;
            m_file.file.reset();
        }
        m_stepDone = 1;
    }
    return false;
}

bool ZIDE_ZEVO_LDT_SCREEN::ProcessPlcInfoPacket()
{
    const vexa::ByteSpan info = zevo::ReplyData(Buffer(), 16);
    // Copies at most kPlcInfoSize bytes and fills the rest with zeros when the reply is shorter.
    for (std::size_t i = 0; i < zevo::kPlcInfoSize; ++i)
        m_state.plcInfo[i] = i < info.size() ? static_cast<uint8_t>(info[i]) : 0;
    return true;
}

bool ZIDE_ZEVO_LDT_SCREEN::GetRegFileName(uint8_t kind, char* name, uint32_t capacity)
{
    const std::string_view file = zevo::GetRegFileName(kind);
    if (!name || capacity == 0)
        return false;
    // The name is cut to the capacity. The result is false when the kind has no name or the name
    // did not fit.
    std::snprintf(name, capacity, "%.*s", static_cast<int>(file.size()), file.data());
    return !file.empty() && file.size() < capacity;
}

uint16_t ZIDE_ZEVO_LDT_SCREEN::GetRegPktId(uint8_t kind)
{
    return zevo::GetRegPktId(kind);
}

uint32_t ZIDE_ZEVO_LDT_SCREEN::GetRegDataCount(uint8_t kind)
{
    // The count comes from m_state.regCounts, so it depends on the PLC information step having
    // read "$PCDEF".
    return zevo::GetRegDataCount(kind, m_state.regCounts);
}
