#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QThread;
class HistoryShipWorker;

// Ships a local history to PostgreSQL in a thread of its own while a station watches: each
// new row is shipped soon after it was kept, rows that could not go are tried again every
// retry period. Nothing here ever waits in the caller's thread: a dead, slow or refusing
// server delays no device. Its reports are one line per change (failing, working again),
// never one per attempt.
class HistoryShipThread : public QObject
{
    Q_OBJECT

public:
    HistoryShipThread(const QString &historyPath, const QString &connInfo, int timeoutSeconds, int retryMs,
                      QObject *parent = nullptr);
    // Waits for the thread (see stop).
    ~HistoryShipThread() override;

    void start();
    // A row was kept: ship soon.
    void nudge();
    // One last pass for what waits, then the thread ends; waits at most waitMs for it.
    // False when it did not end in time: it is then left to end with the process.
    bool stop(int waitMs);

signals:
    // A line for the operator: shipping failed (once per kind of failure) or works again.
    void sig_Report(const QString &line);
    // A pass ended (for tests and the log): rows shipped, rows waiting (-1 unknown).
    void sig_Passed(bool ok, int shipped, int waiting);

private:
    QThread *m_thread = nullptr;
    HistoryShipWorker *m_worker = nullptr; // lives in m_thread
    bool m_stopped = false;
};

// The part that lives in the shipping thread (its own SQLite and PostgreSQL connections).
class HistoryShipWorker : public QObject
{
    Q_OBJECT

public:
    HistoryShipWorker(const QString &historyPath, const QString &connInfo, int timeoutSeconds, int retryMs);
    ~HistoryShipWorker() override;

public slots:
    void begin();
    void shipNow();
    void finish();

signals:
    void sig_Report(const QString &line);
    void sig_Passed(bool ok, int shipped, int waiting);

private:
    struct Parts;
    std::unique_ptr<Parts> m;
};
