#pragma once

#include <QMetaType>
#include <QString>

// Why the read-back after a write could not be done: not a verdict on the firmware.
enum class CheckFailure : int {
    readFailed = 0,   // the tool could not read the flash (its reason is in the log)
    noRoom = 1,       // no room for the read-back in the temporary folder
    timedOut = 2,     // the read did not finish within its limit
    fileInTheWay = 3, // something at the read-back's path could not be removed
    incomplete = 4,   // the tool ended well but the read-back is shorter than the image
};
Q_DECLARE_METATYPE(CheckFailure)

// The words for why a check could not be done ("no room in the temporary folder"), one table
// for the screen and the station.
QString checkFailureWords(CheckFailure failure);
