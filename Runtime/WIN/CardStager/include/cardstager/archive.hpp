// The project archive (".vzj") saved by the screen editor: a 2048-byte header,
// an entry count, a directory of (size, unused, offset) triples and, per entry,
// a 256-byte name followed by the content. Every offset and size is checked
// against the archive's real size before anything is read or allocated.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vexa/bytes.hpp"

namespace cardstager {

inline constexpr uint8_t kArchiveTag = 3;
inline constexpr std::size_t kHeaderSize = 2048;
inline constexpr std::size_t kDirEntrySize = 12;
inline constexpr std::size_t kNameSize = 256;

// Random access to the archive's bytes.
class ArchiveSource {
public:
    virtual ~ArchiveSource() = default;
    virtual uint64_t size() const = 0;
    // Reads exactly out.size() bytes at offset; false when they are not all there.
    virtual bool read(uint64_t offset, vexa::MutableByteSpan out) = 0;
};

class MemorySource final : public ArchiveSource {
public:
    explicit MemorySource(vexa::ByteSpan data) : data_(data) {}
    uint64_t size() const override { return data_.size(); }
    bool read(uint64_t offset, vexa::MutableByteSpan out) override;

private:
    vexa::ByteSpan data_;
};

struct ArchiveEntry {
    std::string name;        // the stored name, up to its NUL
    uint32_t size = 0;       // content size S
    uint64_t content = 0;    // absolute offset of the content
};

enum class EntryRead {
    Ok,
    OutOfRange,      // the directory slot, the name or the content lies past the end
    Unterminated,    // no NUL in the 256-byte name field
    ReadFailed,
};

class ProjectArchive {
public:
    explicit ProjectArchive(ArchiveSource& src);

    // Tag and status need 2 bytes; the count needs 2052.
    bool has_tag() const { return has_tag_; }
    uint8_t tag() const { return tag_; }
    uint8_t status() const { return status_; }
    bool has_count() const { return has_count_; }
    uint32_t count() const { return count_; }
    // The whole directory lies inside the archive.
    bool directory_fits() const { return dir_fits_; }

    EntryRead entry(uint32_t index, ArchiveEntry& out);
    // Reads [from, from + out.size()) of an entry's content.
    bool read_content(const ArchiveEntry& e, uint64_t from, vexa::MutableByteSpan out);
    // First entry named `name` (case ignored); stops at the first unreadable slot.
    bool find(std::string_view name, ArchiveEntry& out);
    bool read_header(vexa::MutableByteSpan out);  // the first 2048 bytes

    ArchiveSource& source() { return src_; }

private:
    ArchiveSource& src_;
    bool has_tag_ = false, has_count_ = false, dir_fits_ = false;
    uint8_t tag_ = 0, status_ = 0;
    uint32_t count_ = 0;
};

// A name that may be written into a folder: not empty, not "." or "..",
// no separator, no drive or stream colon.
bool safe_entry_name(std::string_view name);

enum class ArchiveProblem { None, BadTag, Truncated, EntryOutOfRange, UnterminatedName, UnsafeName, Unreadable };

struct ArchiveCheck {
    ArchiveProblem problem = ArchiveProblem::None;
    uint32_t index = 0;   // the entry at fault
    std::string name;     // its name when it has one
    bool ok() const { return problem == ArchiveProblem::None; }
};

// Everything the unpacking will touch, checked before a single file is written.
ArchiveCheck check_archive(ProjectArchive& a);

}  // namespace cardstager
