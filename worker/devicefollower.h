#pragma once

#include <QString>
#include <QStringList>

// Follows one device through its write, its restart and its check, from the listings of the
// bus alone, so that the device checked is the device written. The serial is what names it
// on the bus, but serials need not be unique: another bootloader with the same serial may
// be plugged in meanwhile, and after its restart the device is no longer on the bus for a
// while. Pure: given the ports where its serial is listed, and the time.
//
// Back means: on the port it was written on. Where the port may change on re-enumeration
// (allowed by whoever sets the follower up), also on one other port, only while its own
// port is empty, no other bootloader with its serial has been seen since the write began,
// and after the part could have restarted. Any other bootloader with its serial seen
// meanwhile (on another port, or two at once) makes the device ambiguous for good: it cannot
// be told apart, and neither is touched again.
class DeviceFollower
{
public:
    // A device that came back sooner than this after its write cannot be the one written.
    static constexpr qint64 plausibleRestartMs = 1000;

    enum class Where { notBack, back, ambiguous };

    // Whether a device may come back on another port than the one it was written on. Off, a
    // bootloader with its serial on any other port is another device. Kept across writes.
    void setReturnElsewhereAllowed(bool allowed) { m_elsewhereAllowed = allowed; }
    bool isReturnElsewhereAllowed() const { return m_elsewhereAllowed; }

    // Starts following the device with serial on path (a new write).
    void writeBegan(const QString &serial, const QString &path);
    // The write is over (complete or not): the device restarts and is looked for.
    void writeEnded(qint64 nowMs);
    // Its story is over (a verdict): nothing is followed until the next write.
    void stop();

    bool isFollowing() const { return m_following; }
    bool isWriteOver() const { return m_writeOver; }
    QString serial() const { return m_serial; }
    QString writtenPath() const { return m_writtenPath; }

    // One listing: the ports where a bootloader with the followed serial is listed.
    void observe(const QStringList &paths, qint64 nowMs);

    Where where() const;
    // Where it is back (empty unless where() is back).
    QString backPath() const { return where() == Where::back ? m_backPath : QString(); }

private:
    bool m_elsewhereAllowed = true;
    bool m_following = false;
    bool m_writeOver = false;
    bool m_ambiguous = false;
    bool m_present = false; // listed where it is back, in the latest listing
    QString m_serial;
    QString m_writtenPath;
    QString m_backPath;
    qint64 m_writeEndMs = 0;
};
