// The owner of one file descriptor, and whole-buffer reads and writes on one.
#pragma once

#include <string>
#include <string_view>

namespace vexa {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept
    {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        const int f = fd_;
        fd_ = -1;
        return f;
    }
    // Closes the one held (if any) and takes `fd`.
    void reset(int fd = -1);
    // Closes and reports what close said: false when data may not have reached the file.
    bool close();

private:
    int fd_ = -1;
};

// Writes every byte, riding out short writes and signals; false on an error
// (EAGAIN included: meant for blocking descriptors).
bool write_all(int fd, std::string_view data);
// Reads until end of file; false when a read failed (what came before is kept).
bool read_all(int fd, std::string& out);

}  // namespace vexa
