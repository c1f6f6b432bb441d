// The device installer console tool: installs the virtual COM bus enumerator
// with one to four port pairs, or removes the whole package. Prints nothing,
// asks nothing, and every failing step is passed over.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "vexa/devices.hpp"
#include "vexa/registry.hpp"

namespace vexa::bussetup {

enum class Mode { Nothing, Install, Remove };

struct Command {
    Mode mode = Mode::Nothing;
    int pairs = 0;  // 1 to 4 for Install
};

// Exactly one argument is looked at, and only when it is the only one.
Command parse_command(std::span<const std::u16string> args);

struct Machine {
    devices::DeviceInstaller& devices;
    reg::Registry& registry;
    // The working folder; nothing when it could not be read into its room.
    std::optional<std::u16string> working_folder;
};

void install(Machine& m, int pairs);
void remove(Machine& m);

// Runs one command; the exit code, always 0.
int run(std::span<const std::u16string> args, Machine& m);

// The working folder as the tool reads it: nothing when longer than 255 characters.
std::optional<std::u16string> read_working_folder();

}  // namespace vexa::bussetup
