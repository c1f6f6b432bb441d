// The machine root: where the stand-ins keep what Windows keeps in itself.
#pragma once

#include <filesystem>

namespace vexa {

// $VEXA_ROOT, else ~/.local/state/vexa; created (with registry/, dev/, inf/, run/) on first use.
std::filesystem::path machine_root();

}  // namespace vexa
