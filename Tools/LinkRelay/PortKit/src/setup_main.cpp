// portkit-setup EXPORT [INT] [TEXT]: calls one export of libportkit.so the way
// the product's setup program does and prints its result alone on the last
// line of stdout, so that a setup can be replayed by hand and by tests.
#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "portkit/exports.h"
#include "vexa/companions.hpp"

namespace {

// The only names main accepts; they are checked before the library is loaded, so a mistyped name
// exits with 2 rather than 1.
const char* const kExports[] = {"IsVirtualComInstalled", "GetInstallVirtualComCount", "InstallVirtualCom",
                                "UninstallVirtualCom", "RebootMachine"};

// Printed to stdout for --help and -h, and to stderr after every command-line error.
const char* const kUsage =
    "usage: portkit-setup EXPORT [INT] [TEXT]\n"
    "\n"
    "Loads libportkit.so (beside this program, or installed in lib/vexa), calls\n"
    "EXPORT with no parent window, a pointer to INT (a 32-bit decimal, default 0)\n"
    "and TEXT (default \"\"), and prints the result as a decimal number alone on\n"
    "the last line of stdout.\n"
    "\n"
    "  IsVirtualComInstalled      the service count: 0 to 3, 65535 without a\n"
    "                             service manager\n"
    "  GetInstallVirtualComCount  the count dialog: 1 to 4, -1 cancelled,\n"
    "                             -2 package present\n"
    "  InstallVirtualCom N INF_FOLDER\n"
    "                             install N pairs: 0 done, 1 bad N or no bussetup,\n"
    "                             2 old system, -1 aborted (removed again, restart\n"
    "                             asked)\n"
    "  UninstallVirtualCom MODE   1 check for ports in use first, 2 ask first, else\n"
    "                             neither: 0 bussetup started, 1 no bussetup,\n"
    "                             -1 cancelled\n"
    "  RebootMachine FLAG         0 nothing; else ask, then restart the virtual COM\n"
    "                             bus\n"
    "\n"
    "Without a display, or with VEXA_UI=console, boxes print \"[caption] text\" on\n"
    "stderr and take their answers in order from VEXA_ANSWERS (ok, cancel, yes, no,\n"
    "retry, abort; when the list runs out, the box's default button). The count\n"
    "dialog takes a number, ok or cancel; the in-use dialog takes retry or abort; a\n"
    "dialog whose answers ran out is closed (cancelled). The progress window prints\n"
    "a line on stderr for every position it shows; Ctrl-C presses its Abort button.\n"
    "\n"
    "VEXA_OS_VERSION=MAJOR.MINOR stands in for the system's version (default 6.1):\n"
    "a major below 5 refuses the install; minor 0 shows no notice and no Abort\n"
    "button. VEXA_ROOT is the machine root; VEXA_VCPBUS names the vcpbus program\n"
    "the restart runs (default: the one installed with the library).\n"
    "\n"
    "exit codes: 0 the export was called, 1 the library or export could not be\n"
    "loaded, 2 bad command line\n";

// Returns 2, the exit code for a bad command line.
int usage_error(const char* why)
{
    std::fprintf(stderr, "portkit-setup: %s\n%s", why, kUsage);
    return 2;
}

// The whole string must be a decimal number (strtoll also takes leading blanks and a sign): "12"
// gives 12, while "12x" and "" fail. "4294967296" fits a long long but fails the INT32_MAX test.
// errno is cleared first so a stale ERANGE is not read.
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
    // With no companion found, the bare name lets dlopen search the usual library paths.
    return found.empty() ? std::string("libportkit.so") : found.string();
}

}  // namespace

int main(int argc, char** argv)
{
    // Help wins over everything, even when more arguments follow.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2) return usage_error("no export named");
    // At most EXPORT, INT and TEXT.
    if (argc > 4) return usage_error("too many arguments");
    const std::string name = argv[1];
    bool known = false;
    for (const char* e : kExports) known = known || name == e;
    if (!known) return usage_error(("unknown export: " + name).c_str());
    // Passed by pointer, so the export may write to it; only the return value is printed.
    int32_t value = 0;
    if (argc >= 3 && !parse_int(argv[2], value)) return usage_error("INT must be a 32-bit decimal number");
    const std::string text = argc >= 4 ? argv[3] : "";

    const std::string library = library_path();
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here with exit 1;
    // RTLD_LOCAL keeps the library's symbols out of the global namespace.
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
    // Called with no parent window, as the usage text says.
    const int32_t result = fn(nullptr, &value, text.c_str());
    // stderr is flushed first so that box and progress output comes out before the result and the
    // number stays alone on the last line.
    std::fflush(stderr);
    std::printf("%d\n", result);
    std::fflush(stdout);
    // The library stays loaded until the end: its windows' application object goes with the process.
    return 0;
}
