#pragma once

#include <QString>

// One program per device: a lock named by the device's serial, held from the moment the
// device is judged until its verdict. A second program (a second window, a station) that
// finds it held leaves the device alone. The lock is the kernel's (flock on a file; an
// exclusive open on Windows), so a program that is killed releases it with its process.
// Two locks for one serial in one process exclude each other too.
class DeviceLock
{
public:
    // folder: where the lock files live; empty means defaultFolder().
    explicit DeviceLock(const QString &serial, const QString &folder = QString());
    ~DeviceLock();
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;

    // Takes the lock without waiting; false when another holder has it or the lock file
    // cannot be made (errorString() says which).
    bool tryLock();
    void unlock();
    bool isLocked() const;
    bool isBusy() const { return m_busy; } // the last tryLock found another holder
    QString errorString() const { return m_error; }
    QString serial() const { return m_serial; }

    // $XDG_RUNTIME_DIR/vantoro-fw-upgrade when the session has one, else the system's lock
    // folder (/run/lock, or the temporary folder where there is none), in a subfolder.
    static QString defaultFolder();
    // The lock file for a serial: serials are hexadecimal; any other character is encoded,
    // so a serial can never name another path.
    static QString lockFilePath(const QString &folder, const QString &serial);

private:
    QString m_serial;
    QString m_path;
    QString m_error;
    bool m_busy = false;
#ifdef Q_OS_WIN
    void *m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};
