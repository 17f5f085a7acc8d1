#pragma once

#include "device/checkfailure.h"
#include "device/dfuprogress.h"
#include "flow/nodevicereason.h"
#include "worker/downloadfailure.h"

#include <QString>

class GuiSettings;
struct DeviceInfo;

// The texts of the status line and the progress bar, built from the settings' templates
// and what is known of the device. Pure functions: the screen reactions only show them.

// Every value that comes from a device is put into these texts as plain text (escaped), so
// nothing a device sends can change what the status line shows or means.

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
// Why no device is handled; the first screen's note for none.
QString noDeviceStatusText(const GuiSettings &settings, NoDeviceReason reason);
// A write that did not complete; empty when there is nothing to say.
QString writeFailedStatusText(const GuiSettings &settings, const DeviceInfo &device, DownloadFailure reason);
// The firmware is written but the read-back could not be done: why, and what to do. It
// says nothing against the firmware.
QString checkFailedStatusText(const GuiSettings &settings, CheckFailure reason);
// The read-back differs from the image.
QString verifyFailedStatusText(const GuiSettings &settings, const DeviceInfo &device);

// The status line's rich text as one plain line, for the log.
QString statusPlainText(const QString &richText);

// The progress bar's text during a transfer phase (with %p for the percentage).
QString progressFormat(DfuPhase phase);
// The bar's value for an update: erasing fills the first half of the upgrade's bar and
// writing the second; a read-back fills the whole bar.
int progressValue(const DfuProgress &progress);
