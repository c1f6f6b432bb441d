// One pty pair: the daemon keeps the master, clients open the slave through
// dev/COM<n>.
#pragma once

#include <filesystem>
#include <string>

#include "vexa/unique_fd.hpp"

namespace vcpbus {

class Pty {
public:
    // A fresh pair with a raw slave, or an invalid one with `error` set.
    static Pty create(std::string& error);

    bool valid() const { return master_.valid(); }
    int master() const { return master_.get(); }
    const std::string& slave_path() const { return slave_; }

    // True when no client has the slave open (the master sees a hang-up).
    bool hung_up() const;
    // After the last client went away: drops an exclusive mode it left behind
    // and, with `drop_unread`, what it left unread. False when the slave stays
    // locked and the pair must be replaced.
    bool reset_slave(bool drop_unread) const;

private:
    vexa::UniqueFd master_;
    std::string slave_;
};

// Points `link` at `target` in one step (a temporary link renamed over it).
bool replace_symlink(const std::filesystem::path& link, const std::string& target);

// True when `link` is a symlink into /dev/pts (a port device this daemon made,
// maybe stale), false for anything a user put there.
bool is_pty_link(const std::filesystem::path& link);

}  // namespace vcpbus
