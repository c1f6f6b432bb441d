/* The USB library stand-in. One C function per ordinal of the original
 * library; every value is 32-bit. Pipes are file descriptors, closed by the
 * caller with close(). The device is the panel stand-in's USB endpoint, a
 * Unix stream socket at <machine root>/run/usb/panel. */
#ifndef USBLINK_USBLINK_H
#define USBLINK_USBLINK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Platform last-error values the reader relies on. */
#define USBLINK_ERROR_GEN_FAILURE 31u
#define USBLINK_ERROR_IO_INCOMPLETE 996u
#define USBLINK_ERROR_IO_PENDING 997u
#define USBLINK_ERROR_DEVICE_NOT_CONNECTED 1167u

/* Ordinal 1: the device handle, or -1 when no panel listens. */
int32_t usblink_open(void);
/* Ordinal 2. */
int32_t usblink_close(int32_t device);
/* Ordinal 3: direction 1 write, 0 read; a descriptor, or -1 (also when the peer is gone). */
int32_t usblink_open_pipe(int32_t device, int32_t direction);
/* Ordinal 5: nothing to reset on a socket; kept for the call order. */
int32_t usblink_reset(int32_t device);
/* Ordinal 6: time-out and packet values are accepted and ignored. */
int32_t usblink_setup(int32_t device, int32_t timeout_ms, int32_t packets);
/* Ordinal 9: never blocks; 0 with *read set (may be 0 only at success), nonzero with the
 * reason in usblink_last_error(): nothing waiting = USBLINK_ERROR_IO_INCOMPLETE. */
int32_t usblink_read(int32_t pipe, void* buffer, uint32_t capacity, uint32_t* read);
/* Ordinal 10: writes everything or fails; 0 with *written set, nonzero on failure. */
int32_t usblink_write(int32_t pipe, const void* buffer, uint32_t length, uint32_t* written);
/* The calling thread's last error, as the platform keeps it. */
uint32_t usblink_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
