#include "pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vcpbus {

Pty Pty::create(std::string& error)
{
    Pty p;
    vexa::UniqueFd m(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    char name[128];
    if (!m.valid() || grantpt(m.get()) != 0 || unlockpt(m.get()) != 0 || ptsname_r(m.get(), name, sizeof name) != 0) {
        error = std::string("cannot make a pty: ") + std::strerror(errno);
        return p;
    }
    // Clients get a raw line by default: echo or newline mapping on the slave
    // would bounce or change the bytes the other side sent.
    vexa::UniqueFd s(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios t{};
    if (!s.valid() || tcgetattr(s.get(), &t) != 0) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        return p;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL;
    if (tcsetattr(s.get(), TCSANOW, &t) != 0) {
        error = std::string("cannot set up ") + name + ": " + std::strerror(errno);
        return p;
    }
    s.reset();  // from now on the master sees a hang-up until a client opens
    p.master_ = std::move(m);
    p.slave_ = name;
    return p;
}

bool Pty::hung_up() const
{
    pollfd p{master_.get(), 0, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
}

bool Pty::reset_slave(bool drop_unread) const
{
    const bool nobody = hung_up();  // else a client opened again already: leave its bytes
    vexa::UniqueFd s(::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (s.valid()) {
        ioctl(s.get(), TIOCNXCL);  // a privileged opener passes an exclusive slave
        if (nobody && drop_unread) tcflush(s.get(), TCIFLUSH);
        return true;
    }
    // Locked, and nobody has it open: the client that locked it is gone.
    return !(errno == EBUSY && hung_up());
}

bool replace_symlink(const std::filesystem::path& link, const std::string& target)
{
    auto tmp = link;
    tmp += ".new" + std::to_string(getpid());
    ::unlink(tmp.c_str());
    if (::symlink(target.c_str(), tmp.c_str()) != 0) return false;
    if (::rename(tmp.c_str(), link.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool is_pty_link(const std::filesystem::path& link)
{
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec))) return false;
    const auto target = std::filesystem::read_symlink(link, ec);
    return !ec && target.string().rfind("/dev/pts/", 0) == 0;
}

}  // namespace vcpbus
