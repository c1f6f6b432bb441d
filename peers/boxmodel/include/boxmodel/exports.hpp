// The C entry points of the model library and the fan library.
#pragma once

#include <cstdint>

extern "C" {
// Model library: non-zero when ready / when this computer has the identity.
int OpenBoxModel();
int GetBoxModelCode(const char* identity, int length);
void CloseBoxModel();

// Fan library: non-zero on success; `which` 2 is the main fan.
int OpenDrv();
int GetCurrentFan(int which, int32_t* value);
int CloseDrv();
}

namespace boxmodel {
inline constexpr const char* kModelLibrary = "libboxmodel.so";
inline constexpr const char* kFanLibrary = "Ioctl.so";
}  // namespace boxmodel
