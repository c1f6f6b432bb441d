/*
 * Runs the installer's five operations over the Machine, PortRegistry, EventLoop and Ui it is
 * given. Install checks the count and the system version, starts bussetup, then polls the registry
 * every 100 ms until bus and ports reach the expected total or the user aborts; afterwards it
 * pairs ports, or, after an abort, removes the package and offers a restart. Uninstall can first
 * loop through the in-use check and its dialog before starting bussetup with "U". Every wait goes
 * through wait_with_loop, so the caller's windows keep handling events.
 */
#include "portkit/portkit.hpp"

#include <algorithm>
#include <cstdint>

#include "vexa/format.hpp"

namespace portkit {

using linkrelay::PortSide;
using vexa::ui::Answer;

namespace {

constexpr const char* kPackageServices[] = {"vcpbus", "vcpgdrv", "vcpudrv"};

}  // namespace

Answer PortKit::box(void* owner, int id, BoxKind kind)
{
    return d_.ui.message_box(owner, make_box(d_.texts, d_.texts.get(id), kind));
}

uint32_t PortKit::service_count()
{
    const auto services = d_.machine.driver_services();
    // 65535 passes straight out of is_installed, and get_install_count reads it as "present"
    // because it is nonzero.
    if (!services) return kServiceManagerUnavailable;
    uint32_t count = 0;
    for (const std::string& name : *services)
        for (const char* own : kPackageServices)
            if (name == own) ++count;  // the service manager's names, compared exactly
    return count;
}

uint32_t PortKit::progress_count()
{
    // The progress position: 0 until a package service exists, then 1 for the bus plus one for
    // each port found on either side.
    if (service_count() == 0) return 0;
    const std::size_t ports = scan_ports(d_.registry, PortSide::User) + scan_ports(d_.registry, PortSide::Panel);
    return static_cast<uint32_t>(std::min<std::size_t>(1 + ports, UINT32_MAX));
}

int32_t PortKit::get_install_count(void* owner)
{
    // Any nonzero count, 65535 included, skips the dialog.
    if (service_count() != 0) return kPackagePresent;
    auto view = d_.ui.com_count_view(owner);
    ComCountDialog dlg(*view, d_.texts);
    if (view->run(dlg) != END_OK) return kCancelled;
    return dlg.count();
}

void PortKit::run_bussetup(const std::string& path, const std::string& argument, const std::string& workdir)
{
    // A start that fails is not reported: on install the polling then waits for
    // ports that do not come, until the user aborts.
    d_.machine.run_and_wait({path, argument}, workdir, [this] { wait(0); });
}

int32_t PortKit::install(void* owner, int32_t value, const std::string& inf_folder)
{
    // Only the low 16 bits count: 0x10002 reads as 2, and -1 reads as 0xFFFF and is rejected.
    const uint16_t n = static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFF);
    if (n < 1 || n > 4) return 1;
    const OsVersion os = d_.machine.os_version();
    if (os.major < 5) return 2;
    // Minor version 0 skips the notice, and the progress window hides its wizard line and its
    // Abort button.
    const bool wizard_hidden = os.minor == 0;
    if (!wizard_hidden) {
        // The notice counts ports, not pairs: n = 3 shows 6.
        d_.ui.message_box(owner, make_box(d_.texts, vexa::format(d_.texts.get(IDS_INSTALL_NOTICE).c_str(), 2 * n),
                                          BoxKind::Information));
    }
    const auto bussetup = d_.machine.find_bussetup();
    if (!bussetup) return 1;

    // Taken before bussetup runs. When ports already reach the total, polling is skipped and the
    // window closes at once.
    const uint32_t start_count = progress_count();
    // One step for the bus and two per pair: n = 2 gives 5.
    const uint32_t step_total = 2u * n + 1u;
    bool aborted = false;
    {
        auto view = d_.ui.installing_view();
        InstallingDialog dlg(*view, d_.texts, step_total, wizard_hidden);
        dlg.create();
        run_bussetup(*bussetup, std::to_string(n), inf_folder);
        if (start_count < step_total) {
            for (;;) {
                wait(100);
                const uint32_t count = progress_count();
                dlg.show_position(count);
                if (dlg.aborted() || count >= step_total) break;
            }
        }
        // Read here because the dialog and its view are destroyed at the end of the block, before
        // the 1 s wait.
        aborted = dlg.aborted();
    }  // the progress window goes
    wait(1000);

    if (aborted) {
        // Mode 0 removes without a check or a question; reboot with 1 then asks about restarting.
        uninstall(owner, 0);
        wait(1000);
        reboot(owner, 1);
        return kCancelled;
    }
    // Pairs the first n ports read from each side, which can include ports that existed before the
    // install.
    pair_ports(n);
    return 0;
}

void PortKit::pair_ports(std::size_t n)
{
    std::vector<linkrelay::ComPair> user, panel;
    scan_ports(d_.registry, PortSide::User, &user, n);
    scan_ports(d_.registry, PortSide::Panel, &panel, n);
    // Stops at the shorter side; ports beyond it keep their targets.
    for (std::size_t i = 0; i < n && i < user.size() && i < panel.size(); ++i) {
        user[i].target = panel[i].port;
        panel[i].target = user[i].port;
        write_target_port(d_.registry, user[i], PortSide::User);
        write_target_port(d_.registry, panel[i], PortSide::Panel);
    }
}

int32_t PortKit::uninstall(void* owner, int32_t mode)
{
    if (mode == 1) {
        std::vector<linkrelay::ComPair> user, panel;
        // Counted first, then read with that count as the limit, so every port on both sides is
        // checked.
        const std::size_t nu = scan_ports(d_.registry, PortSide::User);
        const std::size_t ng = scan_ports(d_.registry, PortSide::Panel);
        scan_ports(d_.registry, PortSide::User, &user, nu);
        scan_ports(d_.registry, PortSide::Panel, &panel, ng);
        const InUseCheck check{d_.machine, d_.texts, user, panel};
        bool cancelled = false;
        // Each round shows the notice and the dialog. An END_OK result (a clear check in on_init,
        // or a retry that came back clear) runs the check again, so a port taken in the meantime
        // starts another round.
        while (!check.run(nullptr)) {
            box(owner, IDS_IN_USE, BoxKind::Information);
            auto view = d_.ui.check_uninstall_view(owner);
            CheckUninstallDialog dlg(*view, d_.texts, check);
            if (view->run(dlg) != END_OK) {
                cancelled = true;
                break;
            }
        }
        if (cancelled) {
            box(owner, IDS_REMOVAL_CANCELLED, BoxKind::Information);
            return kCancelled;
        }
    } else if (mode == 2) {
        if (box(owner, IDS_ASK_REMOVE, BoxKind::Question) != Answer::yes) {
            box(owner, IDS_REMOVAL_CANCELLED, BoxKind::Information);
            return kCancelled;
        }
    }
    const auto bussetup = d_.machine.find_bussetup();
    // Also reached after a confirmed check or question; a missing bussetup still returns 1.
    if (!bussetup) return 1;
    run_bussetup(*bussetup, "U", {});
    return 0;
}

int32_t PortKit::reboot(void* owner, int32_t value)
{
    // No question and no restart for 0.
    if (value == 0) return 0;
    if (box(owner, IDS_ASK_RESTART, BoxKind::Question) == Answer::yes) d_.machine.restart([this] { wait(0); });
    return 0;
}

}  // namespace portkit
