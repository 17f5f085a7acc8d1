/*
 * Lists the bus again and again in a thread of its own and emits each result, pausing m_periodMs
 * in between. requestStop sets m_stop under m_lock and wakes the pause; the tool run gets the same
 * flag through shouldEnd.
 */
#include "busscanner.h"

#include "device/dfuutil.h"

#include <QMutexLocker>

BusScanner::BusScanner(const DfuUtil &tool, int periodMs, QObject *parent)
    : QThread(parent)
    , m_tool(tool)
    , m_periodMs(periodMs)
{
    // A signal queued to another thread needs its argument type registered.
    qRegisterMetaType<DfuBus>();
}

BusScanner::~BusScanner()
{
    requestStop();
    wait();
}

void BusScanner::requestStop()
{
    QMutexLocker locker(&m_lock);
    m_stop = true;
    m_wake.wakeAll();
}

bool BusScanner::stopRequested() const
{
    QMutexLocker locker(&m_lock);
    return m_stop;
}

void BusScanner::run()
{
    DfuRunOptions options;
    options.shouldEnd = [this] { return stopRequested(); };
    for (;;) {
        const DfuResult result = m_tool.run(DfuCommand::list, {}, options);
        if (stopRequested())
            return;
        const bool listed = result.started && !result.ended && result.exitCode == 0;
        emit sig_Scanned(listed ? parseDfuBus(result.output, result.errorOutput) : DfuBus(), listed);
        QMutexLocker locker(&m_lock);
        // Tested under the lock that wait releases, so a stop requested just before is not slept
        // through.
        if (!m_stop)
            m_wake.wait(&m_lock, m_periodMs);
        if (m_stop)
            return;
    }
}
