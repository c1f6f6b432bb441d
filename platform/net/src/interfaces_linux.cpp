#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vexa/net/interfaces.hpp"

namespace vexa::net {
namespace {

uint32_t host_order(const sockaddr* sa)
{
    sockaddr_in in{};
    std::memcpy(&in, sa, sizeof in);
    return ntohl(in.sin_addr.s_addr);
}

// RAII for the list getifaddrs hands out.
struct IfAddrs {
    ifaddrs* list = nullptr;
    ~IfAddrs()
    {
        if (list != nullptr) freeifaddrs(list);
    }
};

}  // namespace

std::vector<Interface> ipv4_interfaces()
{
    std::vector<Interface> out;
    IfAddrs addrs;
    if (getifaddrs(&addrs.list) != 0) return out;
    for (const ifaddrs* a = addrs.list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_UP) == 0) continue;
        Interface i;
        i.name = a->ifa_name != nullptr ? a->ifa_name : "";
        i.address = host_order(a->ifa_addr);
        // A point-to-point link may come without a mask: treat it as a network of one.
        i.netmask = a->ifa_netmask != nullptr ? host_order(a->ifa_netmask) : 0xFFFFFFFF;
        i.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        out.push_back(std::move(i));
    }
    return out;
}

bool enter_private_network(std::string& why)
{
    if (::unshare(CLONE_NEWNET) != 0) {
        why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    if (ok) {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    }
    if (!ok) why = std::string("bringing lo up: ") + std::strerror(errno);
    ::close(fd);
    return ok;
}

}  // namespace vexa::net
