#pragma once

#include <QMetaType>

// Why a download did not complete.
enum class DownloadFailure : int {
    toolError = 0,       // the tool reported an error (its reason is in the log)
    noAnswer = 1,        // the device stopped answering; the run was ended after its silence limit
    deviceAbsent = 2,    // the device the request was made for was not on the bus: nothing written
    identityChanged = 3, // read again before the write, the device was not the one judged:
                         // nothing written, the device is judged afresh
    cutOff = 4,          // the user chose to end the program during the write: the tool was ended
    imageChanged = 5,    // the image to write is not the one the program carries (its SHA-256
                         // differs from the fingerprint): nothing written
};
Q_DECLARE_METATYPE(DownloadFailure)
