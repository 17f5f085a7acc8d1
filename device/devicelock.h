#pragma once

#include <QString>

// One program per device on the whole machine: a lock named by the device's serial, held from
// the moment the device is judged until its verdict. A second program (a second window, a
// station, another user's program or a service) that finds it held leaves the device alone.
// The lock is the kernel's (flock on a file; an exclusive open on Windows), so a program that
// is killed releases it with its process, except to a write's tool that inherited it
// (DfuRunOptions::inheritedDescriptor): the device then stays locked until that write ends.
// Two locks for one serial in one process exclude each other too.
class DeviceLock
{
public:
    // A real device, or one the simulator plays: they lock under names of their own, so a
    // simulated run never blocks a real device with the same serial.
    enum class Kind { device, simulated };

    // folder: where the lock files live; empty: the machine's folder (see tryLock).
    explicit DeviceLock(const QString &serial, const QString &folder = QString(), Kind kind = Kind::device);
    ~DeviceLock();
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;

    // Takes the lock without waiting. False when another holder has it (isBusy()) or when it
    // cannot be taken at all: its folder or its file cannot be used; errorString() then says
    // what is wrong and where. Without a folder of its own the lock is taken in
    // sharedFolder(), made when first needed; only where that cannot be made, in
    // sessionFolder().
    bool tryLock();
    // Closes the lock file. A write's tool that inherited it keeps the device locked until it
    // ends: the lock is never released on its behalf.
    void unlock();
    bool isLocked() const;
    bool isBusy() const { return m_busy; } // the last tryLock found another holder
    QString errorString() const { return m_error; }
    QString serial() const { return m_serial; }
    // The lock file of the last try (empty before it).
    QString path() const { return m_path; }
    // The open lock file while it is held (Unix), else -1: a write's tool inherits it.
    int descriptor() const;

    // The machine's lock folder, shared by every user and login: the system's /run/lock
    // (root's, world-writable with the sticky bit, as /tmp is), so that no user's program
    // owns it. The environment variable VANTORO_FW_UPGRADE_LOCK_DIR names another (tests keep
    // their locks apart with it; made open to all with the sticky bit when missing).
    static QString sharedFolder();
    // $XDG_RUNTIME_DIR/vantoro-fw-upgrade when the session has a usable runtime folder (one of
    // its own), else empty: nothing is ever made in the temporary folder.
    static QString sessionFolder();
    // The lock file for a serial: serials are hexadecimal; any other character is encoded,
    // so a serial can never name another path.
    static QString lockFilePath(const QString &folder, const QString &serial, Kind kind = Kind::device);

private:
    bool lockIn(const QString &folder, bool shared, bool *folderMissing);

    QString m_serial;
    QString m_folder;
    Kind m_kind;
    QString m_path;
    QString m_error;
    bool m_busy = false;
#ifdef Q_OS_WIN
    void *m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};
