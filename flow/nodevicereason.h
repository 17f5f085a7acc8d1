#pragma once

#include <QMetaType>

// What the screen says while no device is being handled, most urgent first.
enum class NoDeviceReason : int {
    none = 0,             // nothing attached: the first screen
    restarting = 1,       // the device just written is restarting; it is waited for
    notBack = 2,          // ... and has not come back in time
    multipleDevices = 3,  // more than one bootloader attached
    noAccess = 4,         // a bootloader is attached but may not be opened
    toolUnavailable = 5,  // the device tool cannot be run
    unreadableDevice = 6, // the attached device could not be read
    busy = 7,             // the attached device is being handled by another program
    unusableSerial = 8,   // a bootloader whose serial cannot address it
    writeFailed = 9,      // the write of the upgrade did not complete; the device is awaited
    noAnswer = 10,        // the device stopped answering during the write
    lockFailed = 11,      // the attached device's lock cannot be taken (its folder or file)
    lookingAgain = 12,    // the write did not complete; the device is looked for and read again
                          // before Try again is offered (or it is found gone)
};
Q_DECLARE_METATYPE(NoDeviceReason)
