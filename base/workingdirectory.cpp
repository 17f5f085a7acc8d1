#include "workingdirectory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

const QString WorkingDirectory::namePrefix = QStringLiteral("upgrade_");
const QString WorkingDirectory::ownerFileName = QStringLiteral(".owner-pid");

namespace {

QString rootOrDefault(const QString &tempRoot)
{
    return tempRoot.isEmpty() ? QDir::tempPath() : tempRoot;
}

#ifdef Q_OS_UNIX
// The marker's first bytes, trimmed; empty unless it is a regular file. Anything else at its
// name (a FIFO, a device, a link) is never opened, and the file is opened without waiting.
QByteArray readOwnerMarker(const QString &path)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return QByteArray();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    char buffer[32];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return count > 0 ? QByteArray(buffer, int(count)).trimmed() : QByteArray();
}

bool processGone(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}
#endif

} // namespace

bool WorkingDirectory::create(const QString &tempRoot)
{
    // Qt names no folder at all (an empty path) for a TMPDIR that does not exist: the
    // folder would land in the file system's root.
    const QString root = rootOrDefault(tempRoot);
    const QFileInfo rootInfo(root);
    if (!root.isEmpty() && rootInfo.exists() && !rootInfo.isDir()) {
        m_error = QStringLiteral("the temporary folder is not a folder");
        return false;
    }
    if (root.isEmpty() || !rootInfo.isDir()) {
        m_error = QStringLiteral("the temporary folder does not exist");
        return false;
    }
    auto dir = std::make_unique<QTemporaryDir>(root + QLatin1Char('/') + namePrefix + QStringLiteral("XXXXXX"));
    if (!dir->isValid()) {
        m_error = dir->errorString();
        return false;
    }
    QFile owner(dir->filePath(ownerFileName));
    if (!owner.open(QIODevice::WriteOnly) || owner.write(QByteArray::number(QCoreApplication::applicationPid())) < 0
        || !owner.flush()) {
        m_error = owner.errorString();
        return false; // the folder goes with dir
    }
    m_dir = std::move(dir);
    return true;
}

bool WorkingDirectory::isValid() const
{
    return m_dir && m_dir->isValid();
}

QString WorkingDirectory::path() const
{
    return m_dir ? m_dir->path() : QString();
}

QString WorkingDirectory::errorString() const
{
    return m_dir ? m_dir->errorString() : m_error;
}

int WorkingDirectory::removeStale(const QString &tempRoot)
{
    int removed = 0;
#ifdef Q_OS_UNIX
    static const QRegularExpression name(QStringLiteral("^") + namePrefix + QStringLiteral("[^/]{6}$"));
    const QDir root(rootOrDefault(tempRoot));
    const QFileInfoList entries =
        root.entryInfoList({namePrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        // Only real folders of this user that a run of this program marked as its own.
        if (entry.isSymLink() || entry.ownerId() != ::getuid() || !name.match(entry.fileName()).hasMatch())
            continue;
        bool ok = false;
        const qint64 pid = readOwnerMarker(entry.filePath() + QLatin1Char('/') + ownerFileName).toLongLong(&ok);
        if (!ok || pid == QCoreApplication::applicationPid() || !processGone(pid))
            continue;
        if (QDir(entry.filePath()).removeRecursively()) {
            ++removed;
            qInfo() << "Removed the working folder of an earlier run:" << entry.filePath();
        }
    }
#else
    Q_UNUSED(tempRoot);
#endif
    return removed;
}
