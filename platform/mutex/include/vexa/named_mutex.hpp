// Named mutexes and the activation channel to the running owner.
//
// A named mutex is the lock file <machine root>/run/<name>, held with flock for
// the owner's life; it exists while some open handle (in any process, this one
// included) holds the lock. Names may hold '/' to group locks in folders
// ("window/WinVexa"); "..", empty components and NUL are refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "vexa/unique_fd.hpp"

namespace vexa {

enum class MutexStatus { created, already_exists, error };

class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex() = default;  // releases the mutex
    NamedMutex(NamedMutex&& other) noexcept = default;
    NamedMutex& operator=(NamedMutex&& other) noexcept = default;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates the mutex initially owned. already_exists: someone holds it; this
    // object then owns nothing (closing it is harmless). Closes a previous handle.
    MutexStatus create(std::string_view name);
    bool owned() const { return fd_.valid(); }
    // Releases the mutex; idempotent.
    void close();

    // Whether a live handle holds the mutex now.
    static bool exists(std::string_view name);
    // The lock file of a name, or empty for a refused name.
    static std::filesystem::path lock_path(std::string_view name);

private:
    UniqueFd fd_;
};

// The owner's end of the activation channel: a datagram Unix socket at
// <machine root>/run/<name>.sock that carries 32-bit message numbers (such as
// 1125, "show yourself") from later instances. Only the mutex owner should
// listen; a stale socket of a dead owner is replaced.
class ActivationServer {
public:
    ActivationServer() = default;
    ~ActivationServer();
    ActivationServer(const ActivationServer&) = delete;
    ActivationServer& operator=(const ActivationServer&) = delete;

    bool listen(std::string_view name);
    // Readable when a message waits; for the owner's poll loop (-1 when not listening).
    int fd() const { return fd_.get(); }
    // Takes one pending message without blocking; nullopt when none.
    std::optional<std::uint32_t> take();
    void close();

private:
    UniqueFd fd_;
    std::filesystem::path path_;
};

// Sends one message to the owner of `name`; false when nobody listens.
bool send_activation(std::string_view name, std::uint32_t message);

}  // namespace vexa
