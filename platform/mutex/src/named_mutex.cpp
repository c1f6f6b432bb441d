/*
 * Implements named mutexes as lock files held with flock under the machine root's run folder, and
 * the activation channel as a datagram Unix socket named like the lock file plus ".sock". Every
 * public entry reaches its path through lock_path, where name_ok runs, so a refused name becomes
 * an empty path and a failed call. create holds an exclusive non-blocking lock for the life of its
 * descriptor, while exists probes with a short-lived shared lock. SocketAddress lets both listen
 * and send_activation address a socket whose path is too long for sun_path.
 */
#include "vexa/named_mutex.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "vexa/bytes.hpp"
#include "vexa/machine_root.hpp"

namespace vexa {

namespace fs = std::filesystem;

namespace {

// Refuses empty names, a leading or trailing '/', NUL, and any empty, "." or ".." component;
// "a//b" fails on the empty part between the slashes, while "a/b" passes.
bool name_ok(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.back() == '/') return false;
    if (name.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    // The <= lets the component after the last '/' be checked too; start then runs to size()+1 and
    // the loop ends.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const auto part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// Only the creating side makes folders and the file, so exists never leaves a file behind. A
// failure in create_directories is ignored here and shows up as a failed open.
UniqueFd open_lock(const fs::path& p, bool create) {
    if (create) {
        std::error_code ec;
        fs::create_directories(p.parent_path(), ec);
    }
    return UniqueFd(::open(p.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600));
}

// sun_path holds about 107 bytes; a deeper root is reached through the
// folder's descriptor instead.
struct SocketAddress {
    sockaddr_un addr{};
    socklen_t len = 0;
    UniqueFd dir;

    bool set(const fs::path& p) {
        std::string s = p.string();
        // The >= leaves room for the terminating NUL.
        if (s.size() >= sizeof(addr.sun_path)) {
            dir.reset(::open(p.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!dir.valid()) return false;
            s = "/proc/self/fd/" + std::to_string(dir.get()) + "/" + p.filename().string();
            if (s.size() >= sizeof(addr.sun_path)) return false;
        }
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
        // Length is the family header plus the path and its NUL.
        len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + s.size() + 1);
        return true;
    }
    const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

fs::path socket_path(std::string_view name) {
    const fs::path lock = NamedMutex::lock_path(name);
    if (lock.empty()) return {};
    return fs::path(lock.string() + ".sock");
}

}  // namespace

fs::path NamedMutex::lock_path(std::string_view name) {
    if (!name_ok(name)) return {};
    // A '/' in the name turns into subfolders under run.
    return machine_root() / "run" / fs::path(std::string(name));
}

MutexStatus NamedMutex::create(std::string_view name) {
    // Closing first means a failed create leaves this object owning nothing.
    close();
    const fs::path p = lock_path(name);
    if (p.empty()) return MutexStatus::error;
    UniqueFd fd = open_lock(p, true);
    if (!fd.valid()) return MutexStatus::error;
    // exists() probes with a brief shared lock; a few quick retries keep such
    // a probe from passing for an owner.
    for (int attempt = 0; flock(fd.get(), LOCK_EX | LOCK_NB) != 0; ++attempt) {
        if (errno == EINTR) continue;
        const bool held = errno == EWOULDBLOCK;
        if (held && attempt < 3) {
            timespec ts{0, 2'000'000};
            nanosleep(&ts, nullptr);
            continue;
        }
        return held ? MutexStatus::already_exists : MutexStatus::error;
    }
    // The hold lasts exactly as long as this descriptor stays open.
    fd_ = std::move(fd);
    return MutexStatus::created;
}

void NamedMutex::close() {
    // The lock file stays: removing it would race with a new owner's flock.
    fd_.reset();
}

bool NamedMutex::exists(std::string_view name) {
    const fs::path p = lock_path(name);
    if (p.empty()) return false;
    const UniqueFd fd = open_lock(p, false);
    if (!fd.valid()) return false;
    int rc;
    do {
        rc = flock(fd.get(), LOCK_SH | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    // The shared lock fails with EWOULDBLOCK only while someone holds it exclusively. If it
    // succeeds, it is dropped when fd closes on return; any other error counts as not held.
    return rc != 0 && errno == EWOULDBLOCK;
}

ActivationServer::~ActivationServer() { close(); }

bool ActivationServer::listen(std::string_view name) {
    close();
    const fs::path p = socket_path(name);
    if (p.empty()) return false;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    SocketAddress a;
    if (!a.set(p)) return false;
    // The socket is non-blocking, so take returns nullopt on an empty queue instead of waiting.
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return false;
    ::unlink(p.c_str());  // a dead owner's socket
    if (::bind(fd.get(), a.sa(), a.len) != 0) return false;
    ::chmod(p.c_str(), 0600);
    // path_ is kept so close can remove the socket file.
    fd_ = std::move(fd);
    path_ = p;
    return true;
}

std::optional<std::uint32_t> ActivationServer::take() {
    if (!fd_.valid()) return std::nullopt;
    for (;;) {
        // The buffer is larger than a message, so an oversized datagram reads as more than 4 bytes
        // and is skipped rather than cut down to a valid-looking 4.
        std::byte buf[8];
        const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n != 4) continue;  // not one of ours; drop it
        std::uint32_t v = 0;
        // Little-endian, matching store_le32 in send_activation.
        load_le32(ByteSpan(buf, 4), 0, v);
        return v;
    }
}

// The file is unlinked only if this object was listening, so closing an idle server leaves another
// owner's socket alone.
void ActivationServer::close() {
    if (fd_.valid()) {
        fd_.reset();
        ::unlink(path_.c_str());
    }
    path_.clear();
}

// Fails when the socket file is missing or nothing is bound to it; succeeds only when all 4 bytes
// go out.
bool send_activation(std::string_view name, std::uint32_t message) {
    const fs::path p = socket_path(name);
    if (p.empty()) return false;
    SocketAddress a;
    if (!a.set(p)) return false;
    const UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return false;
    std::byte buf[4];
    store_le32(MutableByteSpan(buf, 4), 0, message);
    ssize_t n;
    do {
        n = ::sendto(fd.get(), buf, sizeof buf, MSG_NOSIGNAL, a.sa(), a.len);
    } while (n < 0 && errno == EINTR);
    return n == 4;
}

}  // namespace vexa
