// Controller images on disk, and the stand-in as a process on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "image.h"
#include "ldt.h"

namespace fs = std::filesystem;
using vexa::Bytes;

// Declared here so the spawn below can hand the child the test's own environment.
extern char** environ;

namespace {

fs::path temp_dir(const std::string& name)
{
    // The pid keeps test runs side by side apart.
    fs::path p = fs::path(::testing::TempDir()) / ("plcsim-" + name + "-" + std::to_string(::getpid()));
    // Clearing first means a directory left behind by an earlier run that had the same pid starts
    // out empty.
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Sources are matched by key and must agree in both path and bytes. Bins are compared by bytes
// only. Tables are compared by data, column sizes and row count. The register arrays and plcInfo
// must be equal as wholes. A bin key missing from `b` makes `at` throw, which gtest reports as a
// failure.
void expect_same(const plcsim::Image& a, const plcsim::Image& b)
{
    // Sizes are checked first, so every key of `a` that is also found in `b` accounts for all of
    // `b`.
    ASSERT_EQ(a.sources.size(), b.sources.size());
    for (const auto& [key, file] : a.sources) {
        auto it = b.sources.find(key);
        ASSERT_NE(it, b.sources.end()) << file.rel;
        EXPECT_EQ(it->second.rel, file.rel);
        EXPECT_EQ(it->second.data, file.data) << file.rel;
    }
    ASSERT_EQ(a.bins.size(), b.bins.size());
    for (const auto& [key, file] : a.bins) EXPECT_EQ(b.bins.at(key).data, file.data) << file.rel;
    ASSERT_EQ(a.tables.size(), b.tables.size());
    for (const auto& [name, t] : a.tables) {
        const auto& u = b.tables.at(name);
        EXPECT_EQ(u.data, t.data) << name;
        EXPECT_EQ(u.colSizes, t.colSizes) << name;
        EXPECT_EQ(u.rows, t.rows) << name;
    }
    EXPECT_EQ(a.regs, b.regs);
    EXPECT_EQ(a.boundary, b.boundary);
    EXPECT_EQ(a.dwgRegs, b.dwgRegs);
    EXPECT_EQ(a.funcRegs, b.funcRegs);
    EXPECT_EQ(a.plcInfo, b.plcInfo);
}

}  // namespace

TEST(PlcImage, SavedTreeLoadsBackTheSame)
{
    const fs::path dir = temp_dir("roundtrip");
    const plcsim::Image made = plcsim::MakeImage("MP2200");
    std::string error;
    ASSERT_TRUE(plcsim::SaveImage(made, dir, error)) << error;
    // SaveImage lays the image out as a PRG tree, with one file per source, bin and table under
    // its own folder.
    EXPECT_TRUE(fs::exists(dir / "PRG/TDEF/$PCDEF"));
    EXPECT_TRUE(fs::exists(dir / "PRG/CTASK/CTASK1/CTASK1.CTD"));
    EXPECT_TRUE(fs::exists(dir / "PRG/TBLDATA/TBLWIDE.TDT"));
    EXPECT_TRUE(fs::exists(dir / "PRG/RXDATA/$DREG"));
    // MakeImage has no $TRACE02, so nothing is written for it. The source-read test in
    // plcsim_test.cpp reads it as an absent file.
    EXPECT_FALSE(fs::exists(dir / "PRG/DEFTBL/$TRACE02"));

    plcsim::Image loaded;
    ASSERT_TRUE(plcsim::LoadImage(dir, loaded, error)) << error;
    expect_same(made, loaded);
    EXPECT_EQ(loaded.boundary[1], 1000u);
    EXPECT_EQ(loaded.regs[1].size(), 3000u);

    // The image covers what the walks need.
    EXPECT_EQ(made.dwgRegs.size(), 5u);  // $GA, $GA01_01, $GH, $GI01, $GL01 have local registers
    EXPECT_EQ(made.funcRegs.size(), 1u);
    plcsim::Found f;
    // The $SLOTCFG source is type 4 in the source keys, and FindRecord finds record 0x1085 there
    // with a count of one.
    ASSERT_TRUE(plcsim::FindRecord(made.sources.at({4, "$SLOTCFG"}).data, 0x1085, 2, f));
    EXPECT_EQ(f.count, 1);
    fs::remove_all(dir);
}

TEST(PlcImage, ModelAndBrokenTrees)
{
    plcsim::Image img = plcsim::MakeImage("MP2300");
    // SetModel rewrites both copies of the model: the NUL-terminated plcInfo and the first bytes
    // of record 0x1000 in $PCDEF (type 5).
    plcsim::SetModel(img, "MP2310");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(img.plcInfo.data())), "MP2310");
    plcsim::Found f;
    ASSERT_TRUE(plcsim::FindRecord(img.sources.at({5, "$PCDEF"}).data, 0x1000, -1, f));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.payload.data()), 6), "MP2310");

    std::string error;
    const fs::path empty = temp_dir("empty");
    plcsim::Image none;
    // A directory without a PRG tree does not load. A PRG/TDEF folder that lacks $PCDEF does not
    // load either, and the error names the missing file.
    EXPECT_FALSE(plcsim::LoadImage(empty, none, error));
    fs::create_directories(empty / "PRG/TDEF");
    EXPECT_FALSE(plcsim::LoadImage(empty, none, error));
    EXPECT_NE(error.find("$PCDEF"), std::string::npos);
    fs::remove_all(empty);
}

TEST(PlcImage, DrawingNames)
{
    struct Case {
        const char* name;
        plcsim::DwgCode code;
    };
    // Each code holds the drawing letter, its number and its sub-number, with 0xFF where the name
    // has no such part. "$GL12_03" gives {'L', 12, 3}, and DrawingName must give the same name
    // back.
    for (const Case& c : {Case{"$GA", {'A', 0xFF, 0xFF}}, Case{"$GH01", {'H', 1, 0xFF}},
                          Case{"$GL12_03", {'L', 12, 3}}}) {
        plcsim::DwgCode code{};
        ASSERT_TRUE(plcsim::DrawingCode(c.name, code));
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(plcsim::DrawingName(code), c.name);
    }
    plcsim::DwgCode code{};
    // A function name has no drawing code, so DrawingCode refuses it.
    EXPECT_FALSE(plcsim::DrawingCode("FUNC01", code));
}

// The process: framed requests on loopback, a bad length closes the
// connection, SIGTERM saves the image where asked.
TEST(PlcProcess, ServesFramesAndSavesOnExit)
{
    const fs::path dir = temp_dir("process");
    // The binary is taken from the directory that VEXA_BIN_DIR names at build time.
    const std::string bin = std::string(VEXA_BIN_DIR) + "/plcsim";
    {
        std::string error;
        // The image is saved before spawning, because the child loads it through --image.
        ASSERT_TRUE(plcsim::SaveImage(plcsim::MakeImage("MP2300"), dir / "image", error)) << error;
    }
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's stdout becomes the write end of the pipe. The child's copy of the read end is
    // closed, so the parent holds the only reader.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string image = (dir / "image").string(), saved = (dir / "saved").string();
    // Port 0 lets the system choose a free port, which the child then prints. --model overrides
    // the image's MP2300, and both the reply and the saved image are checked for MP2310.
    std::vector<std::string> args = {bin, "--image", image, "--listen", "127.0.0.1:0", "--save-on-exit", saved,
                                     "--model", "MP2310"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Once spawned, the parent closes its own write end. After that, a read sees end of file when
    // the child exits instead of waiting forever.
    ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);

    // "plcsim: listening on 127.0.0.1:PORT"
    std::string line;
    // Bytes are read one at a time so that nothing past the first line is consumed. Each poll
    // waits up to 10 s, and the loop also stops on a timeout or end of file.
    char ch;
    pollfd pfd{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, 10000) > 0 && ::read(out[0], &ch, 1) == 1)
        line += ch;
    // The last colon is the one before the port, not the one after "plcsim". For
    // "...127.0.0.1:40123" the parse gives 40123.
    const auto colon = line.rfind(':');
    ASSERT_NE(colon, std::string::npos) << line;
    const int port = std::stoi(line.substr(colon + 1));

    // The 10 s receive timeout makes a missing reply fail the test instead of hanging it.
    auto connect_once = [&]() {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return fd;
    };
    // Reads until n bytes have arrived or recv returns zero or an error. The buffer is then cut to
    // what came, so an empty result means the peer closed the connection or the timeout ran out.
    auto recv_all = [](int fd, std::size_t n) {
        Bytes b(n);
        std::size_t got = 0;
        while (got < n) {
            ssize_t r = ::recv(fd, b.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        b.resize(got);
        return b;
    };

    int fd = connect_once();
    // A PLC information request, sent in two pieces.
    const Bytes frame = vexa::bytes_of({16, 0, 0x20, 0, 7, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The first five bytes split the length from the body and cut the body itself. The 20 ms pause
    // makes the server put the request back together across reads.
    ASSERT_EQ(::send(fd, frame.data(), 5, MSG_NOSIGNAL), 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(::send(fd, frame.data() + 5, frame.size() - 5, MSG_NOSIGNAL), static_cast<ssize_t>(frame.size() - 5));
    // Replies are framed the same way: 2 length bytes, then 32 bytes of reply, with the model at
    // offset 16.
    Bytes len = recv_all(fd, 2);
    ASSERT_EQ(len.size(), 2u);
    uint16_t n = 0;
    vexa::load_le16(len, 0, n);
    ASSERT_EQ(n, 32);
    Bytes reply = recv_all(fd, n);
    ASSERT_EQ(reply.size(), 32u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data() + 16)), "MP2310");

    // A length beyond any request closes the connection.
    const Bytes bad = vexa::bytes_of({0xF9, 0x07});  // 2041
    ASSERT_EQ(::send(fd, bad.data(), bad.size(), MSG_NOSIGNAL), 2);
    // An empty read means the server closed the connection after the oversized length rather than
    // waiting for 2041 bytes.
    EXPECT_TRUE(recv_all(fd, 1).empty());
    ::close(fd);

    // The server goes on serving new connections.
    fd = connect_once();
    ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    // 34 is the 2 length bytes plus the 32-byte reply.
    EXPECT_EQ(recv_all(fd, 34).size(), 34u);
    ::close(fd);

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    // SIGTERM must end the child with status 0 after it writes the image to the --save-on-exit
    // path, which is loaded below.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    plcsim::Image back;
    std::string error;
    ASSERT_TRUE(plcsim::LoadImage(saved, back, error)) << error;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.plcInfo.data())), "MP2310");
    fs::remove_all(dir);
}
