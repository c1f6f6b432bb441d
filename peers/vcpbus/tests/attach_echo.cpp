// attach_echo COM-NUMBER: opens the port through the serial service, as the relay
// does, and sends back everything it reads until it is killed. Prints "ready"
// once the port is open.
#include <poll.h>

#include <cstdio>
#include <cstdlib>

#include "vexa/serial.hpp"

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    auto port = vexa::serial::system_ports().open(static_cast<unsigned>(std::atoi(argv[1])));
    if (!port) return 1;
    vexa::serial::Timeouts t;
    t.write_total_constant = 1000;
    port->set_timeouts(t);
    std::puts("ready");
    std::fflush(stdout);
    std::byte buf[4096];
    for (;;) {
        // The handle may change after a transfer: asked afresh each time.
        pollfd p{port->wait_handle(), POLLIN, 0};
        poll(&p, 1, -1);
        std::size_t n = 0, put = 0;
        if (!port->read_now(buf, n)) return 1;
        if (n > 0) port->write(vexa::ByteSpan(buf, n), put);
    }
}
