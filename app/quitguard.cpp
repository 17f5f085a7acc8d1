#include "quitguard.h"

#include "worker/sm_a.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

QuitGuard::QuitGuard(SM_A *worker, QWidget *window, std::function<void()> showFinishing)
    : QObject(window)
    , m_worker(worker)
    , m_window(window)
    , m_showFinishing(std::move(showFinishing))
{
    window->installEventFilter(this);
    // Emitted by the worker once the write is over, whatever its outcome; a failure is
    // reported just before.
    connect(worker, &SM_A::sig_FwDownloading, this, [this] { m_failure.reset(); });
    connect(worker, &SM_A::sig_FwDownloadFailed, this, [this](DownloadFailure reason) { m_failure = reason; });
    connect(worker, &SM_A::sig_FwDownloaded, this, &QuitGuard::writeFinished);
}

bool QuitGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::Close || !m_worker || !m_worker->isWriting())
        return QObject::eventFilter(watched, event);

    event->ignore();
    deferUntilWritten(m_closeWhenDone);
    return true;
}

void QuitGuard::requestQuit()
{
    if (!m_worker || !m_worker->isWriting()) {
        QCoreApplication::quit();
        return;
    }
    deferUntilWritten(m_quitWhenDone);
}

void QuitGuard::deferUntilWritten(bool &flag)
{
    if (!isWaitingForWrite()) {
        flag = true;
        qInfo() << "Asked to end during the firmware write: ending once it is complete";
        if (m_showFinishing)
            m_showFinishing();
        return;
    }
    flag = true;
    if (!m_confirmation)
        askToCutWrite();
}

void QuitGuard::askToCutWrite()
{
    qInfo() << "Close requested again during the firmware write: asking whether to cut it";
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Firmware write in progress"),
                                QStringLiteral("The firmware is still being written to the device.\n\n"
                                               "If you end the program now, the write is cut off and "
                                               "the device will not start until it has been upgraded "
                                               "again.\n\nEnd the program anyway?"),
                                QMessageBox::NoButton, m_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *end = box->addButton(QStringLiteral("End anyway"), QMessageBox::DestructiveRole);
    QPushButton *wait = box->addButton(QStringLiteral("Keep waiting"), QMessageBox::RejectRole);
    box->setDefaultButton(wait);
    box->setEscapeButton(wait);
    connect(box, &QMessageBox::finished, this, [this, box, end] {
        if (box->clickedButton() != end || !m_worker || !m_worker->isWriting())
            return;
        qWarning() << "The user chose to cut the firmware write";
        m_worker->abortWrite();
    });
    m_confirmation = box;
    box->open();
}

void QuitGuard::writeFinished()
{
    if (!isWaitingForWrite())
        return;
    const bool quit = m_quitWhenDone;
    m_closeWhenDone = false;
    m_quitWhenDone = false;
    if (m_confirmation)
        m_confirmation->close(); // the question is moot now
    if (!m_failure)
        qInfo() << "Firmware write complete: ending";
    else if (*m_failure == DownloadFailure::noAnswer) // ended by the user's choice or its silence
        qInfo() << "Firmware write cut off: ending";
    else
        qInfo() << "Firmware write failed: ending";
    if (m_window)
        m_window->close();
    // Another window (the log) may keep the program up after the main window has closed.
    if (quit)
        QCoreApplication::quit();
}
