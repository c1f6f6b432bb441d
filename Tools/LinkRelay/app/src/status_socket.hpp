// The running LinkRelay's status socket: a Unix stream socket under the
// machine root's run/ folder, open to its own user only. A client connects,
// the owner writes the status lines (relay_status.hpp) and closes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "vexa/net/socket.hpp"

namespace linkrelay::app {

std::filesystem::path status_socket_path();

class StatusServer {
public:
    using Reply = std::function<std::string()>;

    // False when the socket cannot be made (the relay runs on without it).
    bool listen(Reply reply);
    void close();
    // Readable when clients wait; for the owner's loop (-1 when not listening).
    int fd() const { return listener_.valid() ? listener_.handle() : -1; }
    // Answers every waiting client of this user; refuses the others unanswered.
    void serve();

private:
    vexa::net::Socket listener_;
    Reply reply_;
};

enum class AskResult { ok, none_running, refused, failed };

// Asks the running LinkRelay; `reply` is what it wrote. A listener of another
// user is refused.
AskResult ask_status(std::string& reply, uint32_t timeout_ms = 5000);

}  // namespace linkrelay::app
