/*
 * Loops in its own thread: lists the bus, stores the listing, passes it to the listeners and the
 * signal, then sleeps until the pause runs out or another thread wakes it. Callers steer the loop
 * through fields guarded by m_lock, which is free during the list run, so they don't wait for the
 * tool.
 */
#include "busscanner.h"

#include "device/dfuutil.h"

#include <QMutexLocker>

BusScanner::BusScanner(const DfuUtil &tool, int periodMs, QObject *parent)
    : QThread(parent)
    , m_tool(tool)
    , m_periodMs(qMax(1, periodMs))
{
    qRegisterMetaType<DfuBus>();
}

BusScanner::~BusScanner()
{
    requestStop();
    // The loop uses the members, so it must end before they are destroyed.
    wait();
}

int BusScanner::subscribe(Listener listener)
{
    QMutexLocker locker(&m_listenersLock);
    const int id = m_nextListenerId++;
    m_listeners.insert(id, std::move(listener));
    return id;
}

void BusScanner::unsubscribe(int id)
{
    QMutexLocker locker(&m_listenersLock);
    m_listeners.remove(id);
}

BusListing BusScanner::latest() const
{
    QMutexLocker locker(&m_lock);
    return m_latest;
}

quint64 BusScanner::runsStarted() const
{
    QMutexLocker locker(&m_lock);
    return m_runsStarted;
}

void BusScanner::setPeriod(int periodMs)
{
    QMutexLocker locker(&m_lock);
    m_periodMs = qMax(1, periodMs);
    m_wake.wakeAll();
}

int BusScanner::period() const
{
    QMutexLocker locker(&m_lock);
    return m_periodMs;
}

void BusScanner::setFastPeriod(int fastPeriodMs)
{
    QMutexLocker locker(&m_lock);
    m_fastPeriodMs = qMax(1, fastPeriodMs);
}

void BusScanner::hurry(int forMs)
{
    QMutexLocker locker(&m_lock);
    // Only ever extends the hurry: with 800 ms left, a call for 300 changes nothing.
    if (m_hurryUntil.remainingTime() < forMs)
        m_hurryUntil.setRemainingTime(forMs);
    m_wake.wakeAll();
}

void BusScanner::wake()
{
    QMutexLocker locker(&m_lock);
    m_woken = true;
    m_wake.wakeAll();
}

void BusScanner::noteArrival()
{
    QMutexLocker locker(&m_lock);
    m_arrivalGrace.setRemainingTime(arrivalGraceMs);
    m_woken = true;
    m_wake.wakeAll();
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

int BusScanner::nextPauseMs() const
{
    // Needs m_lock held by the caller. A fast period above the normal one changes nothing.
    return m_hurryUntil.hasExpired() ? m_periodMs : qMin(m_fastPeriodMs, m_periodMs);
}

void BusScanner::run()
{
    DfuRunOptions options;
    options.shouldEnd = [this] { return stopRequested(); };
    for (;;) {
        quint64 run = 0;
        {
            QMutexLocker locker(&m_lock);
            // Cleared before the list run: a wake that comes during it stays set and skips the
            // next pause.
            m_woken = false;
            run = ++m_runsStarted;
        }
        BusListing listing = listBus(m_tool, options);
        listing.run = run;
        if (stopRequested())
            return;

        bool retry = false;
        {
            QMutexLocker locker(&m_lock);
            // Right after an arrival the system may still be giving the user the device.
            retry = !listing.bus.noAccess.isEmpty() && !m_arrivalGrace.hasExpired();
            // A withheld listing takes no sequence number, and latest() keeps the one before.
            if (!retry) {
                listing.sequence = ++m_sequence;
                m_latest = listing;
            }
        }
        if (!retry) {
            {
                // m_lock is free here, so a listener may call latest(). It must not subscribe or
                // unsubscribe: this mutex is held and not recursive.
                QMutexLocker locker(&m_listenersLock);
                for (const Listener &listener : qAsConst(m_listeners))
                    listener(listing);
            }
            emit sig_Scanned(listing.bus, listing.listed);
        }

        QMutexLocker locker(&m_lock);
        if (!m_stop && !m_woken) {
            const int pause = retry ? arrivalRetryMs : nextPauseMs();
            QDeadlineTimer until(pause);
            // Woken early by a hurry, a period change, a hotplug event or a stop.
            while (!m_stop && !m_woken && !until.hasExpired()) {
                m_wake.wait(&m_lock, until);
                // A hurry that cuts the pause from 1000 to 100 ms lists at once; a longer period
                // counts only from the next pause.
                if (!retry && nextPauseMs() < pause)
                    break;
            }
        }
        if (m_stop)
            return;
    }
}
