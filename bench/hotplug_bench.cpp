// Plug-to-listing benchmark: the program's own start-up (real-device mode) runs in this
// process against the emulated DfuSe device (libemudfu preloaded into every dfu-util it
// starts); the device is plugged in and pulled again and again, and each time the bench
// measures how long after the plug the bus scanner hands on the first listing that shows it.
//
//   bench_hotplug --device <state folder> --mode events|periodic [--plugs N]
//
// events: udev's event monitor in umockdev's fake device manager (this process must be
// started with umockdev's preload, e.g. under umockdev-wrapper); each plug and pull is also
// sent as the device manager's "add" or "remove" event. periodic: no device manager
// (VANTORO_FW_UPGRADE_HOTPLUG=off), the bus is listed every 0.5 s. A plug falls at a random
// moment of the listing period. Prints "plug_ms <n> <ms>" per plug and "period_ms <ms>" (the
// scanner's period after start-up) on standard output; the program's messages go to standard
// error.
#include "app/startup.h"
#include "app/windowprogram.h"
#include "device/busscanner.h"
#include "device/hotplugsource.h"
#include "gui/mainwindow.h"
#include "udevtestbed.h"
#include "worker/sm_a.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTest>
#include <QTextStream>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

constexpr int waitLimitMs = 60000;

QTextStream out(stdout);

[[noreturn]] void fail(const QString &why)
{
    QTextStream(stderr) << "bench_hotplug: " << why << '\n';
    std::exit(1);
}

void writeFile(const QString &path, const QByteArray &content)
{
    // Replaced in one step, so that a dfu-util run of the program never reads half a file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        fail(QStringLiteral("cannot write %1").arg(path));
}

void waitFor(const std::function<bool()> &condition, const char *what)
{
    if (!QTest::qWaitFor(condition, waitLimitMs))
        fail(QStringLiteral("timed out waiting for %1").arg(QLatin1String(what)));
}

const QString usage = QStringLiteral("usage: bench_hotplug --device <state folder> --mode events|periodic [--plugs N]");

} // namespace

int main(int argc, char **argv)
{
    QString deviceDir;
    QByteArray mode;
    int plugs = 20;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--device" && i + 1 < argc)
            deviceDir = QFile::decodeName(argv[++i]);
        else if (arg == "--mode" && i + 1 < argc)
            mode = argv[++i];
        else if (arg == "--plugs" && i + 1 < argc)
            plugs = QByteArray(argv[++i]).toInt();
        else
            fail(usage);
    }
    if (deviceDir.isEmpty() || plugs < 1 || (mode != "events" && mode != "periodic"))
        fail(usage);
    const bool events = mode == "events";

    // The fake device manager before start-up: the monitor the program makes listens to it.
    std::unique_ptr<UdevTestbed> testbed;
    std::string sysfsPath;
    if (events) {
        std::string whyNot;
        if (!UdevTestbed::available(&whyNot))
            fail(QString::fromStdString(whyNot));
        testbed = std::make_unique<UdevTestbed>();
        sysfsPath = testbed->addUsbDevice("1-1", "0483", "df11", "usb_device");
    }
    qputenv(hotplugChoiceVariable, events ? "udev" : "off");

    static int appArgc = 1;
    static char *appArgv[] = {argv[0], nullptr};
    QApplication app(appArgc, appArgv);

    // Only the program's dfu-util children get the emulated device (and not umockdev's preload).
    qputenv("LD_PRELOAD", QByteArrayLiteral(EMUDFU_LIBRARY));
    qputenv("EMUDFU_STATE_DIR", QFile::encodeName(deviceDir));
    const QString attachedPath = deviceDir + QStringLiteral("/attached");
    writeFile(attachedPath, "0");

    WindowProgram program;
    if (!runStartup(app, program))
        fail(QStringLiteral("start-up failed"));
    BusScanner *scanner = program.scanner.get();
    if (!scanner)
        fail(QStringLiteral("the worker has no bus scanner"));
    out << "period_ms " << scanner->period() << Qt::endl;

    // Called in the scanner's thread with each listing.
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> pluggedAt{-1};
    std::atomic<qint64> seenAt{-1};
    std::atomic<bool> present{false};
    std::atomic<bool> anyListing{false};
    scanner->subscribe([&](const BusListing &listing) {
        if (!listing.listed)
            return;
        anyListing = true;
        present = !listing.bus.bootloaders.isEmpty();
        qint64 unset = -1;
        if (present && pluggedAt >= 0)
            seenAt.compare_exchange_strong(unset, clock.nsecsElapsed());
    });
    waitFor([&] { return anyListing.load(); }, "the first listing");

    for (int n = 1; n <= plugs; ++n) {
        // Pulled, and seen gone.
        writeFile(attachedPath, "0");
        if (events)
            testbed->sendEvent(sysfsPath, "remove");
        waitFor([&] { return !present; }, "the device gone");
        // Some time later, at a random moment of the listing period.
        QTest::qWait(1000 + int(QRandomGenerator::global()->bounded(1000)));
        seenAt = -1;
        pluggedAt = clock.nsecsElapsed();
        writeFile(attachedPath, "1");
        if (events)
            testbed->sendEvent(sysfsPath, "add");
        waitFor([&] { return seenAt >= 0; }, "the device listed");
        out << "plug_ms " << n << ' ' << QString::number(double(seenAt - pluggedAt) / 1e6, 'f', 1) << Qt::endl;
        pluggedAt = -1;
        // Let the worker read the device before it is pulled again.
        QTest::qWait(1000);
    }

    program.mainWindow->close();
    return afterExec(program, 0);
}
