// bussetup "1".."4" | "U": installs or removes the virtual COM package. Exit code 0 always.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bussetup.hpp"
#include "vexa/text.hpp"

namespace {

// Printed only for a lone -h or --help.
constexpr const char* kUsage =
    "usage: bussetup N\n"
    "       bussetup U\n"
    "\n"
    "N from 1 to 4 installs the virtual COM port package with N port pairs from\n"
    "the INF files in the working folder (vcpbus<N>.inf and vcpdrv.inf) and starts\n"
    "vcpbus; U removes its devices, stored INF files and services again and stops\n"
    "vcpbus. Works on the machine root $VEXA_ROOT (default ~/.local/state/vexa).\n"
    "Prints nothing; \"vreg export\" shows what it did.\n"
    "\n"
    "exit codes: always 0\n";

}  // namespace

int main(int argc, char** argv)
{
    // Any other command line prints nothing.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::vector<std::u16string> args;
    for (int i = 1; i < argc; ++i) args.push_back(vexa::u16(argv[i]));
    // The device installer and the registry are opened even when the arguments select no command.
    auto devices = vexa::devices::open_machine_devices();
    auto registry = vexa::reg::open_machine_registry();
    // The working folder is read once here and used for every relative path later on.
    vexa::bussetup::Machine m{*devices, *registry, vexa::bussetup::read_working_folder()};
    vexa::bussetup::run(args, m);
    // run's result is not used; the exit code stays 0.
    return 0;
}
