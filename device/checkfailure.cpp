/*
 * Maps each reason for a failed read-back to the words shown for it.
 */
#include "checkfailure.h"

QString checkFailureWords(CheckFailure failure)
{
    switch (failure) {
    case CheckFailure::noRoom:
        return QStringLiteral("no room in the temporary folder");
    case CheckFailure::timedOut:
        return QStringLiteral("the device did not answer in time");
    case CheckFailure::fileInTheWay:
        return QStringLiteral("a file is in the way in the temporary folder");
    case CheckFailure::incomplete:
        return QStringLiteral("the read-back is incomplete (is the temporary folder full?)");
    // Leads to the last return, as does a value outside the enum, so the words are never empty.
    case CheckFailure::readFailed:
        break;
    }
    return QStringLiteral("the device could not be read");
}
