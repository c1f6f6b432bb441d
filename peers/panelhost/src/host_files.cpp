/*
 * Implements the module's file services over the storage folders. Every path call goes through
 * resolve, which turns the module's native text (CP932 when Japanese, otherwise CP1252) into
 * UTF-8, normalizes it, refuses paths outside the roots, and matches each missing component
 * ignoring letter case or by its generated 8.3 name. Open files and directory searches live in two
 * maps keyed by handles from one counter that starts at 1, so 0 can report failure. A search takes
 * a sorted snapshot of the matching names in findFirst and hands them out one per call.
 */
#include "host_files.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "vexa/text.hpp"

namespace fs = std::filesystem;

namespace panelhost {

namespace {

// Each byte goes through unsigned char, because passing a negative char to toupper is undefined.
std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool sameName(const std::string& a, const std::string& b)
{
    return upper(a) == upper(b);
}

// A folder that cannot be read gives an empty list, since the error code is swallowed. Sorting
// keeps short-name numbering the same on every call.
std::vector<std::string> listNames(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A short form is needed when the base is empty or longer than 8, the extension longer than 3, the
// name has more than one dot, or it holds a space or a byte with the high bit set; "program
// file.txt" needs one for its space and its 12-byte base.
bool needsShortName(const std::string& name)
{
    const auto dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || std::count(name.begin(), name.end(), '.') > 1)
        return true;
    return std::any_of(name.begin(), name.end(), [](char c) { return c == ' ' || (c & 0x80); });
}

// Keeps only letters, digits, '_', '-' and '$', upper-cased, and cuts the stem to 6 to leave room
// for "~n" and the extension to 3; "My Report.text" gives MYREPO and TEX.
std::string shortStem(const std::string& name, std::string& ext)
{
    const auto dot = name.rfind('.');
    std::string stem, e;
    for (std::size_t i = 0; i < name.size() && (dot == std::string::npos || i < dot); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (std::isalnum(c) || c == '_' || c == '-' || c == '$')
            stem += static_cast<char>(std::toupper(c));
    }
    if (dot != std::string::npos)
        for (std::size_t i = dot + 1; i < name.size() && e.size() < 3; ++i) {
            const unsigned char c = static_cast<unsigned char>(name[i]);
            if (std::isalnum(c) || c == '_' || c == '-' || c == '$')
                e += static_cast<char>(std::toupper(c));
        }
    ext = e;
    return stem.substr(0, 6);
}

// A storage folder as absolute path without a trailing separator ("CF/" is
// "CF": the module adds its own, and a root must compare equal to itself);
// empty for none.
fs::path storagePath(const fs::path& root)
{
    if (root.empty())
        return {};
    std::error_code ec;
    // absolute resolves against the working folder, and lexically_normal folds away . and ..
    // without touching the disk, so the folder need not exist yet.
    fs::path full = fs::absolute(root, ec).lexically_normal();
    if (ec)
        return {};
    // "/abs/CF/" has an empty file name and is cut to "/abs/CF"; "/" has no relative part and
    // stays as it is.
    if (!full.has_filename() && full.has_relative_path())
        full = full.parent_path();
    return full;
}

// A file position as the module's 32-bit services give it: -1 for an error
// and for what 32 bits cannot hold, never a position cut short.
int32_t position(long at)
{
    return at < 0 || at > INT32_MAX ? -1 : static_cast<int32_t>(at);
}

}  // namespace

std::string shortName(const std::string& name, const std::vector<std::string>& siblings)
{
    if (!needsShortName(name))
        return upper(name);
    // "Program Notes.txt" sorted after "Program Files.txt" shares the stem PROGRA and the
    // extension TXT with it, so it becomes PROGRA~2.TXT.
    std::string ext;
    const std::string stem = shortStem(name, ext);
    int index = 0;
    for (const std::string& s : siblings) {  // siblings are sorted: the n-th long name with this stem gets ~n
        if (!needsShortName(s))
            continue;
        std::string e2;
        if (shortStem(s, e2) == stem && e2 == ext) {
            ++index;
            if (s == name)
                break;
        }
    }
    // index stays zero only when no sibling, the name itself included, had the same stem and
    // extension.
    if (index == 0)
        index = 1;
    return stem + "~" + std::to_string(index) + (ext.empty() ? "" : "." + ext);
}

// Greedy matching that backtracks to the last '*': on a mismatch the star takes one more character
// of the name and matching resumes just after the star.
bool wildcardMatch(const std::string& pattern, const std::string& name)
{
    // This shortcut lets "*.*" match names without a dot, which the general loop would reject for
    // lack of a '.'.
    if (pattern == "*.*" || pattern == "*")
        return true;
    std::size_t p = 0, n = 0, star = std::string::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || std::toupper(static_cast<unsigned char>(pattern[p])) ==
                                                           std::toupper(static_cast<unsigned char>(name[n])))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // Once the name is used up, trailing stars can match nothing and are skipped.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::string HostFiles::toUtf8(const char* native) const
{
    if (!native)
        return {};
    // A null input gives an empty string, which resolve then rejects.
    return vexa::u8(vexa::to_utf16(native, japanese_ ? vexa::Codepage::Cp932 : vexa::Codepage::Cp1252));
}

bool HostFiles::toNative(const std::string& utf8, char* out, uint32_t size) const
{
    if (!out || size == 0)
        return false;
    // The bounded form writes a terminated string that fits in size; false means it had to cut,
    // and out then holds only a prefix.
    const auto info = vexa::from_utf16(vexa::u16(utf8), japanese_ ? vexa::Codepage::Cp932 : vexa::Codepage::Cp1252,
                                       std::span<char>(out, size));
    return !info.truncated;
}

// p counts as inside when its path relative to a root is non-empty and does not start with "..".
// The root itself gives "." and counts; a relative p against an absolute root gives an empty
// result and fails.
bool HostFiles::inside(const fs::path& p) const
{
    for (const fs::path& root : roots_) {
        if (root.empty())
            continue;
        auto rel = p.lexically_relative(root);
        if (!rel.empty() && *rel.begin() != "..")
            return true;
    }
    return false;
}

// Absent storages, meaning empty paths or ones that cannot be made absolute, are dropped, so
// roots_ holds only absolute folders.
void HostFiles::setRoots(const std::vector<fs::path>& roots)
{
    roots_.clear();
    for (const fs::path& root : roots)
        if (const fs::path full = storagePath(root); !full.empty())
            roots_.push_back(full);
}

bool HostFiles::rootText(const fs::path& root, char* out, uint32_t size) const
{
    const fs::path full = storagePath(root);
    return !full.empty() && out && size > 0 && toNative(full.string(), out, size);
}

fs::path HostFiles::resolve(const char* native) const
{
    std::string path = toUtf8(native);
    // The module separates with backslashes; here they become '/'.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty())
        return {};
    // Normalizing before the inside check folds ".." away, so "/cf/../etc" is judged as "/etc" and
    // refused.
    const fs::path wanted = fs::path(path).lexically_normal();
    if (!inside(wanted))
        return {};
    // Walk down from the root, matching each missing component by letter
    // case or by short name.
    fs::path real = wanted.root_path();
    for (const auto& part : wanted.relative_path()) {
        const std::string name = part.string();
        if (name.empty() || name == ".")
            continue;
        std::error_code ec;
        // An exact name wins, and the folder is listed only when it is missing.
        if (fs::exists(real / name, ec)) {
            real /= name;
            continue;
        }
        const auto siblings = listNames(real);
        auto hit = std::find_if(siblings.begin(), siblings.end(), [&](const std::string& s) { return sameName(s, name); });
        // Short names are tried only when no sibling matches ignoring case.
        if (hit == siblings.end())
            hit = std::find_if(siblings.begin(), siblings.end(),
                               [&](const std::string& s) { return sameName(shortName(s, siblings), name); });
        // A component found nowhere is kept as written, so a path to a file or folder that is yet
        // to be created still resolves.
        real /= hit == siblings.end() ? name : *hit;
    }
    return inside(real) ? real : fs::path();
}

LdtFile HostFiles::open(const char* path, uint32_t mode)
{
    const fs::path p = resolve(path);
    if (p.empty())
        return 0;
    // Write creates or truncates, and read-write first opens an existing file for update; any
    // other mode reads.
    const char* how = mode == LDT_OPEN_WRITE ? "wb" : mode == LDT_OPEN_READWRITE ? "r+b" : "rb";
    std::FILE* f = std::fopen(p.c_str(), how);
    if (!f && mode == LDT_OPEN_READWRITE)
        f = std::fopen(p.c_str(), "w+b");
    if (!f)
        return 0;
    // Files and searches draw handles from the same counter, so their handles do not coincide.
    const LdtFile h = next_++;
    // The map entry owns the FILE, which fclose closes when the entry goes, and also when the
    // HostFiles is destroyed.
    files_.emplace(h, std::unique_ptr<std::FILE, int (*)(std::FILE*)>(f, &std::fclose));
    return h;
}

int32_t HostFiles::read(LdtFile file, void* buffer, uint32_t length)
{
    auto it = files_.find(file);
    // A null buffer is allowed only together with length 0.
    if (it == files_.end() || (!buffer && length))
        return -1;
    // The count from fread can be short at end of file; only an unknown handle or a null buffer
    // gives -1.
    return static_cast<int32_t>(std::fread(buffer, 1, length, it->second.get()));
}

int32_t HostFiles::write(LdtFile file, const void* data, uint32_t length)
{
    auto it = files_.find(file);
    if (it == files_.end() || (!data && length))
        return -1;
    return static_cast<int32_t>(std::fwrite(data, 1, length, it->second.get()));
}

int32_t HostFiles::seek(LdtFile file, int32_t offset, int origin)
{
    auto it = files_.find(file);
    if (it == files_.end())
        return -1;
    // Any unknown origin falls back to SEEK_SET.
    const int whence = origin == LDT_SEEK_CUR ? SEEK_CUR : origin == LDT_SEEK_END ? SEEK_END : SEEK_SET;
    if (std::fseek(it->second.get(), offset, whence) != 0)
        return -1;
    // The new position is reported through position(), so a position beyond 32 bits gives -1.
    return position(std::ftell(it->second.get()));
}

bool HostFiles::close(LdtFile file)
{
    auto it = files_.find(file);
    if (it == files_.end())
        return false;
    // Buffered bytes reach the card only here: a full card shows in the close.
    std::FILE* f = it->second.release();
    // The pointer was released just before, so erasing the entry does not close the FILE; fclose
    // then runs once and its result is returned.
    files_.erase(it);
    return std::fclose(f) == 0;
}

int32_t HostFiles::size(LdtFile file)
{
    auto it = files_.find(file);
    if (it == files_.end())
        return -1;
    std::FILE* f = it->second.get();
    // The size is the end position found by seeking there; the old position is restored, so at 10
    // in a 100-byte file it returns 100 and stays at 10.
    const long pos = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    const long end = std::ftell(f);
    std::fseek(f, pos, SEEK_SET);
    return position(end);
}

bool HostFiles::fillFind(Find& f, LdtFindData* out)
{
    // next moves on before the conversion, so a skipped name is never retried; false only when the
    // list runs out.
    while (f.next < f.names.size()) {
        const std::size_t i = f.next++;
        // Clearing the record first leaves no text from a longer earlier name.
        std::memset(out, 0, sizeof *out);
        if (!toNative(f.names[i], out->name, sizeof out->name) ||
            !toNative(f.folder + f.names[i], out->path, sizeof out->path))
            continue;  // a name the module could not hold is passed over
        out->attributes = f.dirs[i] ? LDT_ATTR_DIRECTORY : 0;
        return true;
    }
    return false;
}

LdtFind HostFiles::findFirst(const char* pattern, LdtFindData* out)
{
    if (!out)
        return 0;
    std::string text = toUtf8(pattern);
    const auto cut = text.find_last_of("/\\");
    const std::string folder = cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
    const std::string mask = cut == std::string::npos ? text : text.substr(cut + 1);
    // The folder goes back to native text because resolve takes native input.
    char nativeFolder[LDT_MAX_PATH];
    if (!toNative(folder, nativeFolder, sizeof nativeFolder))
        return 0;
    const fs::path dir = resolve(nativeFolder);
    std::error_code ec;
    // A pattern with no folder part converts to an empty path and fails here.
    if (dir.empty() || !fs::is_directory(dir, ec))
        return 0;
    Find f;
    f.folder = folder;
    // "." and ".." are offered first when the mask matches them, because a directory_iterator
    // never yields them.
    for (const char* dot : {".", ".."})
        if (wildcardMatch(mask, dot)) {
            f.names.push_back(dot);
            f.dirs.push_back(true);
        }
    for (const std::string& name : listNames(dir)) {
        if (!wildcardMatch(mask, name))
            continue;
        f.names.push_back(name);
        // dirs runs parallel to names; is_directory gives false on an error, so an entry that
        // cannot be read counts as a file.
        f.dirs.push_back(fs::is_directory(dir / name, ec));
    }
    // A search that matched nothing, or whose every name failed to convert, returns 0 and is never
    // stored.
    if (!fillFind(f, out))
        return 0;
    const LdtFind h = next_++;
    finds_.emplace(h, std::move(f));
    return h;
}

bool HostFiles::findNext(LdtFind find, LdtFindData* out)
{
    auto it = finds_.find(find);
    // A search that has run out stays in finds_ until findClose.
    return it != finds_.end() && out && fillFind(it->second, out);
}

void HostFiles::findClose(LdtFind find)
{
    // Erasing by key does nothing for an unknown handle.
    finds_.erase(find);
}

bool HostFiles::exists(const char* path)
{
    const fs::path p = resolve(path);
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

bool HostFiles::makeDirectory(const char* path)
{
    const fs::path p = resolve(path);
    if (p.empty())
        return false;
    std::error_code ec;
    fs::create_directories(p, ec);
    // Success is judged by the folder existing afterwards, so a folder that was already there also
    // counts.
    return fs::is_directory(p, ec);
}

bool HostFiles::deleteTree(const char* path)
{
    const fs::path p = resolve(path);
    std::error_code ec;
    if (p.empty() || !fs::exists(p, ec))
        return false;
    // The walk in resolve drops empty components, so a root written with a trailing separator
    // still gives the exact stored root path here.
    for (const fs::path& root : roots_)
        if (p == root)
            return false;  // a storage root itself stays
    fs::remove_all(p, ec);
    return !ec;
}

bool HostFiles::getShortName(const char* path, char* out, uint32_t size)
{
    const fs::path p = resolve(path);
    std::error_code ec;
    if (p.empty() || !fs::exists(p, ec))
        return false;
    // The short name is worked out among the sorted names of the file's own folder, the same list
    // resolve uses to match short names.
    return toNative(shortName(p.filename().string(), listNames(p.parent_path())), out, size);
}

}  // namespace panelhost
