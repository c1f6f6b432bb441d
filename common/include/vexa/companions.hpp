// Where a program finds the files that come with it (programs, libraries,
// plug-ins, INF files): beside itself in the build tree or a portable copy,
// or in the installed layout <prefix>/bin, <prefix>/lib/vexa, <prefix>/share/vexa.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace vexa {

// The running program's file; empty when it cannot be read.
std::filesystem::path program_file();

// The folders a companion is looked for in, in order: `folder` itself, then,
// when `folder` is <prefix>/bin or <prefix>/lib/vexa, the installed layout's
// <prefix>/bin, <prefix>/lib/vexa and <prefix>/share/vexa.
std::vector<std::filesystem::path> companion_folders(const std::filesystem::path& folder);

// The first `name` that exists in companion_folders(folder); empty when none does.
std::filesystem::path find_companion(std::string_view name, const std::filesystem::path& folder);
// The same from the running program's folder.
std::filesystem::path find_companion(std::string_view name);

// Whether `folder` is <prefix>/bin or <prefix>/lib/vexa of an installed layout
// (<prefix>/lib/vexa exists), where users cannot write.
bool installed_layout(const std::filesystem::path& folder);

// A file the program keeps beside itself and writes back (its settings): that
// path itself, or, for a program of the installed layout, the same name under
// $VEXA_ROOT/settings/.
std::filesystem::path writable_beside_program(const std::filesystem::path& beside);

}  // namespace vexa
