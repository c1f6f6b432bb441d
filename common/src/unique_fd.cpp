/*
 * Owns one file descriptor and reads or writes whole buffers on a descriptor, retrying calls
 * interrupted by signals.
 */
#include "vexa/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace vexa {

void UniqueFd::reset(int fd)
{
    // Resetting to the descriptor already held keeps it open instead of closing the one that is
    // then kept.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

bool UniqueFd::close()
{
    if (fd_ < 0) return true;
    const int r = ::close(release());
    return r == 0 || errno == EINTR;  // after EINTR the descriptor is gone on Linux
}

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool read_all(int fd, std::string& out)
{
    char buf[4096];
    for (;;) {
        // Returns true only at end of file, when read gives 0; data read before an error stays
        // appended to out.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return n == 0;
    }
}

}  // namespace vexa
