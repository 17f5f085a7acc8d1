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

namespace {

// Moved (and shrunk if need be) into the available area.
QRect moveInto(QRect placed, const QRect &available)
{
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

} // namespace

QRect LogWindow::placement(const QRect &mainWindow, const QSize &dialogSize, const QRect &available)
{
    const QRect right(QPoint(mainWindow.right() + 1, mainWindow.top()), dialogSize);
    if (!available.isValid())
        return right;
    const QSize size = dialogSize.boundedTo(available.size());
    // Beside, then below: the first that lies on the screen whole.
    const QRect candidates[] = {
        QRect(QPoint(mainWindow.right() + 1, mainWindow.top()), size),
        QRect(QPoint(mainWindow.left() - size.width(), mainWindow.top()), size),
        QRect(QPoint(mainWindow.left(), mainWindow.bottom() + 1), size),
    };
    for (const QRect &candidate : candidates) {
        const QRect moved = moveInto(candidate, available);
        if (moved.size() == size && !moved.intersects(mainWindow))
            return moved;
    }
    // The free strips around the main window; the largest one, when it is worth it.
    const QRect strips[] = {
        QRect(QPoint(mainWindow.right() + 1, available.top()), available.bottomRight()),
        QRect(available.topLeft(), QPoint(mainWindow.left() - 1, available.bottom())),
        QRect(QPoint(available.left(), mainWindow.bottom() + 1), available.bottomRight()),
        QRect(available.topLeft(), QPoint(available.right(), mainWindow.top() - 1)),
    };
    QRect best;
    for (const QRect &strip : strips) {
        const QRect room = strip.intersected(available);
        if (room.width() < minimumFree || room.height() < minimumFree)
            continue;
        const QSize fitted = size.boundedTo(room.size());
        if (!best.isValid() || fitted.width() * fitted.height() > best.width() * best.height()) {
            // Near the main window: level with its top beside it, at its left edge above or below.
            QRect placed(room.topLeft(), fitted);
            if (strip.top() == available.top() && strip.bottom() == available.bottom())
                placed.moveTop(mainWindow.top());
            else
                placed.moveLeft(mainWindow.left());
            if (strip.right() < mainWindow.left())
                placed.moveRight(room.right());
            if (strip.bottom() < mainWindow.top())
                placed.moveBottom(room.bottom());
            best = moveInto(placed, room);
        }
    }
    if (best.isValid())
        return best;
    // No room anywhere: over the main window's top, which leaves its button and status line
    // (at its bottom) in sight.
    return moveInto(QRect(QPoint(mainWindow.left(), mainWindow.top() - size.height()), size), available);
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
    // Placed by frames (title bar and borders as the main window's), sized by contents.
    const QMargins frame(mainWindow->geometry().left() - mainWindow->frameGeometry().left(),
                         mainWindow->geometry().top() - mainWindow->frameGeometry().top(),
                         mainWindow->frameGeometry().right() - mainWindow->geometry().right(),
                         mainWindow->frameGeometry().bottom() - mainWindow->geometry().bottom());
    const QSize framed = size + QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    m_dialog->setGeometry(placement(mainWindow->frameGeometry(), framed, available).marginsRemoved(frame));
}
