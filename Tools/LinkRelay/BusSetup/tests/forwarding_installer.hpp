// A device installer that passes every call on and lets a test look in or
// interfere between the calls.
#pragma once

#include <functional>

#include "vexa/devices.hpp"

namespace vexa::devices::testing {

// Holds a reference to the inner installer, which must outlive it, and passes each call on
// unchanged except the uninstall lookup, get_install_params and call_class_installer, which record
// or run hooks first.
class ForwardingInstaller : public DeviceInstaller {
public:
    explicit ForwardingInstaller(DeviceInstaller& inner) : in_(inner) {}

    // Runs before every class installer call with the same arguments, whatever the function; when
    // empty, nothing runs.
    std::function<void(DiFunction, DeviceInfoSet&, const DeviceInfoData&)> before_class_installer;
    // Runs before each install-parameter read and may change the registry the inner installer is
    // about to read.
    std::function<void(DeviceInfoSet&, const DeviceInfoData&)> before_install_params;
    std::vector<Text> uninstalled;  // names given to the uninstall operation
    // Counts Remove calls handed to the class installer, whether or not they succeed.
    int removals = 0;

    std::optional<Text> copy_oem_inf(const Text& s) override { return in_.copy_oem_inf(s); }
    std::optional<ClassOfInf> inf_class(const Text& p, std::size_t n) override { return in_.inf_class(p, n); }
    std::vector<Text> class_guids_from_name(const Text& n) override { return in_.class_guids_from_name(n); }
    UninstallOemInfFn lookup_uninstall_oem_inf() override
    {
        auto fn = in_.lookup_uninstall_oem_inf();
        // A missing operation is passed on as it is, so the caller sees the same absence as with
        // the inner installer.
        if (!fn) return fn;
        // The wrapper captures this, so it must not outlive the installer; the name is recorded
        // before the call, even when the call then fails.
        return [this, fn](const Text& name, uint32_t flags) {
            uninstalled.push_back(name);
            return fn(name, flags);
        };
    }
    UpdateDriverFn lookup_update_driver() override { return in_.lookup_update_driver(); }
    DeviceInfoSetPtr create_device_info_list(const Text* g) override { return in_.create_device_info_list(g); }
    DeviceInfoSetPtr get_class_devs(const Text* g, uint32_t f) override { return in_.get_class_devs(g, f); }
    bool device_info_list_detail(DeviceInfoSet& s) override { return in_.device_info_list_detail(s); }
    std::optional<DeviceInfoData> create_device_info(DeviceInfoSet& s, const Text& n, const Text& g,
                                                     uint32_t f) override
    {
        return in_.create_device_info(s, n, g, f);
    }
    std::optional<DeviceInfoData> enum_device_info(DeviceInfoSet& s, std::size_t i) override
    {
        return in_.enum_device_info(s, i);
    }
    std::optional<Text> get_device_property(DeviceInfoSet& s, const DeviceInfoData& d, Property p,
                                            std::size_t n) override
    {
        return in_.get_device_property(s, d, p, n);
    }
    bool set_device_property(DeviceInfoSet& s, const DeviceInfoData& d, Property p, std::span<const char16_t> data,
                             std::size_t bytes) override
    {
        return in_.set_device_property(s, d, p, data, bytes);
    }
    std::optional<Text> device_instance_id(DeviceInfoSet& s, const DeviceInfoData& d, std::size_t n) override
    {
        return in_.device_instance_id(s, d, n);
    }
    std::optional<InstallParams> get_install_params(DeviceInfoSet& s, const DeviceInfoData& d) override
    {
        // The hook runs first, so what it deletes is already gone when the inner installer reads
        // the parameters.
        if (before_install_params) before_install_params(s, d);
        return in_.get_install_params(s, d);
    }
    bool set_install_params(DeviceInfoSet& s, const DeviceInfoData& d, const InstallParams& p) override
    {
        return in_.set_install_params(s, d, p);
    }
    bool set_class_install_params(DeviceInfoSet& s, const DeviceInfoData& d, const ClassInstallParams& p) override
    {
        return in_.set_class_install_params(s, d, p);
    }
    bool call_class_installer(DiFunction f, DeviceInfoSet& s, const DeviceInfoData& d) override
    {
        // The hook sees the device before the count is raised or the inner call is made.
        if (before_class_installer) before_class_installer(f, s, d);
        // Counted before the inner call, so failed removals count too.
        if (f == DiFunction::Remove) ++removals;
        return in_.call_class_installer(f, s, d);
    }
    std::optional<std::string> driver_key(DeviceInfoSet& s, const DeviceInfoData& d) override
    {
        return in_.driver_key(s, d);
    }
    bool build_driver_info_list(DeviceInfoSet& s, const DeviceInfoData& d, DriverType t) override
    {
        return in_.build_driver_info_list(s, d, t);
    }
    std::optional<DriverInfoData> enum_driver_info(DeviceInfoSet& s, const DeviceInfoData& d, DriverType t,
                                                   std::size_t i) override
    {
        return in_.enum_driver_info(s, d, t, i);
    }
    DetailStatus driver_info_detail(DeviceInfoSet& s, const DeviceInfoData& d, std::size_t i, std::size_t n,
                                    DriverInfoDetail& out) override
    {
        return in_.driver_info_detail(s, d, i, n, out);
    }
    bool destroy_driver_info_list(DeviceInfoSet& s, const DeviceInfoData& d, DriverType t) override
    {
        return in_.destroy_driver_info_list(s, d, t);
    }

private:
    // Not owned: the forwarding installer never creates or destroys the inner one.
    DeviceInstaller& in_;
};

}  // namespace vexa::devices::testing
