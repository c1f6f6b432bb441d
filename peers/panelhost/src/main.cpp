// panelhost: the panel runtime stand-in that hosts the ladder transfer module.
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "module_library.hpp"
#include "panel_host.hpp"
#include "script_runner.hpp"

namespace {

// Printed for --help, and after any argument error.
const char* kUsage =
    "usage: panelhost --module SO --cf DIR --usb DIR --plc HOST:PORT [--japanese]\n"
    "                 [--driver-version HEX] [--script FILE] [--shots DIR] [--timeout MS]\n"
    "                 [--settings INI] [--driver N] [--node N] [--fail-alloc N] [--verbose]\n"
    "\n"
    "Hosts a ladder transfer module on a 320x240 panel screen.\n"
    "  --module SO          the module to load\n"
    "  --cf DIR, --usb DIR  folders that stand for the CF card and the USB storage\n"
    "  --plc HOST:PORT      the controller stand-in (loopback)\n"
    "  --japanese           Japanese user interface\n"
    "  --driver-version HEX version of the panel driver (default 010C0000)\n"
    "  --script FILE        run a script: touch X Y, wait MS, shot FILE, expect \"TEXT\",\n"
    "                       expect-not \"TEXT\", until \"TEXT\" MS; exit 1 at the first failure;\n"
    "                       the module's ScreenEvent runs every 10 ms and whenever a reply is in\n"
    "  --shots DIR          where 'shot' writes its PNG files (default: working folder)\n"
    "  --timeout MS         controller reply time-out (default 3000)\n"
    "  --settings INI       driver settings; section \"Driver<d>@Node<n>\", key \"Name\"\n"
    "  --driver N, --node N the driver and node numbers handed to the module (default 1)\n"
    "  --fail-alloc N       the Nth memory allocation of the module fails (for tests)\n"
    "Without --script and with a display, a window opens; the mouse touches.\n";

// The whole string must be a number no larger than max. A leading '-' is refused because strtoull
// accepts it and wraps the value; "010C0000" in base 16 gives 0x010C0000.
bool parseNumber(const std::string& s, int base, unsigned long long max, unsigned long long& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    out = std::strtoull(s.c_str(), &end, base);
    return end && *end == 0 && out <= max && s[0] != '-';
}

// Shows the 320x240 screen at twice its size. A 10 ms timer runs the host's tick and repaints, and
// a mouse press is halved back to screen coordinates before it touches.
class PanelWindow : public QWidget {
public:
    explicit PanelWindow(panelhost::PanelHost& host) : host_(host)
    {
        setWindowTitle("panelhost");
        setFixedSize(2 * panelhost::kScreenWidth, 2 * panelhost::kScreenHeight);
        connect(&timer_, &QTimer::timeout, this, [this] {
            host_.tick();
            update();
        });
        timer_.start(10);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // drawImage scales the screen image up into the doubled widget rectangle.
        p.drawImage(rect(), host_.screen());
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        // Halving maps a window pixel to a panel pixel: a click at (101, 51) touches (50, 25).
        host_.touch(static_cast<int>(e->position().x()) / 2, static_cast<int>(e->position().y()) / 2);
        update();
    }

private:
    panelhost::PanelHost& host_;
    QTimer timer_;
};

}  // namespace

int main(int argc, char** argv)
{
    panelhost::HostOptions options;
    std::string module, script, shots;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // value takes the next argument, or fails when the option came last.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        unsigned long long n = 0;
        bool ok = true;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--module") {
            ok = value(module);
        } else if (a == "--cf") {
            ok = value(v);
            options.cfRoot = v;
        } else if (a == "--usb") {
            ok = value(v);
            options.usbRoot = v;
        } else if (a == "--plc") {
            // The assignment inside the parentheses stores the parsed endpoint and tests it in one
            // step; a HOST:PORT that cannot be parsed fails.
            ok = value(v) && (options.plc = panelhost::parseEndpoint(v)).has_value();
        } else if (a == "--japanese") {
            options.japanese = true;
        } else if (a == "--driver-version") {
            ok = value(v) && parseNumber(v, 16, 0xFFFFFFFFull, n);
            // On failure n may hold a partial value, but the argument error below exits before
            // options is used.
            options.driverVersion = static_cast<uint32_t>(n);
        } else if (a == "--script") {
            ok = value(script);
        } else if (a == "--shots") {
            ok = value(shots);
        } else if (a == "--timeout") {
            ok = value(v) && parseNumber(v, 10, 600000, n);
            options.timeoutMs = static_cast<int>(n);
        } else if (a == "--settings") {
            ok = value(v);
            options.settings = v;
        } else if (a == "--driver" || a == "--node") {
            // One branch serves both options; the conditional picks which field gets the value.
            ok = value(v) && parseNumber(v, 10, 0xFFFF, n);
            (a == "--driver" ? options.driverNo : options.nodeNo) = static_cast<uint16_t>(n);
        } else if (a == "--fail-alloc") {
            ok = value(v) && parseNumber(v, 10, 1000000, n);
            options.failAllocation = static_cast<int>(n);
        } else if (a == "--verbose") {
            options.verbose = true;
        } else {
            // Any unknown argument, positional ones included, is an error.
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "panelhost: bad or incomplete argument: %s\n\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (module.empty()) {
        std::fprintf(stderr, "panelhost: --module is required\n\n%s", kUsage);
        return 2;
    }

    std::vector<panelhost::ScriptCommand> commands;
    if (!script.empty()) {
        std::ifstream in(script, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "panelhost: cannot read %s\n", script.c_str());
            return 2;
        }
        std::stringstream content;
        content << in.rdbuf();
        auto parsed = panelhost::parseScript(content.str());
        if (!parsed.error.empty()) {
            std::fprintf(stderr, "panelhost: %s: %s\n", script.c_str(), parsed.error.c_str());
            return 2;
        }
        commands = std::move(parsed.commands);
        // Scripts run without a window, so the offscreen Qt platform is chosen unless the caller
        // has already set one.
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        // Without a script the window needs an X11 or Wayland display; with neither there is
        // nothing to show.
        std::fprintf(stderr, "panelhost: no --script and no display: nothing to do\n");
        return 2;
    }

    // QApplication is built only after the environment is settled, because Qt reads
    // QT_QPA_PLATFORM when the application starts.
    QApplication app(argc, argv);
    panelhost::ModuleLibrary library;
    std::string error;
    // library is declared before host, so it is destroyed after it and the module's code stays
    // loaded while the host still holds the object.
    if (!library.load(module, &error)) {
        std::fprintf(stderr, "panelhost: %s\n", error.c_str());
        return 2;
    }
    panelhost::PanelHost host(options);
    if (!host.prepare(&error)) {
        std::fprintf(stderr, "panelhost: %s\n", error.c_str());
        return 2;
    }
    // create() yields the module's factory function, which is called at once to make the object.
    CLdTransIf* object = library.create()();
    if (!object) {
        std::fprintf(stderr, "panelhost: the module created no object\n");
        return 2;
    }
    // The host receives the module's own destroy function along with the object.
    host.attach(object, library.destroy());

    int rc = 0;
    if (!script.empty()) {
        // A failing script reports its message with the script name and makes the exit code 1.
        const auto result = panelhost::runScript(host, commands, shots);
        if (!result.ok) {
            std::fprintf(stderr, "panelhost: %s: %s\n", script.c_str(), result.message.c_str());
            rc = 1;
        }
    } else {
        PanelWindow window(host);
        window.show();
        rc = app.exec();
    }
    // Detach runs on both the script and window paths before host and library go out of scope.
    host.detach();
    return rc;
}
