// One pty pair: the daemon keeps the master, clients open the slave through
// dev/COM<n>.
#pragma once

#include <filesystem>
#include <string>

namespace vcpbus {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) reset(o.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        const int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

class Pty {
public:
    // A fresh pair with a raw slave, or an invalid one with `error` set.
    static Pty create(std::string& error);

    bool valid() const { return master_.valid(); }
    int master() const { return master_.get(); }
    const std::string& slave_path() const { return slave_; }

    // True when no client has the slave open (the master sees a hang-up).
    bool hung_up() const;
    // After the last client went away: drops what it left unread and an
    // exclusive mode it left behind. False when the slave stays locked and the
    // pair must be replaced.
    bool reset_slave() const;

private:
    Fd master_;
    std::string slave_;
};

// Points `link` at `target` in one step (a temporary link renamed over it).
bool replace_symlink(const std::filesystem::path& link, const std::string& target);

// True when `link` is a symlink into /dev/pts (a port device this daemon made,
// maybe stale), false for anything a user put there.
bool is_pty_link(const std::filesystem::path& link);

}  // namespace vcpbus
