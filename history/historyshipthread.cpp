/*
 * Runs the shipping passes in a thread of their own and reports how they went. The owner's calls
 * are posted to the worker's event loop, so they return at once and the passes run one after
 * another: start() posts begin(), nudge() posts shipNow() and stop() posts finish(). A failed pass
 * starts a single-shot timer that calls shipNow() again. The worker's signals come back queued to
 * the owner's thread.
 */
#include "historyshipthread.h"

#include "history/historyshipper.h"
#include "history/historystore.h"

#include <QDebug>
#include <QThread>
#include <QTimer>

struct HistoryShipWorker::Parts
{
    QString historyPath;
    QString connInfo;
    int timeoutSeconds;
    int retryMs;
    HistoryStore store;
    // Set from begin() to finish(); shipNow() takes a null pointer as not begun or already ended.
    std::unique_ptr<HistoryShipper> shipper;
    QTimer *retry = nullptr;
    QString lastError; // reported once until it changes or shipping works again
    bool shipping = false;
    bool again = false;
};

HistoryShipWorker::HistoryShipWorker(const QString &historyPath, const QString &connInfo, int timeoutSeconds,
                                     int retryMs)
    : m(std::make_unique<Parts>())
{
    m->historyPath = historyPath;
    m->connInfo = connInfo;
    m->timeoutSeconds = timeoutSeconds;
    m->retryMs = retryMs;
}

HistoryShipWorker::~HistoryShipWorker() = default;

// Runs in the shipping thread, so the timer belongs to that thread and the SQL connections are
// later opened in it, as Qt requires of both.
void HistoryShipWorker::begin()
{
    m->retry = new QTimer(this);
    m->retry->setSingleShot(true);
    m->retry->setInterval(m->retryMs);
    connect(m->retry, &QTimer::timeout, this, &HistoryShipWorker::shipNow);
    m->shipper = std::make_unique<HistoryShipper>(m->connInfo, m->timeoutSeconds);
    shipNow();
}

void HistoryShipWorker::shipNow()
{
    // A nudge posted before start() is delivered ahead of begin() and ends here; begin() makes a
    // pass of its own.
    if (!m->shipper)
        return;
    // This pass takes the place of a pending retry. A failure starts the timer anew, so the period
    // counts from the end of the failed pass.
    m->retry->stop();
    if (!m->store.isOpen()) {
        QString error;
        if (!m->store.open(m->historyPath, &error)) {
            if (error != m->lastError)
                emit sig_Report(QStringLiteral("History: shipping stopped: %1").arg(error));
            m->lastError = error;
            emit sig_Passed(false, 0, -1);
            m->retry->start();
            return;
        }
    }
    const HistoryShipResult result = m->shipper->ship(m->store);
    // Failures A, A, B and then a success give three lines: A, B and "works again".
    if (result.ok) {
        if (!m->lastError.isEmpty())
            emit sig_Report(
                QStringLiteral("History: shipping to PostgreSQL works again (%1 row(s) sent)").arg(result.shipped));
        m->lastError.clear();
    } else {
        if (result.error != m->lastError) {
            const QString waiting = result.waiting >= 0 ? QStringLiteral("%1 row(s) wait").arg(result.waiting)
                                                        : QStringLiteral("the rows wait");
            emit sig_Report(QStringLiteral("History: shipping to PostgreSQL failed (%1); %2 and go later")
                                .arg(result.error, waiting));
        }
        m->lastError = result.error;
        m->retry->start();
    }
    // A failed pass may have shipped some batches before it stopped, so this does not depend on
    // result.ok.
    if (result.shipped > 0)
        qInfo() << "History: shipped" << result.shipped << "row(s) to PostgreSQL";
    emit sig_Passed(result.ok, result.shipped, result.waiting);
}

void HistoryShipWorker::finish()
{
    if (m->shipper)
        shipNow();
    // The last pass starts the timer again when it fails.
    if (m->retry)
        m->retry->stop();
    // Both connections are closed here, in the thread that opened them, before its event loop
    // ends.
    m->shipper.reset();
    m->store.close();
    QThread::currentThread()->quit();
}

// The worker gets no parent, because Qt does not move an object with a parent to another thread.
// It is deleted when the thread finishes.
HistoryShipThread::HistoryShipThread(const QString &historyPath, const QString &connInfo, int timeoutSeconds,
                                     int retryMs, QObject *parent)
    : QObject(parent)
    , m_thread(new QThread(this))
    , m_worker(new HistoryShipWorker(historyPath, connInfo, timeoutSeconds, retryMs))
{
    m_thread->setObjectName(QStringLiteral("history shipping"));
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &HistoryShipWorker::sig_Report, this, &HistoryShipThread::sig_Report);
    connect(m_worker, &HistoryShipWorker::sig_Passed, this, &HistoryShipThread::sig_Passed);
}

HistoryShipThread::~HistoryShipThread()
{
    if (!m_stopped)
        stop(0);
}

void HistoryShipThread::start()
{
    m_thread->start();
    QMetaObject::invokeMethod(m_worker, &HistoryShipWorker::begin, Qt::QueuedConnection);
}

void HistoryShipThread::nudge()
{
    if (!m_stopped)
        QMetaObject::invokeMethod(m_worker, &HistoryShipWorker::shipNow, Qt::QueuedConnection);
}

bool HistoryShipThread::stop(int waitMs)
{
    if (m_stopped)
        return !m_thread || m_thread->isFinished();
    // Set first, so that nudge() posts nothing more to a worker that is about to go.
    m_stopped = true;
    // A thread that was not started never emits finished(), so the worker is deleted directly.
    if (!m_thread->isRunning()) {
        delete m_worker;
        return true;
    }
    QMetaObject::invokeMethod(m_worker, &HistoryShipWorker::finish, Qt::QueuedConnection);
    // wait() takes an unsigned time, in which a negative number would become a very long one. It
    // blocks the caller's event loop, so reports of the last pass are delivered after it.
    if (m_thread->wait(qMax(0, waitMs)))
        return true;
    qWarning() << "History: shipping has not ended in time; it ends with the program";
    // A thread object must outlive its thread: this one is let go with the process.
    m_thread->setParent(nullptr);
    m_thread = nullptr;
    return false;
}
