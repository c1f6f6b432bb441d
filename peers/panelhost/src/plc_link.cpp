/*
 * Carries controller requests on a single worker thread. submit queues a payload with a completion
 * callback; run takes the jobs in order, and exchange sends each one as a two-byte little-endian
 * length followed by the bytes over TCP, then reads a reply framed the same way. The callback runs
 * on the worker thread. The socket opens on the first exchange and is dropped after any failure or
 * timeout, so the next exchange reconnects. drain blocks until the queue is empty and no job is
 * running; jobs still queued when the destructor runs are done before the thread exits.
 */
#include "plc_link.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "LdTransIf.h"

namespace panelhost {

namespace {

using Clock = std::chrono::steady_clock;
// Microseconds that run keeps yielding and checking queued_ before it blocks.
constexpr int kNextJobSpinUs = 200;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at 0 so that poll returns at once after the deadline; a negative timeout would make
    // poll wait forever. Less than one millisecond left truncates to 0.
    return left < 0 ? 0 : static_cast<int>(left);
}

enum class Io { Ok, Timeout, Failed };

// All reads share one deadline. A recv returning 0, meaning the peer closed, counts as Failed.
Io readExact(int fd, uint8_t* out, std::size_t n, Clock::time_point deadline)
{
    std::size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, remainingMs(deadline));
        if (r == 0)
            return Io::Timeout;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return Io::Failed;
        }
        const ssize_t k = ::recv(fd, out + got, n - got, 0);
        if (k <= 0) {
            if (k < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            return Io::Failed;
        }
        got += static_cast<std::size_t>(k);
    }
    return Io::Ok;
}

bool writeAll(int fd, const std::vector<uint8_t>& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE. A send of 0
        // bytes counts as failure.
        const ssize_t k = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        sent += static_cast<std::size_t>(k);
    }
    return true;
}

}  // namespace

// A 300-byte payload gives 0x2C 0x01 and then the bytes. A payload too long for 16 bits returns an
// empty frame, which exchange reports as a connection failure. An empty payload still gives the
// two-byte frame {0, 0}.
std::vector<uint8_t> encodeFrame(const std::vector<uint8_t>& payload)
{
    if (payload.size() > 0xFFFF)
        return {};
    std::vector<uint8_t> out;
    out.reserve(payload.size() + 2);
    out.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    out.push_back(static_cast<uint8_t>(payload.size() >> 8));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::optional<Endpoint> parseEndpoint(const std::string& text)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    Endpoint e;
    e.host = text.substr(0, colon);
    if (e.host == "localhost")
        e.host = "127.0.0.1";
    in_addr addr{};
    if (::inet_pton(AF_INET, e.host.c_str(), &addr) != 1)
        return std::nullopt;
    const std::string port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long value = std::stoul(port);
    if (value == 0 || value > 65535)
        return std::nullopt;
    e.port = static_cast<uint16_t>(value);
    return e;
}

// The worker thread starts while the object is being built.
PlcLink::PlcLink(std::optional<Endpoint> endpoint, int timeoutMs, std::size_t maxReply, Note note)
    : endpoint_(std::move(endpoint)),
      timeoutMs_(timeoutMs),
      maxReply_(maxReply),
      note_(std::move(note)),
      thread_([this] { run(); })
{
}

PlcLink::~PlcLink()
{
    {
        std::lock_guard lock(mutex_);
        // stop_ is set under the mutex so run's wait predicate cannot miss it.
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    disconnect();
}

void PlcLink::submit(std::vector<uint8_t> request, Done done)
{
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(request), std::move(done));
        // queued_ mirrors the queue length for the lock-free check in run.
        ++queued_;
    }
    wake_.notify_all();
}

void PlcLink::drain()
{
    std::unique_lock lock(mutex_);
    // The callback runs while busy_ is still true, so once drain returns, no callback is in
    // progress.
    wake_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void PlcLink::run()
{
    for (;;) {
        std::pair<std::vector<uint8_t>, Done> job;
        // The module sends its next request right after a reply: looking a
        // little while before sleeping saves a thread wake-up per request.
        const auto spinUntil = Clock::now() + std::chrono::microseconds(kNextJobSpinUs);
        while (queued_.load(std::memory_order_acquire) == 0 && Clock::now() < spinUntil)
            std::this_thread::yield();
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            // The thread exits only when stopping and the queue is empty.
            if (queue_.empty())
                return;
            job = std::move(queue_.front());
            queue_.erase(queue_.begin());
            --queued_;
            busy_ = true;
        }
        std::vector<uint8_t> reply;
        const uint32_t result = exchange(job.first, reply);
        if (job.second)
            job.second(result, reply);
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        // Wakes drain as well as a waiting worker.
        wake_.notify_all();
    }
}

bool PlcLink::connectNow()
{
    if (fd_.valid())
        return true;
    // With no endpoint, every exchange reports a connection failure.
    if (!endpoint_)
        return false;
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd_.valid())
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(endpoint_->port);
    ::inet_pton(AF_INET, endpoint_->host.c_str(), &addr.sin_addr);
    if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        disconnect();
        return false;
    }
    int one = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (note_)
        note_("connected to the controller at " + endpoint_->host + ":" + std::to_string(endpoint_->port));
    return true;
}

void PlcLink::disconnect()
{
    fd_.reset();
}

uint32_t PlcLink::exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply)
{
    const std::vector<uint8_t> frame = encodeFrame(request);
    if (frame.empty() || !connectNow())
        return LDT_RESULT_CONNECTION;
    // The deadline starts before the write, so the retry's time counts against it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
    if (!writeAll(fd_.get(), frame)) {
        // The controller may have gone since the last exchange: one new try.
        disconnect();
        if (!connectNow() || !writeAll(fd_.get(), frame)) {
            disconnect();
            return LDT_RESULT_CONNECTION;
        }
    }
    uint8_t head[2];
    Io io = readExact(fd_.get(), head, 2, deadline);
    if (io == Io::Ok) {
        // Little-endian: the head {0x10, 0x00} gives 16. A length of 0 makes the next read succeed
        // at once with an empty reply.
        const std::size_t length = static_cast<std::size_t>(head[0] | (head[1] << 8));
        if (length > maxReply_) {
            // An oversized length leaves the framing position unknown, so the connection is
            // dropped.
            disconnect();  // the stream cannot be trusted any more
            return LDT_RESULT_CONNECTION;
        }
        reply.resize(length);
        io = readExact(fd_.get(), reply.data(), length, deadline);
    }
    if (io != Io::Ok) {
        // A late reply must not be taken for the next request's.
        disconnect();
        reply.clear();
        return io == Io::Timeout ? LDT_RESULT_TIMEOUT : LDT_RESULT_CONNECTION;
    }
    return LDT_RESULT_OK;
}

}  // namespace panelhost
