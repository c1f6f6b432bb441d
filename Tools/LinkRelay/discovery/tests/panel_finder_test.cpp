// The finder against panel stand-ins and hand-made answerers, inside a
// network namespace of the test's own: the broadcasts never leave it.
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "config.hpp"
#include "discovery.hpp"
#include "linkrelay/discovery/panel_finder.hpp"
#include "server.hpp"
#include "vexa/net/event_loop.hpp"

using namespace linkrelay;
using vexa::net::Interface;

namespace {

constexpr uint16_t kPort = 8000;
// Short cycles keep the tests quick, at 300 ms against the engine's 2000 ms.
constexpr uint32_t kCycle = 300;  // short cycles keep the tests quick; the engine uses 2000 ms
const Interface kLo{"lo", vexa::net::kLoopback, 0xFF000000, true};

class PrivateNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        // The test is skipped when the private network cannot be entered.
        if (!vexa::net::enter_private_network(why))
            GTEST_SKIP() << "discovery broadcasts only inside a private network namespace, "
                            "which this system does not permit (" << why << ")";
    }
};

// A panel stand-in with its discovery port, served on a thread of its own.
class Panel {
public:
    explicit Panel(uint32_t address)
    {
        panelsim::PanelConfig c = panelsim::DefaultConfig();
        c.command_port = 0;
        c.discovery_port = kPort;
        server_ = std::make_unique<panelsim::Server>(std::move(c), address, vexa::SystemClock::instance());
        std::string error;
        EXPECT_TRUE(server_->Start(error)) << error;
        // RunOnce(10) lets stop_ be checked about every 10 ms.
        thread_ = std::thread([this] {
            while (!stop_) server_->RunOnce(10);
        });
    }
    ~Panel()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::unique_ptr<panelsim::Server> server_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Hears the find requests and answers each one with `answer` (nothing when
// empty) from `source`, listed or not.
class Answerer {
public:
    // One socket hears requests on kPort and another sends the reply, so the answer's source
    // address is `source`.
    Answerer(uint32_t source, vexa::Bytes answer) : answer_(std::move(answer))
    {
        using vexa::net::Socket;
        listen_ = Socket::open(Socket::Kind::udp);
        reply_ = Socket::open(Socket::Kind::udp);
        // Address reuse lets several answerers and panels share kPort on one host.
        EXPECT_TRUE(listen_.set_reuse_address() && listen_.bind({vexa::net::kAnyAddress, kPort}));
        EXPECT_TRUE(reply_.bind({source, 0}));
        thread_ = std::thread([this] { serve(); });
    }
    ~Answerer()
    {
        stop_ = true;
        thread_.join();
    }
    // Returns a copy taken under the lock, because serve() appends from its own thread.
    std::vector<std::vector<uint32_t>> requests()
    {
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }

private:
    void serve()
    {
        vexa::net::EventLoop loop;
        // The callback does nothing. dispatch only serves to wake the thread, and the drain below
        // does the work.
        loop.watch(listen_.handle(), vexa::net::readable, [](unsigned) {});
        while (!stop_) {
            loop.dispatch(10);
            std::byte buf[2048];
            vexa::net::Endpoint from;
            for (vexa::net::IoResult r; (r = listen_.receive_from(buf, from)).status == vexa::net::Io::ok;) {
                std::vector<uint32_t> listed;
                // Any datagram that is not a find request is skipped and not recorded.
                if (!panelsim::ParseFindRequest(vexa::ByteSpan(buf, r.count), listed)) continue;
                {
                    std::lock_guard<std::mutex> g(lock_);
                    requests_.push_back(listed);
                }
                // Every request gets an answer, whether or not it already lists this source.
                if (!answer_.empty()) reply_.send_to(answer_, from);
            }
            loop.arm(listen_.handle(), vexa::net::readable);
        }
    }

    vexa::Bytes answer_;
    vexa::net::Socket listen_, reply_;
    std::mutex lock_;
    std::vector<std::vector<uint32_t>> requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// An extra local address outside the loopback network, on lo.
bool AddLocalAddress(const char* label, uint32_t address)
{
    // Setting an address on a label such as "lo:9" adds it to lo alongside the loopback network.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq req{};
    std::strncpy(req.ifr_name, label, IFNAMSIZ - 1);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    std::memcpy(&req.ifr_addr, &sa, sizeof sa);
    const bool ok = ::ioctl(fd, SIOCSIFADDR, &req) == 0;
    ::close(fd);
    return ok;
}

struct Outcome {
    std::vector<uint32_t> found;
    uint32_t ms = 0;
};

// Runs a finder on `table` and waits up to 20 s for its callback. It returns the panels found and
// the elapsed milliseconds. The finder is destroyed on return, which joins its thread.
Outcome Find(std::vector<Interface> table)
{
    std::promise<std::vector<uint32_t>> done;
    const uint32_t start = vexa::tick_ms();
    PanelFinder finder({kPort, std::move(table), kCycle}, [&](std::vector<uint32_t> found) { done.set_value(found); });
    finder.start();
    auto result = done.get_future();
    EXPECT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return {result.get(), vexa::tick_ms() - start};
}

std::vector<uint32_t> Sorted(std::vector<uint32_t> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Three loopback addresses: the panels or answerers take their places.
const uint32_t kPanelA = 0x7F000002, kPanelB = 0x7F000003, kPanelC = 0x7F000004;

}  // namespace

TEST_F(PrivateNetwork, TwoPanelsAreFoundAndTheSecondCycleNamesThem)
{
    Panel a(kPanelA), b(kPanelB);
    // This listener records every request but never answers.
    Answerer listener(kPanelC, {});  // hears the requests, answers none
    const Outcome o = Find({kLo});
    EXPECT_EQ(Sorted(o.found), (std::vector<uint32_t>{kPanelA, kPanelB}));
    // It takes at least two cycles: the first finds A and B, and the second finds nothing new,
    // which ends the search.
    EXPECT_GE(o.ms, 2 * kCycle);
    const auto seen = listener.requests();
    ASSERT_EQ(seen.size(), 2u);  // the second cycle found nobody new: the end
    EXPECT_TRUE(seen[0].empty());
    EXPECT_EQ(Sorted(seen[1]), (std::vector<uint32_t>{kPanelA, kPanelB}));
}

TEST_F(PrivateNetwork, APanelThatAnswersAlthoughListedEndsAfterAQuietCycle)
{
    Panel a(kPanelA);
    // This answerer replies even when it is already listed. Only its first answer adds it, so the
    // second cycle is quiet and the search ends.
    Answerer chatty(kPanelC, panelsim::MakeFindAnswer());
    const Outcome o = Find({kLo});
    EXPECT_EQ(Sorted(o.found), (std::vector<uint32_t>{kPanelA, kPanelC}));
    const auto seen = chatty.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(Sorted(seen[1]), (std::vector<uint32_t>{kPanelA, kPanelC}));
}

TEST_F(PrivateNetwork, WrongAnswersAndStrangersAreIgnored)
{
    constexpr uint32_t kStranger = 0x0A090007;  // a local address, but not on the loopback network
    ASSERT_TRUE(AddLocalAddress("lo:9", kStranger));
    vexa::Bytes wrong_tag = panelsim::MakeFindAnswer();
    wrong_tag[0] = std::byte{0x42};
    vexa::Bytes wrong_text = panelsim::MakeFindAnswer();
    wrong_text[15] = std::byte{'X'};
    vexa::Bytes cut = panelsim::MakeFindAnswer();
    cut.pop_back();
    Answerer a(kPanelA, wrong_tag), b(kPanelB, wrong_text), c(kPanelC, cut), d(kStranger, panelsim::MakeFindAnswer());
    const Outcome o = Find({kLo});
    EXPECT_TRUE(o.found.empty());
    // Nothing was added in the first cycle, so no second request follows.
    EXPECT_EQ(a.requests().size(), 1u);  // a first cycle without answers is the only one
}

TEST_F(PrivateNetwork, TwoInterfacesOnOneNetworkListThePanelTwice)
{
    Panel a(kPanelA);
    const Outcome o = Find({kLo, kLo});
    // Each interface's socket finds A on its own. Results are not merged across interfaces, so A
    // appears twice.
    EXPECT_EQ(o.found, (std::vector<uint32_t>{kPanelA, kPanelA}));
}

TEST_F(PrivateNetwork, CancelEndsAtOnceWithoutAnAnswer)
{
    Panel a(kPanelA);
    std::atomic<bool> called{false};
    // A 60 s cycle means only the cancel can end this search.
    PanelFinder finder({kPort, {kLo}, 60000}, [&](std::vector<uint32_t>) { called = true; });
    finder.start();
    // The pause lets the socket threads start before the cancel.
    vexa::sleep_ms(50);
    const uint32_t start = vexa::tick_ms();
    finder.cancel();
    while (!finder.ended() && vexa::tick_ms() - start < 5000) vexa::sleep_ms(1);
    EXPECT_TRUE(finder.ended());
    // The 10 ms cancel checks let the finder end well within a second.
    EXPECT_LT(vexa::tick_ms() - start, 1000u);
    EXPECT_FALSE(called);
}

TEST(FinderPool, NoInterfaceStillAnswersAndStopWaitsForTheRest)
{
    std::promise<std::vector<uint32_t>> done;
    // With no interfaces the finder makes no sockets, yet it still calls done with an empty list.
    FinderPool empty([] { return std::vector<Interface>{}; });
    empty.start(kPort, [&](std::vector<uint32_t> found) { done.set_value(found); });
    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(result.get().empty());

    // A long search is cancelled by stop(): no answer after it returns.
    std::atomic<bool> called{false};
    FinderPool pool([] { return std::vector<Interface>{{"none", 0x7F000001, 0xFFFFFFFF, true}}; }, 60000);
    pool.start(9, [&](std::vector<uint32_t>) { called = true; });
    EXPECT_EQ(pool.running(), 1u);
    // stop() cancels and then destroys each finder, which joins its thread. So no callback can
    // come after it returns.
    pool.stop();
    EXPECT_EQ(pool.running(), 0u);
    EXPECT_FALSE(called);
}
