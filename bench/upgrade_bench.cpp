// Upgrade benchmark: the program's own start-up (real-device mode) runs in this process
// against the emulated DfuSe device (libemudfu preloaded into every dfu-util it starts), and
// Install is clicked as a user clicks it. Prints, on standard output, one line per value:
//
//   upgrade_ms <n> <ms>        from the click to the flow's sig_FwMatches, upgrade n
//   phase_ms <n> <name> <ms>   when the worker reached each step, counted from the click
//   rss_kb <when> <kB>         resident memory after start-up and after each upgrade
//   cpu_ms <n> gui <ms> worker <ms>   CPU time of the GUI and the worker thread from the
//                              click to Done (scheduler statistics, nanosecond-exact)
//
// The program's messages go to standard error (set QT_MESSAGE_PATTERN for timestamps).
// Start-up's effects are process-wide: one process per benchmark run. With --upgrades N the
// device is pulled, given back its first flash content and plugged in again between upgrades.
#include "app/startup.h"
#include "app/windowprogram.h"
#include "flow/sm_b.h"
#include "gui/installbutton.h"
#include "gui/mainwindow.h"
#include "gui/progressbar.h"
#include "worker/sm_a.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QTest>
#include <QTextStream>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int waitLimitMs = 300000;

QTextStream out(stdout);

[[noreturn]] void fail(const QString &why)
{
    QTextStream(stderr) << "bench_upgrade: " << why << '\n';
    std::exit(1);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content)
{
    // Replaced in one step, so that a dfu-util run of the program never reads half a file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        fail(QStringLiteral("cannot write %1").arg(path));
}

// VmRSS of this process in kB.
long residentKb()
{
    const QList<QByteArray> lines = readFile(QStringLiteral("/proc/self/status")).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

long threadId()
{
    return long(::syscall(SYS_gettid));
}

// The time a thread of this process has spent on a CPU, in ns (0 when unknown).
qint64 threadCpuNs(long tid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
    return stat.split(' ').first().toLongLong();
}

void waitFor(const std::function<bool()> &condition, const char *what)
{
    if (!QTest::qWaitFor(condition, waitLimitMs))
        fail(QStringLiteral("timed out waiting for %1").arg(QLatin1String(what)));
}

// The steps of one upgrade, as the worker and the flow report them; ms since the click.
// The worker's signals are caught in its own thread (direct connections), so the times do
// not include the hand-over to the GUI thread.
enum Phase { downloadStarted, downloadEnded, deviceBack, deviceRead, readBackStarted, readBackCompared, phaseCount };
const std::array<const char *, phaseCount> phaseNames = {"download_started", "download_ended",   "device_back",
                                                         "device_read",      "readback_started", "readback_compared"};

struct UpgradeClock
{
    QElapsedTimer clock;
    std::atomic<bool> running{false};
    std::array<std::atomic<qint64>, phaseCount> at{};

    void start()
    {
        for (auto &time : at)
            time = -1;
        clock.start();
        running = true;
    }
    // The first time each step is reached after the click.
    void mark(Phase phase)
    {
        qint64 unset = -1;
        if (running)
            at[phase].compare_exchange_strong(unset, clock.nsecsElapsed());
    }
};

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QString deviceDir;
    int upgrades = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--device" && i + 1 < argc)
            deviceDir = QFile::decodeName(argv[++i]);
        else if (arg == "--upgrades" && i + 1 < argc)
            upgrades = QByteArray(argv[++i]).toInt();
        else
            fail(QStringLiteral("usage: bench_upgrade --device <state folder> [--upgrades N]"));
    }
    if (deviceDir.isEmpty() || upgrades < 1)
        fail(QStringLiteral("usage: bench_upgrade --device <state folder> [--upgrades N]"));

    // Start-up reads the application's arguments: the program name only, i.e. real-device
    // mode without the log window, as a user starts it.
    static int appArgc = 1;
    static char *appArgv[] = {argv[0], nullptr};
    QApplication app(appArgc, appArgv);

    // Only the program's dfu-util children get the emulated device; this process does not.
    qputenv("LD_PRELOAD", QByteArrayLiteral(EMUDFU_LIBRARY));
    qputenv("EMUDFU_STATE_DIR", QFile::encodeName(deviceDir));
    const QString flashPath = deviceDir + QStringLiteral("/flash.bin");
    const QString attachedPath = deviceDir + QStringLiteral("/attached");
    const QByteArray seededFlash = readFile(flashPath);
    if (seededFlash.isEmpty())
        fail(QStringLiteral("seed %1 first").arg(flashPath));

    WindowProgram program;
    if (!runStartup(app, program))
        fail(QStringLiteral("start-up failed"));
    SM_A *const worker = program.worker();
    SM_B *const flow = program.flow();

    // The worker's thread id, for its CPU time; the thread starts inside the event loop.
    std::atomic<long> workerTid{0};
    QObject::connect(
        worker, &QThread::started, worker, [&] { workerTid = threadId(); }, Qt::DirectConnection);
    const long guiTid = threadId();

    UpgradeClock upgrade;
    QObject::connect(
        worker, &SM_A::sig_FwDownloading, worker, [&] { upgrade.mark(downloadStarted); }, Qt::DirectConnection);
    QObject::connect(
        worker, &SM_A::sig_FwDownloaded, worker, [&] { upgrade.mark(downloadEnded); }, Qt::DirectConnection);
    QObject::connect(
        worker, &SM_A::sig_readingInfo, worker,
        [&] {
            if (upgrade.at[downloadEnded] >= 0)
                upgrade.mark(deviceBack);
        },
        Qt::DirectConnection);
    QObject::connect(
        worker, &SM_A::sig_DevConn, worker,
        [&] {
            if (upgrade.at[deviceBack] >= 0)
                upgrade.mark(deviceRead);
        },
        Qt::DirectConnection);
    QObject::connect(
        worker, &SM_A::sig_FwUploading, worker, [&] { upgrade.mark(readBackStarted); }, Qt::DirectConnection);
    QObject::connect(
        worker, &SM_A::sig_FwUploadedMatches, worker, [&] { upgrade.mark(readBackCompared); }, Qt::DirectConnection);
    qint64 doneNs = -1;
    QObject::connect(
        flow, &SM_B::sig_FwMatches, flow,
        [&] {
            if (upgrade.running) {
                doneNs = upgrade.clock.nsecsElapsed();
                upgrade.running = false;
            }
        },
        Qt::DirectConnection);

    InstallButton *button = program.mainWindow->installButton;
    auto offered = [&] {
        return button->isEnabled() && button->isVisible() && !program.mainWindow->progressBar->isVisible();
    };

    for (int n = 1; n <= upgrades; ++n) {
        if (n > 1) {
            // Pulled, given back its older firmware, plugged in again: a device to upgrade.
            writeFile(attachedPath, "0");
            waitFor([&] { return flow->configuration().contains(flow->B1) && !button->isEnabled(); },
                    "the first screen");
            writeFile(flashPath, seededFlash);
            writeFile(attachedPath, "1");
        }
        waitFor(offered, "the upgrade offer");
        if (n == 1)
            out << "rss_kb start " << residentKb() << Qt::endl;

        doneNs = -1;
        const qint64 guiCpu = threadCpuNs(guiTid);
        const qint64 workerCpu = threadCpuNs(workerTid);
        upgrade.start();
        QTest::mouseClick(button, Qt::LeftButton);
        waitFor([&] { return doneNs >= 0; }, "Done");
        const qint64 guiCpuUsed = threadCpuNs(guiTid) - guiCpu;
        const qint64 workerCpuUsed = threadCpuNs(workerTid) - workerCpu;

        out << "upgrade_ms " << n << ' ' << QString::number(ms(doneNs), 'f', 1) << Qt::endl;
        for (int phase = 0; phase < phaseCount; ++phase) {
            out << "phase_ms " << n << ' ' << phaseNames[phase] << ' ' << QString::number(ms(upgrade.at[phase]), 'f', 1)
                << Qt::endl;
        }
        out << "cpu_ms " << n << " gui " << QString::number(ms(guiCpuUsed), 'f', 1) << " worker "
            << QString::number(ms(workerCpuUsed), 'f', 1) << Qt::endl;
        out << "rss_kb upgrade" << n << ' ' << residentKb() << Qt::endl;

        const QByteArray carried = readFile(QStringLiteral(":resources/firmware.bin"));
        if (carried.isEmpty() || !readFile(flashPath).startsWith(carried))
            fail(QStringLiteral("the emulated flash does not hold the carried image after upgrade %1").arg(n));
    }

    // As when the user closes the window: then the after-exec step of the program.
    program.mainWindow->close();
    return afterExec(program, 0);
}
