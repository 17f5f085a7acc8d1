#pragma once

#include "history/historyrow.h"

#include <QString>
#include <QVector>

class HistoryStore;

// What one shipping pass did.
struct HistoryShipResult
{
    bool ok = false; // every row that waited is on the server now
    int shipped = 0; // rows the server committed in this pass (rows it already had count too)
    int waiting = 0; // rows still waiting afterwards (-1: unknown)
    int leftOut = 0; // rows of simulated runs, which are never shipped
    QString error;   // why it stopped, when it did
};

// Ships the rows of a local history that are not yet shipped to a PostgreSQL server through
// Qt's QPSQL driver, keyed by their record id (a row the server already has is left as it
// is), and marks them shipped only after the server committed them. The table is made when
// missing, and a table of an older program is brought up to date (its columns, indexes and
// views); one of a newer program is left alone and nothing is shipped to it. Rows of
// simulated runs are never shipped. One named connection, kept between passes and made again after a failure; use it
// from one thread only.
class HistoryShipper
{
public:
    // conninfo: libpq keyword=value pairs or "service=NAME" (checked with checkConnInfo).
    // timeoutSeconds bounds the connection and each statement.
    HistoryShipper(const QString &connInfo, int timeoutSeconds);
    ~HistoryShipper();
    HistoryShipper(const HistoryShipper &) = delete;
    HistoryShipper &operator=(const HistoryShipper &) = delete;

    HistoryShipResult ship(HistoryStore &store, int batchSize = 200);

    // Empty when the connection string may be used; else why not (a password in it, a URI,
    // nothing at all). Passwords come only from libpq's password file or environment.
    static QString checkConnInfo(const QString &connInfo);
    // What the driver is given: the connection string with the timeouts appended.
    static QString connectOptions(const QString &connInfo, int timeoutSeconds);

private:
    bool connect(QString *error);
    // Makes the table and its views, or brings them up to date, in one transaction.
    bool prepareServer(QString *error);
    // One transaction with every row; false with the reason.
    bool send(const QVector<HistoryRow> &rows, QString *error);
    void disconnect();

    const QString m_connInfo;
    const int m_timeoutSeconds;
    const QString m_connection;
    bool m_tableChecked = false;
};
