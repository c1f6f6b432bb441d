// The installer library's five operations, as its exports run them: service
// count, count dialog, install with progress and pairing, removal with the
// in-use check, restart.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "linkrelay/com_ports.hpp"
#include "portkit/dialogs.hpp"
#include "portkit/machine.hpp"
#include "portkit/strings.hpp"
#include "vexa/ui.hpp"

namespace portkit {

// The windows of the library. `owner` is the window handle an export was
// given (null: none); the progress window has no owner.
class Ui {
public:
    virtual ~Ui() = default;
    virtual vexa::ui::Answer message_box(void* owner, const vexa::ui::MessageBox& box) = 0;
    virtual std::unique_ptr<ComCountView> com_count_view(void* owner) = 0;
    virtual std::unique_ptr<InstallingView> installing_view() = 0;
    virtual std::unique_ptr<CheckUninstallView> check_uninstall_view(void* owner) = 0;
};

struct PortKitDeps {
    Machine& machine;
    linkrelay::PortRegistry& registry;
    EventLoop& loop;
    Ui& ui;
    const Texts& texts;
};

// Results the setup program relies on.
inline constexpr int32_t kServiceManagerUnavailable = 65535;
inline constexpr int32_t kPackagePresent = -2;
inline constexpr int32_t kCancelled = -1;

class PortKit {
public:
    explicit PortKit(const PortKitDeps& deps) : d_(deps) {}

    // IsVirtualComInstalled: the service count.
    int32_t is_installed() { return static_cast<int32_t>(service_count()); }
    // GetInstallVirtualComCount: -2 with the package present, -1 cancelled, else 1 to 4.
    int32_t get_install_count(void* owner);
    // InstallVirtualCom: 0 installed, 1 bad count or no BusSetup, 2 system too old, -1 aborted.
    int32_t install(void* owner, int32_t value, const std::string& inf_folder);
    // UninstallVirtualCom: mode 1 checks first, 2 asks first. 0 started, 1 no BusSetup, -1 cancelled.
    int32_t uninstall(void* owner, int32_t mode);
    // RebootMachine: 0 does nothing, else asks and restarts. Always 0.
    int32_t reboot(void* owner, int32_t value);

    // How many of the three package services exist (65535: no service manager).
    uint32_t service_count();
    // 0 without services, else 1 + user-side ports + panel-side ports.
    uint32_t progress_count();
    void wait(uint32_t ms) { wait_with_loop(d_.loop, ms); }

private:
    vexa::ui::Answer box(void* owner, int id, BoxKind kind);
    // Starts bussetup with its one argument and waits, the windows alive meanwhile.
    void run_bussetup(const std::string& path, const std::string& argument, const std::string& workdir);
    // Pairs the first `n` ports of each side by position.
    void pair_ports(std::size_t n);

    PortKitDeps d_;
};

}  // namespace portkit
