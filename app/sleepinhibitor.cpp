/*
 * Requests a logind inhibitor over D-Bus when an upgrade starts and gives it up at the verdict.
 * The request returns at once; its reply handler stores the descriptor and emits taken, which
 * passes the number on to the flow's worker. The wanted and asking flags settle what a late reply
 * or a repeated request does.
 */
#include "sleepinhibitor.h"

#include "flow/sm_b.h"
#include "worker/sm_a.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QPointer>

namespace {

const char service[] = "org.freedesktop.login1";
const char path[] = "/org/freedesktop/login1";
const char interface[] = "org.freedesktop.login1.Manager";

} // namespace

SleepInhibitor::SleepInhibitor(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{ }

void SleepInhibitor::follow(SM_B *flow)
{
    connect(flow, &SM_B::sig_UpgradeStarted, this, &SleepInhibitor::take);
    connect(flow, &SM_B::sig_Verdict, this, &SleepInhibitor::release);
    QPointer<SM_A> worker = flow->worker();
    if (!worker)
        return;
    // The worker gets only the number; m_held still owns the descriptor behind it.
    connect(this, &SleepInhibitor::taken, worker, [this, worker] {
        if (worker)
            worker->setKeepAwakeDescriptor(descriptor());
    });
    connect(this, &SleepInhibitor::released, worker, [worker] {
        if (worker)
            worker->setKeepAwakeDescriptor(-1);
    });
}

void SleepInhibitor::take()
{
    // Set before the early return: with take, release, take before the first reply, that one reply
    // still counts and no second call is sent.
    m_wanted = true;
    if (isHeld() || m_asking)
        return;
    if (!m_bus.isConnected()) {
        refuse(QStringLiteral("no system bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                                       QLatin1String(interface), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:shutdown") << QStringLiteral("Vantoro Firmware Upgrade Tool")
         << QStringLiteral("A firmware is being written to a device and checked") << QStringLiteral("block");
    m_asking = true;
    // Asked without waiting: the window never stops for the bus.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this); // deleted below
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_asking = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        // m_asking is already false here, so a refused request does not keep the next upgrade from
        // asking again.
        if (reply.isError()) {
            refuse(reply.error().message());
            return;
        }
        if (!m_wanted)
            return; // the verdict came first: the descriptor closes with the reply
        m_held = reply.value();
        if (!m_held.isValid()) {
            refuse(QStringLiteral("logind gave no descriptor"));
            return;
        }
        qInfo() << "Sleep and shutdown are held off until the upgrade's verdict";
        emit taken();
    });
}

void SleepInhibitor::release()
{
    // Cleared even when nothing is held, since this is what makes a pending reply get dropped;
    // released is then not emitted.
    m_wanted = false;
    if (!isHeld())
        return;
    m_held = QDBusUnixFileDescriptor(); // closes this process's copy: logind lets go
    qInfo() << "Sleep and shutdown are allowed again";
    emit released();
}

void SleepInhibitor::refuse(const QString &reason)
{
    // Only the log line is limited to once; the signal goes out on every refusal.
    if (!m_toldUnavailable) {
        qInfo().noquote() << "The machine is not kept awake during the upgrade (no logind: " + reason + ")";
        m_toldUnavailable = true;
    }
    emit unavailable(reason);
}
