// The file operations of a copy, behind one small interface so the sequence
// can be driven against a fake that fails on demand.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cardstager/archive.hpp"

namespace cardstager {

using Path = std::filesystem::path;

class FileSink {
public:
    virtual ~FileSink() = default;
    virtual bool write(vexa::ByteSpan data) = 0;
    // True when every byte reached the disk (flushed, so that a file system that
    // finds itself full only when it writes back says so here).
    virtual bool close() = 0;
};

class FileOps {
public:
    virtual ~FileOps() = default;
    virtual bool exists(const Path& p) = 0;
    virtual bool is_directory(const Path& p) = 0;
    // Makes every missing folder on the way; true when p is a folder afterwards.
    virtual bool make_directories(const Path& p) = 0;
    // Deletes p with everything in it; symlinks are removed, never followed.
    virtual void remove_tree(const Path& p) = 0;
    // Renames within one file system, replacing a file or an empty folder at `to`.
    virtual bool rename(const Path& from, const Path& to) = 0;
    // Makes the entries of `dir` (new names, renames) last across a power loss.
    virtual bool sync_dir(const Path& dir) = 0;
    // Names of the regular files directly in dir (no subfolders, no symlinks), sorted.
    virtual std::vector<std::string> list_files(const Path& dir) = 0;
    virtual std::unique_ptr<ArchiveSource> open_read(const Path& p) = 0;
    // A new file `name` directly in dir, replacing an existing file; a symlink
    // at that name is replaced, never written through. Null on failure.
    virtual std::unique_ptr<FileSink> create_in(const Path& dir, const std::string& name) = 0;
};

// The real file system.
class LinuxFileOps final : public FileOps {
public:
    bool exists(const Path& p) override;
    bool is_directory(const Path& p) override;
    bool make_directories(const Path& p) override;
    void remove_tree(const Path& p) override;
    bool rename(const Path& from, const Path& to) override;
    bool sync_dir(const Path& dir) override;
    std::vector<std::string> list_files(const Path& dir) override;
    std::unique_ptr<ArchiveSource> open_read(const Path& p) override;
    std::unique_ptr<FileSink> create_in(const Path& dir, const std::string& name) override;
};

// Copies src into dir/name through the interface; false on any failure.
bool copy_file_into(FileOps& fs, const Path& src, const Path& dir, const std::string& name);

}  // namespace cardstager
