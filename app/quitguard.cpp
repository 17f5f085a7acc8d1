#include "quitguard.h"

#include "flow/sm_b.h"
#include "worker/sm_a.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

QuitGuard::QuitGuard(SM_A *worker, QWidget *window, std::function<void()> showFinishing, SM_B *flow)
    : QObject(window)
    , m_worker(worker)
    , m_flow(flow)
    , m_window(window)
    , m_showFinishing(std::move(showFinishing))
{
    window->installEventFilter(this);
    // Emitted by the worker once the write is over, whatever its outcome; a failure is
    // reported just before. The flow's handler of it runs first (it was connected first),
    // so the flow knows by then whether a check is to come.
    connect(worker, &SM_A::sig_FwDownloading, this, [this] { m_failure.reset(); });
    connect(worker, &SM_A::sig_FwDownloadFailed, this, [this](DownloadFailure reason) { m_failure = reason; });
    connect(worker, &SM_A::sig_FwDownloaded, this, &QuitGuard::writeFinished);
    // Queued: the flow gives a failed write's verdict from its handler of the worker's report,
    // before this guard's own handler has taken the failure in.
    if (flow)
        connect(flow, &SM_B::sig_Verdict, this, &QuitGuard::writeFinished, Qt::QueuedConnection);
}

bool QuitGuard::isBusy() const
{
    const bool writing = m_worker && m_worker->isWriting();
    const bool upgrading = m_flow && m_flow->isRunning() && m_flow->upgradeRunning();
    return writing || upgrading;
}

bool QuitGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::Close || m_closing || !isBusy())
        return QObject::eventFilter(watched, event);

    event->ignore();
    deferUntilWritten(m_closeWhenDone);
    return true;
}

void QuitGuard::requestQuit()
{
    if (!isBusy()) {
        QCoreApplication::quit();
        return;
    }
    deferUntilWritten(m_quitWhenDone);
}

void QuitGuard::deferUntilWritten(bool &flag)
{
    if (!isWaitingForWrite()) {
        flag = true;
        qInfo() << "Asked to end during the upgrade: ending once it is over";
        if (m_showFinishing)
            m_showFinishing();
        return;
    }
    flag = true;
    if (!m_worker || !m_worker->isWriting()) {
        // Only the restart or the check is left: nothing to harm, the user insists.
        qInfo() << "Asked again to end: ending before the check";
        finish();
        return;
    }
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
    if (!isWaitingForWrite() || isBusy())
        return;
    finish();
}

void QuitGuard::finish()
{
    const bool quit = m_quitWhenDone;
    m_closeWhenDone = false;
    m_quitWhenDone = false;
    if (m_confirmation)
        m_confirmation->close(); // the question is moot now
    if (!m_failure)
        qInfo() << "Firmware write complete: ending";
    else if (*m_failure == DownloadFailure::cutOff || *m_failure == DownloadFailure::noAnswer)
        qInfo() << "Firmware write cut off: ending";
    else
        qInfo() << "Firmware write failed: ending";
    m_closing = true;
    // Queued: a close asked for inside the window's own close event would be dropped.
    if (m_window)
        QMetaObject::invokeMethod(m_window, &QWidget::close, Qt::QueuedConnection);
    if (quit)
        QCoreApplication::quit();
}
