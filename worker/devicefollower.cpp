#include "devicefollower.h"

void DeviceFollower::writeBegan(const QString &serial, const QString &path)
{
    const bool elsewhereAllowed = m_elsewhereAllowed;
    *this = DeviceFollower();
    m_elsewhereAllowed = elsewhereAllowed;
    m_following = true;
    m_serial = serial;
    m_writtenPath = path;
}

void DeviceFollower::writeEnded(qint64 nowMs)
{
    if (!m_following || m_writeOver)
        return;
    m_writeOver = true;
    m_writeEndMs = nowMs;
}

void DeviceFollower::stop()
{
    const bool elsewhereAllowed = m_elsewhereAllowed;
    *this = DeviceFollower();
    m_elsewhereAllowed = elsewhereAllowed;
}

void DeviceFollower::observe(const QStringList &paths, qint64 nowMs)
{
    if (!m_following || m_ambiguous)
        return;
    if (paths.size() > 1) {
        m_ambiguous = true; // two at once
        return;
    }
    const QString path = paths.isEmpty() ? QString() : paths.first();
    if (!m_writeOver) {
        // During the write only the device written may carry its serial.
        m_ambiguous = !path.isEmpty() && path != m_writtenPath;
        return;
    }
    if (path.isEmpty()) {
        m_present = false;
        return;
    }
    if (!m_backPath.isEmpty()) {
        // Back already: only that port may show its serial.
        m_ambiguous = path != m_backPath;
        m_present = !m_ambiguous;
        return;
    }
    if (path == m_writtenPath) {
        m_backPath = path;
        m_present = true;
        return;
    }
    // Elsewhere, while its own port is empty: the device itself only where ports may change,
    // and only when it had the time to restart; anything else is another bootloader with
    // its serial.
    if (m_elsewhereAllowed && nowMs - m_writeEndMs >= plausibleRestartMs) {
        m_backPath = path;
        m_present = true;
    } else {
        m_ambiguous = true;
    }
}

DeviceFollower::Where DeviceFollower::where() const
{
    if (m_ambiguous)
        return Where::ambiguous;
    return m_following && m_writeOver && m_present ? Where::back : Where::notBack;
}
