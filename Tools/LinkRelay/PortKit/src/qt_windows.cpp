/*
 * Implements Windows with Qt: message boxes and the three dialogs are created on request with the
 * shared Texts, and the event-loop part pumps Qt's queue and reads vexa's millisecond clock.
 */
#include <QCoreApplication>

#include "qt_dialogs.hpp"
#include "vexa/clock.hpp"
#include "vexa/ui_qt.hpp"
#include "windows.hpp"

namespace portkit {
namespace {

class QtWindows final : public Windows {
public:
    // Only a reference is held, so the Texts must outlive this object.
    explicit QtWindows(const Texts& texts) : texts_(texts) {}

    vexa::ui::Answer message_box(void* owner, const vexa::ui::MessageBox& box) override
    {
        // The box has no parent widget; the owner's native window, if any, is passed on instead.
        return vexa::ui::qt_message_box(box, nullptr, native_window(owner));
    }
    std::unique_ptr<ComCountView> com_count_view(void* owner) override
    {
        return std::make_unique<QtComCountDialog>(texts_, owner);
    }
    std::unique_ptr<InstallingView> installing_view() override
    {
        return std::make_unique<QtInstallingDialog>(texts_);
    }
    std::unique_ptr<CheckUninstallView> check_uninstall_view(void* owner) override
    {
        return std::make_unique<QtCheckUninstallDialog>(texts_, owner);
    }

    // Qt hands out what is pending in one go; the wait then sleeps its millisecond.
    bool dispatch_one() override
    {
        QCoreApplication::processEvents();
        // Returning false makes wait_with_loop sleep a millisecond after each pump.
        return false;
    }
    uint32_t now_ms() override { return vexa::tick_ms(); }
    void sleep_1ms() override { vexa::sleep_ms(1); }

private:
    const Texts& texts_;
};

}  // namespace

std::unique_ptr<Windows> make_qt_windows(const Texts& texts) { return std::make_unique<QtWindows>(texts); }

}  // namespace portkit
