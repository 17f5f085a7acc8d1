#pragma once

#include "history/historyrow.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVector>

// Which rows to read: newest first, in a time span, of one serial, lot or station, at most a
// number. An empty field does not filter.
struct HistoryFilter
{
    QString since;     // UTC ISO 8601 ("2026-12-17" or "2026-12-17T10:00:00.000Z"), inclusive
    QString until;     // the same, exclusive
    QString serial;    // empty: every device
    QString lot;       // empty: every lot
    QString stationId; // empty: every station
    int limit = 0;     // 0: no limit
};

// The history database of this machine: a SQLite file (Qt's QSQLITE driver) in WAL mode with
// a busy timeout, so that a window and a station on one machine both write to it. Every
// attempt is appended in its own transaction and never replaced. A store belongs to the
// thread that opened it (one named connection each).
class HistoryStore
{
public:
    HistoryStore();
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    // $XDG_DATA_HOME/vantoro-fw-upgrade/history.sqlite (the user's data folder); a simulated
    // run's verdicts go to history-simulated.sqlite beside it, never among the real ones.
    static QString defaultPath(bool simulated = false);

    // Opens (or makes) the database, bringing an older schema up to date. False with the
    // reason for a file that is no database, a newer schema, a missing driver, or a folder
    // that cannot be made; the file is then left as it was.
    bool open(const QString &path, QString *error);
    bool isOpen() const { return m_open; }
    // Whether rows can be added (a file or folder the user may only read opens all the
    // same, for reading); false with the reason.
    bool canWrite(QString *error) const;
    QString path() const { return m_path; }
    void close();

    // Appends one row, committed before it returns.
    bool append(const HistoryRow &row, QString *error);
    QVector<HistoryRow> rows(const HistoryFilter &filter, QString *error) const;
    // The condition of a filter ("1" when it filters nothing), its values in order.
    static QString filterSql(const HistoryFilter &filter, QVariantList *values);
    // Rows not yet shipped, oldest first; rows of simulated runs are never shipped.
    QVector<HistoryRow> waiting(int limit, QString *error) const;
    int waitingCount(QString *error) const;
    // Rows of simulated runs, which stay here.
    int simulatedCount(QString *error) const;
    // How many earlier verdicts of a serial tried it (simulated runs counted apart); -1 on error.
    int attemptsOf(const QString &serial, bool simulated, QString *error) const;
    // Marks rows shipped (after the server committed them), in one transaction.
    bool markShipped(const QStringList &recordIds, QString *error);

    // The connection's name, for readers of the open database in this thread.
    QString connectionName() const { return m_connection; }
    // The schema version of the open database.
    int schemaVersion() const;

private:
    bool migrate(QString *error);

    QString m_connection;
    QString m_path;
    bool m_open = false;
};
