/*
 * Writes a new file piece by piece and remembers the first thing that went wrong. create() has to
 * succeed before append() and sync() do any work, and sync() is a separate call, since a finished
 * append may still sit in the system's cache. Failed system calls go through fail(), whose stored
 * text keeps isWhole() false from then on.
 */
#include "durablefile.h"

#include <QDir>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

DurableFile::DurableFile(const QString &path)
    : m_file(path)
{ }

bool DurableFile::fail(const QString &what, const QString &reason)
{
    if (m_error.isEmpty())
        m_error = QStringLiteral("%1 %2: %3")
                      .arg(what, QDir::toNativeSeparators(m_file.fileName()),
                           reason.isEmpty() ? m_file.errorString() : reason);
    return false;
}

bool DurableFile::create()
{
    // Unbuffered: an append reaches the system at once, so it outlives the program.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return fail(QStringLiteral("cannot create"));
    return true;
}

bool DurableFile::append(const QByteArray &bytes)
{
    // Returns false without recording an error of its own, so a reason kept by create() stays.
    if (!m_file.isOpen())
        return false;
#ifdef Q_OS_WIN
    if (m_file.write(bytes) != bytes.size())
        return fail(QStringLiteral("cannot write"));
#else
    // Straight to the system, so that the reason of a failure (a full disk) is the system's.
    qint64 written = 0;
    // The system may take only part: if 6 of 10 bytes go out, the next round offers the remaining
    // 4.
    while (written < bytes.size()) {
        const ssize_t n = ::write(m_file.handle(), bytes.constData() + written, size_t(bytes.size() - written));
        // A signal came before anything was written; the same bytes are offered again.
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 sets no errno and could loop forever, so it is told as a full disk.
        if (n <= 0)
            return fail(QStringLiteral("cannot write"), QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC)));
        written += n;
    }
#endif
    return true;
}

bool DurableFile::sync()
{
    if (!m_file.isOpen())
        return false;
#ifdef Q_OS_WIN
    const bool synced = ::_commit(m_file.handle()) == 0;
#else
    const bool synced = ::fdatasync(m_file.handle()) == 0;
#endif
    if (!synced)
        return fail(QStringLiteral("cannot put on the disk"), QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}
