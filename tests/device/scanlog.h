#pragma once

// What the bus scanner tests share: a bootloader's listing lines as dfu-util prints them,
// and the listings a scanner hands on.

#include "device/busscanner.h"
#include "device/discovery.h"

#include <QList>
#include <QObject>
#include <QString>

// The four interface lines of one supported bootloader.
inline QString bootloaderLines(const QString &serial, const QString &path, int devnum)
{
    QString lines;
    for (int alt = 3; alt >= 0; --alt)
        lines += QStringLiteral("Found DFU: [0483:df11] ver=2200, devnum=%1, cfg=1, intf=0, path=\"%2\", alt=%3, "
                                "name=\"@x\", serial=\"%4\"\n")
                     .arg(devnum)
                     .arg(path)
                     .arg(alt)
                     .arg(serial);
    return lines;
}

// The listings a scanner hands on, received in the test's thread.
class ScanLog : public QObject
{
public:
    explicit ScanLog(BusScanner &scanner)
    {
        connect(
            &scanner, &BusScanner::sig_Scanned, this,
            [this](const DfuBus &bus, bool listed) {
                if (listed)
                    buses << bus;
            },
            Qt::QueuedConnection);
    }
    QList<DfuBus> buses;
};
