// The library's entry points and its application object.
#include "portkit/exports.h"

#include <functional>
#include <iostream>
#include <memory>

#include "linkrelay/platform_adapters.hpp"
#include "linux_machine.hpp"
#include "portkit/portkit.hpp"
#include "vexa/registry.hpp"
#include "windows.hpp"

#ifdef PORTKIT_HAVE_QT
#include <QApplication>
#endif

namespace portkit {
namespace {

// Lives from the first call until the library is unloaded: the console's
// answer list (one cursor, as one user answers every box of the process in
// turn) or, for the Qt dialogs, a QApplication when the host has none.
class Application {
public:
    static Application& get()
    {
        static Application app;
        return app;
    }

    std::unique_ptr<Windows> windows(const Texts& texts)
    {
#ifdef PORTKIT_HAVE_QT
        if (!console_) return make_qt_windows(texts);
#endif
        return make_console_windows(*answers_, texts, std::cerr);
    }

private:
    Application()
    {
#ifdef PORTKIT_HAVE_QT
        console_ = vexa::ui::console_wanted();
        if (!console_ && QApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "portkit";
            static char* argv[] = {name, nullptr};
            qt_ = std::make_unique<QApplication>(argc, argv);
        }
#endif
        if (console_) answers_ = std::make_unique<vexa::ui::ConsoleUi>();
    }

    bool console_ = true;
    std::unique_ptr<vexa::ui::ConsoleUi> answers_;
#ifdef PORTKIT_HAVE_QT
    std::unique_ptr<QApplication> qt_;
#endif
};

const char kAnchor = 0;  // an address inside this library, to find its folder

// Runs one export over the machine as it is now; `failed` when something
// unforeseen stops it (nothing is thrown across the library's border).
int32_t call(const std::function<int32_t(PortKit&)>& op, int32_t failed)
{
    try {
        Application& app = Application::get();
        const Texts texts(vexa::pc_language());
        auto registry = vexa::reg::open_machine_registry();
        linkrelay::RegistryPorts ports(*registry);
        LinuxMachine machine(*registry, folder_of_object(&kAnchor));
        auto windows = app.windows(texts);
        PortKit kit({machine, ports, *windows, *windows, texts});
        return op(kit);
    } catch (...) {
        return failed;
    }
}

int32_t int_of(const int32_t* value) { return value != nullptr ? *value : 0; }

}  // namespace
}  // namespace portkit

using portkit::PortKit;

extern "C" {

PORTKIT_API int32_t IsVirtualComInstalled(void*, int32_t*, const char*)
{
    return portkit::call([](PortKit& k) { return k.is_installed(); }, portkit::kServiceManagerUnavailable);
}

PORTKIT_API int32_t GetInstallVirtualComCount(void* window, int32_t*, const char*)
{
    return portkit::call([&](PortKit& k) { return k.get_install_count(window); }, portkit::kPackagePresent);
}

PORTKIT_API int32_t InstallVirtualCom(void* window, int32_t* value, const char* text)
{
    const int32_t n = portkit::int_of(value);
    const std::string folder = text != nullptr ? text : "";
    return portkit::call([&](PortKit& k) { return k.install(window, n, folder); }, 1);
}

PORTKIT_API int32_t UninstallVirtualCom(void* window, int32_t* value, const char*)
{
    const int32_t mode = portkit::int_of(value);
    return portkit::call([&](PortKit& k) { return k.uninstall(window, mode); }, 1);
}

PORTKIT_API int32_t RebootMachine(void* window, int32_t* value, const char*)
{
    const int32_t v = portkit::int_of(value);
    return portkit::call([&](PortKit& k) { return k.reboot(window, v); }, 0);
}

}  // extern "C"
