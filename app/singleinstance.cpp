#include "singleinstance.h"

#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QWidget>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

constexpr int answerWaitMs = 2000;
const char raiseRequest[] = "raise\n";

QString userId()
{
#ifdef Q_OS_UNIX
    return QString::number(::getuid());
#else
    return qEnvironmentVariable("USERNAME", QStringLiteral("user"));
#endif
}

} // namespace

SingleInstance::SingleInstance(const QString &name, QObject *parent)
    : QObject(parent)
    , m_name(name)
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::answer);
}

QString SingleInstance::defaultName()
{
    const QString fileName = QStringLiteral("vantoro-fw-upgrade-window-%1").arg(userId());
    // Read, never made: Qt would make a runtime folder of its own in the temporary folder.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo folder(runtime);
    if (!runtime.isEmpty() && folder.isAbsolute() && folder.isDir() && folder.isWritable())
        return QDir(runtime).filePath(fileName);
    return fileName; // QLocalServer puts a bare name into the temporary folder
}

bool SingleInstance::claim()
{
    // Two starts at the same moment: one after the other decides.
    const QString socketPath = m_name.contains(QLatin1Char('/')) ? m_name : QDir::temp().filePath(m_name);
    QLockFile lock(socketPath + QStringLiteral(".lock"));
    lock.tryLock(answerWaitMs);

    QLocalSocket other;
    other.connectToServer(m_name);
    if (other.waitForConnected(answerWaitMs)) {
        other.write(raiseRequest);
        other.waitForBytesWritten(answerWaitMs);
        other.disconnectFromServer();
        qInfo() << "Another window of this program runs: it was asked to come to the front";
        return false;
    }
    // Nobody answers: what is there was left by a run that was killed.
    QLocalServer::removeServer(m_name);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_name))
        qInfo().noquote() << "Cannot make sure this is the only window (" + m_server.errorString()
                + "): a second start would open a second window";
    return true;
}

void SingleInstance::attach(QWidget *window)
{
    m_window = window;
    if (window)
        window->installEventFilter(this);
}

void SingleInstance::answer()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Whatever the later start says, it wants the window; what it sends is not kept.
        connect(socket, &QLocalSocket::readyRead, socket, [socket] { socket->readAll(); });
    }
    qInfo() << "Another start of the program asked for this window: it comes to the front";
    if (m_window) {
        m_window->show();
        m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        m_window->raise();
        m_window->activateWindow();
    }
    emit raiseRequested();
}

bool SingleInstance::eventFilter(QObject *watched, QEvent *event)
{
    // Closed (not minimized): a later start opens a window of its own.
    if (watched == m_window && event->type() == QEvent::Hide && !event->spontaneous())
        m_server.close();
    return QObject::eventFilter(watched, event);
}
