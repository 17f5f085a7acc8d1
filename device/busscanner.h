#pragma once

#include "device/discovery.h"

#include <QDeadlineTimer>
#include <QMap>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <functional>

class DfuUtil;

// The one look at the bus: lists it in a thread of its own and hands every listing to all
// who follow the bus (the workers, the station), so that however many devices are served,
// the bus is listed once. It lists every periodMs; faster while a device is expected back
// from its restart (hurry), and at once when the system tells of a device that came or
// went (wake). Nobody else's thread ever waits for a list run.
class BusScanner : public QThread
{
    Q_OBJECT

public:
    // tool must outlive the scanner.
    BusScanner(const DfuUtil &tool, int periodMs, QObject *parent = nullptr);
    ~BusScanner() override;

    // Who follows the bus is called in the scanner's thread with every listing; the call must
    // be short (store it, wake a thread). Returns an id for unsubscribe.
    using Listener = std::function<void(const BusListing &)>;
    int subscribe(Listener listener);
    // After it returns the listener is never called again.
    void unsubscribe(int id);

    // The latest listing (sequence 0 before the first).
    BusListing latest() const;
    // How many list runs have started: a listing whose run is greater started after this
    // was asked.
    quint64 runsStarted() const;

    // How often the bus is listed; changed at any time (a device manager that tells of every
    // change lets the period grow to a safety net).
    void setPeriod(int periodMs);
    int period() const;
    // Lists every fastPeriodMs for the next forMs (a device is about to come back).
    void hurry(int forMs);
    void setFastPeriod(int fastPeriodMs);
    // Lists now: something changed on the bus.
    void wake();
    // A bootloader has just arrived: for a moment, while the system applies its access
    // rights, a listing that shows a bootloader that may not be opened is taken again
    // instead of being handed on.
    void noteArrival();

    // Ends the loop at once, also in the middle of a list run.
    void requestStop();

    // How long after an arrival an access error is taken again, and how often.
    static constexpr int arrivalGraceMs = 1500;
    static constexpr int arrivalRetryMs = 100;

signals:
    // Every listing, also as a signal for those who live in an event loop.
    void sig_Scanned(const DfuBus &bus, bool listed);

protected:
    void run() override;

private:
    bool stopRequested() const;
    // The pause before the next list run.
    int nextPauseMs() const;

    const DfuUtil &m_tool;
    mutable QMutex m_lock;
    QWaitCondition m_wake;
    bool m_stop = false;
    bool m_woken = false;
    int m_periodMs;
    int m_fastPeriodMs = 100;
    QDeadlineTimer m_hurryUntil;   // expired unless someone expects a device back
    QDeadlineTimer m_arrivalGrace; // expired unless a bootloader has just arrived
    BusListing m_latest;
    quint64 m_sequence = 0;
    quint64 m_runsStarted = 0;

    // Listeners are called with m_listenersLock held, so unsubscribe waits for a running call.
    QMutex m_listenersLock;
    QMap<int, Listener> m_listeners;
    int m_nextListenerId = 1;
};

Q_DECLARE_METATYPE(DfuBus)
