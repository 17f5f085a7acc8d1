#include "quitguard.h"

#include "flow/sm_b.h"
#include "worker/sm_a.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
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
    connect(worker, &SM_A::sig_FwDownloaded, this, &QuitGuard::updateQuestion);
    // Queued: the flow gives a failed write's verdict from its handler of the worker's report,
    // before this guard's own handler has taken the failure in.
    if (flow) {
        connect(flow, &SM_B::sig_Verdict, this, &QuitGuard::writeFinished, Qt::QueuedConnection);
        // The open question follows the upgrade's moment.
        connect(flow, &SM_B::sig_Written, this, &QuitGuard::updateQuestion);
        connect(flow, &SM_B::sig_UploadingVerifying, this, &QuitGuard::updateQuestion);
    }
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

QString QuitGuard::questionText() const
{
    if (m_worker && m_worker->isWriting())
        return QStringLiteral("The firmware is still being written to the device.\n\n"
                              "If you end the program now, the write is cut off and the device will not "
                              "start until it has been upgraded again.\n\nEnd the program anyway?");
    const bool checking = m_flow && m_flow->checkingUpgrade();
    return QStringLiteral("The firmware is written; %1.\n\n"
                          "If you end the program now, the firmware stays written but is not checked; "
                          "starting the program again with the device connected checks it.\n\n"
                          "End the program anyway?")
        .arg(checking ? QStringLiteral("the device is being checked")
                      : QStringLiteral("the device restarts to be checked"));
}

void QuitGuard::updateQuestion()
{
    if (m_confirmation)
        m_confirmation->setText(questionText());
}

void QuitGuard::askToCutWrite()
{
    qInfo() << "Close requested again during the firmware write: asking whether to cut it";
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Firmware write in progress"), questionText(),
                                QMessageBox::NoButton, m_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *end = box->addButton(QStringLiteral("End anyway"), QMessageBox::DestructiveRole);
    QPushButton *wait = box->addButton(QStringLiteral("Keep waiting"), QMessageBox::RejectRole);
    box->setDefaultButton(wait);
    box->setEscapeButton(wait);
    connect(box, &QMessageBox::finished, this, [this, box, end] {
        if (box->clickedButton() != end || !isWaitingForWrite())
            return;
        if (m_worker && m_worker->isWriting()) {
            qWarning() << "The user chose to cut the firmware write";
            m_cut = true;
            m_worker->abortWrite();
            return;
        }
        // The write is over: only the restart or the check is left, and the user insists.
        qInfo() << "The user chose to end before the check";
        finish();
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
    if (m_failure == DownloadFailure::cutOff)
        m_cut = true;
    if (m_confirmation)
        m_confirmation->close(); // the question is moot now
    if (!m_failure)
        qInfo() << "Firmware write complete: ending";
    else if (*m_failure == DownloadFailure::cutOff || *m_failure == DownloadFailure::noAnswer)
        qInfo() << "Firmware write cut off: ending";
    else
        qInfo() << "Firmware write failed: ending";
    m_closing = true;
    // The last words stay on the window for a moment: the user sees how it ended.
    if (m_sayLastWords)
        m_sayLastWords();
    const int code = exitCode();
    // Also queued when there is no pause: a close asked for inside the window's own close
    // event would be dropped.
    QTimer::singleShot(m_sayLastWords ? lastWordsMs : 0, this, [this, quit, code] {
        if (code != 0) {
            // Hidden, not closed: closing the last window would end the program with 0.
            if (m_window)
                m_window->hide();
            QCoreApplication::exit(code);
            return;
        }
        if (m_window)
            m_window->close();
        if (quit)
            QCoreApplication::quit();
    });
}
