/*
 * Implements the library's C entry points over one Unix stream socket. Opening connects to the
 * panel socket under the machine root, and each pipe is a duplicate of that descriptor, so both
 * directions share one connection. Reads never wait, and writes wait only for room. A failure
 * returns -1 and stores a platform-style code in a thread-local value that usblink_last_error
 * reports, so it must be read on the calling thread before another call overwrites it. Reset and
 * setup only check the handle.
 */
#include "usblink/usblink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "vexa/machine_root.hpp"
#include "vexa/unique_fd.hpp"

#define USBLINK_API extern "C" __attribute__((visibility("default")))

namespace {

thread_local uint32_t last_error = 0;

// Storing the code and returning -1 lets every failure path end in a single return.
int32_t fail(uint32_t code)
{
    last_error = code;
    return -1;
}

// A write waits this long for room before it counts as failed.
constexpr int kWriteTimeoutMs = 5000;

// A zero-timeout poll never waits. POLLRDHUP reports a peer that shut its side, and a failing poll
// counts as gone.
bool peer_gone(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) < 0) return true;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0;
}

}  // namespace

USBLINK_API int32_t usblink_open(void)
{
    const std::string path = (vexa::machine_root() / "run/usb/panel").string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path also needs room for the terminator, so a path as long as the array is refused
    // rather than truncated.
    if (path.size() >= sizeof addr.sun_path) return fail(USBLINK_ERROR_GEN_FAILURE);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // UniqueFd closes the socket on every early return. Only a connected socket is released to the
    // caller.
    vexa::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return fail(USBLINK_ERROR_GEN_FAILURE);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)  // NOLINT: sockaddr API
        return fail(USBLINK_ERROR_DEVICE_NOT_CONNECTED);
    return fd.release();
}

USBLINK_API int32_t usblink_close(int32_t device)
{
    if (device < 0) return fail(USBLINK_ERROR_GEN_FAILURE);
    ::close(device);
    return 0;
}

USBLINK_API int32_t usblink_open_pipe(int32_t device, int32_t direction)
{
    if (device < 0 || (direction != 0 && direction != 1)) return fail(USBLINK_ERROR_GEN_FAILURE);
    if (peer_gone(device)) return fail(USBLINK_ERROR_DEVICE_NOT_CONNECTED);
    // Closing a pipe closes only this duplicate. The connection stays up until the device and
    // every pipe are closed.
    const int pipe = ::fcntl(device, F_DUPFD_CLOEXEC, 0);
    if (pipe < 0) return fail(USBLINK_ERROR_GEN_FAILURE);
    return pipe;
}

USBLINK_API int32_t usblink_reset(int32_t device) { return device < 0 ? fail(USBLINK_ERROR_GEN_FAILURE) : 0; }

USBLINK_API int32_t usblink_setup(int32_t device, int32_t, int32_t)
{
    return device < 0 ? fail(USBLINK_ERROR_GEN_FAILURE) : 0;
}

USBLINK_API int32_t usblink_read(int32_t pipe, void* buffer, uint32_t capacity, uint32_t* read)
{
    if (read) *read = 0;
    if (pipe < 0 || buffer == nullptr || read == nullptr) return fail(USBLINK_ERROR_GEN_FAILURE);
    // This is the only success that leaves *read at 0, and the socket is not touched.
    if (capacity == 0) return 0;
    const ssize_t n = ::recv(pipe, buffer, capacity, MSG_DONTWAIT);
    if (n > 0) {
        *read = static_cast<uint32_t>(n);
        return 0;
    }
    if (n == 0) return fail(USBLINK_ERROR_DEVICE_NOT_CONNECTED);  // the panel went away
    // An interrupted recv is reported as incomplete too, so the caller simply tries again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return fail(USBLINK_ERROR_IO_INCOMPLETE);
    return fail(USBLINK_ERROR_GEN_FAILURE);
}

USBLINK_API int32_t usblink_write(int32_t pipe, const void* buffer, uint32_t length, uint32_t* written)
{
    if (written) *written = 0;
    if (pipe < 0 || (buffer == nullptr && length > 0) || written == nullptr) return fail(USBLINK_ERROR_GEN_FAILURE);
    const auto* p = static_cast<const char*>(buffer);
    uint32_t done = 0;
    while (done < length) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE. MSG_DONTWAIT leaves
        // the waiting to the bounded poll below.
        const ssize_t n = ::send(pipe, p + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd pfd{pipe, POLLOUT, 0};
            // The 5 s limit applies to each wait for room, not to the write as a whole. A timeout
            // or a poll error falls through to failure, with *written holding the partial count.
            if (::poll(&pfd, 1, kWriteTimeoutMs) > 0 && (pfd.revents & POLLOUT) != 0) continue;
        }
        *written = done;
        return fail(n < 0 && errno == EPIPE ? USBLINK_ERROR_DEVICE_NOT_CONNECTED : USBLINK_ERROR_GEN_FAILURE);
    }
    *written = done;
    return 0;
}

USBLINK_API uint32_t usblink_last_error(void) { return last_error; }
