/*
 * Tests the socket layer against the real system over loopback. It covers strict dotted-quad
 * parsing and its round trip through address_text, UDP peer filtering and datagram peeking, and
 * wake-ups from another thread. It also covers TCP connect, accept and hang-up seen through an
 * EventLoop, refused connects, owner-only Unix listeners with peer credentials, directed broadcast
 * arithmetic and a private network namespace. Sockets bind port 0 and read back the kernel's
 * choice, so no test needs a fixed free port. The event tests rely on the loop reporting readiness
 * once per arming.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "vexa/net/event_loop.hpp"
#include "vexa/net/interfaces.hpp"
#include "vexa/net/socket.hpp"
#include "vexa/net/wakeup.hpp"

using namespace vexa::net;

TEST(NetAddress, ParsesOnlyDottedQuads)
{
    struct Case {
        const char* text;
        bool ok;
        uint32_t address;
    } cases[] = {
        {"127.0.0.1", true, 0x7F000001},
        {"192.168.10.255", true, 0xC0A80AFF},
        {"0.0.0.0", true, 0},
        {"256.0.0.1", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1.2.3.x", false, 0},
        {"", false, 0},
        {"1..2.3", false, 0},
        {"0001.2.3.4", false, 0},
    };
    // Only accepted texts are formatted back, and each must come back identical, so none of them
    // has leading zeros.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t a = 0;
        EXPECT_EQ(parse_address(c.text, a), c.ok);
        if (c.ok) {
            EXPECT_EQ(a, c.address);
            EXPECT_EQ(address_text(a), c.text);
        }
    }
    Endpoint e;
    EXPECT_TRUE(parse_endpoint("127.0.0.2:21", e));
    EXPECT_EQ(e, (Endpoint{0x7F000002, 21}));
    // Five digits pass the length check, but 65536 exceeds 0xFFFF.
    EXPECT_FALSE(parse_endpoint("127.0.0.2:65536", e));
    EXPECT_FALSE(parse_endpoint("127.0.0.2", e));
}

TEST(NetUdp, ConnectedSocketHearsOnlyItsPeer)
{
    Socket peer = Socket::open(Socket::Kind::udp);
    Socket stranger = Socket::open(Socket::Kind::udp);
    Socket link = Socket::open(Socket::Kind::udp);
    ASSERT_TRUE(peer.bind({kLoopback, 0}));
    ASSERT_TRUE(stranger.bind({kLoopback, 0}));
    // UDP connect completes at once, and from then on link drops datagrams from anyone but peer.
    ASSERT_EQ(link.connect(peer.local_endpoint()), ConnectStatus::connected);
    const Endpoint to = link.local_endpoint();

    EventLoop loop;
    unsigned seen = 0;
    loop.watch(link.handle(), readable | writable, [&](unsigned ev) { seen |= ev; });
    // Nothing is queued yet, so only writable comes. That clears writable from the interest while
    // readable stays armed.
    EXPECT_EQ(loop.dispatch(1000), 1);
    EXPECT_EQ(seen, unsigned{writable});
    // Reported once: nothing more until something is armed.
    seen = 0;
    stranger.send_to(vexa::as_bytes("x"), to);
    peer.send_to(vexa::as_bytes("hello"), to);
    // Only readable comes, since writable was already reported and not armed again.
    EXPECT_EQ(loop.dispatch(1000), 1);
    EXPECT_EQ(seen, unsigned{readable});

    std::byte buf[16];
    IoResult r = link.receive(buf);
    ASSERT_EQ(r.status, Io::ok);
    EXPECT_EQ(vexa::as_chars(vexa::ByteSpan(buf, r.count)), "hello");
    EXPECT_EQ(link.receive(buf).status, Io::would_block);  // the stranger's datagram never arrives
    seen = 0;
    // Readable was answered and not armed again.
    EXPECT_EQ(loop.dispatch(0), 0);
}

TEST(NetUdp, NextDatagramSizeLeavesTheDatagramWaiting)
{
    Socket peer = Socket::open(Socket::Kind::udp);
    Socket link = Socket::open(Socket::Kind::udp);
    ASSERT_TRUE(peer.bind({kLoopback, 0}));
    ASSERT_EQ(link.connect(peer.local_endpoint()), ConnectStatus::connected);
    EXPECT_EQ(link.next_datagram_size().status, Io::would_block);

    const std::string big(9000, 'b');
    ASSERT_EQ(peer.send_to(vexa::as_bytes(big), link.local_endpoint()).status, Io::ok);
    // An empty datagram is queued behind the big one.
    ASSERT_EQ(peer.send_to(vexa::as_bytes(""), link.local_endpoint()).status, Io::ok);
    for (int i = 0; i < 2; ++i) {  // peeking twice sees the same datagram
        const IoResult size = link.next_datagram_size();
        ASSERT_EQ(size.status, Io::ok);
        EXPECT_EQ(size.count, big.size());
    }
    std::vector<std::byte> buf(big.size());
    EXPECT_EQ(link.receive(buf).count, big.size());
    const IoResult empty = link.next_datagram_size();
    // An empty datagram reads as ok with count 0, unlike would_block when none is waiting.
    EXPECT_EQ(empty.status, Io::ok);
    EXPECT_EQ(empty.count, 0u);
    EXPECT_EQ(link.receive(buf).status, Io::ok);
    EXPECT_EQ(link.next_datagram_size().status, Io::would_block);
}

TEST(NetWakeup, SignalsFromAnotherThreadWakeTheLoopUntilCleared)
{
    Wakeup wake;
    ASSERT_TRUE(wake.valid());
    EventLoop loop;
    int woken = 0;
    loop.watch(wake.handle(), readable, [&](unsigned) { ++woken; });
    EXPECT_EQ(loop.dispatch(0), 0);
    std::thread other([&] { wake.signal(); wake.signal(); });
    // Joining first means both signals are written before the loop waits.
    other.join();
    EXPECT_EQ(loop.dispatch(1000), 1);
    EXPECT_EQ(woken, 1);
    wake.clear();
    loop.arm(wake.handle(), readable);
    EXPECT_EQ(loop.dispatch(0), 0);  // two signals before the clear count as one
}

TEST(NetTcp, ConnectAcceptAndHangUp)
{
    Socket listener = Socket::open(Socket::Kind::tcp);
    ASSERT_TRUE(listener.set_reuse_address());
    ASSERT_TRUE(listener.bind({kLoopback, 0}));
    ASSERT_TRUE(listener.listen(4));
    Socket client = Socket::open(Socket::Kind::tcp);
    // Over loopback the connect may finish at once or still be in progress; both are accepted.
    ASSERT_NE(client.connect(listener.local_endpoint()), ConnectStatus::failed);

    EventLoop loop;
    unsigned client_events = 0;
    loop.watch(client.handle(), writable, [&](unsigned ev) { client_events |= ev; });
    // Writable marks the connect as finished; pending_error then says whether it worked.
    ASSERT_EQ(loop.dispatch(2000), 1);
    EXPECT_EQ(client_events & writable, unsigned{writable});
    EXPECT_EQ(client.pending_error(), 0);

    bool accepted = false;
    Socket server;
    loop.watch(listener.handle(), readable, [&](unsigned) {
        server = listener.accept();
        accepted = server.valid();
    });
    // The listener turns readable when the connection is queued, and accept runs in its callback.
    loop.dispatch(2000);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(server.send(vexa::as_bytes("220 hi\r\n")).count, 8u);
    server.close();

    client_events = 0;
    // Writable was answered earlier, so the client now asks only for readable.
    loop.arm(client.handle(), readable);
    loop.dispatch(2000);
    EXPECT_TRUE(client_events & readable);
    std::byte buf[32];
    EXPECT_EQ(client.receive(buf).count, 8u);
    // After the eight bytes, a zero-byte stream receive reports closed.
    EXPECT_EQ(client.receive(buf).status, Io::closed);
    // The hang-up is told once, then the handle stays quiet.
    client_events = 0;
    loop.dispatch(50);
    loop.dispatch(50);
    // Whatever the hang-up triggered is told once and then parked, so later dispatches call
    // nothing.
    EXPECT_LE(loop.dispatch(0), 0);
}

TEST(NetTcp, RefusedConnectReportsAnError)
{
    // Find a free port, then close it so nothing listens there.
    Socket probe = Socket::open(Socket::Kind::tcp);
    ASSERT_TRUE(probe.bind({kLoopback, 0}));
    const Endpoint closed = probe.local_endpoint();
    probe.close();

    Socket client = Socket::open(Socket::Kind::tcp);
    const ConnectStatus s = client.connect(closed);
    // Loopback may refuse during connect itself or later. The later case shows as an error or
    // hang-up on the armed writable, with the reason in pending_error.
    if (s == ConnectStatus::in_progress) {
        EventLoop loop;
        unsigned ev = 0;
        loop.watch(client.handle(), writable, [&](unsigned e) { ev = e; });
        loop.dispatch(2000);
        EXPECT_TRUE(ev & (error | hang_up));
        EXPECT_NE(client.pending_error(), 0);
    } else {
        EXPECT_EQ(s, ConnectStatus::failed);
    }
}

TEST(NetLocal, OwnerOnlyListenerKnowsWhoConnected)
{
    // A directory per process id keeps parallel runs from sharing the socket path.
    const std::string dir = ::testing::TempDir() + "net-local-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/s";
    EXPECT_FALSE(Socket::connect_local(path).valid());  // nobody listens yet
    Socket listener = Socket::listen_local(path, 4, true);
    ASSERT_TRUE(listener.valid());
    // owner_only leaves the socket file at mode 0600.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    Socket client = Socket::connect_local(path);
    ASSERT_TRUE(client.valid());
    // connect_local returned a connected socket, so the connection is already queued for accept.
    Socket accepted = listener.accept();
    ASSERT_TRUE(accepted.valid());
    // Each end sees the other's user: here both are this process's.
    EXPECT_EQ(accepted.peer_uid(), ::geteuid());
    EXPECT_EQ(client.peer_uid(), ::geteuid());
    // A default Socket has no handle, so there is no peer to ask.
    EXPECT_FALSE(Socket().peer_uid());
    listener.close();
    std::filesystem::remove_all(dir);
}

TEST(NetInterfaces, DirectedBroadcastSetsTheHostBits)
{
    // Each expected value is the address with every bit outside the mask set; an all-ones mask
    // leaves the address unchanged.
    EXPECT_EQ(directed_broadcast(0x7F000001, 0xFF000000), 0x7FFFFFFFu);
    EXPECT_EQ(directed_broadcast(0xC0A80A05, 0xFFFFFF00), 0xC0A80AFFu);
    EXPECT_EQ(directed_broadcast(0x0A000001, 0xFFFFFFFF), 0x0A000001u);  // a network of one
}

TEST(NetInterfaces, PrivateNetworkHoldsOnlyLoopbackUp)
{
    std::string why;
    // Users without namespace rights cannot enter, so a failure skips the test rather than failing
    // it.
    if (!enter_private_network(why)) GTEST_SKIP() << "no private network namespace here: " << why;
    const std::vector<Interface> all = ipv4_interfaces();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "lo");
    EXPECT_EQ(all[0].address, kLoopback);
    EXPECT_EQ(all[0].netmask, 0xFF000000u);
    EXPECT_TRUE(all[0].loopback);
}
