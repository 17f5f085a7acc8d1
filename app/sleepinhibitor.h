#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

class SM_B;

// Keeps the machine from sleeping or shutting down while a firmware is written and checked:
// a logind inhibitor ("sleep:shutdown", mode "block") asked for over the system bus and
// held until release (logind drops it when its descriptor is closed, or the process ends).
// Where there is no bus or no logind, one log line says so and nothing else changes.
class SleepInhibitor : public QObject
{
    Q_OBJECT

public:
    // bus: the system bus in the program, a private one in tests.
    explicit SleepInhibitor(const QDBusConnection &bus, QObject *parent = nullptr);

    // Takes the inhibitor from the click that starts an upgrade until its verdict, and hands
    // it to the flow's worker, whose write's tool keeps it as long as the write runs (were
    // the program killed, logind lets go only once the write is over).
    void follow(SM_B *flow);

    // Asks for the inhibitor (the answer comes later); nothing when it is held or asked for.
    void take();
    // Lets it go; an answer still to come is dropped.
    void release();
    bool isHeld() const { return m_held.isValid(); }
    // The held inhibitor's descriptor; -1 while none is held.
    int descriptor() const { return m_held.isValid() ? m_held.fileDescriptor() : -1; }

signals:
    void taken();
    void released();
    // Why none could be had; said once in the log.
    void unavailable(const QString &reason);

private:
    void refuse(const QString &reason);

    QDBusConnection m_bus;
    QDBusUnixFileDescriptor m_held;
    bool m_wanted = false;
    bool m_asking = false;
    bool m_toldUnavailable = false;
};
