#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "usb_library.hpp"
#include "vexa/machine_root.hpp"
#include "vexa/unique_fd.hpp"

namespace {

// A listening endpoint where the panel stand-in would be.
class Endpoint {
public:
    Endpoint()
    {
        const std::string path = (vexa::machine_root() / "run/usb/panel").string();
        // The directory must exist before bind can create the socket file in it.
        std::filesystem::create_directories(vexa::machine_root() / "run/usb");
        fd_.reset(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ::unlink(path.c_str());
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::listen(fd_.get(), 4);
    }
    int accept() { return ::accept(fd_.get(), nullptr, nullptr); }

private:
    vexa::UniqueFd fd_;
};

struct UsbLinkLibrary : ::testing::Test {
    std::filesystem::path root = std::filesystem::temp_directory_path() / ("usblink-" + std::to_string(::getpid()));
    std::unique_ptr<vexa::usb::UsbLibrary> lib;

    void SetUp() override
    {
        ::setenv("VEXA_ROOT", root.c_str(), 1);
        ::setenv("VEXA_USBLINK", VEXA_BIN_DIR "/libusblink.so", 1);
        std::string why;
        lib = vexa::usb::load_usb_library(&why);
        ASSERT_TRUE(lib) << why;
    }
    void TearDown() override { std::filesystem::remove_all(root); }
};

}  // namespace

// No Endpoint is made here, so the connect finds no socket and the open yields -1.
TEST_F(UsbLinkLibrary, NoListenerMeansNoDevice) { EXPECT_EQ(lib->open_device(), -1); }

TEST_F(UsbLinkLibrary, PipesCarryBytesAndNeverBlock)
{
    Endpoint ep;
    const int32_t dev = lib->open_device();
    ASSERT_NE(dev, -1);
    // The connect already completed against the listen backlog, so this accept returns at once.
    const int panel = ep.accept();
    const int32_t w = lib->open_pipe(dev, 1);
    const int32_t r = lib->open_pipe(dev, 0);
    ASSERT_NE(w, -1);
    ASSERT_NE(r, -1);

    uint32_t n = 0;
    ASSERT_EQ(lib->write(w, vexa::as_bytes("NOOP\r\n"), n), 0);
    EXPECT_EQ(n, 6u);
    char got[16] = {};
    EXPECT_EQ(::read(panel, got, sizeof got), 6);

    vexa::Bytes buf(16);
    // The pipe is non-blocking: an empty socket gives a nonzero result at once, with the
    // incomplete code as the reason.
    EXPECT_NE(lib->read(r, buf, n), 0);  // nothing waiting
    EXPECT_EQ(lib->last_error(), vexa::usb::kErrorIoIncomplete);
    ASSERT_EQ(::write(panel, "200 OK\r\n", 8), 8);
    EXPECT_EQ(lib->read(r, buf, n), 0);
    EXPECT_EQ(n, 8u);

    ::close(panel);  // the panel goes away
    // Once the panel has closed, recv sees end of stream, and the reason is no longer incomplete.
    EXPECT_NE(lib->read(r, buf, n), 0);
    EXPECT_NE(lib->last_error(), vexa::usb::kErrorIoIncomplete);
    lib->close_handle(r);
    // The device socket now reports a hang-up, so no further pipe can be opened on it.
    EXPECT_EQ(lib->open_pipe(dev, 0), -1);
    lib->close_handle(w);
    lib->close_device(dev);
}
