// Model library stand-in: this computer's identity text lives in
// <machine root>/boxmodel/identity.
#include <cstring>
#include <optional>
#include <string>

#include "boxmodel/exports.hpp"
#include "state.hpp"

namespace {
std::optional<std::string> g_identity;  // set between OpenBoxModel and CloseBoxModel
}

extern "C" __attribute__((visibility("default"))) int OpenBoxModel()
{
    g_identity = boxmodel::read_state("identity");
    return g_identity ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) int GetBoxModelCode(const char* identity, int length)
{
    if (!g_identity || identity == nullptr || length < 0) return 0;
    return std::string_view(identity, static_cast<std::size_t>(length)) == *g_identity ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) void CloseBoxModel() { g_identity.reset(); }
