#pragma once

#include <QObject>
#include <QString>

#include <memory>

class BusScanner;

// How often the bus is listed all the same where the device manager tells of every change:
// a safety net for an event that went missing.
constexpr int hotplugSafetyNetMs = 5000;

// Tells of supported bootloaders (USB 0483:df11) that arrive on the bus or leave it, as the
// system's device manager sees them, so that the bus is listed the moment something
// changes instead of over and over while nothing does. Lives in a thread with an event
// loop. Tests feed their own events through the same signals.
class HotplugSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void sig_Arrived();
    void sig_Left();
};

// The environment variable that chooses the hotplug source: unset, udev's monitor where a
// udev daemon runs; "udev", udev's monitor whether or not a daemon is seen (a fake device
// manager such as umockdev's runs none); "off", none (the bus is listed periodically).
constexpr char hotplugChoiceVariable[] = "VANTORO_FW_UPGRADE_HOTPLUG";

// The system's device manager as a hotplug source: udev's events (after its rules ran, so
// the device's access rights are being applied), filtered on the supported bootloader.
// Null, with the reason, where there is none (no udev running, as in containers and on
// CI machines, a build without libudev, or hotplugChoiceVariable says so).
std::unique_ptr<HotplugSource> makeSystemHotplugSource(QString *whyNot);
// udev's event monitor alone, made whether or not a udev daemon runs (a test's fake udev
// runs none).
std::unique_ptr<HotplugSource> makeUdevHotplugSource(QString *whyNot);

// Lets the system's device manager wake scanner when a bootloader arrives or leaves, and
// slows the scanner's periodic listing to safetyNetPeriodMs; the source is made a child of
// scanner. Where there is none, logs once why and leaves the scanner as it is. Returns
// whether events will come.
bool followSystemHotplug(BusScanner &scanner, int safetyNetPeriodMs);
// The same with a given source (tests feed their own events through it).
void followHotplug(BusScanner &scanner, HotplugSource &source, int safetyNetPeriodMs);
