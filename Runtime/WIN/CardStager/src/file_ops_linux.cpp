/*
 * Implements the POSIX file operations: archive reads use positioned reads on a regular file whose
 * size is fixed at open, and writes go through a sink that remembers its first failure and syncs
 * on close. Directory queries, creation, removal, rename and directory sync wrap std::filesystem
 * or system calls, reporting failure as false or an empty result instead of throwing. create_in
 * opens files relative to a directory descriptor and will not write through a symlink at the final
 * name; copy_file_into chains open_read and create_in to copy one file in 64 KiB chunks.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "cardstager/file_ops.hpp"
#include "vexa/unique_fd.hpp"

namespace cardstager {

namespace fs = std::filesystem;

namespace {

class FileSource final : public ArchiveSource {
public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, vexa::MutableByteSpan out) override
    {
        // Checking offset first keeps size_ - offset from wrapping; with size 100, offset 90 and a
        // 20-byte span the read is refused.
        if (offset > size_ || out.size() > size_ - offset) return false;
        std::size_t done = 0;
        while (done < out.size()) {
            // pread carries its own offset, so the descriptor's position is never moved and the
            // loop simply resumes after a short read.
            const ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done,
                                      static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;  // the file shrank under us
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    vexa::UniqueFd fd_;
    uint64_t size_;
};

class FdSink final : public FileSink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    bool write(vexa::ByteSpan data) override
    {
        std::size_t done = 0;
        while (ok_ && done < data.size()) {
            const ssize_t n = ::write(fd_.get(), data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A zero-byte write counts as failure so the loop cannot spin; once ok_ is false every
            // later write and close reports failure without touching the descriptor.
            if (n <= 0) ok_ = false;
            else done += static_cast<std::size_t>(n);
        }
        return ok_;
    }
    bool close() override
    {
        // A second close returns the recorded result.
        if (!fd_.valid()) return ok_;
        // fsync runs only after successful writes, so true means the data was handed to storage.
        if (ok_ && ::fsync(fd_.get()) != 0) ok_ = false;
        if (!fd_.close()) ok_ = false;
        return ok_;
    }

private:
    vexa::UniqueFd fd_;
    bool ok_ = true;
};

}  // namespace

bool LinuxFileOps::exists(const Path& p)
{
    struct stat st {};
    // lstat does not follow links, so a dangling symlink counts as existing.
    return !p.empty() && ::lstat(p.c_str(), &st) == 0;
}

bool LinuxFileOps::is_directory(const Path& p)
{
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

bool LinuxFileOps::make_directories(const Path& p)
{
    std::error_code ec;
    if (p.empty()) return false;
    fs::create_directories(p, ec);
    // Judged by the final state, so a directory that already existed also gives true.
    return fs::is_directory(p, ec);
}

void LinuxFileOps::remove_tree(const Path& p)
{
    std::error_code ec;
    if (!p.empty()) fs::remove_all(p, ec);  // does not follow symlinks
}

bool LinuxFileOps::rename(const Path& from, const Path& to)
{
    return !from.empty() && !to.empty() && ::rename(from.c_str(), to.c_str()) == 0;
}

bool LinuxFileOps::sync_dir(const Path& dir)
{
    vexa::UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return d.valid() && ::fsync(d.get()) == 0;
}

std::vector<std::string> LinuxFileOps::list_files(const Path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // is_regular_file follows links, so the symlink test is what keeps linked files out; an
        // iteration error ends the listing with the names gathered so far, sorted for a stable
        // order.
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::unique_ptr<ArchiveSource> LinuxFileOps::open_read(const Path& p)
{
    // Non-blocking so that a FIFO named as a project cannot hang the copy.
    vexa::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    return std::make_unique<FileSource>(fd.release(), static_cast<uint64_t>(st.st_size));
}

std::unique_ptr<FileSink> LinuxFileOps::create_in(const Path& dir, const std::string& name)
{
    if (!safe_entry_name(name)) return nullptr;
    vexa::UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d.valid()) return nullptr;
    constexpr int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    vexa::UniqueFd f(::openat(d.get(), name.c_str(), flags, 0644));
    // O_NOFOLLOW makes openat fail with ELOOP when the final name is a symlink; the recreate adds
    // O_EXCL so anything placed there after the unlink makes it fail rather than be followed.
    if (!f.valid() && errno == ELOOP) {
        // A symlink sits at the name: replace the link itself.
        if (::unlinkat(d.get(), name.c_str(), 0) == 0) f.reset(::openat(d.get(), name.c_str(), flags | O_EXCL, 0644));
    }
    if (!f.valid()) return nullptr;
    return std::make_unique<FdSink>(f.release());
}

bool copy_file_into(FileOps& fs, const Path& src, const Path& dir, const std::string& name)
{
    auto in = fs.open_read(src);
    if (!in) return false;
    auto out = fs.create_in(dir, name);
    if (!out) return false;
    vexa::Bytes buf(64 * 1024);
    bool ok = true;
    for (uint64_t at = 0; ok && at < in->size();) {
        const auto n = static_cast<std::size_t>(std::min<uint64_t>(buf.size(), in->size() - at));
        const auto chunk = vexa::MutableByteSpan(buf).first(n);
        ok = in->read(at, chunk) && out->write(chunk);
        at += n;
    }
    // close still runs after a failed chunk but then skips fsync; an empty source yields an empty
    // file.
    return out->close() && ok;
}

}  // namespace cardstager
