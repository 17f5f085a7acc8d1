#include "logwindow.h"

#include "log/logwindowdialog.h"

#include <QByteArray>
#include <QMainWindow>
#include <QMetaObject>
#include <QRect>
#include <QScreen>
#include <QThread>
#include <QTime>

#include <cstdlib>

LogWindow::LogWindow(QObject *parent)
    : QObject(parent)
    , m_dialog(std::make_unique<LogWindowDialog>())
{
    // The context is a reference to the logging call's stack and cannot be queued, so the
    // signal is taken in the writing thread and routed from there.
    connect(this, &LogWindow::sendMessage, this, &LogWindow::deliverMessage, Qt::DirectConnection);
}

LogWindow::~LogWindow() = default;

LogWindowDialog *LogWindow::dialog() const
{
    return m_dialog.get();
}

void LogWindow::outputMessage(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    emit sendMessage(type, context, msg);
}

void LogWindow::deliverMessage(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    LogWindowDialog *dialog = m_dialog.get();
    const QTime written = QTime::currentTime();
    if (QThread::currentThread() == dialog->thread()) {
        dialog->outputMessage(type, context, msg);
        return;
    }

    if (type == QtFatalMsg) {
        // The writing thread aborts as soon as the handler returns, before any queued call
        // could run: write the line now so the fatal message is not lost.
        LogWindowDialog::writeStderrLine(type, msg, context.file, unsigned(context.line), context.function);
        std::abort();
    }

    // Null stays null, so an absent file or function is still shown as absent.
    const QByteArray file(context.file);
    const QByteArray function(context.function);
    const QByteArray category(context.category);
    const int line = context.line;
    // Calls posted by one thread to one object run in the order they were posted.
    QMetaObject::invokeMethod(
        dialog,
        [dialog, written, type, msg, file, function, category, line] {
            const QMessageLogContext copy(file.isNull() ? nullptr : file.constData(), line,
                                          function.isNull() ? nullptr : function.constData(),
                                          category.isNull() ? nullptr : category.constData());
            dialog->outputMessageAt(written, type, copy, msg);
        },
        Qt::QueuedConnection);
}

QRect LogWindow::placement(const QRect &mainWindow, const QSize &dialogSize, const QRect &available)
{
    QRect placed(QPoint(mainWindow.right(), mainWindow.top()), dialogSize);
    if (!available.isValid())
        return placed;
    placed.setWidth(qMin(placed.width(), available.width()));
    placed.setHeight(qMin(placed.height(), available.height()));
    if (placed.right() > available.right())
        placed.moveRight(available.right());
    if (placed.bottom() > available.bottom())
        placed.moveBottom(available.bottom());
    if (placed.left() < available.left())
        placed.moveLeft(available.left());
    if (placed.top() < available.top())
        placed.moveTop(available.top());
    return placed;
}

QSize LogWindow::sizeForDpi(double logicalDpi)
{
    const double scale = logicalDpi > 0 ? logicalDpi / 96.0 : 1.0;
    return QSize(int(600 * scale), int(400 * scale));
}

void LogWindow::toggle_visibility(QMainWindow *mainWindow)
{
    if (m_dialog->isVisible()) {
        m_dialog->hide();
        return;
    }
    m_dialog->show();
    if (!mainWindow)
        return;
    // Sized like the main window for the screen's dpi once; the user's own size is kept.
    QSize size = m_dialog->size();
    if (!m_shownBefore)
        size = sizeForDpi(mainWindow->logicalDpiX());
    m_shownBefore = true;
    const QScreen *screen = mainWindow->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    m_dialog->setGeometry(placement(mainWindow->geometry(), size, available));
}
