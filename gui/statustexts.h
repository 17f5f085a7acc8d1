#pragma once

#include "device/checkfailure.h"
#include "device/dfuprogress.h"
#include "flow/nodevicereason.h"
#include "flow/upgradeending.h"
#include "worker/downloadfailure.h"

#include <QString>

#include <optional>

class GuiSettings;
struct DeviceInfo;

// The texts of the status line and the progress bar, built from the settings' templates
// and what is known of the device. Pure functions: the screen reactions only show them.

// Every value that comes from a device is put into these texts as plain text (escaped), so
// nothing a device sends can change what the status line shows or means.
//
// A status text is one or two lines; a two-line text is two labels of the settings joined by
// a line break: what is happening, then what to do (or not to do).

// The upgrade a status text tells of, as plain text: the device's model, the revision it had
// when the upgrade started (the settings' "unknown version" text for none) and the one
// written.
struct UpgradeVersions
{
    QString model;
    QString from;
    QString to;
};
UpgradeVersions upgradeVersions(const GuiSettings &settings, const DeviceInfo &before, const QString &carriedRevision);

// The moments of an upgrade, from the click to the check.
enum class UpgradeStep { starting, erasing, writing, restarting, checking };

// What the user asked for during an upgrade: the upgrade runs to its verdict either way.
enum class AskedTo { nothing, stop, end };

// A device has been found: its model.
QString connectedStatusText(const GuiSettings &settings, const DeviceInfo &device);
// The device's model and firmware revision, or that its revision is unknown.
QString revisionStatusText(const GuiSettings &settings, const DeviceInfo &device);
// What the screen says of a connected device that is offered nothing or the upgrade: its
// revision, or, for a device without an identity block, that it cannot be upgraded here.
QString deviceStatusText(const GuiSettings &settings, const DeviceInfo &device);
// A device the carried firmware is not for: another product of the catalogue (named, with
// the product the firmware is for), or a device that cannot be identified.
QString otherProductStatusText(const GuiSettings &settings, const DeviceInfo &device, quint8 desiredType);
// Why no device is handled: for none, that the program waits for a device, with the first
// screen's note. versions name the upgrade that is restarting or whose write failed;
// readmePath is where the access-rights fix is described.
QString noDeviceStatusText(const GuiSettings &settings, NoDeviceReason reason,
                           const UpgradeVersions &versions = UpgradeVersions(), const QString &readmePath = QString());
// A write that did not complete, with what to do; empty when there is nothing to say.
QString writeFailedStatusText(const GuiSettings &settings, const QString &model, DownloadFailure reason);
// The firmware is written but the read-back could not be done: why, and what to do. It
// says nothing against the firmware.
QString checkFailedStatusText(const GuiSettings &settings, CheckFailure reason);

// A device the upgrade is offered to: its revision, and what Install will do.
QString offerStatusText(const GuiSettings &settings, const DeviceInfo &device, const QString &carriedRevision);
// A moment of the running upgrade, with the warning not to disconnect; while the program is
// asked to stop or end, the second line says it waits for the check instead. secondsLeft is
// the estimate until the verdict, or negative while there is none.
QString upgradeStatusText(const GuiSettings &settings, const UpgradeVersions &versions, UpgradeStep step,
                          int secondsLeft = -1, AskedTo asked = AskedTo::nothing);
// The tool has shown no progress for quietSeconds; the write is ended in secondsLeft.
QString stalledStatusText(const GuiSettings &settings, const UpgradeVersions &versions, int quietSeconds,
                          int secondsLeft, AskedTo asked = AskedTo::nothing);
// The device written is later than usual to come back: it is waited for secondsLeft more;
// a cable pulled meanwhile can be put back.
QString restartingLateStatusText(const GuiSettings &settings, const UpgradeVersions &versions, int secondsLeft,
                                 AskedTo asked = AskedTo::nothing);
// Asked to stop or end while no upgrade runs, but a write does: it waits for the write.
QString finishingStatusText(const GuiSettings &settings, AskedTo asked);
// A device found with the carried revision is being checked; nothing is written.
QString checkingCurrentStatusText(const GuiSettings &settings, const DeviceInfo &device);
// How an upgrade or check ended, with what to do next. device is the one judged last (its
// revision now), versions the upgrade. Empty for an ending with nothing to say.
QString verdictStatusText(const GuiSettings &settings, UpgradeEnding ending, const DeviceInfo &device,
                          const UpgradeVersions &versions);
// The ending the window keeps after the device was unplugged, until the next device is
// judged: the verdict, then what to do now that the device is gone. Empty for none.
QString unpluggedVerdictStatusText(const GuiSettings &settings, UpgradeEnding ending, const UpgradeVersions &versions);
// Device handling has stopped (Q or Escape): the ending it stopped after, if any, and that
// it is stopped.
QString stoppedStatusText(const GuiSettings &settings, std::optional<UpgradeEnding> ending, const DeviceInfo &device,
                          const UpgradeVersions &versions);
// The program ends with the firmware written but not checked: how to check it.
QString writtenNotCheckedStatusText(const GuiSettings &settings, const UpgradeVersions &versions);
// The Install button's caption: a call to action only when it can be clicked.
QString installButtonText(const GuiSettings &settings, bool enabled, bool retry);
// Where "contact support" texts send the user.
QString supportContact(const GuiSettings &settings);

// The status line's rich text as one plain line, for the log.
QString statusPlainText(const QString &richText);

// The progress bar's text during a transfer phase (with %p for the percentage).
QString progressFormat(const GuiSettings &settings, DfuPhase phase);
// The progress bar's other texts, by the settings' label: "bar_starting", "bar_checking",
// "bar_stalled", "bar_done".
QString barText(const GuiSettings &settings, const char *id);
// The bar's value for an update: erasing fills the first half of the upgrade's bar and
// writing the second; a read-back fills the whole bar.
int progressValue(const DfuProgress &progress);
