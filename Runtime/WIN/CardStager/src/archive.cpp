/*
 * Reads a project archive on demand through an ArchiveSource. The constructor takes the tag and
 * status from bytes 0 and 1 and the entry count from the four little-endian bytes at 2048. entry()
 * decodes one directory slot and its name each time it is called, and find, read_content and
 * check_archive are built on it. Every position is tested with fits before a read, so a short or
 * inconsistent archive gives an error value instead of a read past its end.
 */
#include "cardstager/archive.hpp"

#include <array>
#include <cstring>

#include "vexa/case_paths.hpp"

namespace cardstager {

namespace {

// True when n bytes starting at off lie inside size; subtracting instead of adding keeps off + n
// from wrapping, so size 10, off 8, n 3 fails because 3 > 2.
bool fits(uint64_t size, uint64_t off, uint64_t n) { return off <= size && n <= size - off; }

}  // namespace

bool MemorySource::read(uint64_t offset, vexa::MutableByteSpan out)
{
    if (!fits(data_.size(), offset, out.size())) return false;
    // Skipped for an empty out so that an empty span's pointer never reaches memcpy.
    if (!out.empty()) std::memcpy(out.data(), data_.data() + offset, out.size());
    return true;
}

ProjectArchive::ProjectArchive(ArchiveSource& src) : src_(src)
{
    std::array<std::byte, 2> head{};
    if (!src_.read(0, head)) return;
    has_tag_ = true;
    tag_ = std::to_integer<uint8_t>(head[0]);
    status_ = std::to_integer<uint8_t>(head[1]);
    std::array<std::byte, 4> n{};
    if (!src_.read(kHeaderSize, n)) return;
    has_count_ = true;
    vexa::load_le32(n, 0, count_);
    // The count is widened to 64 bits so that a count near 2^32 times 12 cannot wrap.
    dir_fits_ = fits(src_.size(), kHeaderSize + 4, uint64_t{count_} * kDirEntrySize);
}

EntryRead ProjectArchive::entry(uint32_t index, ArchiveEntry& out)
{
    if (!has_count_ || index >= count_) return EntryRead::OutOfRange;
    const uint64_t slot = kHeaderSize + 4 + uint64_t{index} * kDirEntrySize;
    std::array<std::byte, kDirEntrySize> d{};
    if (!fits(src_.size(), slot, d.size())) return EntryRead::OutOfRange;
    if (!src_.read(slot, d)) return EntryRead::ReadFailed;
    uint32_t size = 0, offset = 0;
    vexa::load_le32(d, 0, size);
    vexa::load_le32(d, 8, offset);
    // Offsets count from the end of the header: an offset of 100 puts the name at 2148 and the
    // content at 2404, and the whole 256 + size bytes must lie inside the archive.
    const uint64_t name_at = kHeaderSize + uint64_t{offset};
    if (!fits(src_.size(), name_at, kNameSize + uint64_t{size})) return EntryRead::OutOfRange;
    std::array<std::byte, kNameSize> name{};
    if (!src_.read(name_at, name)) return EntryRead::ReadFailed;
    const auto text = vexa::as_chars(name);
    const auto nul = text.find('\0');
    if (nul == std::string_view::npos) return EntryRead::Unterminated;
    out.name.assign(text.substr(0, nul));
    out.size = size;
    out.content = name_at + kNameSize;
    return EntryRead::Ok;
}

bool ProjectArchive::read_content(const ArchiveEntry& e, uint64_t from, vexa::MutableByteSpan out)
{
    if (!fits(e.size, from, out.size())) return false;
    return src_.read(e.content + from, out);
}

bool ProjectArchive::find(std::string_view name, ArchiveEntry& out)
{
    if (!has_count_) return false;
    for (uint32_t i = 0; i < count_; ++i) {
        ArchiveEntry e;
        const EntryRead r = entry(i, e);
        if (r == EntryRead::Unterminated) continue;  // cannot be the one asked for
        // Any other failure ends the search, so an entry after a bad slot is never found.
        if (r != EntryRead::Ok) return false;
        if (vexa::same_name_ignoring_case(e.name, name)) {
            out = std::move(e);
            return true;
        }
    }
    return false;
}

bool ProjectArchive::read_header(vexa::MutableByteSpan out)
{
    return out.size() == kHeaderSize && src_.read(0, out);
}

bool safe_entry_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("/\\:") == std::string_view::npos;
}

ArchiveCheck check_archive(ProjectArchive& a)
{
    ArchiveCheck c;
    // The checks run in this order, and the first problem found is returned with the index of the
    // entry at fault.
    if (!a.has_tag()) return {ArchiveProblem::Truncated, 0, {}};
    if (a.tag() != kArchiveTag) return {ArchiveProblem::BadTag, 0, {}};
    if (!a.has_count() || !a.directory_fits()) return {ArchiveProblem::Truncated, 0, {}};
    for (uint32_t i = 0; i < a.count(); ++i) {
        ArchiveEntry e;
        switch (a.entry(i, e)) {
        case EntryRead::Ok: break;
        case EntryRead::OutOfRange: return {ArchiveProblem::EntryOutOfRange, i, {}};
        case EntryRead::Unterminated: return {ArchiveProblem::UnterminatedName, i, {}};
        case EntryRead::ReadFailed: return {ArchiveProblem::Unreadable, i, {}};
        }
        if (!safe_entry_name(e.name)) return {ArchiveProblem::UnsafeName, i, e.name};
    }
    return c;
}

}  // namespace cardstager
