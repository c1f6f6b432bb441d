/*
 * Checks the paired virtual COM ports in the registry at startup. Both sides must have the same
 * number of entries, no port number may repeat, and each user port must point at a panel port that
 * points back. With the user's consent, inconsistent pairs are rewritten by position and a reboot
 * is offered. The result says whether the dialog ends, reboots or continues with the user-side
 * table.
 */
#include "linkrelay/port_check.hpp"

#include "vexa/format.hpp"

namespace linkrelay {
namespace {

// A conflict when a[i] shares its number with b[j], or with a[j] for j != i.
int collision_in(const std::vector<ComPair>& a, const std::vector<ComPair>& b)
{
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < a.size(); ++j) {
            if (a[i].port == b[j].port || (i != j && a[i].port == a[j].port)) return a[i].port;
        }
    }
    return -1;
}

}  // namespace

// Different sizes give -1 without comparing. Example: user ports 3 and 4 with panel ports 5 and 3
// give 3, since user[0] matches panel[1].
int first_collision(const std::vector<ComPair>& user, const std::vector<ComPair>& panel)
{
    if (user.size() != panel.size()) return -1;
    int c = collision_in(user, panel);
    if (c < 0) c = collision_in(panel, user);
    return c;
}

bool pairs_consistent(const std::vector<ComPair>& user, const std::vector<ComPair>& panel)
{
    // Example: a user pair with port 3 and target 5 passes only if panel port 5 exists and targets
    // 3.
    for (const ComPair& u : user) {
        const ComPair* match = nullptr;
        for (const ComPair& p : panel) {
            if (p.port == u.target) {
                match = &p;
                break;
            }
        }
        if (match == nullptr || match->target != u.port) return false;
    }
    return true;
}

PortCheckResult run_port_check(PortRegistry& reg, const Texts& texts, const MessageBoxFn& box, bool& initialised)
{
    PortCheckResult r;
    const std::size_t nu = scan_ports(reg, PortSide::User);
    const std::size_t ng = scan_ports(reg, PortSide::Panel);
    // The counts are taken before the lists are read; mismatched, zero or over 0xFFFF counts end
    // the dialog.
    if (nu != ng || nu == 0 || nu > 0xFFFF) {
        box(texts.get(IDS_DRIVER_NOT_INSTALLED), MB_STYLE_ERROR);
        r.end_dialog = true;
        return r;
    }

    std::vector<ComPair> user, panel;
    scan_ports(reg, PortSide::User, &user, nu);
    scan_ports(reg, PortSide::Panel, &panel, nu);
    // The ports may change between the count and the read; missing entries read as port 0.
    user.resize(nu);
    panel.resize(nu);

    const int conflict = first_collision(user, panel);
    if (conflict >= 0) {
        box(vexa::format(texts.get(IDS_PORT_OVERLAP).c_str(), conflict), MB_STYLE_ERROR);
        r.end_dialog = true;
    } else if (pairs_consistent(user, panel)) {
        initialised = true;
    } else {
        const int ask = initialised ? IDS_ASK_REPAIR : IDS_ASK_INITIALISE;
        // The question differs for an already initialised setup. On Yes, user[i] and panel[i] are
        // paired by position and written back.
        if (box(texts.get(ask), MB_STYLE_YESNO_WARNING) == IDYES) {
            for (std::size_t i = 0; i < nu; ++i) {
                user[i].target = panel[i].port;
                panel[i].target = user[i].port;
            }
            for (const ComPair& u : user) write_target_port(reg, u, PortSide::User);
            for (const ComPair& p : panel) write_target_port(reg, p, PortSide::Panel);
            initialised = true;
            if (box(texts.get(IDS_ASK_REBOOT), MB_STYLE_YESNO_QUESTION) == IDYES) {
                r.reboot = true;
            } else {
                box(texts.get(IDS_START_AFTER_REBOOT), MB_STYLE_INFO);
            }
            // After a repair the dialog always ends, so the table is not used before a reboot.
            r.end_dialog = true;
            return r;
        }
    }

    // If the setup was already initialised, declining the repair still lets the tool run with the
    // table as read.
    if (!initialised) {
        box(texts.get(IDS_NOT_INITIALISED), MB_STYLE_ERROR);
        return r;
    }
    r.table = ComPairTable(std::move(user));
    r.pass = conflict < 0;
    return r;
}

}  // namespace linkrelay
