// portkit-setup EXPORT [INT] [TEXT]: calls one export of libportkit.so the way
// the product's setup program does and prints its result alone on the last
// line of stdout, so that a setup can be replayed by hand and by tests.
#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "portkit/exports.h"
#include "vexa/companions.hpp"

namespace {

const char* const kExports[] = {"IsVirtualComInstalled", "GetInstallVirtualComCount", "InstallVirtualCom",
                                "UninstallVirtualCom", "RebootMachine"};

const char* const kUsage =
    "usage: portkit-setup EXPORT [INT] [TEXT]\n"
    "\n"
    "Loads libportkit.so from this program's folder, calls EXPORT with no parent\n"
    "window, a pointer to INT (a 32-bit decimal, default 0) and TEXT (default \"\"),\n"
    "and prints the result as a decimal number alone on the last line of stdout.\n"
    "\n"
    "  IsVirtualComInstalled           the service count: 0 to 3, 65535 without a service manager\n"
    "  GetInstallVirtualComCount       the count dialog: 1 to 4, -1 cancelled, -2 package present\n"
    "  InstallVirtualCom N INF_FOLDER  install N pairs: 0 done, 1 bad N or no bussetup, 2 old system,\n"
    "                                  -1 aborted (removed again, restart asked)\n"
    "  UninstallVirtualCom MODE        1 check for ports in use first, 2 ask first, else neither:\n"
    "                                  0 bussetup started, 1 no bussetup, -1 cancelled\n"
    "  RebootMachine FLAG              0 nothing; else ask, then restart the virtual COM bus\n"
    "\n"
    "Without a display, or with VEXA_UI=console, boxes print \"[caption] text\" on stderr and take\n"
    "their answers in order from VEXA_ANSWERS (ok, cancel, yes, no, retry, abort; when the list\n"
    "runs out, the box's default button). The count dialog takes a number, ok or cancel; the\n"
    "in-use dialog takes retry or abort; a dialog whose answers ran out is closed (cancelled).\n"
    "The progress window prints a line on stderr for every position it shows; Ctrl-C presses\n"
    "its Abort button.\n"
    "\n"
    "VEXA_OS_VERSION=MAJOR.MINOR stands in for the system's version (default 6.1): a major below 5\n"
    "refuses the install; minor 0 shows no notice and no Abort button. VEXA_ROOT is the machine\n"
    "root; VEXA_VCPBUS names the vcpbus program the restart runs (default: beside the library).\n"
    "\n"
    "exit codes: 0 the export was called, 1 the library or export could not be loaded, 2 usage\n";

int usage_error(const char* why)
{
    std::fprintf(stderr, "portkit-setup: %s\n%s", why, kUsage);
    return 2;
}

bool parse_int(const char* s, int32_t& out)
{
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s, &end, 10);
    if (end == s || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Beside the program in the build tree, in lib/vexa when installed.
std::string library_path()
{
    const auto found = vexa::find_companion("libportkit.so");
    return found.empty() ? std::string("libportkit.so") : found.string();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2) return usage_error("no export named");
    if (argc > 4) return usage_error("too many arguments");
    const std::string name = argv[1];
    bool known = false;
    for (const char* e : kExports) known = known || name == e;
    if (!known) return usage_error(("unknown export: " + name).c_str());
    int32_t value = 0;
    if (argc >= 3 && !parse_int(argv[2], value)) return usage_error("INT must be a 32-bit decimal number");
    const std::string text = argc >= 4 ? argv[3] : "";

    const std::string library = library_path();
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "portkit-setup: cannot load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    auto fn = reinterpret_cast<PortKitExport>(dlsym(handle, name.c_str()));
    if (fn == nullptr) {
        std::fprintf(stderr, "portkit-setup: %s has no export %s\n", library.c_str(), name.c_str());
        return 1;
    }
    const int32_t result = fn(nullptr, &value, text.c_str());
    std::fflush(stderr);
    std::printf("%d\n", result);
    std::fflush(stdout);
    // The library stays loaded until the end: its windows' application object goes with the process.
    return 0;
}
