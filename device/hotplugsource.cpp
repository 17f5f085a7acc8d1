/*
 * Turns udev's USB events into arrival and departure signals that make a bus scanner look at once
 * instead of at its next period. An environment variable chooses the source: unset or empty asks
 * for udev with a running daemon, "udev" skips the daemon check, and anything else gives none.
 * Without a source the scanner keeps its own period and the reason is logged. With one, periodic
 * listing goes on at a slower pace, so a missed event only delays a discovery.
 */
#include "hotplugsource.h"

#include "device/busscanner.h"

#include <QDebug>

#ifdef FW_HAVE_UDEV
#include <QSocketNotifier>

#include <libudev.h>

namespace {

// The bootloader as the kernel names it in PRODUCT: vendor/product/release in hexadecimal
// without leading zeros; set on "remove" too, when the device's attributes are gone.
bool isSupportedBootloader(udev_device *device)
{
    const char *product = udev_device_get_property_value(device, "PRODUCT");
    // The closing slash ends the product number: "483/df11/2200" matches, "483/df110/1" does not.
    // A device without the property counts as not ours.
    return product && QByteArray(product).startsWith("483/df11/");
}

class UdevHotplugSource : public HotplugSource
{
public:
    // Takes over the caller's references to both the context and the monitor; the destructor gives
    // them back.
    UdevHotplugSource(udev *context, udev_monitor *monitor)
        : m_udev(context)
        , m_monitor(monitor)
        , m_notifier(udev_monitor_get_fd(monitor), QSocketNotifier::Read, this)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
    }

    ~UdevHotplugSource() override
    {
        // Members are destroyed only after this body, so the notifier is switched off before the
        // monitor closes the descriptor it watches.
        m_notifier.setEnabled(false);
        udev_monitor_unref(m_monitor);
        udev_unref(m_udev);
    }

private:
    void readEvents()
    {
        // Non-blocking: every event waiting now, then back to the event loop.
        while (udev_device *device = udev_monitor_receive_device(m_monitor)) {
            // Copied because the text belongs to the device, which is released before the action
            // is compared. Releasing it there also covers the early continue.
            const QByteArray action = udev_device_get_action(device);
            const bool ours = isSupportedBootloader(device);
            udev_device_unref(device);
            if (!ours)
                continue;
            // One plug-in can bring both "add" and "bind", so receivers have to cope with repeated
            // signals for a single device.
            if (action == "add" || action == "bind")
                emit sig_Arrived();
            else if (action == "remove" || action == "unbind")
                emit sig_Left();
        }
    }

    udev *m_udev;
    udev_monitor *m_monitor;
    QSocketNotifier m_notifier;
};

// udev's monitor where a udev daemon runs.
std::unique_ptr<HotplugSource> makeDaemonHotplugSource(QString *whyNot)
{
    udev *context = udev_new();
    if (!context) {
        *whyNot = QStringLiteral("the device manager's library could not be started");
        return nullptr;
    }
    // Without a running udev daemon no event ever arrives: the bus is listed as before.
    udev_queue *queue = udev_queue_new(context);
    const bool active = queue && udev_queue_get_udev_is_active(queue);
    if (queue)
        udev_queue_unref(queue);
    // This context served only the daemon check; the source opens its own.
    udev_unref(context);
    if (!active) {
        *whyNot = QStringLiteral("no udev daemon runs on this machine");
        return nullptr;
    }
    return makeUdevHotplugSource(whyNot);
}

} // namespace

std::unique_ptr<HotplugSource> makeUdevHotplugSource(QString *whyNot)
{
    udev *context = udev_new();
    if (!context) {
        *whyNot = QStringLiteral("the device manager's library could not be started");
        return nullptr;
    }
    udev_monitor *monitor = udev_monitor_new_from_netlink(context, "udev");
    // "udev" delivers events after the daemon has applied its rules, so a device's permissions are
    // set by the time it is announced. The "usb_device" filter leaves out the events of single
    // interfaces, and it is set before receiving starts so that no unfiltered event is queued.
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0
        || udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor)
            udev_monitor_unref(monitor);
        udev_unref(context);
        *whyNot = QStringLiteral("udev's event monitor could not be made");
        return nullptr;
    }
    // From here the source owns both handles; the failure paths above release them themselves.
    return std::make_unique<UdevHotplugSource>(context, monitor);
}

#else

namespace {

std::unique_ptr<HotplugSource> makeDaemonHotplugSource(QString *whyNot)
{
    return makeUdevHotplugSource(whyNot);
}

} // namespace

std::unique_ptr<HotplugSource> makeUdevHotplugSource(QString *whyNot)
{
    *whyNot = QStringLiteral("this build has no device manager support");
    return nullptr;
}

#endif

std::unique_ptr<HotplugSource> makeSystemHotplugSource(QString *whyNot)
{
    const QByteArray choice = qgetenv(hotplugChoiceVariable);
    if (choice.isEmpty())
        return makeDaemonHotplugSource(whyNot);
    if (choice == "udev")
        return makeUdevHotplugSource(whyNot);
    // Shown in the log: bounded and printable, whatever the variable holds.
    const QString shown = QString::fromLatin1(choice.left(40).toPercentEncoding("-_.,:/ "));
    if (choice == "off")
        *whyNot = QStringLiteral("%1=off").arg(QLatin1String(hotplugChoiceVariable));
    else
        *whyNot =
            QStringLiteral("%1=%2 is neither \"udev\" nor \"off\"").arg(QLatin1String(hotplugChoiceVariable), shown);
    return nullptr;
}

void followHotplug(BusScanner &scanner, HotplugSource &source, int safetyNetPeriodMs)
{
    // Only ever lengthens the period: with a safety net of 30000 ms, a scanner at 2000 goes to
    // 30000 and one at 60000 stays there.
    scanner.setPeriod(qMax(scanner.period(), safetyNetPeriodMs));
    // Naming the scanner as the context ends the connection when either object dies, so the
    // captured reference is not used after the scanner is gone.
    QObject::connect(&source, &HotplugSource::sig_Arrived, &scanner, [&scanner] { scanner.noteArrival(); });
    QObject::connect(&source, &HotplugSource::sig_Left, &scanner, [&scanner] { scanner.wake(); });
}

bool followSystemHotplug(BusScanner &scanner, int safetyNetPeriodMs)
{
    QString whyNot;
    std::unique_ptr<HotplugSource> source = makeSystemHotplugSource(&whyNot);
    if (!source) {
        qInfo().noquote() << "Plugged devices are found by listing the bus every" << scanner.period() / 1000.0
                          << "s:" << whyNot;
        return false;
    }
    followHotplug(scanner, *source, safetyNetPeriodMs);
    // The scanner becomes the owner and deletes the source with itself. Qt requires a parent and
    // its child to live in the same thread.
    source.release()->setParent(&scanner);
    qInfo().noquote() << "Plugged devices are announced by udev; the bus is listed every" << safetyNetPeriodMs / 1000.0
                      << "s as a safety net";
    return true;
}
