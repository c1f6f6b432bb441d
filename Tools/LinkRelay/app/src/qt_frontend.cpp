/*
 * Runs the main window: the instance lock is taken first, so a second start only wakes the first
 * one and exits. It then builds the environment, trace switch, window, view, editor and dialog,
 * attaching each to the dialog, and feeds activation and status requests into Qt's loop through
 * socket notifiers. After the view's loop ends, the notifiers and status socket go first, then the
 * dialog shuts down and the lock is released last.
 */
#include "qt_frontend.hpp"

#include <QApplication>
#include <QSocketNotifier>

#include "app_env.hpp"
#include "console_status.hpp"
#include "qt_live_status.hpp"
#include "status_socket.hpp"
#include "qt_main_window.hpp"
#include "qt_trace_menu.hpp"
#include "qt_search_windows.hpp"
#include "vexa/named_mutex.hpp"
#include "vexa/ui_qt.hpp"

namespace linkrelay::app {

int run_qt(int argc, char** argv)
{
    // A second start only wakes the first one and shows nothing itself.
    vexa::NamedMutex mutex;
    // already_exists: the running one is asked to show itself and this start exits 0; error: exit
    // 1.
    switch (mutex.create(kMutexName)) {
    case vexa::MutexStatus::already_exists: activate_running_instance(); return 0;
    case vexa::MutexStatus::error: return 1;
    case vexa::MutexStatus::created: break;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);  // hiding to the tray must not end the program
    vexa::ActivationServer server;
    // Listens under the lock's name so that a later start can find this one.
    server.listen(kMutexName);

    TraceSwitch trace("linkrelay");  // outlives the engines that report to it
    AppEnv env;
    env.service->set_trace(&trace);
    auto ui = vexa::ui::make_ui();
    MainWindow window(env.texts);
    add_trace_menu(window, trace);
    QtView view(window, *ui);
    DriverRestart restart(&view);
    QtDialogFactory dialogs(&window, env.texts);
    ConfigEditor editor(dialogs, env.texts);
    // The dialog holds references to everything built above; they are declared earlier, so they
    // are destroyed after it.
    MainDialog dlg({view, *env.service, env.ports, env.settings, env.texts, vexa::SystemClock::instance(), restart,
                    &editor});
    editor.attach(&dlg);
    window.attach(&dlg);
    view.attach(&dlg);

    std::unique_ptr<QSocketNotifier> notifier;
    // Without an activation socket no notifier is made and later starts cannot wake this window.
    if (server.fd() >= 0) {
        notifier = std::make_unique<QSocketNotifier>(server.fd(), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &window, [&] {
            // Every queued message is drained; anything other than the second-start message is
            // skipped.
            while (auto msg = server.take()) {
                if (*msg != WM_ACTIVATE_FROM_SECOND) continue;
                window.showNormal();
                window.raise();
                window.activateWindow();
                dlg.on_activate_from_second_instance();
            }
        });
    }

    // `linkrelay status` asks the window too.
    StatusServer status;
    std::unique_ptr<QSocketNotifier> status_notifier;
    // The reply is built fresh for each request; if listening fails the window runs without
    // answering status.
    if (status.listen([&] { return status_reply(dlg, *env.service); })) {
        status_notifier = std::make_unique<QSocketNotifier>(status.fd(), QSocketNotifier::Read);
        QObject::connect(status_notifier.get(), &QSocketNotifier::activated, &window, [&] { status.serve(); });
    }

    // If start-up fails the loop never runs but the teardown below still does; the live columns
    // exist only while the loop runs, after start-up has set up the list.
    if (dlg.initialise()) {
        LiveColumns live(window, dlg, *env.service);
        view.run();
    }
    // Notifiers are dropped before the sockets and dialog their handlers use.
    status_notifier.reset();
    status.close();
    notifier.reset();
    dlg.shutdown();
    mutex.close();
    return 0;
}

}  // namespace linkrelay::app
