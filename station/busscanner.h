#pragma once

#include "device/discovery.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

class DfuUtil;

// Lists the bus in a thread of its own, now and then every periodMs, and reports each
// listing: the station learns which bootloaders are attached, on which port, with which
// serial. A list run takes the tool's time; the station's thread never waits for one.
class BusScanner : public QThread
{
    Q_OBJECT

public:
    // tool must outlive the scanner.
    BusScanner(const DfuUtil &tool, int periodMs, QObject *parent = nullptr);
    ~BusScanner() override;

    // Ends the loop at once, also in the middle of a list run.
    void requestStop();

signals:
    // One list run: listed is false when the tool failed (the bus is then unknown).
    void sig_Scanned(const DfuBus &bus, bool listed);

protected:
    void run() override;

private:
    bool stopRequested() const;

    const DfuUtil &m_tool;
    const int m_periodMs;
    mutable QMutex m_lock;
    QWaitCondition m_wake;
    bool m_stop = false;
};

Q_DECLARE_METATYPE(DfuBus)
