/*
 * Lists the IPv4 interfaces that are up, and moves the process into a network namespace of its own
 * with loopback up. ipv4_interfaces walks the getifaddrs list, which IfAddrs frees on every
 * return, and turns each address and mask into host order. enter_private_network first unshares
 * the network namespace directly, then tries again inside a user namespace mapped to the caller's
 * ids, and finally sets IFF_UP on lo. Each failing step leaves its name and strerror in `why`.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vexa/net/interfaces.hpp"
#include "vexa/unique_fd.hpp"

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

// Opens an existing file only. Returns false when the file cannot be opened or fully written,
// leaving errno for the caller's message.
bool write_file(const char* path, const std::string& text)
{
    const vexa::UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
    return fd.valid() && vexa::write_all(fd.get(), text);
}

}  // namespace

std::vector<Interface> ipv4_interfaces()
{
    std::vector<Interface> out;
    IfAddrs addrs;
    if (getifaddrs(&addrs.list) != 0) return out;
    for (const ifaddrs* a = addrs.list; a != nullptr; a = a->ifa_next) {
        // Entries without an address, non-IPv4 families and interfaces that are down are all
        // skipped.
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
    // Root makes the namespace directly; others through a user namespace of their own,
    // as root inside it (a single-threaded process only).
    if (::unshare(CLONE_NEWNET) != 0) {
        const std::string uid_map = "0 " + std::to_string(::getuid()) + " 1";
        const std::string gid_map = "0 " + std::to_string(::getgid()) + " 1";
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            why = std::string("unshare(CLONE_NEWNET), also in a user namespace: ") + std::strerror(errno);
            return false;
        }
        // The kernel refuses gid_map from an unprivileged writer until setgroups is denied, so
        // this order matters. The maps make uid and gid 0 inside stand for the caller's ids.
        if (!write_file("/proc/self/setgroups", "deny") || !write_file("/proc/self/uid_map", uid_map) ||
            !write_file("/proc/self/gid_map", gid_map)) {
            why = std::string("mapping the user namespace: ") + std::strerror(errno);
            return false;
        }
    }
    const vexa::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        why = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    // Reads the current flags first, so that setting IFF_UP keeps the others.
    bool ok = ::ioctl(fd.get(), SIOCGIFFLAGS, &req) == 0;
    if (ok) {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
        ok = ::ioctl(fd.get(), SIOCSIFFLAGS, &req) == 0;
    }
    if (!ok) why = std::string("bringing lo up: ") + std::strerror(errno);
    return ok;
}

}  // namespace vexa::net
