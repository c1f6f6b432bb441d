// The storage and folder browser of the load and dump screens: a storage (CF
// card or USB storage) and, on it, the folder the transfer reads or writes.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "ZOR_ZEVO_LDT.h"
#include "ZOR_ZEVO_LDT_SCREEN.h"

namespace {

// Compared against GetPathLenFromRoot of the entered folder path, which counts the slash after the
// root and the trailing slash.
constexpr uint32_t kEnterLimit = 79;   // beyond the root, with 8 to spare for an item
constexpr uint32_t kFolderLimit = 80;  // beyond the root, for a new folder
// Native name given to the extra last entry; DrawFileList shows a localized text in its place.
constexpr const char* kMakeDirName = "Make Dir >>";
// Rows the list box shows at once; scrolling moves m_firstVisible by one entry.
constexpr int kRows = 4;
constexpr std::size_t kNameSize = 16;

void CopyName(char (&dst)[kNameSize], const char* src)
{
    // Truncates to 15 characters and always terminates; a null source gives an empty name.
    std::snprintf(dst, kNameSize, "%s", src ? src : "");
}

// Only a to z are folded to upper case; all other bytes must match exactly, and both strings must
// end together.
bool SameAsciiBlind(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return *a == *b;
}

// snprintf into a path buffer; false when the result did not fit.
template <class... Args>
bool FormatPath(char* out, std::size_t capacity, const char* format, Args... args)
{
    const int n = std::snprintf(out, capacity, format, args...);
    // snprintf returns the length it wanted to write, so a value at or above capacity means the
    // path was cut.
    return n >= 0 && static_cast<std::size_t>(n) < capacity;
}

// Each '/'-separated component must pass zevo::IsPlainName; an empty folder passes, and a trailing
// '/' leaves nothing further to check.
bool IsPlainFolder(std::string_view folder)
{
    while (!folder.empty()) {
        const std::size_t end = folder.find('/');
        if (!zevo::IsPlainName(folder.substr(0, end)))
            return false;
        if (end == std::string_view::npos)
            break;
        folder.remove_prefix(end + 1);
    }
    return true;
}

}  // namespace

bool ZIDE_ZEVO_LDT_SCREEN::GetChosenFolder(char* out, uint32_t capacity) const
{
    // m_currentFolder is empty or ends in '/', so root "R", folder "A/" and selection "B" give
    // "R/A/B".
    return m_selectedName[0] != 0 &&
           FormatPath(out, capacity, "%s/%s%s", m_root, m_currentFolder, m_selectedName);
}

bool ZIDE_ZEVO_LDT_SCREEN::GetItemPath(const char* folder, const char* name, const char* ext, char* out,
                                       uint32_t capacity) const
{
    // folder is placed straight before name, so it must end in its own separator: folder "X/",
    // name "F", ext ".TXT" give "R/A/B/X/F.TXT".
    if (!IsPlainFolder(folder ? folder : "") || !zevo::IsPlainName(name ? name : ""))
        return false;
    return m_selectedName[0] != 0 &&
           FormatPath(out, capacity, "%s/%s%s/%s%s%s", m_root, m_currentFolder, m_selectedName,
                      folder ? folder : "", name ? name : "", ext ? ext : "");
}

void ZIDE_ZEVO_LDT_SCREEN::DrawFolderChoice(const char16_t* prompt, bool makeDirAllowed, const char16_t* button)
{
    const LdtWindow base = BaseWindow();
    DrawTextAt(base, 10, 70, prompt);
    DrawStrage(makeDirAllowed);
    DrawButtonAt(base, 189, 197, 307, 226, button);
    // The action button is touch id 8 in the screen list.
    AddTouch(LDT_LIST_SCREEN, 8, 189, 197, 307, 226, 1, base);
}

bool ZIDE_ZEVO_LDT_SCREEN::IsFolderChosen() const
{
    // The ".." entry can be selected but does not count as a chosen folder.
    return m_selected >= 0 && m_selectedName[0] != 0 && std::strcmp(m_selectedName, "..") != 0;
}

void ZIDE_ZEVO_LDT_SCREEN::DrawStrage(bool makeDirAllowed)
{
    // Set first, because the listing that EventStrageChanged starts reads both flags.
    m_state.makeDirAllowed = makeDirAllowed ? 1 : 0;
    m_state.folderListShown = 1;
    const LdtWindow base = BaseWindow();
    struct Choice {
        uint16_t id;
        int left, textX;
        const char16_t* text;
    };
    const Choice choices[] = {{LDT_ID_STORAGE_CF, 10, 26, Text(u"CF card", u"CFカード")},
                              {LDT_ID_STORAGE_USB, 115, 131, u"USB"}};
    for (const Choice& c : choices) {
        DrawTextAt(base, c.textX, 90, c.text);
        // The touch area runs from the radio button's left edge to the end of the text, measured
        // in text cells.
        const int end = c.textX + m_charWidth * m_manager->GetTextCells(c.text) - 1;
        AddTouch(LDT_LIST_SCREEN, c.id, c.left, 90, end, 90 + m_charHeight - 1, 1, base);
    }
    EventStrageChanged();
    DrawStatusBox();
}

void ZIDE_ZEVO_LDT_SCREEN::DrawStorageChoice()
{
    const LdtWindow base = BaseWindow();
    const LdtRect cf{10, 91, 22, 103};
    const LdtRect usb{115, 91, 127, 103};
    m_manager->DrawRadioButton(base, &cf, m_state.storage == 0);
    m_manager->DrawRadioButton(base, &usb, m_state.storage == 1);
}

void ZIDE_ZEVO_LDT_SCREEN::EventStrageChanged()
{
    // Switching storage always returns to its root.
    m_currentFolder[0] = 0;
    m_root[0] = 0;
    CLdTransHostIf* host = Host();
    bool found = false;
    if (m_state.storage == 1) {
        found = host->GetUsbRoot(m_root, LDT_MAX_PATH);
    } else {
        // Any storage value other than 1 is taken as the CF card.
        m_state.storage = 0;
        found = host->GetCfRoot(m_root, LDT_MAX_PATH);
    }
    if (!found)
        m_root[0] = 0;  // an absent storage lists nothing
    // Terminates the root even when the host filled the whole buffer.
    m_root[LDT_MAX_PATH - 1] = 0;
    DrawStorageChoice();
    EventPathChanged();
}

void ZIDE_ZEVO_LDT_SCREEN::EventPathChanged()
{
    // Clears the selection, the scroll position and the last tap, so a double tap cannot span a
    // folder change.
    m_selected = -1;
    m_selectedName[0] = 0;
    m_lastTap = 0;
    m_firstVisible = 0;
    // When no new folder is offered, the root opens with its PLCDATA folder selected if it exists;
    // SetDirSelect lists by itself, hence the early return.
    if (!m_state.makeDirAllowed && m_currentFolder[0] == 0) {
        char plcdata[LDT_MAX_PATH];
        if (FormatPath(plcdata, sizeof plcdata, "%s/PLCDATA", m_root) && SetDirSelect(plcdata))
            return;
    }
    EventListChanged();
}

template <class Visit>
uint32_t ZIDE_ZEVO_LDT_SCREEN::WalkFolder(Visit&& visit)
{
    CLdTransHostIf* host = Host();
    char pattern[LDT_MAX_PATH];
    if (m_root[0] == 0 || !FormatPath(pattern, sizeof pattern, "%s/%s*.*", m_root, m_currentFolder))
        return 0;
    LdtFindData found{};
    const LdtFind find = host->FindFirst(pattern, &found);
    if (find == 0)
        return 0;
    uint32_t count = 0;
    do {
        // The host-filled name and path are terminated before use.
        found.name[LDT_MAX_PATH - 1] = 0;
        found.path[LDT_MAX_PATH - 1] = 0;
        // Files and "." are skipped, and ".." only at the root, so the browser cannot climb above
        // it.
        if (!(found.attributes & LDT_ATTR_DIRECTORY) || std::strcmp(found.name, ".") == 0)
            continue;
        if (std::strcmp(found.name, "..") == 0 && m_currentFolder[0] == 0)
            continue;
        char shown[kNameSize] = {};
        if (std::strlen(found.name) > 8) {
            // A long name is listed by its 8.3 name; without one it cannot be shown.
            if (!host->GetShortName(found.path, shown, kNameSize))
                continue;
            shown[kNameSize - 1] = 0;
        } else {
            CopyName(shown, found.name);
        }
        visit(count, shown, static_cast<const char*>(found.path));
        ++count;
    } while (host->FindNext(find, &found));
    host->FindClose(find);
    // A folder without any sub-folder entry offers no new folder either.
    if (m_state.makeDirAllowed && count > 0) {
        // Always the last index, which IsMakeDirEntry relies on; its null path never matches in
        // SetDirSelect.
        visit(count, kMakeDirName, static_cast<const char*>(nullptr));
        ++count;
    }
    return count;
}

bool ZIDE_ZEVO_LDT_SCREEN::IsMakeDirEntry(uint32_t index) const
{
    // m_entryCount is the count from the last listing, including this entry.
    return m_state.makeDirAllowed && m_entryCount > 0 && index == m_entryCount - 1;
}

void ZIDE_ZEVO_LDT_SCREEN::EventListChanged()
{
    // Cleared first, so rows past the end of the list draw nothing.
    for (auto& name : m_visibleNames)
        name[0] = 0;
    m_entryCount = WalkFolder([&](uint32_t index, const char* name, const char*) {
        // All entries are counted, but only the kRows starting at m_firstVisible are kept.
        if (index >= m_firstVisible && index < m_firstVisible + kRows)
            CopyName(m_visibleNames[index - m_firstVisible], name);
    });
    DrawFileList();
}

void ZIDE_ZEVO_LDT_SCREEN::DrawFileList()
{
    // Old row and arrow touches go first, so rows left empty are not touchable.
    for (uint16_t id = LDT_ID_FOLDER_ROW0; id <= LDT_ID_FOLDER_DOWN; ++id)
        DeleteTouch(LDT_LIST_SCREEN, id);
    const LdtWindow base = BaseWindow();
    // With more than 4 entries the rows narrow to x 154 to leave room for the arrows.
    const bool scroll = m_entryCount > kRows;
    const LdtRect box{10, 110, 179, 231};
    m_manager->DrawListBox(base, &box, kRows, scroll, 30);
    for (int row = 0; row < kRows; ++row) {
        if (m_visibleNames[row][0] == 0)
            continue;
        const uint32_t index = m_firstVisible + static_cast<uint32_t>(row);
        // Rows are 29 pixels apart: row 2 spans y 169 to 197.
        const int top = 111 + 29 * row, bottom = 139 + 29 * row, right = scroll ? 154 : 179;
        char16_t text[kNameSize] = {};
        // A name that cannot be converted is drawn blank but stays touchable.
        if (m_driver->NativeToText(m_visibleNames[row], text, kNameSize) < 0)
            text[0] = 0;
        uint32_t color = LDT_BLACK;
        if (IsMakeDirEntry(index)) {
            LdtStrCpy16(text, kNameSize, Text(u"Make Dir >>", u"新規作成 >>"));
            FillRect(base, 10, top, right, bottom, LDT_DARK);
            color = LDT_WHITE;
        } else if (m_selected >= 0 && index == static_cast<uint32_t>(m_selected)) {
            FillRect(base, 10, top, right, bottom, LDT_DARK);
            color = LDT_WHITE;
        }
        DrawTextAt(base, 20, 117 + 29 * row, text, color);
        AddTouch(LDT_LIST_SCREEN, static_cast<uint16_t>(LDT_ID_FOLDER_ROW0 + row), 10, top, right, bottom, 1, base);
    }
    if (scroll) {
        // Registered with ack 0; EventListScrolled signals acceptance itself, and only when the
        // list moved.
        AddTouch(LDT_LIST_SCREEN, LDT_ID_FOLDER_UP, 154, 110, 179, 134, 0, base);
        AddTouch(LDT_LIST_SCREEN, LDT_ID_FOLDER_DOWN, 154, 206, 179, 231, 0, base);
    }
}

void ZIDE_ZEVO_LDT_SCREEN::EventListScrolled(bool up)
{
    const uint32_t before = m_firstVisible;
    // Example: with 6 entries the first visible index goes no further than 2.
    if (!up && m_entryCount > kRows && m_firstVisible < m_entryCount - kRows)
        ++m_firstVisible;
    else if (up && m_firstVisible > 0)
        --m_firstVisible;
    if (m_firstVisible == before)
        return;
    m_manager->SignalAccepted();
    EventListChanged();
}

void ZIDE_ZEVO_LDT_SCREEN::EventListSelected(uint8_t row)
{
    // Taps on empty rows are ignored.
    if (row >= kRows || m_visibleNames[row][0] == 0)
        return;
    CLdTransHostIf* host = Host();
    const uint32_t index = m_firstVisible + row;
    const uint32_t now = host->GetTick();
    // A double tap is a second tap on the already selected entry within LDT_DOUBLE_TAP_MS of the
    // first.
    const bool doubleTap = m_lastTap != 0 && m_selected >= 0 && static_cast<uint32_t>(m_selected) == index &&
                           host->TickDiff(m_lastTap, now) <= LDT_DOUBLE_TAP_MS;
    if (doubleTap) {
        char name[kNameSize];
        // Copied because entering a folder relists and clears m_visibleNames.
        CopyName(name, m_visibleNames[row]);
        EnterOrLeaveFolder(name);
        return;
    }
    // One tap on the new-folder entry opens the name dialog, limited to 8 characters;
    // CheckInputForDirectory decides when it closes.
    if (IsMakeDirEntry(index)) {
        m_lastTap = 0;
        m_driver->InputDialog(Text(u"Enter directory name", u"フォルダ名を入力してください"), u"", 8,
                              &CheckInputForDirectory, false, false, false);
        return;
    }
    m_lastTap = now != 0 ? now : 1;  // 0 means no tap
    m_selected = static_cast<int32_t>(index);
    CopyName(m_selectedName, m_visibleNames[row]);
    DrawFileList();
}

bool ZIDE_ZEVO_LDT_SCREEN::EnterOrLeaveFolder(const char* name)
{
    // ".." at the root does nothing and returns false.
    if (std::strcmp(name, "..") == 0) {
        if (m_currentFolder[0] == 0)
            return false;
        // Through UTF-16: a trail byte of a two-byte native character may look like "\".
        char16_t folder[LDT_MAX_PATH] = {};
        if (m_driver->NativeToText(m_currentFolder, folder, LDT_MAX_PATH) < 0)
            return false;
        // Example: "A/B/" has length 4; dropping its end separator gives 3, stepping back to the
        // previous separator gives 2, leaving "A/"; from "A/" the result is empty.
        uint32_t len = LdtStrLen16(folder);
        if (len > 0)
            --len;  // the separator that ends the last component
        while (len > 0 && folder[len - 1] != u'/' && folder[len - 1] != u'\\')
            --len;
        folder[len] = 0;
        if (m_driver->TextToNative(folder, m_currentFolder, LDT_MAX_PATH) < 0)
            m_currentFolder[0] = 0;
    } else {
        char path[LDT_MAX_PATH];
        if (!FormatPath(path, sizeof path, "%s/%s%s/", m_root, m_currentFolder, name) ||
            GetPathLenFromRoot(path) + 8 > kEnterLimit) {
            m_manager->SignalRejected();
            return false;
        }
        const std::size_t len = std::strlen(m_currentFolder);
        // This fits because the longer path with the root in front already fit in LDT_MAX_PATH.
        std::snprintf(m_currentFolder + len, LDT_MAX_PATH - len, "%s/", name);
    }
    EventPathChanged();
    return true;
}

bool ZIDE_ZEVO_LDT_SCREEN::CheckInputForDirectory(ZIDE_ZEVO_LDT_BASE* driver, const char16_t* text, bool accepted)
{
    // The cast takes driver to be the ZIDE_ZEVO_LDT; with no screen the dialog just closes.
    ZIDE_ZEVO_LDT_SCREEN* screen = static_cast<ZIDE_ZEVO_LDT*>(driver)->Screen();
    return screen ? screen->EventCheckInputForDirectory(text, accepted) : true;
}

bool ZIDE_ZEVO_LDT_SCREEN::EventCheckInputForDirectory(const char16_t* text, bool accepted)
{
    // Cancel closes the dialog and makes nothing.
    if (!accepted)
        return true;
    CLdTransHostIf* host = Host();
    bool ok = text && text[0] != 0;
    for (const char16_t* c = text; ok && *c; ++c)
        ok = !host->IsSeparator(*c) && *c != u'/' && *c != u'\\';
    char name[11] = {};
    char path[LDT_MAX_PATH];
    // Each step runs only if the ones before it passed: a non-empty native name within 11 bytes, a
    // path that fits and stays within the limit, no existing entry, then creation; false keeps the
    // dialog open.
    ok = ok && m_driver->TextToNative(text, name, sizeof name) > 0 &&
         FormatPath(path, sizeof path, "%s/%s%s", m_root, m_currentFolder, name) &&
         GetPathLenFromRoot(path) <= kFolderLimit && !host->FileExists(path) && MakeNewDirectory(path);
    if (!ok) {
        m_manager->SignalRejected();
        return false;
    }
    // Selects the new folder and scrolls it into view.
    SetDirSelect(path);
    return true;
}

bool ZIDE_ZEVO_LDT_SCREEN::MakeNewDirectory(const char* path)
{
    if (!path || path[0] == 0)
        return false;
    char folder[LDT_MAX_PATH];
    if (!FormatPath(folder, sizeof folder, "%s", path))
        return false;
    const std::size_t len = std::strlen(folder);
    // Drops one trailing separator; len is at least 1 because the path is not empty.
    if (folder[len - 1] == '/' || folder[len - 1] == '\\')
        folder[len - 1] = 0;
    if (GetPathLenFromRoot(folder) > kFolderLimit)
        return false;
    return Host()->MakeDirectory(folder);
}

uint32_t ZIDE_ZEVO_LDT_SCREEN::GetPathLenFromRoot(const char* path)
{
    const std::size_t len = path ? std::strlen(path) : 0;
    const std::size_t root = std::strlen(m_root);
    // Characters past the root: root "R" and path "R/A/" give 3; a path no longer than the root
    // gives 0.
    return len > root ? static_cast<uint32_t>(len - root) : 0;
}

bool ZIDE_ZEVO_LDT_SCREEN::SetDirSelect(const char* path)
{
    if (!path)
        return false;
    // Signed, so -1 can mark "not found" beside unsigned indexes.
    int64_t found = -1;
    char name[kNameSize] = {};
    const uint32_t count = WalkFolder([&](uint32_t index, const char* shown, const char* full) {
        // The first case-blind match of the full path wins.
        if (found < 0 && full && SameAsciiBlind(full, path)) {
            found = index;
            CopyName(name, shown);
        }
    });
    if (found < 0)
        return false;
    const uint32_t index = static_cast<uint32_t>(found);
    m_selected = static_cast<int32_t>(index);
    CopyName(m_selectedName, name);
    // The selection goes to the top row; with fewer than 4 entries nothing scrolls, and within the
    // last 3 entries the view pins to the end: 10 entries with index 8 give first visible 6.
    m_firstVisible = index;
    if (count < kRows)
        m_firstVisible = 0;
    else if (count - index + 1 <= 3)
        m_firstVisible = count - kRows;
    EventListChanged();
    return true;
}
