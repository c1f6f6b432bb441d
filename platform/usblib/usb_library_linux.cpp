/*
 * Implements load_usb_library on Linux. It dlopens libusblink.so from the first candidate that
 * loads, binds its eight usblink_ functions by name, and returns a UsbLibrary whose methods
 * forward straight to those pointers. DlHandle owns the library handle, so the bound pointers are
 * valid only while the LoadedUsbLibrary holding them lives. Pipe handles are closed with POSIX
 * close.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "usb_library.hpp"
#include "vexa/companions.hpp"

namespace vexa::usb {

namespace {

using OpenFn = int32_t (*)();
using DeviceFn = int32_t (*)(int32_t);
using PipeFn = int32_t (*)(int32_t, int32_t);
using SetupFn = int32_t (*)(int32_t, int32_t, int32_t);
using ReadFn = int32_t (*)(int32_t, void*, uint32_t, uint32_t*);
using WriteFn = int32_t (*)(int32_t, const void*, uint32_t, uint32_t*);
using ErrorFn = uint32_t (*)();

// Closes the library on destruction; copying is deleted, so one handle is never closed twice.
class DlHandle {
public:
    explicit DlHandle(void* h) : h_(h) {}
    ~DlHandle()
    {
        if (h_) dlclose(h_);
    }
    DlHandle(const DlHandle&) = delete;
    DlHandle& operator=(const DlHandle&) = delete;
    void* get() const { return h_; }

private:
    void* h_;
};

template <typename Fn>
bool bind(void* lib, const char* name, Fn& fn)
{
    // A missing symbol leaves fn null and makes bind return false.
    fn = reinterpret_cast<Fn>(dlsym(lib, name));  // NOLINT: dlsym returns untyped
    return fn != nullptr;
}

class LoadedUsbLibrary final : public UsbLibrary {
public:
    explicit LoadedUsbLibrary(void* handle) : lib_(handle) {}

    bool bind_all(std::string* error)
    {
        void* h = lib_.get();
        // The && chain stops at the first missing function, leaving the later pointers null; the
        // caller then discards the object.
        const bool ok = bind(h, "usblink_open", open_) && bind(h, "usblink_close", close_) &&
                        bind(h, "usblink_open_pipe", pipe_) && bind(h, "usblink_reset", reset_) &&
                        bind(h, "usblink_setup", setup_) && bind(h, "usblink_read", read_) &&
                        bind(h, "usblink_write", write_) && bind(h, "usblink_last_error", error_);
        if (!ok && error) *error = "libusblink.so lacks a function";
        return ok;
    }

    int32_t open_device() override { return open_(); }
    void close_device(int32_t device) override { close_(device); }
    int32_t open_pipe(int32_t device, int32_t direction) override { return pipe_(device, direction); }
    void reset(int32_t device) override { reset_(device); }
    void setup(int32_t device, int32_t a, int32_t b) override { setup_(device, a, b); }
    int32_t read(int32_t pipe, MutableByteSpan into, uint32_t& count) override
    {
        // The span size is narrowed to 32 bits for the C call, and the library writes the byte
        // count through the pointer.
        return read_(pipe, into.data(), static_cast<uint32_t>(into.size()), &count);
    }
    int32_t write(int32_t pipe, ByteSpan bytes, uint32_t& written) override
    {
        return write_(pipe, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
    }
    uint32_t last_error() const override { return error_(); }
    void close_handle(int32_t handle) override
    {
        // Negative values are skipped rather than passed to close.
        if (handle >= 0) ::close(handle);
    }

private:
    DlHandle lib_;
    OpenFn open_ = nullptr;
    DeviceFn close_ = nullptr;
    PipeFn pipe_ = nullptr;
    DeviceFn reset_ = nullptr;
    SetupFn setup_ = nullptr;
    ReadFn read_ = nullptr;
    WriteFn write_ = nullptr;
    ErrorFn error_ = nullptr;
};

std::string companion_library() { return vexa::find_companion("libusblink.so").string(); }

}  // namespace

std::unique_ptr<UsbLibrary> load_usb_library(std::string* error)
{
    std::string candidates[3];
    // Only a non-empty VEXA_USBLINK becomes a candidate; empty slots are skipped below.
    if (const char* env = std::getenv("VEXA_USBLINK"); env != nullptr && *env != '\0') candidates[0] = env;
    candidates[1] = companion_library();
    candidates[2] = "libusblink.so";
    for (const auto& path : candidates) {
        // Paths containing a slash are checked for existence first; the bare name goes straight to
        // dlopen, which searches the loader's path.
        if (path.empty() || (path.find('/') != std::string::npos && !std::filesystem::exists(path))) continue;
        // RTLD_NOW resolves all symbols at load time, so a failure here moves on to the next
        // candidate; RTLD_LOCAL keeps the library's symbols out of global lookup.
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) continue;
        auto lib = std::make_unique<LoadedUsbLibrary>(h);
        // A library that loads but lacks a function ends the search with null, and lib's
        // destruction closes its handle.
        if (!lib->bind_all(error)) return nullptr;
        return lib;
    }
    if (error) *error = "libusblink.so not found";
    return nullptr;
}

}  // namespace vexa::usb
