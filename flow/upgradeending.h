#pragma once

#include <QMetaType>

// How an upgrade the user started, or the check of a device found with the carried
// firmware, ended: the verdict the screen gives.
enum class UpgradeEnding : int {
    upgraded = 0,     // written and checked: the device holds the carried firmware
    upToDate = 1,     // it already held the carried firmware: checked, nothing written
    checkFailed = 2,  // written, but the read-back differs from the image
    differs = 3,      // not written here, and its flash differs from the carried firmware
    writeFailed = 4,  // the tool reported an error: the write did not complete
    noAnswer = 5,     // the device stopped answering during the write
    notBack = 6,      // written, but the device has not come back to be checked
    notWritten = 7,   // the device was gone (or not the one judged) when the write was to start:
                      // nothing written
    checkNotDone = 8, // the read-back could not be done: no verdict on the firmware
};
Q_DECLARE_METATYPE(UpgradeEnding)
