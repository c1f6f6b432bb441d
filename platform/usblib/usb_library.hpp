// The USB library as the relay tool sees it: the seven operations it imports
// by ordinal, plus the platform's last error and handle close.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vexa/bytes.hpp"

namespace vexa::usb {

// Platform last-error values a read failure can carry.
inline constexpr uint32_t kErrorIoIncomplete = 996;
inline constexpr uint32_t kErrorIoPending = 997;

class UsbLibrary {
public:
    virtual ~UsbLibrary() = default;

    virtual int32_t open_device() = 0;                                   // ordinal 1; -1 = no device
    virtual void close_device(int32_t device) = 0;                       // ordinal 2
    virtual int32_t open_pipe(int32_t device, int32_t direction) = 0;    // ordinal 3; 1 write, 0 read
    virtual void reset(int32_t device) = 0;                              // ordinal 5
    virtual void setup(int32_t device, int32_t a, int32_t b) = 0;        // ordinal 6
    // Ordinals 9 and 10: 0 = success with the count set; nonzero = failure (see last_error()).
    virtual int32_t read(int32_t pipe, MutableByteSpan into, uint32_t& count) = 0;
    virtual int32_t write(int32_t pipe, ByteSpan bytes, uint32_t& written) = 0;
    virtual uint32_t last_error() const = 0;
    virtual void close_handle(int32_t handle) = 0;  // the platform's handle close, for pipes
};

// Loads libusblink.so: $VEXA_USBLINK, else beside the running program or in its
// installed layout (lib/vexa), else the loader's search path. Null with a reason
// when it or one of its functions is missing.
std::unique_ptr<UsbLibrary> load_usb_library(std::string* error = nullptr);

}  // namespace vexa::usb
