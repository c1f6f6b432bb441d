// The relay tool's single-instance mutex: its existence means a relay tool
// runs. The installer library tests it before it removes the ports.
#pragma once

namespace linkrelay {

inline constexpr const char* kMutexName = "_____TPXABGB__UBJOZZ__KDMZ_EXUUSDV_OYCV__DGN_SPPXL_____";

}  // namespace linkrelay
