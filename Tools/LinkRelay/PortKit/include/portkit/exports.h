/* The five exports of libportkit.so, as the product's setup program calls
 * them: C linkage, plain names, each with a parent window handle (a native
 * window id; null for none), a pointer to a 32-bit integer and a narrow
 * NUL-terminated text, and a 32-bit result. A null integer pointer reads as 0,
 * a null text as "". Each export runs to its end on the caller's thread. */
#ifndef PORTKIT_EXPORTS_H
#define PORTKIT_EXPORTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PORTKIT_API __attribute__((visibility("default")))

typedef int32_t (*PortKitExport)(void* window, int32_t* value, const char* text);

/* How many of the services "vcpbus", "vcpgdrv", "vcpudrv" exist: 0 to 3, or
 * 65535 when the service manager cannot be opened. */
PORTKIT_API int32_t IsVirtualComInstalled(void* window, int32_t* value, const char* text);
/* The count dialog: -2 when the package is present (or the service manager
 * unavailable), -1 when cancelled, else the chosen count 1 to 4. */
PORTKIT_API int32_t GetInstallVirtualComCount(void* window, int32_t* value, const char* text);
/* Installs *value & 0xFFFF port pairs from the INF folder `text`: 0 installed,
 * 1 count outside 1 to 4 or bussetup missing, 2 system older than major
 * version 5, -1 aborted by the user (removed again, restart offered). */
PORTKIT_API int32_t InstallVirtualCom(void* window, int32_t* value, const char* text);
/* Removes the package; *value 1 checks for ports in use first, 2 asks first,
 * anything else neither: 0 bussetup started, 1 bussetup missing, -1 cancelled. */
PORTKIT_API int32_t UninstallVirtualCom(void* window, int32_t* value, const char* text);
/* *value 0 does nothing; anything else asks and restarts. Always 0. */
PORTKIT_API int32_t RebootMachine(void* window, int32_t* value, const char* text);

#ifdef __cplusplus
}
#endif

#endif
