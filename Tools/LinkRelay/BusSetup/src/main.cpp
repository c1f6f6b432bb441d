// bussetup "1".."4" | "U": installs or removes the virtual COM package. Exit code 0 always.
#include <string>
#include <vector>

#include "bussetup.hpp"
#include "vexa/text.hpp"

int main(int argc, char** argv)
{
    std::vector<std::u16string> args;
    for (int i = 1; i < argc; ++i) args.push_back(vexa::u16(argv[i]));
    auto devices = vexa::devices::open_machine_devices();
    auto registry = vexa::reg::open_machine_registry();
    vexa::bussetup::Machine m{*devices, *registry, vexa::bussetup::read_working_folder()};
    vexa::bussetup::run(args, m);
    return 0;
}
